// SPDX-License-Identifier: MIT
// velk-lsp: the command line and the message loop of the language server.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lsp/protocol.h"
#include "lsp/server.h"

namespace {

constexpr const char* ProgramName = "velk-lsp";
constexpr int ExitUsage = 2;
// Messages read ahead at most before they are handled, so that a cancel can overtake its request.
constexpr std::size_t MaxBatch = 64;

std::FILE* Log = nullptr;  // --log: the trace of messages, or nullptr

// The values are what getopt_long returns. Only `h` and `V` are also in main's short option
// string; `s` and `l` merely identify the long options.
enum OptionId { OptStdio = 's', OptLog = 'l', OptHelp = 'h', OptVersion = 'V' };

// One row feeds both the getopt_long table in main and the --help text, so the two cannot drift
// apart.
struct OptionRow {
    const char* name;
    int hasArgument;
    int id;
    const char* argument;  // shown in --help
    const char* help;
};

constexpr OptionRow OptionRows[] = {
    {"stdio", no_argument, OptStdio, nullptr, "speak the protocol on standard input and output (the default)"},
    {"log", required_argument, OptLog, "FILE", "append a trace of every message to FILE"},
    {"help", no_argument, OptHelp, nullptr, "show this help and exit"},
    {"version", no_argument, OptVersion, nullptr, "show the version and exit"},
};

void PrintHelp() {
    std::printf("Usage: %s [--stdio] [--log=FILE]\n"
                "Speaks the Language Server Protocol for velk scripts on standard input and output: the\n"
                "checks of velk-lint, the lines the selection does not write, hover, navigation, rename,\n"
                "completion, and a preview of what the selection writes.\n\n",
                ProgramName);
    for (const OptionRow& row : OptionRows) {
        std::string left = "--" + std::string(row.name);
        // Only these two have a short form, shown as `-h, --help`.
        if (row.id == OptHelp || row.id == OptVersion) left = std::string("-") + static_cast<char>(row.id) + ", " + left;
        if (row.argument) left += std::string("=") + row.argument;
        std::printf("  %-20s %s\n", left.c_str(), row.help);
    }
    std::printf("\nSettings {\"velk\": {\"selection\": [NAME...], \"env\": \"clean\"|\"inherit\"}} come from\n"
                "initializationOptions and workspace/didChangeConfiguration.\n"
                "Exit status: 0 after shutdown and exit, 1 on exit without shutdown, 2 on a usage error.\n");
}

[[noreturn]] void Usage(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", ProgramName, message.c_str(), ProgramName);
    std::exit(ExitUsage);
}

// Flushed after every entry, so the trace is on record up to the last message even if the process
// dies. Times are in UTC.
void Trace(const char* direction, const std::string& text) {
    if (!Log) return;
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    std::fprintf(Log, "%s %s %s\n", stamp, direction, text.c_str());
    std::fflush(Log);
}

// Whether more input is ready now, without waiting.
bool InputReady(const MessageReader& reader) {
    // Bytes the reader already holds are no longer seen by poll, so they are searched first for
    // the blank line that ends a header. True does not promise that the whole body has arrived.
    if (reader.pending.find("\r\n\r\n") != std::string::npos) return true;
    pollfd p{reader.fd, POLLIN, 0};
    // A hangup counts as ready, since a read then returns at once and finds the end.
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<option> longOptions;
    for (const OptionRow& row : OptionRows) longOptions.push_back({row.name, row.hasArgument, nullptr, row.id});
    // getopt_long finds the end of the table by this all-zero row.
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // Silences getopt's own messages; Usage prints them instead.
    opterr = 0;
    std::string logPath;
    int c;
    // The leading `+` stops parsing at the first argument that is not an option, which is then
    // refused below.
    while ((c = getopt_long(argc, argv, "+hV", longOptions.data(), nullptr)) != -1) {
        switch (c) {
            case OptStdio: break;
            case OptLog: logPath = optarg; break;
            case OptHelp: PrintHelp(); return 0;
            case OptVersion: std::printf("%s (velk) %s\n", ProgramName, VELK_LSP_VERSION); return 0;
            default:
                // For an unknown short option such as `-x`, optopt holds the letter. For an
                // unknown long one such as `--bogus` it is 0, and the argument itself is named.
                // Usage does not return, so only one of the two calls runs.
                if (optopt && optopt != '?') Usage(std::string("unknown option or missing argument: -") + static_cast<char>(optopt));
                Usage(std::string("unknown option or missing argument: ") + argv[optind - 1]);
        }
    }
    if (optind < argc) Usage(std::string("unexpected argument '") + argv[optind] + "'");
    // Opened only after all options are parsed, so --help and --version create no log file.
    if (!logPath.empty()) {
        Log = std::fopen(logPath.c_str(), "a");
        if (!Log) Usage("cannot open the log '" + logPath + "': " + std::strerror(errno));
    }

    // A client that goes away makes a write fail (the loop then ends), not a signal kill the server.
    signal(SIGPIPE, SIG_IGN);

    // The protocol owns standard output: velk's own runs print there, so they get /dev/null.
    int wire = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The order matters: `wire` must hold the real output before dup2 puts /dev/null on descriptor
    // 1, or the way to the client would be lost.
    if (wire < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "%s: cannot take standard output for the protocol: %s\n", ProgramName, std::strerror(errno));
        return 1;
    }
    close(null);
    // Keeps programs started by this process from inheriting the client's stream. Descriptor 1
    // does stay open for them, because dup2 does not copy the close-on-exec flag.
    fcntl(wire, F_SETFD, FD_CLOEXEC);

    // Set by the first failed write and shared by both callbacks: later messages are still traced
    // but no longer written, and the loop below ends at its next test.
    bool broken = false;
    LspServer server(
        [&](const Json::Value& message) {
            // Log is tested here as well as in Trace, so that no text is built from the tree when
            // there is no trace.
            if (Log) Trace("->", JsonText(message));
            if (!broken && !WriteMessage(wire, message)) broken = true;
        },
        [&](const std::string& body) {
            if (Log) Trace("->", body);
            if (!broken && !WriteBody(wire, body)) broken = true;
        });
    MessageReader reader;
    reader.fd = STDIN_FILENO;
    while (!server.Exited() && !broken) {
        std::vector<std::string> batch;
        // The first read may wait for input; further ones are tried only while InputReady says so,
        // up to MaxBatch messages.
        do {
            std::string body, error;
            ReadStatus status = ReadMessage(reader, body, error);
            if (status == ReadStatus::End) {
                // With messages still in the batch, the end is left for later: they are handled
                // below, and the next round meets the end again with an empty batch.
                if (batch.empty()) server.HandleEnd();
                break;
            }
            if (status == ReadStatus::BadHeader) {
                Trace("<-", "(bad header: " + error + ")");
                // Messages read before the bad header are handled first, so that everything is
                // dealt with in the order it arrived. The batch is emptied so that none is handled
                // twice.
                if (!batch.empty()) server.HandleBatch(batch), batch.clear();
                server.HandleBadHeader(error);
                // In a do-while this jumps to the condition, so reading goes on only if more input
                // is ready.
                continue;
            }
            // Traced before the move, which gives the text away to the batch.
            Trace("<-", body);
            batch.push_back(std::move(body));
        } while (batch.size() < MaxBatch && InputReady(reader) && !reader.ended);
        if (!batch.empty()) server.HandleBatch(batch);
    }
    if (Log) std::fclose(Log);
    return server.ExitStatus();
}
