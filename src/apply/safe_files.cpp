// SPDX-License-Identifier: MIT
// The file policy of velk-apply: an output file gets its new content by an atomic replace when
// velk closes it, and only when that content differs; a dry run keeps every new content in a
// private directory instead and runs no command.
#include "apply/safe_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apply/file_ops.h"
#include "apply/metadata.h"
#include "apply/placement.h"
#include "apply/process.h"
#include "apply/report.h"
#include "apply/temp_files.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t OutputBufferSize = 1 << 16;  // as velk's own output streams
constexpr std::size_t MaxTempStemBase = 200;       // bytes of a target's name kept in its temporary's name

// An output stream that velk holds, writing into a temporary file.
struct OpenOutput {
    std::size_t target;  // index in Targets
    std::string temp;    // the temporary file
    int fd;
    std::unique_ptr<char[]> buffer;  // the stream's buffer: freed after the stream is closed
};

ApplyOptions Options;                                 // the options of this run
mode_t NewFileMode = 0644;                            // what fopen would give a new file: 0666 less the umask
std::deque<Target> Targets;                           // every file written or removed, in order
std::unordered_map<std::string, std::size_t> TargetIndex;  // FileKey -> index in Targets
std::map<std::FILE*, OpenOutput> OpenOutputs;         // the output streams velk holds now
std::string PendingCapture;                           // the #RDRUN capture file of the command just run
std::string PrivateDirectory;                         // velk-apply's own temporary directory, once made
bool Refused = false;                                 // a --validate command refused a file
bool Trouble = false;                                 // a failure of velk-apply's own part

void Complain(const Target& target, const char* what, int error) {
    ReportMarkFile(target.name, FileMark::NotWritten);
    std::fprintf(stderr, "velk-apply: cannot write '%s': %s%s%s; %s\n", target.name.c_str(), what, error ? ": " : "",
                 error ? std::strerror(error) : "",
                 target.existedBefore || target.replaced ? "it keeps its old content" : "it is not created");
}

bool EnsurePrivateDirectory() {
    if (!PrivateDirectory.empty()) return true;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velk-apply.XXXXXX";
    std::unique_ptr<char[]> buffer(new char[pattern.size() + 1]);
    std::memcpy(buffer.get(), pattern.c_str(), pattern.size() + 1);
    if (!mkdtemp(buffer.get())) {
        std::fprintf(stderr, "velk-apply: cannot make a private directory '%s': %s\n", pattern.c_str(),
                     std::strerror(errno));
        return false;
    }
    PrivateDirectory = buffer.get();
    TempRegister(PrivateDirectory, true);
    return true;
}

// The file holding the target's content at this point of the run, or nullptr when it has none.
const char* CurrentContent(const Target& target) {
    if (Options.dryRun) {
        if (!target.present) return nullptr;
        if (!target.content.empty()) return target.content.c_str();
    }
    struct stat info;
    return lstat(target.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? target.path.c_str() : nullptr;
}

// The index of the target at `key`, made on first use from how it is now.
std::size_t Touch(const std::string& key, const char* name, const std::string& path) {
    auto found = TargetIndex.find(key);
    if (found != TargetIndex.end()) return found->second;
    Target target;
    target.name = PlacementName(name);
    target.path = path;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        target.existedBefore = target.present = true;
        target.special = !S_ISREG(info.st_mode);
    }
    if (Options.showDiff && !Options.dryRun && target.existedBefore && !target.special) {
        std::string copy;
        int fd = SafeFilesPrivateFile(copy);
        bool ok = fd >= 0 && CopyInto(path.c_str(), fd);
        int error = errno;
        if (fd >= 0) close(fd);
        if (ok) {
            target.original = copy;
        } else {
            if (fd >= 0) {
                std::fprintf(stderr, "velk-apply: cannot keep the old content of '%s' for --diff: %s\n", name,
                             std::strerror(error));
                TempRemove(copy);
            }
            Trouble = true;
        }
    }
    TargetIndex.emplace(key, Targets.size());
    Targets.push_back(target);
    return Targets.size() - 1;
}

Target* FindTarget(const std::string& key) {
    auto found = TargetIndex.find(key);
    return found == TargetIndex.end() ? nullptr : &Targets[found->second];
}

