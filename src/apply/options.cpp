// SPDX-License-Identifier: MIT
// The command line of velk-apply: its own options, then velk's command line.
#include "apply/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <getopt.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include "apply/report.h"

#include "apply/process.h"

namespace {

// Turns argv into an ApplyOptions, with one table feeding both the help text and getopt_long.
// ParseApplyOptions builds getopt's two option lists from that table, then takes one option at a
// time; an argument with inner structure goes to a helper, which prints its own message and
// returns false when it is bad, and stores its result only once the whole argument has been
// accepted. A refusal ends parsing through Usage, while options accepted earlier stay stored.
// Codes for options without a short letter start at 256, above the value of a short letter, so the
// tests for "below 256" tell the two kinds apart.
enum LongOnly {
    DiffOption = 256,
    ExplainOption,
    ValidateOption,
    FormatOption,
    RootOption,
    ParentsOption,
    ModeOption,
    OwnerOption,
    OnChangeOption,
    RunCapturesOption,
    StateDirOption,
};

// A new row reaches --help and getopt_long by itself, but also needs a case in the switch of
// ParseApplyOptions: without one its value lands in the default branch and is reported as a bad
// option.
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
    {"explain", ExplainOption, no_argument, nullptr,
     "follow each added line of a diff with the script line behind it"},
    {"backup", 'b', no_argument, nullptr, "keep replaced or deleted content as NAME.~N~"},
    {"validate", ValidateOption, required_argument, "GLOB=COMMAND",
     "before a file whose name matches GLOB is replaced, COMMAND must accept\n"
     "                                 its new content (%s: the new file's name, %t: the target's)"},
    {"state-dir", StateDirOption, required_argument, "DIR", "keep the run's journal in DIR"},
    {"root", RootOption, required_argument, "DIR",
     "write every output below DIR (names that climb out are refused);\n"
     "                                 scripts and data are read where they are"},
    {"parents", ParentsOption, no_argument, nullptr, "make the missing directories of an output file"},
    {"mode", ModeOption, required_argument, "GLOB=MODE", "give files whose name matches GLOB the octal MODE"},
    {"owner", OwnerOption, required_argument, "GLOB=USER[:GROUP]",
     "give files whose name matches GLOB that owner (and group)"},
    {"on-change", OnChangeOption, required_argument, "GLOB=COMMAND",
     "after a committed run that changed a file whose name matches GLOB,\n"
     "                                 run COMMAND once"},
    {"run-captures", RunCapturesOption, no_argument, nullptr, "with -n: run #RDRUN all the same (never #RUN)"},
    {"format", FormatOption, required_argument, "FORMAT", "the report as text (default) or json"},
    {"help", 'h', no_argument, nullptr, "show this help and exit"},
    {"version", 'V', no_argument, nullptr, "show the version and exit"},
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
        // Four blanks are as wide as "-n, ", so the long names line up whether or not a row has a
        // short letter.
        char shortForm[8] = "    ";
        if (row.value < 256) std::snprintf(shortForm, sizeof shortForm, "-%c, ", row.value);
        std::snprintf(left, sizeof left, "%s--%s%s%s", shortForm, row.name, row.argument ? " " : "",
                      row.argument ? row.argument : "");
        // The help column starts after 2 + 30 + 1 = 33 characters, so a help text that runs over
        // several lines must indent its later lines by 33 blanks itself.
        std::printf("  %-30s %s\n", left, row.help);
    }
    std::fputs("\n"
               "Diffs follow velk's own output on stdout; notes and the summary line go to stderr.\n"
               "Exit status: 0 done, 1 the run stopped with an error, 2 bad usage or trouble,\n"
               "3 a --validate command refused a file, 4 committed but an --on-change command failed.\n"
               "With --dry-run: 0 no change, 1 changes, 2 error. See velk-apply(1).\n",
               stdout);
}

// Splits GLOB=VALUE at the first '='; false (after a message) when either part is empty.
bool SplitGlob(const char* option, const char* form, const char* argument, std::string& glob, std::string& value) {
    // Splitting at the first '=' leaves later ones to the value: "*.conf=A=1 check %s" gives the
    // glob "*.conf" and the command "A=1 check %s". A glob therefore cannot contain '='.
    const char* equals = std::strchr(argument, '=');
    if (!equals || equals == argument || !equals[1]) {
        std::fprintf(stderr, "velk-apply: --%s wants %s, not '%s'\n", option, form, argument);
        return false;
    }
    glob.assign(argument, static_cast<std::size_t>(equals - argument));
    value = equals + 1;
    return true;
}

