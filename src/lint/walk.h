// SPDX-License-Identifier: MIT
// The walk's own class, shared by its two files: walk.cpp follows the lines as the script model's
// build reads them, walk_directives.cpp gathers what the directives, expressions and selections
// add to the context.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/messages.h"
#include "files/file_table.h"
#include "lint/checks.h"
#include "lint/context.h"
#include "lint/lint.h"
#include "model/script_model.h"

// Follows the one walk of a script, the script model's build, gathers into a LintContext and runs
// the checks of each event as the build meets it (the checks read the script in order: a name
// defined only later, where a text line goes).
class Walker : public ModelObserver {
public:
    Walker(const LintOptions& options, LintResult& result) : context_(options), result_(result) {}

    void Run();

    // The steps of the build.
    void Begin() override;
    void Line(const char* raw, std::size_t length) override;
    void Started(const char* line, std::size_t length) override;
    void Expanded(SymbolKind kind, const char* name) override;
    void Limit(const char* messageTemplate, const char* name) override;
    void Cleaned(const char* line, std::size_t length, bool tabsTooLong) override;
    void Directive(const char* word, const char* argument) override;
    void Including(const char* tag) override;
    void Included(bool opened) override;
    void Text(const char* line, std::size_t length) override;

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
    void TextLine(const char* line, std::size_t length);
    void Route(const char* text, std::size_t length);

    void NeedSwitchValue();
    void Expression(const char* expression, const char* what, bool checkNames);
    void NoteSwitchName(const std::string& name, const char* why);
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
    void Include(FileDef&) {}  // the build opens what an #INCLUD reads, and tells (Including)

    void Finish();

    LintContext context_;
    LintResult& result_;
    bool lastPieceLong_ = false;
    std::uint64_t order_ = 0;  // lines read so far
};
