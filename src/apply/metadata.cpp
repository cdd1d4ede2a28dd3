// SPDX-License-Identifier: MIT
// The metadata of an output file: what a replaced file keeps (owner, group, mode, access control
// list, extended attributes), and what --mode and --owner give it on top.
#include "apply/metadata.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifdef VELK_HAVE_ACL
#include <acl/libacl.h>
#include <sys/acl.h>
#endif

namespace {

// What a replaced file keeps.

constexpr const char* CapabilityAttribute = "security.capability";  // cleared with the owner, as chown does

// An open descriptor, closed at the end of its scope.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// The names of the old file's extended attributes; false (errno set) when they cannot be listed.
bool ListAttributes(int oldFd, const std::string& path, std::vector<std::string>& names) {
    for (;;) {
        ssize_t size = oldFd >= 0 ? flistxattr(oldFd, nullptr, 0) : llistxattr(path.c_str(), nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        if (size == 0) return true;
        std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(size)]);
        ssize_t got = oldFd >= 0 ? flistxattr(oldFd, buffer.get(), static_cast<std::size_t>(size))
                                 : llistxattr(path.c_str(), buffer.get(), static_cast<std::size_t>(size));
        if (got < 0 && errno == ERANGE) continue;  // it grew meanwhile
        if (got < 0) return false;
        for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(buffer.get() + at)) + 1)
            names.emplace_back(buffer.get() + at);
        return true;
    }
}

bool ReadAttribute(int oldFd, const std::string& path, const std::string& name, std::string& value) {
    for (;;) {
        ssize_t size =
            oldFd >= 0 ? fgetxattr(oldFd, name.c_str(), nullptr, 0) : lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        ssize_t got = oldFd >= 0 ? fgetxattr(oldFd, name.c_str(), &value[0], value.size())
                                 : lgetxattr(path.c_str(), name.c_str(), &value[0], value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        value.resize(static_cast<std::size_t>(got));
        return true;
    }
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// user.* must come along; security.* and trusted.* where this caller may set them. The ACL
// attributes go through the ACL calls.
const char* CopyAttributes(int oldFd, const std::string& path, int fd, bool ownerKept) {
    std::vector<std::string> names;
    if (!ListAttributes(oldFd, path, names)) return "cannot list the old file's extended attributes";
    for (const std::string& name : names) {
        bool required = StartsWith(name, "user.");
        if (!required && !StartsWith(name, "security.") && !StartsWith(name, "trusted.")) continue;
        if (!ownerKept && name == CapabilityAttribute) continue;
        std::string value;
        if (!ReadAttribute(oldFd, path, name, value)) {
            if (errno == ENODATA) continue;  // removed meanwhile
            return "cannot read the old file's extended attributes";
        }
        if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) continue;
        if (required || (errno != EPERM && errno != EACCES && errno != ENOTSUP))
            return "cannot copy its extended attributes";
    }
    return nullptr;
}

#ifdef VELK_HAVE_ACL
// The access ACL with its mask and every entry, where it says more than the mode.
const char* CopyAcl(int oldFd, const std::string& path, int fd) {
    acl_t acl = oldFd >= 0 ? acl_get_fd(oldFd) : acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!acl) return errno == ENOTSUP || errno == ENOSYS ? nullptr : "cannot read the old file's ACL";
    const char* failure = nullptr;
    if (acl_equiv_mode(acl, nullptr) == 1 && acl_set_fd(fd, acl) != 0) failure = "cannot copy its ACL";
    int error = errno;
    acl_free(acl);
    errno = error;
    return failure;
}
#else
const char* CopyAcl(int, const std::string&, int) { return nullptr; }
#endif

}  // namespace

std::string CopyMetadata(const std::string& path, const struct stat& old, int fd, std::string& note) {
    // Through a descriptor where the file can be read, so that every call sees the same file.
    Descriptor oldFile{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat now;
    int statResult = oldFile.fd >= 0 ? fstat(oldFile.fd, &now) : lstat(path.c_str(), &now);
    if (statResult != 0) return "cannot read the old file's metadata";
    if (now.st_dev != old.st_dev || now.st_ino != old.st_ino) {
        errno = EBUSY;
        return "it was replaced by another program during the run";
    }
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Only root may give a file away; anyone else keeps what the system allows.
        if (errno != EPERM || geteuid() == 0) return "cannot give it the old file's owner and group";
        if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM)
            return "cannot give it the old file's group";
    }
    struct stat mine;
    if (fstat(fd, &mine) != 0) return "cannot read the new file's metadata";
    bool ownerKept = mine.st_uid == old.st_uid && mine.st_gid == old.st_gid;
    mode_t mode = old.st_mode & 07777;
    if (!ownerKept) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        note = "it now belongs to " + std::to_string(mine.st_uid) + ":" + std::to_string(mine.st_gid) + ", not " +
               std::to_string(old.st_uid) + ":" + std::to_string(old.st_gid) +
               " (only root can keep them), and has no set-ID bits";
    }
    // After fchown, which clears the set-ID bits.
    if (fchmod(fd, mode) != 0) return "cannot set its mode";
    if (const char* failure = CopyAcl(oldFile.fd, path, fd)) return failure;
    if (const char* failure = CopyAttributes(oldFile.fd, path, fd, ownerKept)) return failure;
    return "";
}