// The stream velk holds open on the target, or nullptr.
std::FILE* OpenStreamOf(const Target& target) {
    for (auto& entry : OpenOutputs)
        if (&Targets[entry.second.target] == &target) return entry.first;
    return nullptr;
}

// ---- Opening ----

std::FILE* OpenForReading(const char* name, const char* mode) {
    std::string path;
    if (FollowLinks(name, path)) {
        std::string key = PlacementKey(path);
        if (Target* target = key.empty() ? nullptr : FindTarget(key)) {
            // What the run wrote so far, not the old file: velk would read its own output back.
            if (std::FILE* stream = OpenStreamOf(*target)) {
                std::fflush(stream);
                return PlatformOpenFileInPlace(OpenOutputs[stream].temp.c_str(), mode);
            }
            if (Options.dryRun) {
                if (!target->present) {
                    errno = ENOENT;
                    return nullptr;
                }
                if (!target->content.empty()) return PlatformOpenFileInPlace(target->content.c_str(), mode);
            }
        }
    }
    if (Options.dryRun) {
        // A symbolic link that the dry run removed is gone for the rest of it.
        std::string key = FileKey(name);
        Target* removed = key.empty() ? nullptr : FindTarget(key);
        if (removed && !removed->present) {
            errno = ENOENT;
            return nullptr;
        }
    }
    return PlatformOpenFileInPlace(name, mode);
}

std::FILE* OpenForWriting(const char* name, bool append) {
    std::string path;
    if (!FollowLinks(name, path)) return nullptr;
    std::string key = PlacementKey(path);
    // The directory is not there: velk's open fails, and so does this one.
    if (key.empty()) return nullptr;
    std::size_t index = Touch(key, name, path);
    Target& target = Targets[index];
    struct stat info;
    if (target.special && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    // A device or a pipe cannot be replaced, and what reads it expects the writes themselves.
    if (target.special && !Options.dryRun) return PlatformOpenFileInPlace(name, append ? "a" : "w");

    std::string temp;
    int fd;
    if (Options.dryRun || target.special) {
        fd = SafeFilesPrivateFile(temp);
        if (fd < 0) return nullptr;
    } else {
        std::string base = BasePart(path).substr(0, MaxTempStemBase);
        fd = MakeTempFile(DirectoryPart(path) + "." + base + ".velk-", temp);
        if (fd < 0) {
            int error = errno;
            std::string place = DirectoryPart(path).empty() ? "." : DirectoryPart(path);
            std::string what = "cannot make a temporary file in '" + place + "'";
            Complain(target, what.c_str(), error);
            errno = error;
            return nullptr;
        }
        TempRegister(temp);
    }
    // Append after #CLOSE: go on from the content the run gave the file so far.
    const char* current = append ? CurrentContent(target) : nullptr;
    if (current && !CopyInto(current, fd)) {
        int error = errno;
        Complain(target, "cannot copy its content to go on appending", error);
        close(fd);
        TempRemove(temp);
        errno = error;
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, "w");
    if (!stream) {
        int error = errno;
        close(fd);
        TempRemove(temp);
        errno = error;
        return nullptr;
    }
    OpenOutput output{index, temp, fd, nullptr};
    output.buffer.reset(new char[OutputBufferSize]);
    if (std::setvbuf(stream, output.buffer.get(), _IOFBF, OutputBufferSize) != 0) output.buffer.reset();
    OpenOutputs.emplace(stream, std::move(output));
    return stream;
}

std::FILE* OpenHook(const char* name, const char* mode) {
    if (mode[0] == 'w' || mode[0] == 'a') return OpenForWriting(name, mode[0] == 'a');
    return OpenForReading(name, mode);
}

// ---- Closing ----

// Runs every --validate command whose glob matches the target on its new content; false when one fails.
bool Validate(const Target& target, const std::string& temp) {
    for (const Validation& validation : Options.validations) {
        if (fnmatch(validation.glob.c_str(), target.name.c_str(), 0) != 0) continue;
        std::string command;
        const std::string& text = validation.command;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
                command += ShellQuote(temp);
                ++i;
            } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
                command += '%';
                ++i;
            } else {
                command += text[i];
            }
        }
        std::fflush(stdout);
        std::string output;
        int status = RunCaptured(command, output);
        if (status == 0) continue;
        if (status < 0)
            std::fprintf(stderr, "velk-apply: --validate refused '%s': cannot run '%s': %s\n", target.name.c_str(),
                         command.c_str(), std::strerror(errno));
        else
            std::fprintf(stderr, "velk-apply: --validate refused '%s': '%s' exited with status %d%s\n",
                         target.name.c_str(), command.c_str(), status, output.empty() ? "" : ":");
        std::fputs(output.c_str(), stderr);
        if (!output.empty() && output.back() != '\n') std::fputc('\n', stderr);
        return false;
    }
    return true;
}

