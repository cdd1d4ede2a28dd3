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
#include <stdio.h>
#include <sys/xattr.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apply/explain.h"
#include "apply/file_ops.h"
#include "apply/journal.h"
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
    bool anonymous = false;          // made with O_TMPFILE: no name until it is committed
};

ApplyOptions Options;                                 // the options of this run
mode_t NewFileMode = 0644;                            // what fopen would give a new file: 0666 less the umask
std::deque<Target> Targets;                           // every file written or removed, in order
std::unordered_map<std::string, std::size_t> TargetIndex;  // FileKey -> index in Targets
std::map<std::FILE*, OpenOutput> OpenOutputs;         // the output streams velk holds now
std::string PendingCapture;                           // the #RDRUN capture file made, until it is removed
std::string MadeCapture;                              // the #RDRUN capture file made, its command not yet run
std::string PrivateDirectory;                         // velk-apply's own temporary directory, once made
bool Refused = false;                                 // a --validate command refused a file
bool Trouble = false;                                 // a failure of velk-apply's own part

constexpr int MaxNameAttempts = 100;  // fresh names tried when others take them first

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

// The target at `path`: a file no run may write (StickyRefusal) is refused with a message.
bool Refuse(const char* name, const std::string& path, const struct stat& info) {
    std::string refusal = StickyRefusal(path, info);
    if (refusal.empty()) return false;
    std::fprintf(stderr, "velk-apply: refusing to write '%s': it is %s\n", name, refusal.c_str());
    return true;
}

constexpr std::size_t NoTarget = static_cast<std::size_t>(-1);

// The index of the target at `key`, made on first use from how it is now; NoTarget (errno set)
// after a message when it cannot be looked at or may not be written.
std::size_t Touch(const std::string& key, const char* name, const std::string& path) {
    auto found = TargetIndex.find(key);
    if (found != TargetIndex.end()) return found->second;
    Target target;
    target.name = PlacementName(name);
    target.path = path;
    target.key = key;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (Refuse(name, path, info)) {
            errno = EACCES;
            return NoTarget;
        }
        target.existedBefore = target.present = target.expectPresent = true;
        target.special = !S_ISREG(info.st_mode);
        target.before = info;
        target.expectDev = info.st_dev;
        target.expectIno = info.st_ino;
    } else if (errno != ENOENT) {
        // Taken for a new file, it would get a default mode and owner.
        int error = errno;
        std::fprintf(stderr, "velk-apply: cannot look at '%s': %s; it keeps its old content\n", name,
                     std::strerror(error));
        errno = error;
        return NoTarget;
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

// The name of `path`'s file beside it, from its absolute name: for the journal.
std::string AbsoluteBeside(const Target& target, const std::string& path) {
    return DirectoryPart(target.key) + BasePart(path);
}

// ".NAME.velk-" beside the target: how its temporary and kept files begin.
std::string TempStem(const Target& target) {
    return DirectoryPart(target.path) + "." + BasePart(target.path).substr(0, MaxTempStemBase) + ".velk-";
}

// Removes a temporary file by name; a failure is velk-apply's trouble, with a message.
void DropTemp(const std::string& temp) {
    if (TempRemove(temp)) return;
    std::fprintf(stderr, "velk-apply: cannot remove the temporary file '%s': %s\n", temp.c_str(),
                 std::strerror(errno));
    Trouble = true;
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
    // A name that cannot be followed does not open, as velk's own open would not.
    if (!FollowLinks(name, path)) return nullptr;
    {
        std::string key = PlacementKey(path);
        // Which file it is must be known: it may be one the run wrote.
        if (key.empty() && errno != ENOENT && errno != ENOTDIR) return nullptr;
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
    std::string refusal;
    if (!FollowLinks(name, path, &refusal)) {
        if (!refusal.empty())
            std::fprintf(stderr, "velk-apply: refusing to write '%s': it is %s\n", name, refusal.c_str());
        return nullptr;
    }
    std::string key = PlacementKey(path);
    // The directory is not there: velk's open fails, and so does this one.
    if (key.empty()) return nullptr;
    if (!Options.dryRun && !JournalLockDirectory(DirectoryPart(key))) {
        errno = EBUSY;
        return nullptr;
    }
    std::size_t index = Touch(key, name, path);
    if (index == NoTarget) return nullptr;
    Target& target = Targets[index];
    target.written = true;
    struct stat info;
    if (target.special && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    // A device or a pipe cannot be replaced, and what reads it expects the writes themselves.
    if (target.special && !Options.dryRun) return PlatformOpenFileInPlace(name, append ? "a" : "w");

    std::string temp;
    int fd;
    bool anonymous = false;
    if (Options.dryRun || target.special) {
        fd = SafeFilesPrivateFile(temp);
        if (fd < 0) return nullptr;
    } else {
        std::string place = DirectoryPart(path).empty() ? "." : DirectoryPart(path);
        // Without a name until it is committed: a run killed before leaves nothing behind.
        fd = open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            anonymous = true;
            temp = "/proc/self/fd/" + std::to_string(fd);
        } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            // No signal between making the file and registering it.
            TempSignalBlock block;
            std::string base = BasePart(path).substr(0, MaxTempStemBase);
            fd = MakeTempFile(DirectoryPart(path) + "." + base + ".velk-", temp, SuffixPart(path));
            if (fd >= 0) TempRegister(temp);
        }
        if (fd < 0) {
            int error = errno;
            std::string what = "cannot make a temporary file in '" + place + "'";
            Complain(target, what.c_str(), error);
            errno = error;
            return nullptr;
        }
    }
    // Append after #CLOSE: go on from the content the run gave the file so far.
    const char* current = append ? CurrentContent(target) : nullptr;
    if (current && !CopyInto(current, fd)) {
        int error = errno;
        Complain(target, "cannot copy its content to go on appending", error);
        close(fd);
        if (!anonymous) DropTemp(temp);
        errno = error;
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, "w");
    if (!stream) {
        int error = errno;
        close(fd);
        if (!anonymous) DropTemp(temp);
        errno = error;
        return nullptr;
    }
    OpenOutput output{index, temp, fd, nullptr, anonymous};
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
            } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 't') {
                command += ShellQuote(target.name);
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
        if (Options.explain) ExplainNoteComplaint(target.name, temp, output);
        return false;
    }
    return true;
}

