/* Preloaded into the stand-in host: the host dies from SIGKILL, as on a power cut, at the moment a
 * failsafe's restore thread is about to move a library back from its failsafe name, that is at
 * the very end of the failsafe's delay, however fast or slow the machine is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

static void kill_at_failsafe(const char *from)
{
    size_t len = strlen(from);
    if (len > 9 && !strcmp(from + len - 9, ".failsafe"))
        raise(SIGKILL);
}

int rename(const char *from, const char *to)
{
    static int (*next)(const char *, const char *);
    kill_at_failsafe(from);
    if (!next)
        next = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    return next(from, to);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
    static int (*next)(int, const char *, int, const char *, unsigned);
    kill_at_failsafe(from);
    if (!next)
        next = (int (*)(int, const char *, int, const char *, unsigned))dlsym(RTLD_NEXT, "renameat2");
    return next(from_dir, from, to_dir, to, flags);
}
