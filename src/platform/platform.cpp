// SPDX-License-Identifier: MIT
// The operating-system seam: environment, commands, files, temporary files, clock, the policy of a run.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "text/text.h"

extern char** environ;

namespace {

// FNV-1a: names are short, and this is cheaper than the library's general-purpose hash.
struct NameHash {
    std::size_t operator()(std::string_view name) const noexcept {
        std::uint64_t hash = 1469598103934665603ull;
        for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
        return static_cast<std::size_t>(hash);
    }
};

std::unordered_map<std::string_view, const char*, NameHash> EnvIndex;  // name -> value, over environ
bool EnvIndexed = false;  // EnvIndex and EnvFilter are built
// The environment's entries as indexed: setenv, putenv and unsetenv change or move one, so an
// index whose entries are all still there in order need not be built again.
std::vector<char*> EnvIndexedEntries;
// A bit per (length, first, last character) class of the names present: most names looked up are
// not in the environment, and this answers that without hashing the whole name.
std::uint64_t EnvFilter[16];

inline unsigned FilterSlot(std::string_view name) {
    unsigned char first = name.empty() ? 0 : static_cast<unsigned char>(name.front());
    unsigned char last = name.empty() ? 0 : static_cast<unsigned char>(name.back());
    return (static_cast<unsigned>(name.size()) * 131u + first * 31u + last) & 1023u;
}
const char* StackBase = nullptr;  // where the run's stack starts, for the statistics line
constexpr std::size_t OutputBufferSize = 1 << 16;
// Buffers of the output streams, freed when their stream is closed. Never destroyed itself: the
// streams still open at exit are flushed after static objects are gone.
auto& OutputBuffers = *new std::unordered_map<std::FILE*, char*>();

bool EnvironmentAsIndexed() {
    std::size_t i = 0;
    for (char** entry = environ; entry && *entry; ++entry, ++i)
        if (i >= EnvIndexedEntries.size() || EnvIndexedEntries[i] != *entry) return false;
    return i == EnvIndexedEntries.size();
}

void IndexEnvironment() {
    EnvIndexed = true;
    EnvIndex.clear();
    for (std::uint64_t& bits : EnvFilter) bits = 0;
    EnvIndexedEntries.clear();
    for (char** entry = environ; entry && *entry; ++entry) {
        EnvIndexedEntries.push_back(*entry);
        const char* eq = std::strchr(*entry, '=');
        if (!eq) continue;
        // The first definition wins, as with getenv.
        std::string_view name(*entry, static_cast<std::size_t>(eq - *entry));
        EnvIndex.emplace(name, eq + 1);
        unsigned slot = FilterSlot(name);
        EnvFilter[slot >> 6] |= std::uint64_t{1} << (slot & 63);
    }
}

// The policy set by a front end; all hooks nullptr for velk itself.
PlatformPolicy Policy = {};

}  // namespace

const char* PlatformGetEnv(const char* name) {
    if (!EnvIndexed) IndexEnvironment();
    std::string_view wanted(name);
    unsigned slot = FilterSlot(wanted);
    if (!(EnvFilter[slot >> 6] & (std::uint64_t{1} << (slot & 63)))) return nullptr;
    auto found = EnvIndex.find(wanted);
    return found == EnvIndex.end() ? nullptr : found->second;
}

void PlatformSetPolicy(const PlatformPolicy& policy) { Policy = policy; }

PlatformPolicy PlatformCurrentPolicy() { return Policy; }

void PlatformResetEnvironment() {
    if (EnvIndexed && !EnvironmentAsIndexed()) EnvIndexed = false;
}

int PlatformRunCommand(const char* commandLine) {
    return Policy.runCommand ? Policy.runCommand(commandLine) : PlatformRunCommandInPlace(commandLine);
}

