// SPDX-License-Identifier: MIT
// The metadata of a replaced file that its new content keeps: owner, group, mode, access control
// list and extended attributes.
#include "apply/metadata.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifdef VELK_HAVE_ACL
#include <acl/libacl.h>
#include <sys/acl.h>
#endif

namespace {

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
