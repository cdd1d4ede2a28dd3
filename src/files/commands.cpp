// SPDX-License-Identifier: MIT
// External commands through the shell; #RDRUN captures standard output in a private temporary file.
#include "files/commands.h"

#include <cstdio>
#include <cstring>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/line_map.h"
#include "common/messages.h"
#include "files/routing.h"
#include "platform/platform.h"
#include "text/text.h"

void RunCommand(const char* commandLine) {
    if (TraceMode) std::printf("System command '%s'\n", commandLine);
    std::fflush(stdout);
    int status = PlatformRunCommand(commandLine);
    if (TraceMode) std::printf("System command returns %d\n", status);
}

std::int16_t RunDirective(const char* argument) {
    if (!StrHasText(argument)) ReportError(MsgNoCommandLine, "#RUN");
    RunCommand(argument);
    return 1;
}

std::int16_t RdrunDirective(const char* argument) {
    if (!StrHasText(argument)) ReportError(MsgNoCommandLine, "#RDRUN");
    char captureName[PathSize];
    char commandLine[LineSize];
    if (!PlatformMakeCaptureFile(captureName, sizeof captureName))
        ReportError("Cannot create capture file for %s", "#RDRUN");
    // The blank keeps a trailing digit of the command from being read as a file descriptor by the
    // shell; the quotes keep the name one word whatever the temporary directory is called.
    int length = std::snprintf(commandLine, sizeof commandLine, "%s >> '%s'", argument, captureName);
    if (length < 0 || length > MaxLineLength) {
        PlatformRemoveFile(captureName);
        ReportError("Command line too long for %s", "#RDRUN");
    }
    RunCommand(commandLine);
    std::FILE* stream = PlatformOpenFile(captureName, "r");
    if (!stream) {
        if (TraceMode) std::printf("Temp file %s not opened\n", captureName);
        PlatformRemoveFile(captureName);
        return 0;
    }
    if (LineMapOn) LineMapStream(MapOrigin::Capture, argument);
    bool failed = !SendStreamToFiles(stream);
    if (LineMapOn) LineMapStream(MapOrigin::Script, nullptr);
    PlatformCloseFile(stream);
    PlatformRemoveFile(captureName);
    if (failed) ReportError("Cannot read captured output of %s", "#RDRUN");
    return 1;
}
