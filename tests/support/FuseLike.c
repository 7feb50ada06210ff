/* Preloaded into a tool or a test's helper to make every folder behave as some FUSE file systems
 * and the shared folders of virtual machines do:
 * - the no-replace rename is refused (EINVAL) and so are second names (hard links, EPERM); a plain
 *   rename works;
 * - a file removed while this process holds it open is kept under a hidden name (".fuse_hidden" and
 *   a number) until it is closed, so its folder cannot be removed meanwhile (the file system keeps
 *   such a file for its readers; here the hidden file simply stays).
 * With TL_KILL_AT_REMOVAL=<n> and TL_KILL_UNDER=<path prefix>, the process kills itself (SIGKILL)
 * right before the n-th removal of a name under the prefix: a kill at that very moment.
 * With TL_REFUSE_REMOVAL_UNDER=<folder pattern> (a path, "*" standing for any part of one name), every
 * removal of a name strictly below a folder the pattern matches fails (EACCES), as in a folder the
 * user made read-only, which refuses even the root user here; the folder itself can go once empty.
 * With TL_LOCKS_UNDER=<folder pattern> and TL_LOCKS=nfs, an exclusive flock on a file strictly below a
 * folder the pattern matches, through a descriptor not open for writing, fails (EBADF), as on NFS;
 * with TL_LOCKS=none every flock there fails (ENOLCK), as where the lock manager refuses. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags)
{
    (void)olddirfd;
    (void)oldpath;
    (void)newdirfd;
    (void)newpath;
    (void)flags;
    errno = EINVAL;
    return -1;
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)
{
    (void)olddirfd;
    (void)oldpath;
    (void)newdirfd;
    (void)newpath;
    (void)flags;
    errno = EPERM;
    return -1;
}

int link(const char* oldpath, const char* newpath)
{
    return linkat(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

/* The whole path of name taken relative to the folder dirfd names; empty when it cannot be told. */
static void WholePath(int dirfd, const char* name, char* whole, size_t size)
{
    char folder[PATH_MAX] = "";
    whole[0] = '\0';
    if (name[0] == '/') {
        snprintf(whole, size, "%s", name);
        return;
    }
    if (dirfd == AT_FDCWD) {
        if (getcwd(folder, sizeof folder) == NULL)
            return;
    } else {
        char fdPath[64];
        snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", dirfd);
        const ssize_t n = readlink(fdPath, folder, sizeof folder - 1);
        if (n < 0)
            return;
        folder[n] = '\0';
    }
    snprintf(whole, size, "%s/%s", folder, name);
}

/* True when a descriptor of this process is open onto the file at the whole path. */
static int HeldOpen(const char* whole)
{
    struct stat named;
    if (lstat(whole, &named) != 0 || !S_ISREG(named.st_mode))
        return 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == NULL)
        return 0;
    int held = 0;
    for (struct dirent* entry; !held && (entry = readdir(fds)) != NULL;) {
        const int fd = atoi(entry->d_name);
        struct stat opened;
        if (entry->d_name[0] != '.' && fd != dirfd(fds) && fstat(fd, &opened) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            held = 1;
    }
    closedir(fds);
    return held;
}

/* Before a removal of the whole path: the kill when it is the one asked for. */
static void CountRemoval(const char* whole)
{
    static int count = 0;
    const char* at = getenv("TL_KILL_AT_REMOVAL");
    const char* under = getenv("TL_KILL_UNDER");
    if (at == NULL || under == NULL || strncmp(whole, under, strlen(under)) != 0)
        return;
    if (++count == atoi(at))
        raise(SIGKILL);
}

/* True when the whole path lies strictly below a folder the pattern in the variable matches. */
static int Below(const char* whole, const char* variable)
{
    const char* pattern = getenv(variable);
    if (pattern == NULL || *pattern == '\0')
        return 0;
    char folder[PATH_MAX * 2];
    for (const char* slash = strchr(whole + 1, '/'); slash != NULL; slash = strchr(slash + 1, '/')) {
        snprintf(folder, sizeof folder, "%.*s", (int)(slash - whole), whole);
        if (slash[1] != '\0' && fnmatch(pattern, folder, FNM_PATHNAME) == 0)
            return 1;
    }
    return 0;
}

static int Refused(const char* whole)
{
    return Below(whole, "TL_REFUSE_REMOVAL_UNDER");
}

int flock(int fd, int operation)
{
    static int (*real)(int, int) = NULL;
    if (real == NULL)
        real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    const char* locks = getenv("TL_LOCKS");
    char fdPath[64], whole[PATH_MAX];
    snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd);
    const ssize_t n = locks != NULL && (operation & LOCK_UN) == 0 ? readlink(fdPath, whole, sizeof whole - 1) : -1;
    if (n > 0) {
        whole[n] = '\0';
        if (Below(whole, "TL_LOCKS_UNDER")) {
            if (strcmp(locks, "none") == 0) {
                errno = ENOLCK;
                return -1;
            }
            if (strcmp(locks, "nfs") == 0 && (operation & LOCK_EX) != 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
                errno = EBADF;
                return -1;
            }
        }
    }
    return real(fd, operation);
}

/* Hides the held file as the file system would; 1 when it did. */
static int Hidden(const char* whole)
{
    static int number = 0;
    if (!HeldOpen(whole))
        return 0;
    char hidden[PATH_MAX + 64];
    snprintf(hidden, sizeof hidden, "%s", whole);
    char* slash = strrchr(hidden, '/');
    snprintf(slash + 1, sizeof hidden - (size_t)(slash + 1 - hidden), ".fuse_hidden%08d%d", ++number,
             (int)getpid());
    return rename(whole, hidden) == 0;
}

int unlinkat(int dirfd, const char* name, int flags)
{
    static int (*real)(int, const char*, int) = NULL;
    if (real == NULL)
        real = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    char whole[PATH_MAX * 2];
    WholePath(dirfd, name, whole, sizeof whole);
    if (whole[0] != '\0') {
        CountRemoval(whole);
        if (Refused(whole)) {
            errno = EACCES;
            return -1;
        }
        if ((flags & AT_REMOVEDIR) == 0 && Hidden(whole))
            return 0;
    }
    return real(dirfd, name, flags);
}

int unlink(const char* name)
{
    return unlinkat(AT_FDCWD, name, 0);
}

int rmdir(const char* name)
{
    return unlinkat(AT_FDCWD, name, AT_REMOVEDIR);
}

int remove(const char* name)
{
    struct stat info;
    if (lstat(name, &info) == 0 && S_ISDIR(info.st_mode))
        return rmdir(name);
    return unlink(name);
}
