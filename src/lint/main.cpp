// SPDX-License-Identifier: MIT
// velk-lint: the command line and the options file, the run of the checks, the disable comments
// and the output.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "lint/finding.h"
#include "lint/format.h"
#include "lint/lint.h"
#include "lint/suppress.h"

namespace {

// Turns the command line and the nearest options file into LintOptions, runs LintScript once, then
// filters the findings and prints them in the chosen format. OptionRows drives getopt_long, the
// help text and the options-file reader alike. Both sources of options pass through TakeOption
// into separate Settings, which main merges with the command line on top. Suppressions go first,
// then disabled codes and the severity decide what is shown and which exit status is returned.
constexpr const char* ProgramName = "velk-lint";
constexpr const char* OptionsFileName = ".velk-lint";

// Exit statuses.
constexpr int ExitClean = 0;     // nothing at or above the severity
constexpr int ExitFindings = 1;  // something at or above it
constexpr int ExitTrouble = 2;   // the script cannot be read, or the command line is wrong

// The ids double as the short option letters: main casts them to char for getopt_long and
// PrintHelp prints them. They must therefore differ from one another and from '?' and ':', which
// getopt_long returns for errors.
enum OptionId { OptFormat = 'f', OptSeverity = 'S', OptEnv = 'e', OptPrefix = 'P', OptQuiet = 'q',
                OptDisable = 'd', OptNoConfig = 'n', OptListCodes = 'L', OptHelp = 'h', OptVersion = 'V' };

// One row per option: getopt_long's table, --help and the completion follow it.
struct OptionRow {
    const char* name;
    // Holds required_argument or no_argument; the short-option string and the options-file reader
    // tell just these two apart.
    int hasArgument;
    int id;
    const char* argument;  // shown in --help
    const char* help;
    bool inFile;           // may be given in a .velk-lint file
};

// A new row also needs a case in TakeOption or in main's switch, because TakeOption accepts an id
// it does not know without recording anything.
constexpr OptionRow OptionRows[] = {
    {"format", required_argument, OptFormat, "FORMAT", "gcc (default, file:line:column: ...), velk, json or sarif",
     true},
    {"severity", required_argument, OptSeverity, "LEVEL",
     "exit 1 for findings at or above LEVEL: error, warning (default), info, style", true},
    {"env", required_argument, OptEnv, "MODE",
     "clean (default): no environment variable answers %NAME%; inherit: this environment does", true},
    {"prefix", required_argument, OptPrefix, "DIR", "the path prefix a run gets with velk's -P", true},
    {"quiet", no_argument, OptQuiet, nullptr, "print only the findings at or above the severity", true},
    {"disable", required_argument, OptDisable, "CODES", "report none of these codes (VLnnn,...)", true},
    {"no-config", no_argument, OptNoConfig, nullptr, "read no .velk-lint file", false},
    {"list-codes", no_argument, OptListCodes, nullptr, "list every code with its severity and summary", false},
    {"help", no_argument, OptHelp, nullptr, "show this help and exit", false},
    {"version", no_argument, OptVersion, nullptr, "show the version and exit", false},
};

// What the options say; a value not given stays unset, so that the command line can override the
// options file one by one.
struct Settings {
    std::string format;     // empty: not given
    std::string severity;
    std::string env;
    std::string prefix;
    // Tells an empty prefix given on the command line, which must override the file's, from no
    // prefix at all.
    bool prefixGiven = false;
    // Set by either source; nothing turns it off again.
    bool quiet = false;
    std::set<std::string> disabled;
    bool noConfig = false;
};

void PrintHelp() {
    std::printf("Usage: %s [OPTION]... SCRIPT [NAME]...\n"
                "Checks a velk script, and every source it includes, for mistakes that velk would make no sound\n"
                "about, along both arms of every #IF. NAMEs are the selection a run would be given.\n\n",
                ProgramName);
    for (const OptionRow& row : OptionRows) {
        // The format row becomes "-f, --format=FORMAT", padded to 24 characters below so that the
        // help texts line up.
        std::string left = std::string("-") + static_cast<char>(row.id) + ", --" + row.name;
        if (row.argument) left += std::string("=") + row.argument;
        std::printf("  %-24s %s\n", left.c_str(), row.help);
    }
    std::printf("\nOptions are also read from the first .velk-lint file found in the script's directory or\n"
                "above it, one option a line; the command line overrides them.\n"
                "Exit status: 0 nothing at or above the severity, 1 something, 2 the script cannot be read\n"
                "or the command line is wrong. A finding is turned off for one line by a comment\n"
                "'; velk-lint: disable=VLnnn' at its end or on the line before. See velk-lint(1).\n");
}

// Does not return, so callers go on after it without a return of their own; ReadOptionsFile relies
// on this when no row was found.
[[noreturn]] void Usage(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", ProgramName, message.c_str(),
                 ProgramName);
    std::exit(ExitTrouble);
}

