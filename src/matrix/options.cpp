// SPDX-License-Identifier: MIT
// The command line of velk-matrix: one option table drives parsing and the usage text.
#include "matrix/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <getopt.h>

#include "matrix/selections.h"

namespace {

// Turns the command line into a MatrixOptions and prints the usage text, both from the rows of
// OptionTable. ParseMatrixOptions builds getopt_long's short and long descriptions from them,
// stores each value as its option comes up, and checks the rules that span several options only
// after the loop. PrintMatrixUsage walks the same rows, so the help and the parser know the same
// options. A new option needs a code here, a row in the table and a case in the switch; without
// the case it falls to the default branch and is refused.
enum OptionCode {
    OptSelections = 's',
    OptOutput = 'o',
    OptJobs = 'j',
    OptHelp = 'h',
    OptVersion = 'V',
    // The long-only codes start above every value a char can hold, so none can be taken for a
    // letter or for the ':' and '?' that getopt_long returns. The tests against 256 below rely on
    // this.
    OptRunCommands = 256,
    OptCheck,
    OptUpdate,
    OptShard,
    OptFormat,
    OptRunCaptures,
    OptCoverage,
    OptExplain,
    OptEnv,
    OptAccept,
    OptHtml,
    OptRedact,
};

// One row feeds both the parser and the help. `value` does double duty: a name there makes the
// option demand a value and is shown after the '=' in the usage text.
struct OptionRow {
    const char* longName;
    int code;          // the short letter, or a code above any letter for long-only options
    const char* value; // the value's name, or nullptr for a flag
    const char* help;
};

// ORDER OPTIONS: the order of the usage text.
constexpr OptionRow OptionTable[] = {
    {"selections", OptSelections, "FILE", "the selections, one a line: a name, then velk's names"},
    {"output", OptOutput, "OUT", "the output tree (default velk-matrix.out)"},
    {"jobs", OptJobs, "N", "run N selections at a time (default: every core)"},
    {"run-commands", OptRunCommands, nullptr, "run #RUN and #RDRUN (default: list them, run nothing)"},
    {"run-captures", OptRunCaptures, nullptr, "run #RDRUN all the same (#RUN stays listed)"},
    {"check", OptCheck, "SNAPSHOT", "compare every selection with a stored snapshot"},
    {"update", OptUpdate, "SNAPSHOT", "write the snapshot from this run"},
    {"accept", OptAccept, "NAME", "with --update: accept only selection NAME (repeatable)"},
    {"shard", OptShard, "K/N|auto", "run shard K of N (1 <= K <= N, by a hash of the name), or the CI's (auto)"},
    {"env", OptEnv, "MODE", "the runs' environment: clean (default) or inherit"},
    {"format", OptFormat, "FORMAT", "the report as text (default) or json"},
    {"coverage", OptCoverage, nullptr, "list the selections that emit each text line of the script"},
    {"explain", OptExplain, "FILE:LINE", "name the script line behind that output line, per selection"},
    {"html", OptHtml, "FILE", "also write the report as one page to FILE, to open in a browser"},
    {"redact", OptRedact, "GLOB", "the page hides the content of the files that match (repeatable)"},
    {"help", OptHelp, nullptr, "print this help and exit"},
    {"version", OptVersion, nullptr, "print the version and exit"},
};
// ORDER OPTIONS

bool ParseCount(const char* text, unsigned& value) {
    // strtoul would take leading blanks, a sign or trailing text, so only digits get past here,
    // and an empty text is refused.
    if (!*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    unsigned long number = std::strtoul(text, nullptr, 10);
    // The length limit also refuses a number too large for strtoul, which then answers its
    // maximum. Leading zeros count towards the six digits: "000008" is 8, "0000008" is refused.
    // `value` is left alone on failure.
    if (std::strlen(text) > 6 || number < 1 || number > MaxJobs) return false;
    value = static_cast<unsigned>(number);
    return true;
}

}  // namespace

// The first problem ends the parse with `error` set, and `options` then keeps what was stored
// before it. When an option is repeated the last value wins, except for --accept and --redact,
// which collect theirs.
ParseOutcome ParseMatrixOptions(int argc, char** argv, MatrixOptions& options, std::string& error) {
    std::vector<option> longOptions;
    // The leading ':' tells a missing value from an unknown option.
    std::string shortOptions = ":";
    // The table gives the short string ":s:o:j:hV", where a ':' after a letter means that it takes
    // a value. With the null flag in each long entry, getopt_long returns the row's code, so both
    // spellings reach the same case.
    for (const OptionRow& row : OptionTable) {
        longOptions.push_back({row.longName, row.value ? required_argument : no_argument, nullptr, row.code});
        if (row.code < 256) {
            shortOptions += static_cast<char>(row.code);
            if (row.value) shortOptions += ':';
        }
    }
    // getopt_long finds the end of the array by this zero entry.
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // Keeps getopt_long from printing messages of its own; the caller prints `error` instead.
    opterr = 0;
    optind = 1;
    int code;
    while ((code = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1) {
        switch (code) {
            case OptSelections: options.selectionsFile = optarg; break;
            case OptOutput:
                options.outDir = optarg;
                if (options.outDir.empty()) {
                    error = "the output tree needs a name";
                    return ParseOutcome::Error;
                }
                break;
            case OptJobs:
                if (!ParseCount(optarg, options.jobs)) {
                    error = "bad job count '" + std::string(optarg) + "' (1 to " + std::to_string(MaxJobs) + ")";
                    return ParseOutcome::Error;
                }
                break;
            case OptRunCommands: options.runCommands = true; break;
            case OptRunCaptures: options.runCaptures = true; break;
            case OptCheck: options.checkDir = optarg; break;
            case OptUpdate: options.updateDir = optarg; break;
            case OptShard:
                // Set anew each time, so a later --shard=1/4 overrides an earlier auto. For auto,
                // K and N are not known yet: MatrixMain takes them from the environment.
                options.shardAuto = std::strcmp(optarg, "auto") == 0;
                if (!options.shardAuto && !ParseShard(optarg, options.shardK, options.shardN)) {
                    error = "bad shard '" + std::string(optarg) + "' (K/N with 1 <= K <= N, e.g. 1/4, or auto)";
                    return ParseOutcome::Error;
                }
                options.sharded = true;
                break;
            case OptEnv:
                if (std::strcmp(optarg, "clean") == 0)
                    options.inheritEnvironment = false;
                else if (std::strcmp(optarg, "inherit") == 0)
                    options.inheritEnvironment = true;
                else {
                    error = "unknown environment mode '" + std::string(optarg) + "' (clean or inherit)";
                    return ParseOutcome::Error;
                }
                break;
            case OptAccept:
                // Only the form of the name can be judged here. Whether a selection or a snapshot
                // entry bears it is checked by MatrixMain once both are read.
                if (!ValidSelectionName(optarg)) {
                    error = "bad selection name '" + std::string(optarg) + "' for --accept";
                    return ParseOutcome::Error;
                }
                options.accepted.push_back(optarg);
                break;
            case OptFormat:
                if (std::strcmp(optarg, "text") == 0)
                    options.format = ReportFormat::Text;
                else if (std::strcmp(optarg, "json") == 0)
                    options.format = ReportFormat::Json;
                else {
                    error = "unknown format '" + std::string(optarg) + "' (text or json)";
                    return ParseOutcome::Error;
                }
                break;
            case OptCoverage: options.coverage = true; break;
            case OptExplain: {
                // The line number follows the last ':', so that a file name may hold one.
                std::string value = optarg;
                std::size_t colon = value.rfind(':');
                std::string digits = colon == std::string::npos ? "" : value.substr(colon + 1);
                if (colon == 0 || digits.empty() || digits.size() > 9 ||
                    digits.find_first_not_of("0123456789") != std::string::npos ||
                    std::strtol(digits.c_str(), nullptr, 10) < 1) {
                    error = "bad line '" + value + "' (FILE:LINE with LINE from 1, e.g. site.conf:4)";
                    return ParseOutcome::Error;
                }
                options.explainFile = value.substr(0, colon);
                options.explainLine = std::strtol(digits.c_str(), nullptr, 10);
                break;
            }
            case OptHtml:
                options.htmlFile = optarg;
                if (options.htmlFile.empty()) {
                    error = "the page needs a file name";
                    return ParseOutcome::Error;
                }
                break;
            case OptRedact: options.redact.push_back(optarg); break;
            // Help and version end the parse at once: what follows them is not looked at, but a
            // mistake before them is still reported.
            case OptHelp: return ParseOutcome::Help;
            case OptVersion: return ParseOutcome::Version;
            case ':':
                // A value can only be missing when the option is the last word, so the word just
                // passed is the one to name.
                error = "option '" + std::string(argv[optind - 1]) + "' needs a value";
                return ParseOutcome::Error;
            default:
                // For an unknown long option optopt is 0, and the whole word is named. An unknown
                // letter may stand inside a cluster such as -hx, so it is named by itself.
                if (optopt && optopt < 256)
                    error = "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
                else
                    error = "unknown option '" + std::string(argv[optind - 1]) + "'";
                return ParseOutcome::Error;
        }
    }
    // getopt_long normally moves the words that are not options to the end, so the script may
    // stand before, between or after the options, and optind now points at it.
    if (optind >= argc) {
        error = "no script given";
        return ParseOutcome::Error;
    }
    if (optind + 1 < argc) {
        error = "one script only; unexpected '" + std::string(argv[optind + 1]) + "'";
        return ParseOutcome::Error;
    }
    // These two checks wait for the end of the loop because the options may come in either order:
    // --accept=A --update=S is as good as the reverse.
    if (!options.accepted.empty() && options.updateDir.empty()) {
        error = "--accept needs --update=SNAPSHOT";
        return ParseOutcome::Error;
    }
    if (!options.redact.empty() && options.htmlFile.empty()) {
        error = "--redact hides content in the page only: give --html too";
        return ParseOutcome::Error;
    }
    options.script = argv[optind];
    if (options.script.empty()) {
        error = "the script needs a name";
        return ParseOutcome::Error;
    }
    return ParseOutcome::Run;
}

void PrintMatrixUsage() {
    std::fputs("Usage: velk-matrix [OPTIONS] SCRIPT\n"
               "Runs a velk script once per selection, each in its own process and in parallel, with its\n"
               "output files below OUT/NAME/, and reports every selection's result.\n"
               "\n",
               stdout);
    for (const OptionRow& row : OptionTable) {
        // Six blanks stand in for "  -s, ", so that the long names line up whether or not there is
        // a letter.
        std::string left = row.code < 256 ? std::string("  -") + static_cast<char>(row.code) + ", " : "      ";
        left += std::string("--") + row.longName;
        if (row.value) left += std::string("=") + row.value;
        // The longest left part, that of --explain=FILE:LINE, takes 25 of the 28 columns. One of
        // 28 or more would run straight into its help text.
        std::printf("%-28s%s\n", left.c_str(), row.help);
    }
    std::fputs("\n"
               "Exit status: 0 every selection ran with status 0 (and matches the snapshot),\n"
               "1 a selection failed or differs, 2 a usage or I/O error of velk-matrix,\n"
               "128+N stopped by signal N (every run is stopped, the old snapshot stays).\n",
               stdout);
}
