// SPDX-License-Identifier: MIT
// A policy for velk's run that keeps outputs in memory and runs no command.
#include "lsp/memory_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <sys/stat.h>

#include "platform/platform.h"

extern char** environ;

namespace {

// An output stream given to the run, and the memory behind it.
struct MemoryStream {
    std::string name;
    char* data = nullptr;
    std::size_t size = 0;
};

const std::unordered_map<std::string, std::string>* Texts = nullptr;  // the buffers of this run
std::map<std::string, std::string> Outputs;                          // closed outputs by name
std::vector<std::string> OutputOrder;                                // names in order of first opening
std::map<std::FILE*, MemoryStream*> Streams;                         // open output streams
std::vector<std::string>* Commands = nullptr;                        // commands of this run, not run
unsigned CaptureCount = 0;                                           // capture names handed out
constexpr const char* CapturePrefix = "\x01velk-lsp-capture-";      // no file can be named so

bool Writes(const char* mode) { return mode[0] != 'r' || std::strchr(mode, '+') != nullptr; }

std::FILE* OpenFile(const char* name, const char* mode) {
    std::string key = name;
    if (!Writes(mode)) {
        if (key.compare(0, std::strlen(CapturePrefix), CapturePrefix) == 0) return PlatformOpenBytes("", 0);
        auto output = Outputs.find(key);
        if (output != Outputs.end()) return PlatformOpenBytes(output->second.data(), output->second.size());
        if (Texts) {
            auto text = Texts->find(key);
            if (text != Texts->end()) return PlatformOpenBytes(text->second.data(), text->second.size());
        }
        return PlatformOpenFileInPlace(name, "r");
    }
    // What velk's own open would refuse is refused here too, from what the disk shows: a
    // directory in the way, or a folder that is not there. Nothing is made to find out.
    struct stat place;
    if (stat(name, &place) == 0 && S_ISDIR(place.st_mode)) return nullptr;
    std::string folder = key.find('/') == std::string::npos ? "." : key.substr(0, key.rfind('/'));
    if (folder.empty()) folder = "/";
    if (stat(folder.c_str(), &place) != 0 || !S_ISDIR(place.st_mode)) return nullptr;
    auto* stream = new MemoryStream{key};
    std::FILE* file = open_memstream(&stream->data, &stream->size);
    if (!file) {
        delete stream;
        return nullptr;
    }
    auto previous = Outputs.find(key);
    if (previous == Outputs.end()) {
        OutputOrder.push_back(key);
        // Appending to a file the run has not written: what the disk holds comes first.
        if (mode[0] == 'a') {
            if (std::FILE* old = PlatformOpenFileInPlace(name, "r")) {
                char chunk[65536];
                std::size_t got;
                while ((got = std::fread(chunk, 1, sizeof chunk, old)) > 0) std::fwrite(chunk, 1, got, file);
                PlatformCloseFileInPlace(old);
            }
        }
    } else {
        if (mode[0] == 'a') std::fwrite(previous->second.data(), 1, previous->second.size(), file);
        Outputs.erase(previous);
    }
    Streams[file] = stream;
    return file;
}

int CloseFile(std::FILE* file) {
    auto it = Streams.find(file);
    if (it == Streams.end()) return PlatformCloseFileInPlace(file);
    MemoryStream* stream = it->second;
    Streams.erase(it);
    int result = std::fclose(file);
    Outputs[stream->name] = std::string(stream->data ? stream->data : "", stream->size);
    std::free(stream->data);
    delete stream;
    return result;
}

void RemoveFile(const char* name) {
    if (Outputs.erase(name)) {
        for (auto it = OutputOrder.begin(); it != OutputOrder.end(); ++it)
            if (*it == name) {
                OutputOrder.erase(it);
                break;
            }
    }
}

int RunCommand(const char* commandLine) {
    if (Commands) Commands->push_back(commandLine);
    return 0;
}

std::int16_t MakeCaptureFile(char* name, std::size_t capacity) {
    int n = std::snprintf(name, capacity, "%s%u", CapturePrefix, ++CaptureCount);
    return n > 0 && static_cast<std::size_t>(n) < capacity ? 1 : 0;
}

}  // namespace

MemoryRunResult RunInMemory(const MemoryRunRequest& request) {
    MemoryRunResult result;
    Texts = request.texts;
    Commands = &result.commands;
    Outputs.clear();
    OutputOrder.clear();
    CaptureCount = 0;

    std::vector<std::string> args = {"velk", "-F" + request.script};
    if (!request.pathPrefix.empty()) args.push_back("-P" + request.pathPrefix);
    for (const std::string& name : request.names) args.push_back(name);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    RunRequest run;
    run.policy.openFile = OpenFile;
    run.policy.closeFile = CloseFile;
    run.policy.removeFile = RemoveFile;
    run.policy.runCommand = RunCommand;
    run.policy.makeCaptureFile = MakeCaptureFile;
    run.lineMap = request.lineMap;
    run.atEnd = request.atEnd;
    run.context = request.context;

    // A clean environment: no variable answers %NAME%, as velk-lint's --env=clean.
    char* none[] = {nullptr};
    char** saved = environ;
    if (!request.inheritEnvironment) environ = none;
    PlatformResetEnvironment();
    result.status = RunFrontEnd(run, static_cast<int>(argv.size() - 1), argv.data());
    environ = saved;
    PlatformResetEnvironment();
    PlatformSetPolicy(PlatformPolicy{});

    // Streams a fatal error left open still hold their text.
    while (!Streams.empty()) CloseFile(Streams.begin()->first);
    for (const std::string& name : OutputOrder) result.files.push_back({name, std::move(Outputs[name])});
    Outputs.clear();
    OutputOrder.clear();
    Texts = nullptr;
    Commands = nullptr;
    return result;
}