// A dry run: the new content becomes what the target would hold.
int FinishDry(Target& target, OpenOutput& output) {
    if (target.special) {
        std::fprintf(stderr, "velk-apply: dry run: '%s' is no regular file; it would be written in place\n",
                     target.name.c_str());
        TempRemove(output.temp);
        return 0;
    }
    const char* current = CurrentContent(target);
    if (current && SameFiles(output.temp.c_str(), current)) {
        TempRemove(output.temp);
        return 0;
    }
    for (const Validation& validation : Options.validations)
        if (fnmatch(validation.glob.c_str(), target.name.c_str(), 0) == 0)
            std::fprintf(stderr, "velk-apply: dry run: not validated: '%s' (--validate '%s=%s')\n",
                         target.name.c_str(), validation.glob.c_str(), validation.command.c_str());
    if (!target.content.empty()) TempRemove(target.content);
    target.content = output.temp;
    target.present = true;
    return 0;
}

// Gives the new file the old one's owner and group, where that is allowed; else at least its group,
// else it belongs to whoever runs velk-apply, as any file it creates.
void KeepOwner(int fd, const struct stat& old) {
    bool kept = fchown(fd, old.st_uid, old.st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    static_cast<void>(kept);
}

// An applying run: checks, keeps the mode and owner, and renames the new content over the target.
// The stream is open on entry and closed on return.
int Commit(Target& target, OpenOutput& output, std::FILE* stream) {
    struct stat old;
    bool exists = lstat(target.path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (exists && MetadataMatches(target.name, old) && SameContent(output.fd, target.path.c_str())) {
        std::fclose(stream);
        TempRemove(output.temp);
        return 0;
    }
    const char* failure = nullptr;
    if (exists) KeepOwner(output.fd, old);
    // After fchown, which clears the set-id bits.
    if (fchmod(output.fd, exists ? old.st_mode & 07777 : NewFileMode) != 0)
        failure = "cannot set its mode";
    else if (!MetadataApply(target.name, output.fd))
        failure = "cannot give it the mode or owner that --mode or --owner asks for";
    else if (fsync(output.fd) != 0)
        failure = "cannot flush it to disk";
    if (failure) {
        int error = errno;
        std::fclose(stream);
        TempRemove(output.temp);
        Complain(target, failure, error);
        return -1;
    }
    if (!Validate(target, output.temp)) {
        std::fclose(stream);
        TempRemove(output.temp);
        Refused = true;
        ReportMarkFile(target.name, FileMark::Refused);
        return -1;
    }
    if (Options.backup && exists && !target.replaced && !target.backedUp) {
        std::string backupName;
        if (!MakeBackup(target.path, backupName)) {
            int error = errno;
            std::fclose(stream);
            TempRemove(output.temp);
            Complain(target, "cannot make its backup", error);
            return -1;
        }
        target.backedUp = true;
    }
    if (std::fclose(stream) != 0)
        failure = "cannot close it";
    else if (std::rename(output.temp.c_str(), target.path.c_str()) != 0)
        failure = "cannot rename the new content over it";
    if (failure) {
        int error = errno;
        TempRemove(output.temp);
        Complain(target, failure, error);
        return -1;
    }
    TempForget(output.temp);
    target.replaced = true;
    target.present = true;
    if (!SyncDirectoryOf(target.path))
        std::fprintf(stderr, "velk-apply: warning: '%s' is replaced, but its directory was not flushed to disk: %s\n",
                     target.name.c_str(), std::strerror(errno));
    return 0;
}

int CloseHook(std::FILE* stream) {
    auto found = OpenOutputs.find(stream);
    if (found == OpenOutputs.end()) return PlatformCloseFileInPlace(stream);
    OpenOutput output = std::move(found->second);
    OpenOutputs.erase(found);
    Target& target = Targets[output.target];
    // A full disk or an I/O error shows here at the latest.
    if (std::fflush(stream) != 0 || std::ferror(stream)) {
        int error = errno;
        std::fclose(stream);
        TempRemove(output.temp);
        Complain(target, "cannot write its new content", error);
        return -1;
    }
    if (Options.dryRun || target.special) {
        std::fclose(stream);
        return FinishDry(target, output);
    }
    return Commit(target, output, stream);
}

// ---- Removing and commands ----

void RemoveHook(const char* name) {
    if (!PendingCapture.empty() && PendingCapture == name) {
        PendingCapture.clear();
        PlatformRemoveFileInPlace(name);
        return;
    }
    // Removing a symbolic link removes the link, not what it leads to.
    std::string key = FileKey(name);
    if (key.empty()) {
        if (!Options.dryRun) PlatformRemoveFileInPlace(name);
        return;
    }
    Target& target = Targets[Touch(key, name, name)];
    if (Options.dryRun) {
        if (!target.content.empty()) TempRemove(target.content);
        target.content.clear();
        target.present = false;
        return;
    }
    struct stat info;
    if (Options.backup && lstat(name, &info) == 0 && S_ISREG(info.st_mode) && !target.replaced && !target.backedUp) {
        std::string backupName;
        if (MakeBackup(name, backupName))
            target.backedUp = true;
        else
            std::fprintf(stderr, "velk-apply: cannot make a backup of '%s' before it is deleted: %s; it is kept\n",
                         name, std::strerror(errno));
        if (!target.backedUp) {
            Trouble = true;
            return;
        }
    }
    PlatformRemoveFileInPlace(name);
}

int RunHook(const char* commandLine) {
    // #RDRUN's command line ends with " >> 'CAPTURE'"; the capture file is velk's, not an output.
    std::string line = commandLine;
    std::string shown = line;
    bool captures = false;
    std::size_t mark = line.rfind(" >> '");
    if (mark != std::string::npos && line.size() > mark + 6 && line.back() == '\'') {
        std::string capture = line.substr(mark + 5, line.size() - mark - 6);
        struct stat info;
        if (capture.find('\'') == std::string::npos && stat(capture.c_str(), &info) == 0 && info.st_size == 0) {
            PendingCapture = capture;
            shown = line.substr(0, mark);
            captures = true;
        }
    }
    if (!Options.dryRun) return PlatformRunCommandInPlace(commandLine);
    std::fprintf(stderr, "velk-apply: dry run: not run: %s %s%s\n", captures ? "#RDRUN" : "#RUN", shown.c_str(),
                 captures ? " (the output it would capture is missing)" : "");
    return 0;
}

}  // namespace

void SafeFilesStart(const ApplyOptions& options) {
    Options = options;
    mode_t mask = umask(0);
    umask(mask);
    NewFileMode = 0666 & ~mask;
    PlatformSetPolicy(PlacementWrap(options, PlatformPolicy{RunHook, OpenHook, CloseHook, RemoveHook}));
}

std::vector<std::string> SafeFilesAbandon() {
    std::vector<std::string> names;
    for (auto& [stream, output] : OpenOutputs) {
        std::fclose(stream);
        TempRemove(output.temp);
        names.push_back(Targets[output.target].name);
    }
    OpenOutputs.clear();
    return names;
}

const std::deque<Target>& SafeFilesTargets() { return Targets; }

bool SafeFilesRefused() { return Refused; }

bool SafeFilesTrouble() { return Trouble; }

int SafeFilesPrivateFile(std::string& name) {
    if (!EnsurePrivateDirectory()) return -1;
    int fd = MakeTempFile(PrivateDirectory + "/f", name);
    if (fd < 0) {
        std::fprintf(stderr, "velk-apply: cannot make a private file in '%s': %s\n", PrivateDirectory.c_str(),
                     std::strerror(errno));
        return -1;
    }
    TempRegister(name);
    return fd;
}