// A dry run: the new content becomes what the target would hold.
int FinishDry(Target& target, OpenOutput& output) {
    if (target.special) {
        std::fprintf(stderr, "velk-apply: dry run: '%s' is no regular file; it would be written in place\n",
                     target.name.c_str());
        DropTemp(output.temp);
        return 0;
    }
    const char* current = CurrentContent(target);
    if (current && SameFiles(output.temp.c_str(), current)) {
        DropTemp(output.temp);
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

// Ends a commit that failed before the target changed: closes the stream, drops the temporary
// file, names the failure. Answers -1, for velk's close.
int FailCommit(Target& target, OpenOutput& output, std::FILE* stream, const std::string& named, const char* failure,
               int error) {
    if (stream) std::fclose(stream);
    if (!named.empty()) DropTemp(named);
    if (!output.anonymous && named != output.temp) DropTemp(output.temp);
    if (failure) Complain(target, failure, error);
    return -1;
}

// Gives the anonymous file `fd` a fresh name beside the target, noted first. Answers "" on failure.
std::string NameTemp(const Target& target, int fd, const struct stat& mine) {
    std::string stem = TempStem(target);
    std::string source = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        std::string named = stem + RandomPart() + SuffixPart(target.path);
        // Flushed with the note of the rename: a temporary file is no target.
        if (!JournalNote(JournalKind::Temp, mine.st_dev, mine.st_ino, AbsoluteBeside(target, named), "", false))
            return "";
        if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && linkat(fd, "", AT_FDCWD, named.c_str(), AT_EMPTY_PATH) == 0))
            return named;
        if (errno != EEXIST) return "";
    }
    errno = EEXIST;
    return "";
}