// Checks one option's value and records it; answers an error, or empty.
std::string TakeOption(int id, const char* value, Settings& s) {
    // The error texts carry no place, because the command line and the options file share them;
    // ReadOptionsFile puts path and line number in front.
    switch (id) {
        case OptFormat:
            if (std::strcmp(value, "gcc") != 0 && std::strcmp(value, "velk") != 0 && std::strcmp(value, "json") != 0 &&
                std::strcmp(value, "sarif") != 0)
                return std::string("unknown format '") + value + "' (gcc, velk, json or sarif)";
            s.format = value;
            return "";
        case OptSeverity: {
            // Parsed here only to check the word; main parses the stored text again for its
            // threshold.
            Severity unused;
            if (!ParseSeverity(value, unused))
                return std::string("unknown severity '") + value + "' (error, warning, info or style)";
            s.severity = value;
            return "";
        }
        case OptEnv:
            if (std::strcmp(value, "inherit") != 0 && std::strcmp(value, "clean") != 0)
                return std::string("unknown environment mode '") + value + "' (inherit or clean)";
            s.env = value;
            return "";
        case OptPrefix:
            s.prefix = value;
            s.prefixGiven = true;
            return "";
        // getopt_long passes a null value for options without an argument, so the cases for these
        // must not read it.
        case OptQuiet: s.quiet = true; return "";
        case OptNoConfig: s.noConfig = true; return "";
        case OptDisable: {
            std::string list = value, code;
            // The added comma ends the last code inside the loop. "VL101,,VL601" records two
            // codes, the empty piece between the commas being skipped.
            list += ',';
            for (char c : list) {
                if (c != ',') {
                    code += c;
                    continue;
                }
                if (code.empty()) continue;
                const FindingCode* row = FindFindingCode(code.c_str());
                if (!row) return "unknown code '" + code + "' (velk-lint --list-codes lists them)";
                // Stores the table's own spelling, which main later looks up by a finding's code.
                // Codes ahead of an unknown one are already recorded, but both callers exit on the
                // error.
                s.disabled.insert(row->code);
                code.clear();
            }
            return "";
        }
    }
    return "";
}

