// SPDX-License-Identifier: MIT
// Locks of velk-matrix: flock, held by an open file until the process and its children end.
#include "matrix/locks.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "matrix/processes.h"
#include "matrix/tree.h"

bool TakeLock(const std::string& path, bool directory, bool exclusive, const std::string& what, std::string& error) {
    int flags = directory ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        error = "cannot open the lock " + PathError(path);
        return false;
    }
    int kind = exclusive ? LOCK_EX : LOCK_SH;
    if (flock(fd, kind | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) {
        std::fprintf(stderr, "velk-matrix: waiting for another run of velk-matrix to finish with %s\n", what.c_str());
        // A stop signal interrupts the wait (the handlers do not restart it).
        for (;;) {
            if (flock(fd, kind) == 0) return true;
            if (errno != EINTR || StopSignalCaught()) break;
        }
    }
    int saved = errno;
    close(fd);
    errno = saved;
    error = "cannot lock " + PathError(path);
    return false;
}