int PlatformRunCommandInPlace(const char* commandLine) {
    int status = std::system(commandLine);
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

std::int16_t PlatformMakeCaptureFile(char* name, std::size_t capacity) {
    if (Policy.makeCaptureFile) return Policy.makeCaptureFile(name, capacity);
    return PlatformMakeCaptureFileInPlace(name, capacity);
}

std::int16_t PlatformMakeCaptureFileInPlace(char* name, std::size_t capacity) {
    const char* dir = std::getenv("TMPDIR");
    // The name goes to the shell between single quotes.
    if (!dir || !*dir || std::strchr(dir, '\'')) dir = "/tmp";
    for (const char* candidate : {dir, "/tmp"}) {
        int written = std::snprintf(name, capacity, "%s/velkXXXXXX", candidate);
        if (written < 0 || static_cast<std::size_t>(written) >= capacity) continue;
        int fd = mkstemp(name);
        if (fd < 0) continue;
        close(fd);
        return 1;
    }
    return 0;
}

void PlatformRemoveFile(const char* name) {
    if (Policy.removeFile)
        Policy.removeFile(name);
    else
        PlatformRemoveFileInPlace(name);
}

void PlatformRemoveFileInPlace(const char* name) { std::remove(name); }

std::FILE* PlatformOpenFile(const char* name, const char* mode) {
    return Policy.openFile ? Policy.openFile(name, mode) : PlatformOpenFileInPlace(name, mode);
}

std::FILE* PlatformOpenFileInPlace(const char* name, const char* mode) {
    std::FILE* stream = std::fopen(name, mode);
    if (!stream) return nullptr;
    // A directory opens for reading here but is no file to read.
    struct stat info;
    if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(stream);
        return nullptr;
    }
    // Output files get a large buffer: the default one costs a system call every few lines.
    if (mode[0] == 'w' || mode[0] == 'a') {
        char* buffer = new char[OutputBufferSize];
        if (std::setvbuf(stream, buffer, _IOFBF, OutputBufferSize) == 0)
            OutputBuffers[stream] = buffer;
        else
            delete[] buffer;
    }
    return stream;
}

std::FILE* PlatformOpenBytes(const char* data, std::size_t size) {
    static char empty[1] = {0};  // an empty text still needs a buffer to stand on
    return fmemopen(size ? const_cast<char*>(data) : empty, size, "r");
}

int PlatformCloseFile(std::FILE* stream) {
    return Policy.closeFile ? Policy.closeFile(stream) : PlatformCloseFileInPlace(stream);
}

int PlatformCloseFileInPlace(std::FILE* stream) {
    char* buffer = nullptr;
    auto owned = OutputBuffers.find(stream);
    if (owned != OutputBuffers.end()) {
        buffer = owned->second;
        OutputBuffers.erase(owned);
    }
    int result = std::fclose(stream);
    delete[] buffer;
    return result;
}

void PlatformWrite(std::FILE* stream, const char* data, std::size_t length) {
#ifdef __GLIBC__
    // Copy straight into the stream's buffer when it has room, as glibc's own putc does for one
    // byte; the library call costs more than the copy for the short lines written here.
    if (stream->_IO_write_ptr && static_cast<std::size_t>(stream->_IO_write_end - stream->_IO_write_ptr) >= length) {
        CopyBytes(stream->_IO_write_ptr, data, length);
        stream->_IO_write_ptr += length;
    } else {
        fwrite_unlocked(data, 1, length, stream);
    }
#else
    std::fwrite(data, 1, length, stream);
#endif
}

void PlatformWriteByte(std::FILE* stream, char byte) {
#ifdef __GLIBC__
    putc_unlocked(byte, stream);
#else
    std::fputc(byte, stream);
#endif
}

void PlatformMarkStackBase(const void* base) { StackBase = static_cast<const char*>(base); }

std::uint32_t PlatformStackUsed() {
    char here = 0;
    if (!StackBase) return 0;
    const char* now = &here;
    return static_cast<std::uint32_t>(StackBase > now ? StackBase - now : now - StackBase);
}

PlatformTime PlatformLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return PlatformTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min,         local.tm_sec,     local.tm_wday};
}
