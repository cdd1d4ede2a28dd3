// SPDX-License-Identifier: MIT
// The command line of velk-apply: its own options, then velk's command line.
#include "apply/options.h"

#include <cstdio>
#include <cstring>

#include <getopt.h>

#include "apply/process.h"

namespace {

enum LongOnly { DiffOption = 256, ValidateOption, VersionOption, StateDirOption };

struct OptionRow {
    const char* name;
    int value;            // the short letter, or a LongOnly code
    int hasArgument;      // getopt_long's no_argument or required_argument
    const char* argument; // the argument's name in the help text
    const char* help;
};

// ORDER OPTIONS: the order of --help.
constexpr OptionRow OptionTable[] = {
    {"dry-run", 'n', no_argument, nullptr, "write nothing and run no command; show the diff of what would change"},
    {"diff", DiffOption, no_argument, nullptr, "show the diff of every file changed, created or deleted"},
    {"backup", 'b', no_argument, nullptr, "keep replaced or deleted content as NAME.~N~"},
    {"validate", ValidateOption, required_argument, "GLOB=COMMAND",
     "before a file whose name matches GLOB is replaced, COMMAND must accept\n"
     "                                 its new content (%s: the new file's name, %t: the target's)"},
    {"state-dir", StateDirOption, required_argument, "DIR", "keep the run's journal in DIR"},
    {"help", 'h', no_argument, nullptr, "show this help and exit"},
    {"version", VersionOption, no_argument, nullptr, "show the version and exit"},
};
// ORDER OPTIONS end.

constexpr std::size_t OptionCount = sizeof OptionTable / sizeof OptionTable[0];

void PrintHelpText() {
    std::fputs("Usage: velk-apply [OPTION]... [--] [VELK-ARGUMENT]...\n"
               "Run velk with the arguments given; replace each output file atomically when it is closed,\n"
               "and only when its content changed. A run that fails leaves every file as it was.\n"
               "\n",
               stdout);
    for (const OptionRow& row : OptionTable) {
        char left[64];
        char shortForm[8] = "    ";
        if (row.value < 256) std::snprintf(shortForm, sizeof shortForm, "-%c, ", row.value);
        std::snprintf(left, sizeof left, "%s--%s%s%s", shortForm, row.name, row.argument ? " " : "",
                      row.argument ? row.argument : "");
        std::printf("  %-30s %s\n", left, row.help);
    }
    std::fputs("\n"
               "Diffs follow velk's own output on stdout; notes and the summary line go to stderr.\n"
               "Exit status: 0 done, 1 the run stopped with an error, 2 bad usage or trouble,\n"
               "3 a --validate command refused a file. With --dry-run: 0 no change, 1 changes, 2 error.\n",
               stdout);
}

bool AddValidation(const char* argument, ApplyOptions& options) {
    const char* equals = std::strchr(argument, '=');
    if (!equals || equals == argument || !equals[1]) {
        std::fprintf(stderr, "velk-apply: --validate wants GLOB=COMMAND, not '%s'\n", argument);
        return false;
    }
    Validation validation{std::string(argument, static_cast<std::size_t>(equals - argument)), equals + 1};
    if (validation.command.find("%s") == std::string::npos) {
        std::fprintf(stderr, "velk-apply: --validate command '%s' has no %%s for the new file\n",
                     validation.command.c_str());
        return false;
    }
    std::string unsafe = PlaceholderInQuotes(validation.command);
    if (!unsafe.empty()) {
        std::fprintf(stderr, "velk-apply: --validate command '%s': %s\n", validation.command.c_str(), unsafe.c_str());
        return false;
    }
    options.validations.push_back(validation);
    return true;
}

}  // namespace

OptionsOutcome ParseApplyOptions(int argc, char** argv, ApplyOptions& options) {
    option longOptions[OptionCount + 1];
    std::string shortOptions = "+";  // stop at the first word of velk's command line
    for (std::size_t i = 0; i < OptionCount; ++i) {
        const OptionRow& row = OptionTable[i];
        longOptions[i] = option{row.name, row.hasArgument, nullptr, row.value};
        if (row.value < 256) {
            shortOptions += static_cast<char>(row.value);
            if (row.hasArgument == required_argument) shortOptions += ':';
        }
    }
    longOptions[OptionCount] = option{nullptr, 0, nullptr, 0};
    opterr = 0;
    for (;;) {
        int previous = optind;
        int value = getopt_long(argc, argv, shortOptions.c_str(), longOptions, nullptr);
        if (value == -1) break;
        switch (value) {
            case 'n': options.dryRun = true; break;
            case DiffOption: options.showDiff = true; break;
            case 'b': options.backup = true; break;
            case ValidateOption:
                if (!AddValidation(optarg, options)) return OptionsOutcome::Usage;
                break;
            case StateDirOption: options.stateDir = optarg; break;
            case 'h': PrintHelpText(); return OptionsOutcome::Done;
            case VersionOption: std::printf("velk-apply (velk) %s\n", PROJECT_VERSION); return OptionsOutcome::Done;
            default: {
                const char* word = previous < argc ? argv[previous] : "";
                if (optopt == ValidateOption)
                    std::fputs("velk-apply: option '--validate' needs GLOB=COMMAND\n", stderr);
                else if (optopt && optopt < 256 && word[1] != '-')
                    std::fprintf(stderr, "velk-apply: unknown option '-%c' (velk's options go after --)\n", optopt);
                else
                    std::fprintf(stderr, "velk-apply: bad option '%s' (velk's options go after --)\n", word);
                std::fputs("Try 'velk-apply --help'.\n", stderr);
                return OptionsOutcome::Usage;
            }
        }
    }
    options.velkArgsStart = optind;
    return OptionsOutcome::Run;
}