bool AddValidation(const char* argument, ApplyOptions& options) {
    Validation validation;
    if (!SplitGlob("validate", "GLOB=COMMAND", argument, validation.glob, validation.command)) return false;
    if (validation.command.find("%s") == std::string::npos) {
        std::fprintf(stderr, "velk-apply: --validate command '%s' has no %%s for the new file\n",
                     validation.command.c_str());
        return false;
    }
    // The answer is the reason for refusing, or empty when there is none: "check %s" passes,
    // "check '%s'" does not, because the name put there brings its own shell quotes.
    std::string unsafe = PlaceholderInQuotes(validation.command);
    if (!unsafe.empty()) {
        std::fprintf(stderr, "velk-apply: --validate command '%s': %s\n", validation.command.c_str(), unsafe.c_str());
        return false;
    }
    options.validations.push_back(validation);
    return true;
}

bool AddMode(const char* argument, ApplyOptions& options) {
    MetadataRule rule;
    std::string text;
    if (!SplitGlob("mode", "GLOB=MODE", argument, rule.glob, text)) return false;
    char* end = nullptr;
    // Base 8 applies with or without a leading zero: "640" and "0640" both give 0640, which is 416
    // in decimal.
    unsigned long mode = std::strtoul(text.c_str(), &end, 8);
    // strtoul alone would accept leading blanks and a sign, so the digits are checked as well.
    // Five characters leave room for "07777"; "17777" is short enough but exceeds the largest
    // mode.
    if (*end || text.size() > 5 || mode > 07777 || text.find_first_not_of("01234567") != std::string::npos) {
        std::fprintf(stderr, "velk-apply: --mode wants an octal mode such as 0640, not '%s'\n", text.c_str());
        return false;
    }
    // The flag tells a requested mode of 0 apart from a rule that sets no mode, as --owner rules
    // do.
    rule.setsMode = true;
    rule.mode = static_cast<mode_t>(mode);
    options.metadata.push_back(rule);
    return true;
}

// A user or group given by name or number; false when there is none such.
bool LookUpId(const std::string& text, bool group, unsigned long& id) {
    // A number is taken as it is, without asking whether such a user or group exists. At most nine
    // digits count as one, so the value stays at or below 999999999; longer digit strings are
    // looked up as names.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 10) {
        id = std::strtoul(text.c_str(), nullptr, 10);
        return true;
    }
    if (group) {
        // The entry belongs to the C library and a later lookup may overwrite it, so the id is
        // copied out at once. When nothing is found, `id` keeps its old value.
        const struct group* entry = getgrnam(text.c_str());
        if (entry) id = entry->gr_gid;
        return entry != nullptr;
    }
    const struct passwd* entry = getpwnam(text.c_str());
    if (entry) id = entry->pw_uid;
    return entry != nullptr;
}

bool AddOwner(const char* argument, ApplyOptions& options) {
    MetadataRule rule;
    std::string text;
    if (!SplitGlob("owner", "GLOB=USER[:GROUP]", argument, rule.glob, text)) return false;
    std::size_t colon = text.find(':');
    // Without a colon, substr up to npos takes the whole text as the user. "app:web" sets both
    // ids, ":web" only the group, and "app:" is refused below. As SplitGlob refuses an empty
    // value, an accepted rule sets at least one id.
    std::string user = text.substr(0, colon);
    std::string group = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (colon != std::string::npos && group.empty()) {
        std::fprintf(stderr, "velk-apply: --owner '%s' names no group after ':'\n", argument);
        return false;
    }
    unsigned long id = 0;
    if (!user.empty()) {
        if (!LookUpId(user, false, id)) {
            std::fprintf(stderr, "velk-apply: --owner: no such user '%s'\n", user.c_str());
            return false;
        }
        rule.setsUser = true;
        rule.uid = static_cast<uid_t>(id);
    }
    if (!group.empty()) {
        if (!LookUpId(group, true, id)) {
            std::fprintf(stderr, "velk-apply: --owner: no such group '%s'\n", group.c_str());
            return false;
        }
        rule.setsGroup = true;
        rule.gid = static_cast<gid_t>(id);
    }
    options.metadata.push_back(rule);
    return true;
}

bool SetRoot(const char* argument, ApplyOptions& options) {
    // realpath allocates the result, hence the owner that calls free. The stored root is absolute
    // with its symbolic links resolved, which placement relies on: it appends each output's parts
    // to this string and checks for links only below it. A repeated --root replaces the earlier
    // one.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(argument, nullptr), &std::free);
    struct stat info;
    if (!real || stat(real.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        // errno is read before fprintf, which could change it.
        int error = real ? ENOTDIR : errno;
        std::fprintf(stderr, "velk-apply: --root '%s': %s\n", argument, std::strerror(error));
        return false;
    }
    options.root = real.get();
    return true;
}

// Adds the closing hint after the caller's specific message, and returns the outcome so that a
// caller can print and leave in one statement.
OptionsOutcome Usage() {
    std::fputs("Try 'velk-apply --help' for more information.\n", stderr);
    return OptionsOutcome::Usage;
}

}  // namespace

