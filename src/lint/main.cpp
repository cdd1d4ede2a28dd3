// SPDX-License-Identifier: MIT
// velk-lint: the command line, the run of the checks, the disable comments and the output.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lint/lint.h"
#include "lint/finding.h"
#include "lint/format.h"
#include "lint/suppress.h"

namespace {

constexpr const char* ProgramName = "velk-lint";

// Exit statuses.
constexpr int ExitClean = 0;     // nothing at or above the severity
constexpr int ExitFindings = 1;  // something at or above it
constexpr int ExitTrouble = 2;   // the script cannot be read, or the command line is wrong

enum OptionId { OptFormat = 'f', OptSeverity = 'S', OptEnv = 'e', OptPrefix = 'P', OptQuiet = 'q',
                OptListCodes = 'L', OptHelp = 'h', OptVersion = 'V' };

// One row per option: getopt_long's table, --help and the completion follow it.
struct OptionRow {
    const char* name;
    int hasArgument;
    int id;
    const char* argument;  // shown in --help
    const char* help;
};

constexpr OptionRow OptionRows[] = {
    {"format", required_argument, OptFormat, "FORMAT", "gcc (default) or json"},
    {"severity", required_argument, OptSeverity, "LEVEL",
     "exit 1 for findings at or above LEVEL: error, warning (default), info, style"},
    {"env", required_argument, OptEnv, "MODE",
     "clean (default): no environment variable answers %NAME%; inherit: this environment does"},
    {"prefix", required_argument, OptPrefix, "DIR", "the path prefix a run gets with velk's -P"},
    {"quiet", no_argument, OptQuiet, nullptr, "print only the findings at or above the severity"},
    {"list-codes", no_argument, OptListCodes, nullptr, "list every code with its severity and summary"},
    {"help", no_argument, OptHelp, nullptr, "show this help and exit"},
    {"version", no_argument, OptVersion, nullptr, "show the version and exit"},
};

void PrintHelp() {
    std::printf("Usage: %s [OPTION]... SCRIPT [NAME]...\n"
                "Checks a velk script, and every source it includes, for mistakes that velk would make no sound\n"
                "about, along both arms of every #IF. NAMEs are the selection a run would be given.\n\n",
                ProgramName);
    for (const OptionRow& row : OptionRows) {
        std::string left = std::string("-") + static_cast<char>(row.id) + ", --" + row.name;
        if (row.argument) left += std::string("=") + row.argument;
        std::printf("  %-24s %s\n", left.c_str(), row.help);
    }
    std::printf("\nExit status: 0 nothing at or above the severity, 1 something, 2 the script cannot be read\n"
                "or the command line is wrong. A finding is turned off for one line by a comment\n"
                "'; velk-lint: disable=VLnnn' at its end or on the line before. See velk-lint(1).\n");
}

[[noreturn]] void Usage(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", ProgramName, message.c_str(),
                 ProgramName);
    std::exit(ExitTrouble);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<option> longOptions;
    std::string shortOptions = "+";
    for (const OptionRow& row : OptionRows) {
        longOptions.push_back({row.name, row.hasArgument, nullptr, row.id});
        shortOptions += static_cast<char>(row.id);
        if (row.hasArgument == required_argument) shortOptions += ':';
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    std::string format = "gcc";
    Severity threshold = Severity::Warning;
    bool quiet = false;
    LintOptions options;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1) {
        switch (c) {
            case OptFormat:
                format = optarg;
                if (format != "gcc" && format != "json") Usage("unknown format '" + format + "' (gcc or json)");
                break;
            case OptSeverity:
                if (!ParseSeverity(optarg, threshold))
                    Usage(std::string("unknown severity '") + optarg + "' (error, warning, info or style)");
                break;
            case OptEnv:
                if (std::strcmp(optarg, "inherit") == 0)
                    options.inheritEnvironment = true;
                else if (std::strcmp(optarg, "clean") == 0)
                    options.inheritEnvironment = false;
                else
                    Usage(std::string("unknown environment mode '") + optarg + "' (inherit or clean)");
                break;
            case OptPrefix: options.pathPrefix = optarg; break;
            case OptQuiet: quiet = true; break;
            case OptListCodes:
                for (std::size_t i = 0; i < FindingCodeCount; ++i)
                    std::printf("%s %-7s %s\n", FindingCodes[i].code, SeverityName(FindingCodes[i].severity),
                                FindingCodes[i].summary);
                return ExitClean;
            case OptHelp: PrintHelp(); return ExitClean;
            case OptVersion: std::printf("%s (velk) %s\n", ProgramName, VELK_LINT_VERSION); return ExitClean;
            default:
                if (optopt) Usage(std::string("unknown option or missing argument: -") + static_cast<char>(optopt));
                Usage(std::string("unknown option or missing argument: ") + argv[optind - 1]);
        }
    }
    if (optind >= argc) Usage("no script given");
    options.script = argv[optind++];
    for (int i = optind; i < argc; ++i) options.names.push_back(argv[i]);
    if (options.pathPrefix.size() > 256) Usage("the prefix is longer than 256 characters");
    if (format == "json" && !JsonFormatAvailable())
        Usage("this velk-lint was built without jsoncpp, so --format=json is not available");

    LintResult result;
    LintScript(options, result);
    if (!result.scriptRead) {
        std::fprintf(stderr, "%s: cannot read script '%s'\n", ProgramName, options.script.c_str());
        return ExitTrouble;
    }
    ApplySuppressions(result.findings, result.suppressions);
    bool failed = false;
    std::vector<Finding> shown;
    for (Finding& f : result.findings) {
        bool counts = f.severity >= threshold;
        failed = failed || counts;
        if (counts || !quiet) shown.push_back(std::move(f));
    }
    if (format == "json")
        PrintJsonFormat(stdout, shown);
    else
        PrintGccFormat(stdout, shown);
    std::fflush(stdout);
    return failed ? ExitFindings : ExitClean;
}