// The nearest .velk-lint at or above the script's directory, or empty.
std::string FindOptionsFile(const std::string& script) {
    // The slash is kept, so "/a.ini" gives "/" and "x/a.ini" gives "x/"; a bare name means the
    // current directory.
    std::string dir = script.find('/') == std::string::npos ? "." : script.substr(0, script.rfind('/') + 1);
    if (dir.empty()) dir = "/";
    char resolved[4096];
    // Makes the path absolute and resolves links and "..", so cutting at the last slash below
    // really climbs to the parent. A directory that does not resolve means no options file.
    if (!realpath(dir.c_str(), resolved)) return "";
    std::string at = resolved;
    for (;;) {
        // The root contributes an empty string, which avoids a doubled slash.
        std::string candidate = (at == "/" ? "" : at) + "/" + OptionsFileName;
        // Tests existence only: a file that exists but cannot be read is still chosen, and
        // ReadOptionsFile then reports it instead of a file further up being used.
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
        if (at == "/") return "";
        std::size_t slash = at.rfind('/');
        // "/home/x" becomes "/home", whose only slash is at 0, so the next step is "/" and the
        // loop ends after trying it.
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

// Reads an options file: one long option a line, with or without its "--" ("severity=error",
// "--quiet"); blank lines and lines starting with '#' are skipped. A wrong line is a usage error
// with its place.
void ReadOptionsFile(const std::string& path, Settings& s) {
    std::ifstream in(path);
    if (!in) Usage("cannot read " + path);
    std::string line;
    // Counting in the loop header includes the blank and comment lines skipped by continue, so
    // error places match the file.
    for (unsigned number = 1; std::getline(in, line); ++number) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::string word = line.substr(start);
        if (word.compare(0, 2, "--") == 0) word.erase(0, 2);
        std::string name = word.substr(0, word.find('='));
        // Null means no '=' at all, while "prefix=" gives an empty value. The split is at the
        // first '=', and the pointer goes into word, which must stay unchanged from here on.
        const char* value = word.find('=') == std::string::npos ? nullptr : word.c_str() + word.find('=') + 1;
        const OptionRow* row = nullptr;
        // Names must match in full here, whereas getopt_long also takes unambiguous abbreviations
        // on the command line.
        for (const OptionRow& r : OptionRows)
            if (name == r.name) row = &r;
        std::string where = path + ":" + std::to_string(number) + ": ";
        if (!row || !row->inFile) Usage(where + "'" + name + "' is no option a .velk-lint file may give");
        // Rejects both mismatches: "quiet=1" has a value too many and a bare "format" has none.
        if ((row->hasArgument == required_argument) != (value != nullptr))
            Usage(where + "--" + name + (value ? " takes no value" : " needs a value (" + name + "=...)"));
        std::string error = TakeOption(row->id, value ? value : "", s);
        if (!error.empty()) Usage(where + error);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<option> longOptions;
    // The leading '+' stops getopt_long at the first word that is no option, so a NAME after the
    // script may start with '-'.
    std::string shortOptions = "+";
    for (const OptionRow& row : OptionRows) {
        longOptions.push_back({row.name, row.hasArgument, nullptr, row.id});
        shortOptions += static_cast<char>(row.id);
        if (row.hasArgument == required_argument) shortOptions += ':';
    }
    // getopt_long finds the end of its table by this all-zero row.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // Kept apart from the file's settings because the file can be located only once the script's
    // name is known.
    Settings given;
    // Silences getopt_long's own messages, since Usage prints one.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1) {
        switch (c) {
            // This and the next two cases finish at once, before a script is asked for or later
            // options are checked.
            case OptListCodes:
                for (std::size_t i = 0; i < FindingCodeCount; ++i)
                    std::printf("%s %-7s %s\n", FindingCodes[i].code, SeverityName(FindingCodes[i].severity),
                                FindingCodes[i].summary);
                return ExitClean;
            case OptHelp: PrintHelp(); return ExitClean;
            case OptVersion: std::printf("%s (velk) %s\n", ProgramName, VELK_LINT_VERSION); return ExitClean;
            case '?':
            case ':':
                // optopt is zero for an unknown long option; the word is then taken from argv just
                // before optind.
                if (optopt) Usage(std::string("unknown option or missing argument: -") + static_cast<char>(optopt));
                Usage(std::string("unknown option or missing argument: ") + argv[optind - 1]);
            default: {
                std::string error = TakeOption(c, optarg, given);
                if (!error.empty()) Usage(error);
            }
        }
    }
    if (optind >= argc) Usage("no script given");
    LintOptions options;
    options.script = argv[optind++];
    for (int i = optind; i < argc; ++i) options.names.push_back(argv[i]);

    // The options file first, then the command line over it; disabled codes add up.
    Settings s;
    if (!given.noConfig) {
        std::string file = FindOptionsFile(options.script);
        if (!file.empty()) ReadOptionsFile(file, s);
    }
    if (!given.format.empty()) s.format = given.format;
    if (!given.severity.empty()) s.severity = given.severity;
    if (!given.env.empty()) s.env = given.env;
    if (given.prefixGiven) s.prefix = given.prefix, s.prefixGiven = true;
    s.quiet = s.quiet || given.quiet;
    s.disabled.insert(given.disabled.begin(), given.disabled.end());

    std::string format = s.format.empty() ? "gcc" : s.format;
    Severity threshold = Severity::Warning;
    // TakeOption has already accepted this text, so the result needs no test; with no severity
    // given the threshold stays at Warning.
    if (!s.severity.empty()) ParseSeverity(s.severity.c_str(), threshold);
    options.inheritEnvironment = s.env == "inherit";
    options.pathPrefix = s.prefix;
    // Checked after the merge, so it covers a prefix from either source; exactly 256 characters
    // pass.
    if (options.pathPrefix.size() > 256) Usage("the prefix is longer than 256 characters");
    if ((format == "json" || format == "sarif") && !JsonFormatAvailable())
        Usage("this velk-lint was built without jsoncpp, so --format=" + format + " is not available");

    LintResult result;
    LintScript(options, result);
    if (!result.scriptRead) {
        std::fprintf(stderr, "%s: cannot read script '%s'\n", ProgramName, options.script.c_str());
        return ExitTrouble;
    }
    // Must come before the loop, or a finding turned off by a comment would still set the exit
    // status.
    ApplySuppressions(result.findings, result.suppressions);
    bool failed = false;
    std::vector<Finding> shown;
    for (Finding& f : result.findings) {
        if (s.disabled.count(f.code)) continue;
        // Relies on the enumerators rising with gravity: at the Warning threshold an Error counts
        // and an Info does not.
        bool counts = f.severity >= threshold;
        failed = failed || counts;
        // Quiet affects the output alone; failed is already settled above.
        if (counts || !s.quiet) shown.push_back(std::move(f));
    }
    if (format == "json") {
        PrintJsonFormat(stdout, shown);
    } else if (format == "sarif") {
        char cwd[4096];
        std::string base = getcwd(cwd, sizeof cwd) ? cwd : "/";
        // "/home/x" becomes "/home/x/", while the root already ends in a slash and stays as it is.
        if (base.back() != '/') base += '/';
        PrintSarifFormat(stdout, shown, VELK_LINT_VERSION, base);
    } else if (format == "velk") {
        PrintVelkFormat(stdout, shown);
    } else {
        PrintGccFormat(stdout, shown);
    }
    std::fflush(stdout);
    return failed ? ExitFindings : ExitClean;
}
