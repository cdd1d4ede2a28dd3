// SPDX-License-Identifier: MIT
// The table of declared files: output, input data and source files under their tags.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "text/text.h"

enum FileType : std::int16_t { OutputFile = 0, DataFile = 1, SourceFile = 2 };

struct FileRecord {
    std::int16_t isOpen;     // the output stream is open
    std::int16_t truncate;   // the next open empties the file ("w"), else appends ("a")
    std::int16_t inUse;      // nominated by #SEND
    std::int16_t lineEnded;  // the last plain line written ended with a newline
    std::int16_t type;       // FileType
    std::FILE* stream;       // open output stream, or none
    char tag[TagSize];       // upper case
    char fileName[PathSize]; // the path prefix and the declared name
};
static_assert(std::is_trivially_copyable_v<FileRecord>);

constexpr std::int16_t FileRecordSize = sizeof(FileRecord);

// What a walk over the file list was doing when a read failed: each has its own fatal texts.
enum class FileWalk { Lookup, Closing, Sending };

// Reads the record at the file list's cursor; `bytes` may stop short of the whole record (the
// flags and stream come first). A failed read or a record of another size is fatal.
void ReadFileRecord(FileRecord& record, FileWalk walk = FileWalk::Lookup, std::int16_t bytes = FileRecordSize);

// Writes the record back at the file list's cursor; fatal when the list refuses it.
void WriteFileRecord(const FileRecord& record);

// Indexes the file list by tag; called once after the list is created.
void PrepareFileTable();

// 1 with the record in `record` and the cursor on it; 0 with the cursor none. Traces.
std::int16_t FindFile(const char* tag, FileRecord& record);

// Appends a declared file with the path prefix before its name. Fatal on a duplicate tag, or
// when the prefix and the name pass the length of a file name.
std::int16_t AddFile(const char* tag, const char* name, std::int16_t type);

// #FILE, #DATA and #SOURCE: splits the argument into tag and file name.
std::int16_t FileDirective(const char* word, std::int16_t type, const char* argument);

// Opens an output file unless it is open; answers 1 when it is open afterwards.
std::int16_t OpenOutputFile(const char* tag);

// Marks a file as in use; 0 when the tag is not found.
std::int16_t UseFile(const char* tag);

// Clears the in-use mark in the caller's copy.
void UnuseFile(FileRecord& record);

// Closes a file if open; 0 when the tag is not found. A failed write or close is fatal.
std::int16_t CloseFile(const char* tag);

// Closes an output file if open and removes it on disk; 0 when the tag is not found.
std::int16_t DeleteFile(const char* tag);

// Closes every open file.
void CloseAllFiles();

// Prints the table (for #DUMP).
void DumpFiles();