// A second name for the old file `old` at the target, noted first, to return to on failure.
bool KeepOld(const Target& target, const struct stat& old) {
    std::string stem = TempStem(target) + "old-";
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        std::string keep = stem + RandomPart();
        if (!JournalNote(JournalKind::Keep, old.st_dev, old.st_ino, target.key, AbsoluteBeside(target, keep)))
            return false;
        if (link(target.path.c_str(), keep.c_str()) == 0) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// Keeps the content of the target, the file `old`, under its next backup name (a hard link, or a
// copy without set-ID bits or file capabilities where links fail). Answers "" or what failed.
std::string MakeBackupOf(Target& target, const struct stat& old, std::string& backupName) {
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        if (!NextBackupName(target.path, backupName))
            return "its backup numbers are used up (a backup '" + BasePart(target.path) +
                   ".~18446744073709551615~' or higher is there)";
        std::string absolute = AbsoluteBeside(target, backupName);
        if (!JournalNote(JournalKind::Backup, old.st_dev, old.st_ino, absolute, "", false))
            return "cannot note its backup";
        if (link(target.path.c_str(), backupName.c_str()) == 0) return "";
        if (errno == EEXIST) continue;
        int fd = CopyToNew(target.path, backupName);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return "cannot make its backup";
        std::string note;
        std::string failure = CopyMetadata(target.path, old, fd, note);
        struct stat copy;
        // A backup is no program to run with privileges: an old version of it must not be one.
        if (failure.empty() && (fstat(fd, &copy) != 0 || fchmod(fd, copy.st_mode & 0777) != 0))
            failure = "cannot set its backup's mode";
        if (failure.empty() && fremovexattr(fd, "security.capability") != 0 && errno != ENODATA &&
            errno != ENOTSUP && errno != EPERM)
            failure = "cannot clear its backup's capabilities";
        if (failure.empty() && fsync(fd) != 0) failure = "cannot flush its backup to disk";
        if (failure.empty() && !JournalNote(JournalKind::Backup, copy.st_dev, copy.st_ino, absolute, "", false))
            failure = "cannot note its backup";
        int error = errno;
        close(fd);
        if (!failure.empty()) {
            unlink(backupName.c_str());
            errno = error;
            return failure;
        }
        return "";
    }
    errno = EEXIST;
    return "cannot make its backup";
}

// Whether the target is what the run left there: else another program changed it meanwhile.
// Writes whether it is there to `present`; false after a message.
bool StillExpected(const Target& target, struct stat& now, bool& present) {
    present = lstat(target.path.c_str(), &now) == 0;
    if (!present && errno != ENOENT) return false;
    if (present == target.expectPresent &&
        (!present || (now.st_dev == target.expectDev && now.st_ino == target.expectIno)))
        return true;
    errno = EBUSY;
    return false;
}

