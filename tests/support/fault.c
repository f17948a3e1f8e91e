/*
 * Puts wrappers in front of C library file calls so that a test can make one of them fail. Arming
 * stores a function name, path pattern, count and errno value in process-wide statics, which have
 * no lock. Wrappers ask hit(), directly with a path or through hit_fd() and hit_stream(), and
 * otherwise forward to the function real() finds. Variants share one armed name, so arming open
 * also covers open64. Separately, fsync() records descriptors that lack close-on-exec.
 */
#define _GNU_SOURCE
#include "fault.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static char armed_function[32];
static char armed_path[256];
static int armed_nth;
static int armed_error;
static int calls;
static int injected;

void mwk_fault_arm(const char *function, const char *path_part, int nth, int error)
{
    // Both strings are copied, so the caller's buffers need not outlive this call. A function name
    // over 31 bytes is cut and then matches no wrapper.
    snprintf(armed_function, sizeof armed_function, "%s", function);
    snprintf(armed_path, sizeof armed_path, "%s", path_part);
    armed_nth = nth;
    armed_error = error;
    calls = 0;
    injected = 0;
}

void mwk_fault_disarm(void)
{
    // An empty name is what hit() tests for; injected stays readable until the next arming.
    armed_function[0] = '\0';
}

int mwk_fault_injected(void)
{
    return injected;
}

static void *real(const char *name)
{
    // RTLD_NEXT searches after the object holding this code; a plain lookup could return the
    // wrapper itself and recurse forever.
    void *function = dlsym(RTLD_NEXT, name);
    if (!function) {
        fprintf(stderr, "fault: no %s in the C library\n", name);
        abort();
    }
    return function;
}

static int fd_path(int fd, char *path, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminator, hence the byte kept back. Linux appends " (deleted)" to an
    // unlinked file's target, so a pattern ending in "$" may stop matching.
    ssize_t n = readlink(link, path, size - 1);
    if (n < 0)
        return 0;
    path[n] = '\0';
    return 1;
}

// True when this call is the one to fail; errno is then set.
static int hit(const char *function, const char *path)
{
    if (!armed_function[0] || injected || strcmp(function, armed_function) || !path)
        return 0;
    size_t part = strlen(armed_path);
    // With "config$", part is 7 and the path's last 6 bytes are compared: /a/config matches,
    // /a/config.tmp does not. An empty pattern takes the strstr branch and matches every path.
    if (part && armed_path[part - 1] == '$') {
        size_t length = strlen(path);
        if (length < part - 1 || memcmp(path + length - (part - 1), armed_path, part - 1))
            return 0;
    } else if (!strstr(path, armed_path)) {
        return 0;
    }
    // Only calls matching both name and path get here and count. With nth 2 the first raises calls
    // to 1 and passes, the second fails; nth 0 never fires.
    if (++calls != armed_nth)
        return 0;
    injected = 1;
    errno = armed_error;
    return 1;
}

static int hit_fd(const char *function, int fd)
{
    char path[4096];
    return armed_function[0] && fd_path(fd, path, sizeof path) && hit(function, path);
}

static int hit_stream(const char *function, FILE *stream)
{
    return stream && hit_fd(function, fileno(stream));
}