namespace {

// What --mode and --owner give.

struct Wanted {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

std::vector<MetadataRule> Rules;             // --mode and --owner, in command-line order
mode_t NewFileMode = 0644;                   // what a new file gets without --mode: 0666 less the umask
std::map<std::string, struct stat> OldStat;  // name -> the file as it was before its first commit

// Whether any rule matches `name`.
bool Matched(const std::string& name) {
    for (const MetadataRule& rule : Rules)
        if (fnmatch(rule.glob.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

// `base` with every matching rule applied in order, so a later rule wins.
Wanted Apply(const std::string& name, Wanted base) {
    for (const MetadataRule& rule : Rules) {
        if (fnmatch(rule.glob.c_str(), name.c_str(), 0) != 0) continue;
        if (rule.setsMode) base.mode = rule.mode;
        if (rule.setsUser) base.uid = rule.uid;
        if (rule.setsGroup) base.gid = rule.gid;
    }
    return base;
}

Wanted Of(const struct stat& info) {
    return Wanted{static_cast<mode_t>(info.st_mode & 07777), info.st_uid, info.st_gid};
}

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string OwnerText(uid_t uid, gid_t gid) {
    const struct passwd* user = getpwuid(uid);
    const struct group* group = getgrgid(gid);
    std::string text = user ? user->pw_name : std::to_string(uid);
    return text + ":" + (group ? group->gr_name : std::to_string(gid));
}

}  // namespace

void MetadataStart(const ApplyOptions& options) {
    Rules = options.metadata;
    mode_t mask = umask(0);
    umask(mask);
    NewFileMode = 0666 & ~mask;
}

bool MetadataMatches(const std::string& name, const struct stat& old) {
    if (!Matched(name)) return true;
    OldStat.emplace(name, old);
    Wanted now = Of(old);
    Wanted wanted = Apply(name, now);
    return wanted.mode == now.mode && wanted.uid == now.uid && wanted.gid == now.gid;
}

bool MetadataApply(const std::string& name, int fd) {
    if (!Matched(name)) return true;
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    Wanted now = Of(info);
    Wanted wanted = Apply(name, now);
    if ((wanted.uid != now.uid || wanted.gid != now.gid) && fchown(fd, wanted.uid, wanted.gid) != 0) return false;
    // fchown cleared the set-id bits; a mode the options give sets them again, as asked.
    bool modeAsked = false;
    for (const MetadataRule& rule : Rules)
        if (rule.setsMode && fnmatch(rule.glob.c_str(), name.c_str(), 0) == 0) modeAsked = true;
    return !modeAsked || fchmod(fd, wanted.mode) == 0;
}

bool MetadataChangeOf(const std::string& name, const std::string& path, bool dryRun, MetadataChange& change) {
    if (!Matched(name)) return false;
    change = MetadataChange();
    struct stat info;
    bool exists = lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    Wanted before{}, after{};
    bool hadBefore = false;
    if (dryRun) {
        hadBefore = exists;
        before = exists ? Of(info) : Wanted{NewFileMode, geteuid(), getegid()};
        after = Apply(name, before);
    } else {
        if (!exists) return false;
        after = Of(info);
        auto old = OldStat.find(name);
        hadBefore = old != OldStat.end();
        before = hadBefore ? Of(old->second) : after;
    }
    if (!hadBefore) {
        // A new file: show what the options gave it.
        for (const MetadataRule& rule : Rules) {
            if (fnmatch(rule.glob.c_str(), name.c_str(), 0) != 0) continue;
            if (rule.setsMode) change.modeAfter = ModeText(after.mode);
            if (rule.setsUser || rule.setsGroup) change.ownerAfter = OwnerText(after.uid, after.gid);
        }
        return !change.modeAfter.empty() || !change.ownerAfter.empty();
    }
    if (before.mode != after.mode) {
        change.modeBefore = ModeText(before.mode);
        change.modeAfter = ModeText(after.mode);
    }
    if (before.uid != after.uid || before.gid != after.gid) {
        change.ownerBefore = OwnerText(before.uid, before.gid);
        change.ownerAfter = OwnerText(after.uid, after.gid);
    }
    return !change.modeAfter.empty() || !change.ownerAfter.empty();
}

std::string MetadataText(const MetadataChange& change) {
    std::string text;
    auto add = [&text](const char* what, const std::string& before, const std::string& after) {
        if (after.empty()) return;
        if (!text.empty()) text += ", ";
        text += std::string(what) + " " + (before.empty() ? after : before + " -> " + after);
    };
    add("mode", change.modeBefore, change.modeAfter);
    add("owner", change.ownerBefore, change.ownerAfter);
    return text;
}
