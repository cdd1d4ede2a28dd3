// SPDX-License-Identifier: MIT
// Checks of files: tags that name no file, wildcards that match none, text that goes nowhere,
// missing inputs, names nothing uses, open last lines, and commands that read an open output.
#include <cstring>
#include <iterator>

#include "common/messages.h"
#include "files/file_table.h"
#include "lint/checks.h"
#include "lint/spelling.h"
#include "text/text.h"

namespace {

// The file directives: the kind of file each acts on.
struct FileWord {
    // Compared with e.word by strcmp, so it is written with its '#' and in the same case.
    const char* word;
    std::int16_t type;  // -1: any
};
// WildcardMatchesNothing looks its directive up here. A word with no entry would be treated as
// taking files of any kind.
constexpr FileWord FileWords[] = {
    {"#SEND", OutputFile}, {"#CLOSE", -1}, {"#DELETE", OutputFile}, {"#READ", DataFile}, {"#INCLUD", SourceFile},
};

// VL501: a file tag that names no file of its kind (where the walk needed one).
void UnknownFileTag(const LintContext& context, const EventData&, const Reporter& report) {
    // Runs at the end of the walk, when the full list of files is known; only then can a tag
    // declared too late be told from one never declared.
    for (std::size_t i = 0; i < context.pending.size(); ++i) {
        const Pending& p = context.pending[i];
        if (p.need != Need::File) continue;
        // The rank comes from the index in the whole pending list, skipped entries included.
        // UnknownSelection and SelectionDefinedLater use the same formula on the same list, so
        // findings for different entries never share a rank: with walkFindings at 10, entries 0
        // and 1 get 21 and 23.
        const Reporter ranked = report.WithRank(2 * (context.walkFindings + i) + 1);
        auto file = context.fileIndex.find(p.name);
        std::string velk = VelkSays(p.velk, p.name);
        if (file == context.fileIndex.end()) {
            std::vector<std::string> tags;
            // Suggests only tags that would work here: files of the wanted kind, or all files if
            // the kind is negative.
            for (const FileDef& f : context.files)
                if (p.fileType < 0 || f.type == p.fileType) tags.push_back(f.tag);
            // An empty result means that there is no name to suggest, and the question is then
            // left out.
            std::string near = NearestName(p.name, tags);
            ranked(p.at, "no file " + p.name + " is declared; velk stops with \"" + velk + "\"" +
                             (near.empty() ? "" : "; did you mean " + near + "?"),
                   p.name);
            continue;
        }
        const FileDef& f = context.files[file->second];
        // The kind is tested first, since moving the declaration up would not help a file of the
        // wrong kind. If the kind fits, the entry can only be pending because the declaration came
        // after the use.
        if (p.fileType >= 0 && f.type != p.fileType)
            ranked(p.at, p.name + " is " + (f.type == OutputFile ? "an " : "a ") + FileKindName(f.type) + " file (" +
                             Place(context, f.at) + "), and " + p.context + " takes " +
                             (p.fileType == OutputFile ? "an " : "a ") + FileKindName(p.fileType) +
                             " file; velk stops with \"" + velk + "\"",
                   p.name);
        else
            ranked(p.at, "file " + p.name + " is declared only later, at " + Place(context, f.at) +
                             "; velk stops with \"" + velk + "\"",
                   p.name);
    }
}

// VL502: a wildcard pattern of a file directive that matches no file declared so far.
void WildcardMatchesNothing(const LintContext& context, const EventData& e, const Reporter& report) {
    // Stays at -1, any kind, for #CLOSE; the other directives take the kind from their row.
    std::int16_t type = -1;
    bool backwards = false;
    // The comma joins both assignments under the if. Only #INCLUD has the kind SourceFile, so only
    // it asks MatchFiles to go backwards.
    for (const FileWord& row : FileWords)
        if (std::strcmp(row.word, e.word) == 0) type = row.type, backwards = type == SourceFile;
    char pattern[TagSize];
    // A null rest skips the loop, so an empty argument gives nothing here; NoFileName reports
    // that.
    const char* rest = StrHasText(e.argument) ? e.argument : nullptr;
    while (rest) {
        rest = NextTag(pattern, rest);
        // NextTag has already moved rest on, so continue goes to the next pattern. Plain tags are
        // passed over, as UnknownFileTag deals with those.
        if (!HasWildcard(pattern) || !MatchFiles(context, pattern, type, backwards).empty()) continue;
        report(context.here, std::string(e.word) + " " + pattern + " matches no " +
                                 (type < 0 ? std::string("") : std::string(FileKindName(type)) + " ") +
                                 "file declared so far", pattern);
    }
}

// VL503: a text line that goes to no file, once after each #SEND.
void RoutedNowhere(const LintContext& context, const EventData&, const Reporter& report) {
    // Without this test, each text line after a bad #SEND would repeat the finding.
    if (!context.routeFirstSinceSend) return;
    // Just these two routes lose the line; any other value of route passes without a finding. The
    // Closed branch reads sendSet[0], so that route must come with at least one file in sendSet.
    if (context.route == RouteKind::NoFile)
        report(context.here, "the last #SEND nominated no file, so this text line goes nowhere");
    else if (context.route == RouteKind::Closed)
        report(context.here, "every file in use is closed, so this text line is not written (velk warns \"" +
                                 VelkSays(MsgLineNotWritten, context.files[context.sendSet[0]].tag) +
                                 "\"); #SEND first");
}

// VL503: text lines before the first #SEND, reported where the first one is.
void BeforeFirstSend(const LintContext& context, const EventData&, const Reporter& report) {
    // Runs at the end because the message needs the final count. The place and rank were saved at
    // the first such line, so the finding is sorted there and not at the end.
    if (context.unroutedCount == 0) return;
    report.WithRank(context.firstUnroutedRank)(
        context.firstUnrouted, "text lines before the first #SEND go nowhere (" +
                                   std::to_string(context.unroutedCount) +
                                   (context.unroutedCount == 1 ? " line" : " lines") + " from here on); #SEND a file first");
}

// VL504: a data file a #READ reads does not exist.
void MissingDataFile(const LintContext& context, const EventData& e, const Reporter& report) {
    // The event must carry a file, as it is dereferenced without a test.
    const FileDef& file = *e.file;
    // With existenceChecked set, the || stops before FileOpens and the disk is not touched.
    if (file.existenceChecked || FileOpens(file.name)) return;
    report(context.here, "data file " + file.tag + " ('" + file.name + "') does not exist here; velk stops with \"" +
                             VelkSays(MsgCannotReadFile, file.tag) + "\" if it is missing when the script runs",
           file.tag);
}

// VL504: a source file an #INCLUD reads does not exist.
void MissingSourceFile(const LintContext& context, const EventData& e, const Reporter& report) {
    // A path that is not empty means the source was found. This is the same convention by which
    // TooManySources and IncludesItself skip missing sources.
    if (*e.path) return;
    report(context.here, "source file " + e.file->tag + " ('" + e.file->name + "', or with .ini) does not exist here, "
                         "so it is not checked; velk stops with \"" + VelkSays(MsgCannotIncludeFile, e.file->tag) +
                         "\" if it is missing when the script runs", e.file->tag);
}

// VL505: definitions nothing uses.
void NeverUsed(const LintContext& context, const EventData&, const Reporter& report) {
    // The order lists, not the maps, set the sequence of findings. Each name in a list must be a
    // key of its map, since at() throws on a missing one.
    for (const std::string& name : context.switchOrder)
        if (!context.switches.at(name).used)
            report(context.switches.at(name).at, "switch " + name + " is defined and never used", name);
    for (const std::string& name : context.macroOrder)
        if (!context.macros.at(name).used)
            report(context.macros.at(name).at, "macro " + name + " is defined and never used", name);
    for (const FileDef& f : context.files)
        if (!f.used)
            report(f.at, std::string(FileKindName(f.type)) + " file " + f.tag + " is declared and never used", f.tag);
}

// VL602: a command that names an output file velk still holds open.
void CommandReadsOpenFile(const LintContext& context, const EventData& e, const Reporter& report) {
    // A file never opened holds no unwritten text and a closed one is complete, so neither counts
    // as open.
    auto open = [&](const FileDef& f) { return f.type == OutputFile && f.opened && !f.closed; };
    auto say = [&](const FileDef& f) {
        return std::string(e.word) + " names " + f.tag + " ('" + f.name + "'), an output file still open: what velk "
               "has written to it may not all be in the file when the command runs; #CLOSE " + f.tag +
               " before the " + e.word;
    };
    // Names recorded for the line come first because they have exact columns to mark. One finding
    // per command is enough, so the first match returns and the scan of written words is skipped.
    for (const NameUse& use : context.names) {
        auto it = context.fileIndex.find(use.name);
        if (it == context.fileIndex.end() || !open(context.files[it->second])) continue;
        report.At(context.here, use.column, use.endColumn, say(context.files[it->second]));
        return;
    }
    // A name written out in full: compare the command's words as written.
    const char* p = e.argument;
    // The test of p covers a null argument as well as the end of the text.
    while (p && *p) {
        while (*p == ' ' || *p == '\t') ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
        // Words are cut at blanks and tabs only. In "copy out.txt b.txt" the words are copy,
        // out.txt and b.txt, and each is compared whole and case for case with the names of the
        // open files.
        std::string word(start, static_cast<std::size_t>(p - start));
        for (const FileDef& f : context.files) {
            if (!open(f) || word != f.name) continue;
            report(context.here, say(f), word);
            return;
        }
    }
}

// VL704: the last line of an output file ends open.
void LastLineOpen(const LintContext& context, const EventData&, const Reporter& report) {
    // The state must be that after the whole script, since a later line sent to the same file
    // would replace the last one. Files that got no text line are passed over.
    for (const FileDef& f : context.files)
        if (f.type == OutputFile && f.hasLastLine && f.lastLineOpen)
            report(f.lastLine, "the last text line sent to " + f.tag + " ends in '_', so " + f.tag +
                                   " lacks its final line end; drop the '_' or write '__' for a literal one");
}

// VL503 and VL504 have two functions each, run on different events. The words given for
// WildcardMatchesNothing are the ones in FileWords, and the two tables have to be kept in step.
constexpr Check Rows[] = {
    {Code::VL501, Event::End, nullptr, UnknownFileTag},
    {Code::VL502, Event::Directive, "#SEND", WildcardMatchesNothing},
    {Code::VL502, Event::Directive, "#CLOSE", WildcardMatchesNothing},
    {Code::VL502, Event::Directive, "#DELETE", WildcardMatchesNothing},
    {Code::VL502, Event::Directive, "#READ", WildcardMatchesNothing},
    {Code::VL502, Event::Directive, "#INCLUD", WildcardMatchesNothing},
    {Code::VL503, Event::Route, nullptr, RoutedNowhere},
    {Code::VL504, Event::Read, nullptr, MissingDataFile},
    {Code::VL504, Event::Include, nullptr, MissingSourceFile},
    {Code::VL602, Event::Directive, "#RUN", CommandReadsOpenFile},
    {Code::VL602, Event::Directive, "#RDRUN", CommandReadsOpenFile},
    {Code::VL704, Event::End, nullptr, LastLineOpen},
    {Code::VL505, Event::End, nullptr, NeverUsed},
    {Code::VL503, Event::End, nullptr, BeforeFirstSend},
};
// Stops the build if a row breaks the rules of ChecksAreSound.
static_assert(ChecksAreSound(Rows));

}  // namespace

// Gives access to the table, which the unnamed namespace hides, and goes with the count below.
const Check* const FileChecks = Rows;
const std::size_t FileCheckCount = std::size(Rows);