static int open_common(const char *name, const char *path, int flags, va_list args)
{
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    if (hit("open", path))
        return -1;
    int (*next)(const char *, int, ...) = real(name);
    return next(path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = open_common("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = open_common("open64", path, flags, args);
    va_end(args);
    return fd;
}

static FILE *fopen_common(const char *name, const char *path, const char *mode)
{
    if (hit("fopen", path))
        return NULL;
    FILE *(*next)(const char *, const char *) = real(name);
    return next(path, mode);
}

FILE *fopen(const char *path, const char *mode) { return fopen_common("fopen", path, mode); }
FILE *fopen64(const char *path, const char *mode) { return fopen_common("fopen64", path, mode); }

static int mkstemp_common(const char *name, char *template)
{
    // The template is matched before its X's are replaced, while later calls on the descriptor see
    // the final name.
    if (hit("mkstemp", template))
        return -1;
    int (*next)(char *) = real(name);
    return next(template);
}

int mkstemp(char *template) { return mkstemp_common("mkstemp", template); }
int mkstemp64(char *template) { return mkstemp_common("mkstemp64", template); }

static int mkostemp_common(const char *name, char *template, int flags)
{
    if (hit("mkostemp", template))
        return -1;
    int (*next)(char *, int) = real(name);
    return next(template, flags);
}

int mkostemp(char *template, int flags) { return mkostemp_common("mkostemp", template, flags); }
int mkostemp64(char *template, int flags) { return mkostemp_common("mkostemp64", template, flags); }

FILE *fdopen(int fd, const char *mode)
{
    if (hit_fd("fdopen", fd))
        return NULL;
    FILE *(*next)(int, const char *) = real("fdopen");
    return next(fd, mode);
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    size_t (*next)(const void *, size_t, size_t, FILE *) = real("fwrite");
    // Empty writes are not counted. Half is in items: 10 items of 1 byte write 5, but 1 item of 10
    // bytes writes none.
    if (size && count && hit_stream("fwrite", stream)) {
        // The real write may change errno, so the injected value is put back after it.
        int error = errno;
        size_t half = next(data, size, count / 2, stream);
        errno = error;
        return half;
    }
    return next(data, size, count, stream);
}

int fflush(FILE *stream)
{
    if (hit_stream("fflush", stream))
        return EOF;
    int (*next)(FILE *) = real("fflush");
    return next(stream);
}

static char inheritable[4096];

const char *mwk_fault_inheritable_synced(void)
{
    return inheritable[0] ? inheritable : NULL;
}

int fsync(int fd)
{
    int fd_flags = fcntl(fd, F_GETFD);
    // Runs before the fault check, so a sync made to fail is recorded too. Arming does not clear
    // the record, and the descriptor number stands in when /proc gives no path.
    if (fd_flags >= 0 && !(fd_flags & FD_CLOEXEC) && !fd_path(fd, inheritable, sizeof inheritable))
        snprintf(inheritable, sizeof inheritable, "descriptor %d", fd);
    if (hit_fd("fsync", fd))
        return -1;
    int (*next)(int) = real("fsync");
    return next(fd);
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    if (hit_fd("fallocate", fd))
        return -1;
    int (*next)(int, int, off_t, off_t) = real("fallocate");
    return next(fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length)
{
    if (hit_fd("fallocate", fd))
        return -1;
    int (*next)(int, int, off64_t, off64_t) = real("fallocate64");
    return next(fd, mode, offset, length);
}

// The stream is closed for real, as a failing close of the C library does.
int fclose(FILE *stream)
{
    // Asked before the real close, because the stream can no longer be queried afterwards.
    int fail = hit_stream("fclose", stream);
    int error = errno;
    int (*next)(FILE *) = real("fclose");
    int result = next(stream);
    if (!fail)
        return result;
    errno = error;
    return EOF;
}

int rename(const char *from, const char *to)
{
    // Only the source name is matched, as the caller spelled it; descriptor checks see the path
    // from /proc instead.
    if (hit("rename", from))
        return -1;
    int (*next)(const char *, const char *) = real("rename");
    return next(from, to);
}

// A read error: the stream's error indicator is set, as a failing read sets it. ENOMEM leaves
// it clear, as the C library does when it cannot grow the line buffer.
static ssize_t getdelim_common(const char *name, char **line, size_t *size, int delimiter, FILE *stream)
{
    if (hit_stream("getline", stream)) {
        if (armed_error != ENOMEM)
            stream->_flags |= _IO_ERR_SEEN;
        return -1;
    }
    ssize_t (*next)(char **, size_t *, int, FILE *) = real(name);
    return next(line, size, delimiter, stream);
}

ssize_t __getdelim(char **line, size_t *size, int delimiter, FILE *stream)
{
    return getdelim_common("__getdelim", line, size, delimiter, stream);
}

ssize_t getdelim(char **line, size_t *size, int delimiter, FILE *stream)
{
    return getdelim_common("getdelim", line, size, delimiter, stream);
}

ssize_t getline(char **line, size_t *size, FILE *stream)
{
    // Forwards to getdelim with a newline delimiter, yet is armed as getline, like the other two
    // entry points.
    return getdelim_common("getdelim", line, size, '\n', stream);
}