// Works on getopt's global optind without resetting it, so it expects to parse one command line
// per process. After a Usage outcome `options` may be partly filled.
OptionsOutcome ParseApplyOptions(int argc, char** argv, ApplyOptions& options) {
    option longOptions[OptionCount + 1];
    std::string shortOptions = "+";  // stop at the first word of velk's command line
    for (std::size_t i = 0; i < OptionCount; ++i) {
        const OptionRow& row = OptionTable[i];
        // With a null flag pointer getopt_long returns the row's value itself, which the switch
        // below then matches.
        longOptions[i] = option{row.name, row.hasArgument, nullptr, row.value};
        // With the present table the string becomes "+nbhV"; the colon would mark a short option
        // that takes an argument.
        if (row.value < 256) {
            shortOptions += static_cast<char>(row.value);
            if (row.hasArgument == required_argument) shortOptions += ':';
        }
    }
    // getopt_long finds the end of the array by this zeroed entry, which is why the array has one
    // element more than the table.
    longOptions[OptionCount] = option{nullptr, 0, nullptr, 0};
    // Silences getopt's own messages; the default branch words them instead and can point to "--".
    opterr = 0;
    for (;;) {
        // getopt may move optind past the word it rejects, so the index is noted first for the
        // message. Inside a cluster such as "-nx" optind stays on the word until its last letter
        // is read.
        int previous = optind;
        int value = getopt_long(argc, argv, shortOptions.c_str(), longOptions, nullptr);
        if (value == -1) break;
        switch (value) {
            case 'n': options.dryRun = true; break;
            case DiffOption: options.showDiff = true; break;
            case ExplainOption: options.explain = true; break;
            case 'b': options.backup = true; break;
            case ValidateOption:
                if (!AddValidation(optarg, options)) return Usage();
                break;
            case RootOption:
                if (!SetRoot(optarg, options)) return Usage();
                break;
            case ParentsOption: options.parents = true; break;
            case ModeOption:
                if (!AddMode(optarg, options)) return Usage();
                break;
            case OwnerOption:
                if (!AddOwner(optarg, options)) return Usage();
                break;
            case OnChangeOption: {
                Handler handler;
                if (!SplitGlob("on-change", "GLOB=COMMAND", optarg, handler.glob, handler.command)) return Usage();
                options.handlers.push_back(handler);
                break;
            }
            case RunCapturesOption: options.runCaptures = true; break;
            case FormatOption:
                if (std::strcmp(optarg, "text") == 0) {
                    options.format = ApplyFormat::Text;
                } else if (std::strcmp(optarg, "json") == 0) {
                    // Asked while parsing, so a build that cannot write the report refuses before
                    // velk's command line is handed on.
                    if (!JsonReportAvailable()) {
                        std::fputs("velk-apply: --format=json is not available: velk-apply was built without jsoncpp\n",
                                   stderr);
                        return Usage();
                    }
                    options.format = ApplyFormat::Json;
                } else {
                    std::fprintf(stderr, "velk-apply: unknown format '%s' (text or json)\n", optarg);
                    return Usage();
                }
                break;
            case StateDirOption: options.stateDir = optarg; break;
            // Help and version answer at once: "-h --bogus" prints the help, while "--bogus -h" is
            // a usage error.
            case 'h': PrintHelpText(); return OptionsOutcome::Done;
            case 'V': std::printf("velk-apply (velk) %s\n", PROJECT_VERSION); return OptionsOutcome::Done;
            default: {
                const char* word = previous < argc ? argv[previous] : "";
                // For a missing argument getopt leaves the option's value in optopt: a final
                // "--mode" leaves ModeOption, whose row supplies "needs GLOB=MODE".
                const OptionRow* needing = nullptr;
                for (const OptionRow& row : OptionTable)
                    if (row.value == optopt && row.argument) needing = &row;
                // An unknown short letter is named alone, since it may sit within a cluster.
                // "--backup=x" also leaves a short letter, 'b', in optopt; the test of word[1]
                // sends it to the last message, which quotes the whole word.
                if (needing)
                    std::fprintf(stderr, "velk-apply: option '--%s' needs %s\n", needing->name, needing->argument);
                else if (optopt && optopt < 256 && word[1] != '-')
                    std::fprintf(stderr, "velk-apply: unknown option '-%c' (velk's options go after --)\n", optopt);
                else
                    std::fprintf(stderr, "velk-apply: bad option '%s' (velk's options go after --)\n", word);
                return Usage();
            }
        }
    }
    // velk without a word only prints its own usage, which says nothing of velk-apply.
    if (optind >= argc) {
        std::fputs("velk-apply: no velk command line given\n", stderr);
        return Usage();
    }
    // getopt has already stepped over a "--", so this is the index of velk's first word either
    // way: 3 for "velk-apply -n -- x".
    options.velkArgsStart = optind;
    return OptionsOutcome::Run;
}