// An applying run: checks, keeps the metadata, notes the change and renames the new content
// over the target. The stream is open on entry and closed on return.
int Commit(Target& target, OpenOutput& output, std::FILE* stream) {
    struct stat now;
    bool present = false;
    if (!StillExpected(target, now, present)) {
        int error = errno;
        return FailCommit(target, output, stream, "",
                          error == EBUSY ? "another program changed it during the run" : "cannot look at it", error);
    }
    if (present) {
        // A file whose --mode or --owner is to change is rewritten, even with the same content; the
        // run's own earlier content has what they give already.
        bool rulesMet = target.replaced || !target.existedBefore || MetadataMatches(target.name, now);
        int same = rulesMet ? CompareContent(output.fd, target.path.c_str()) : 0;
        if (same == 1) {
            std::fclose(stream);
            if (!output.anonymous) DropTemp(output.temp);
            return 0;
        }
        if (same < 0)
            std::fprintf(stderr, "velk-apply: cannot read '%s' to compare it: %s; it is replaced\n",
                         target.name.c_str(), std::strerror(errno));
    }
    // The owner and mode of the file as the run first found it, on the file there now.
    if (present && target.existedBefore) {
        struct stat wanted = target.before;
        wanted.st_dev = now.st_dev;
        wanted.st_ino = now.st_ino;
        std::string note;
        std::string failure = CopyMetadata(target.path, wanted, output.fd, note);
        if (!failure.empty()) return FailCommit(target, output, stream, "", failure.c_str(), errno);
        if (!note.empty()) std::fprintf(stderr, "velk-apply: note: '%s': %s\n", target.name.c_str(), note.c_str());
    } else if (fchmod(output.fd, NewFileMode) != 0) {
        return FailCommit(target, output, stream, "", "cannot set its mode", errno);
    }
    // On top of what it keeps: what --mode and --owner give it, so a rollback takes that back too.
    if (!MetadataApply(target.name, output.fd))
        return FailCommit(target, output, stream, "",
                          "cannot give it the mode or owner that --mode or --owner asks for", errno);
    struct stat mine;
    if (fsync(output.fd) != 0) return FailCommit(target, output, stream, "", "cannot flush it to disk", errno);
    if (fstat(output.fd, &mine) != 0)
        return FailCommit(target, output, stream, "", "cannot look at its new content", errno);
    std::string named = output.temp;
    if (output.anonymous) {
        named = NameTemp(target, output.fd, mine);
        if (named.empty()) return FailCommit(target, output, stream, "", "cannot name its temporary file", errno);
    } else if (!JournalNote(JournalKind::Temp, mine.st_dev, mine.st_ino, AbsoluteBeside(target, named), "", false)) {
        return FailCommit(target, output, stream, named, nullptr, 0);
    }
    if (!Validate(target, named)) {
        Refused = true;
        ReportMarkFile(target.name, FileMark::Refused);
        return FailCommit(target, output, stream, named, nullptr, 0);
    }
    if (Options.backup && present && target.existedBefore && !target.replaced && !target.backedUp) {
        std::string backupName;
        std::string failure = MakeBackupOf(target, now, backupName);
        if (!failure.empty()) return FailCommit(target, output, stream, named, failure.c_str(), errno);
        target.backedUp = true;
    }
    if (std::fclose(stream) != 0) return FailCommit(target, output, nullptr, named, "cannot close it", errno);
    const char* failure = nullptr;
    if (!present) {
        // Noted with each new content, so that a rollback removes the one that is there.
        if (!JournalNote(JournalKind::New, mine.st_dev, mine.st_ino, target.key))
            failure = "cannot note it";
        // Never over a file that another program made meanwhile.
        else if (renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, target.path.c_str(), RENAME_NOREPLACE) != 0 &&
                 (errno != EINVAL || link(named.c_str(), target.path.c_str()) != 0 || unlink(named.c_str()) != 0))
            failure = "cannot rename the new content to it";
    } else if (target.replaced) {
        // The old file is kept already, if there was one; this replaces the run's own earlier
        // content, and a rollback must find this one to remove.
        if (!JournalNote(JournalKind::New, mine.st_dev, mine.st_ino, target.key))
            failure = "cannot note it";
        else if (std::rename(named.c_str(), target.path.c_str()) != 0)
            failure = "cannot rename the new content over it";
    } else if (!JournalNote(JournalKind::Keep, now.st_dev, now.st_ino, target.key, AbsoluteBeside(target, named))) {
        failure = "cannot note it";
    } else if (renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, target.path.c_str(), RENAME_EXCHANGE) != 0) {
        // The old file stays under the temporary name, its inode, owner and links untouched,
        // until the run ends; where names cannot be exchanged, a hard link keeps it.
        if (errno != EINVAL)
            failure = "cannot rename the new content over it";
        else if (!KeepOld(target, now))
            failure = "cannot keep its old content beside it";
        else if (std::rename(named.c_str(), target.path.c_str()) != 0)
            failure = "cannot rename the new content over it";
    }
    if (failure) {
        int error = errno;
        DropTemp(named);
        Complain(target, failure, error);
        return -1;
    }
    TempForget(named);
    target.replaced = true;
    target.present = target.expectPresent = true;
    target.expectDev = mine.st_dev;
    target.expectIno = mine.st_ino;
    // Its directory goes to disk with all the others, before the run commits.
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
        if (!output.anonymous) DropTemp(output.temp);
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
        // No such directory: nothing to remove, as velk's own removal finds. Anything else is
        // no reason to remove it unseen (without its backup, or for good).
        if (errno == ENOENT || errno == ENOTDIR) return;
        std::fprintf(stderr, "velk-apply: cannot delete '%s': %s; it is kept\n", name, std::strerror(errno));
        Trouble = true;
        return;
    }
    if (!Options.dryRun && !JournalLockDirectory(DirectoryPart(key))) {
        Trouble = true;
        return;
    }
    std::size_t index = Touch(key, name, name);
    if (index == NoTarget) {
        Trouble = true;
        return;
    }
    Target& target = Targets[index];
    if (Options.dryRun) {
        if (!target.content.empty()) DropTemp(target.content);
        target.content.clear();
        target.present = false;
        return;
    }
    struct stat info;
    bool present = false;
    if (!StillExpected(target, info, present)) {
        std::fprintf(stderr, "velk-apply: cannot delete '%s': %s; it is kept\n", name,
                     errno == EBUSY ? "another program changed it during the run" : std::strerror(errno));
        Trouble = true;
        return;
    }
    // A directory is not removed, as velk's own removal fails on it.
    if (!present || S_ISDIR(info.st_mode)) return;
    if (Options.backup && S_ISREG(info.st_mode) && !target.replaced && !target.backedUp) {
        std::string backupName;
        std::string failure = MakeBackupOf(target, info, backupName);
        if (!failure.empty()) {
            std::fprintf(stderr, "velk-apply: cannot delete '%s': %s: %s; it is kept\n", name, failure.c_str(),
                         std::strerror(errno));
            Trouble = true;
            return;
        }
        target.backedUp = true;
    }
    // Renamed aside rather than removed, so that a failed run can bring it back.
    std::string stem = TempStem(target) + "old-";
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        std::string aside = stem + RandomPart();
        if (!JournalNote(JournalKind::Delete, info.st_dev, info.st_ino, target.key, AbsoluteBeside(target, aside)))
            break;
        // Never over a file of that name: a planted one would be lost.
        if (renameat2(AT_FDCWD, name, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            target.present = target.expectPresent = false;
            return;
        }
        if (errno != EEXIST) break;
    }
    std::fprintf(stderr, "velk-apply: cannot delete '%s': %s\n", name, std::strerror(errno));
    Trouble = true;
}

