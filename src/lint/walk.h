// SPDX-License-Identifier: MIT
// The walk's own class, shared by its two files: walk.cpp reads the lines, walk_directives.cpp
// gathers what the directives, expressions and selections add to the context.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/messages.h"
#include "files/file_table.h"
#include "lint/checks.h"
#include "lint/context.h"
#include "lint/lint.h"

// Reads a script as velk does, gathers into a LintContext and runs the checks of each event.
class Walker {
public:
    Walker(const LintOptions& options, LintResult& result) : context_(options), result_(result) {}

    void Run();

    // The expansion hooks.
    const char* EnvironmentValue(const char* name);
    const char* MacroValue(const char* name);
    const char* FileTagValue(const char* name);
    const char* SwitchValue(const char* name);
    void LimitReached(const char* messageTemplate, const char* name);

    using Gather = void (Walker::*)(const char* argument);
    struct Rule {
        const char* word;
        Gather gather;
    };
    // The rows, one for each special word, and their count.
    static const Rule* RuleTable(std::size_t& count);

private:
    void Fire(Event event, EventData data = {}) { RunChecks(context_, event, data, result_.findings); }
    std::uint32_t FileIndex(const char* name);
    void SyncSources();
    void AddPending(Need need, const std::string& name, const std::string& why, bool reportIfNever,
                    std::int16_t fileType = -1, const char* verb = "", const char* velk = nullptr);

    void TakeLine(const char* raw, std::size_t rawLength);
    void GatherNames(bool all);
    void TextLine(char* line, std::size_t length);
    void Route(const char* text, std::size_t length);

    void NeedSwitchValue();
    void Expression(const char* expression, const char* what, bool checkNames);
    void NoteSwitchName(const std::string& name, const std::string& why);
    bool NoteClosure(SwitchDef& derived, const std::string& name);
    void ApplyName(const std::string& word, bool allowConfig, const std::string& why, bool reportIfNever,
                   std::set<std::string>& visited);
    void ScanPatterns(const char* argument, const char* word, std::int16_t type, bool backwards, const char* verb,
                      const char* velk, void (Walker::*action)(FileDef& file));
    void Declare(std::int16_t type, const char* argument);

    void DirIf(const char* argument);
    void DirElse(const char*);
    void DirEndif(const char*);
    void DirFile(const char* argument) { Declare(OutputFile, argument); }
    void DirData(const char* argument) { Declare(DataFile, argument); }
    void DirSource(const char* argument) { Declare(SourceFile, argument); }
    void DirRead(const char* a) { ScanPatterns(a, "#READ", DataFile, false, "read", MsgCantFindFileToRead, &Walker::Read); }
    void DirInclud(const char* a) {
        ScanPatterns(a, "#INCLUD", SourceFile, true, "include", MsgCantFindFileToInclude, &Walker::Include);
    }
    void DirClose(const char* a) { ScanPatterns(a, "#CLOSE", -1, false, "close", MsgCantFindFileToClose, &Walker::Close); }
    void DirDelete(const char* a) {
        ScanPatterns(a, "#DELETE", OutputFile, false, "delete", MsgCantFindFileToDelete, &Walker::Delete);
    }
    void DirSend(const char* argument);
    void DirSwitch(const char* argument);
    void DirConfig(const char* argument);
    void DirDefine(const char* argument);
    void DirRedef(const char* argument);
    void DirSet(const char* argument);
    void DirNeedsValue(const char*) { NeedSwitchValue(); }
    void DirNothing(const char*) {}
    void DirMargin(const char* argument);
    void DirTab(const char* argument);
    void DirEmpty(const char* argument);

    void Send(FileDef& file);
    void Close(FileDef& file);
    void Delete(FileDef& file);
    void Read(FileDef& file);
    void Include(FileDef& file);

    void Finish();

    LintContext context_;
    LintResult& result_;
    bool lastPieceLong_ = false;
    std::uint64_t order_ = 0;  // lines read so far
};