// The #RDRUN capture file, as velk makes it through the seam: velk's, not an output.
std::int16_t MakeCaptureHook(char* name, std::size_t capacity) {
    std::int16_t made = PlatformMakeCaptureFileInPlace(name, capacity);
    if (made) MadeCapture = PendingCapture = name;
    return made;
}

int RunHook(const char* commandLine) {
    // The command of an #RDRUN is the one run right after its capture file was made, its output
    // appended to it: " >> 'CAPTURE'" ends its line.
    std::string line = commandLine;
    std::string shown = line;
    std::string suffix = " >> '" + MadeCapture + "'";
    bool captures = !MadeCapture.empty() && line.size() > suffix.size() &&
                    line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (captures) shown = line.substr(0, line.size() - suffix.size());
    MadeCapture.clear();
    // Not through system(), which ignores SIGINT while the command runs: Ctrl-C must stop the run.
    if (!Options.dryRun) return RunShellCommand(commandLine);
    std::fprintf(stderr, "velk-apply: dry run: not run: %s %s%s\n", captures ? "#RDRUN" : "#RUN", shown.c_str(),
                 captures ? " (the output it would capture is missing)" : "");
    return 0;
}

// The fatal-signal hook: the command running ends first, so that it writes nothing more, then
// an applying run rolls back. Async-signal-safe.
void OnFatalSignal(int sig) {
    CommandEndInSignal(sig);
    if (!Options.dryRun) JournalRollBackInSignal();
    PlacementRemoveMadeInSignal();
}

}  // namespace

PlatformPolicy SafeFilesStart(const ApplyOptions& options) {
    Options = options;
    mode_t mask = umask(0);
    umask(mask);
    NewFileMode = 0666 & ~mask;
    PlatformPolicy own{RunHook, OpenHook, CloseHook, RemoveHook, MakeCaptureHook};
    TempSetSignalHook(OnFatalSignal);
    return PlacementWrap(options, own);
}

bool SafeFilesRollBack() {
    bool ok = JournalRollBack();
    for (Target& target : Targets) {
        if (target.special) continue;
        bool wasChanged = target.replaced || (target.existedBefore && !target.present);
        if (!wasChanged) continue;
        if (ok)
            std::fprintf(stderr, target.existedBefore ? "velk-apply: '%s' is rolled back to its old content\n"
                                                      : "velk-apply: '%s' is removed again: the run failed\n",
                         target.name.c_str());
        target.replaced = false;
        target.present = target.existedBefore;
        target.rolledBack = ok;
        if (ok) ReportMarkFile(target.name, FileMark::RolledBack);
    }
    return ok;
}

bool SafeFilesValidationsMatched() {
    bool ok = true;
    for (const Validation& validation : Options.validations) {
        bool matched = false;
        for (const Target& target : Targets)
            if (target.written && fnmatch(validation.glob.c_str(), target.name.c_str(), 0) == 0) matched = true;
        if (matched) continue;
        std::fprintf(stderr, "velk-apply: --validate '%s=%s' matches none of the run's output files\n",
                     validation.glob.c_str(), validation.command.c_str());
        ok = false;
    }
    return ok;
}

std::vector<std::string> SafeFilesAbandon() {
    std::vector<std::string> names;
    for (auto& [stream, output] : OpenOutputs) {
        std::fclose(stream);
        if (!output.anonymous) DropTemp(output.temp);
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
