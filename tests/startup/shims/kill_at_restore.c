/* Preloaded into the stand-in host: the host dies from SIGKILL, as on a power cut, at the moment a
 * failsafe's restore thread is about to move a library back from its failsafe name, that is at
 * the very end of the failsafe's delay, however fast or slow the machine is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <string.h>

int rename(const char *from, const char *to)
{
    static int (*next)(const char *, const char *);
    size_t len = strlen(from);
    if (len > 9 && !strcmp(from + len - 9, ".failsafe"))
        raise(SIGKILL);
    if (!next)
        next = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    return next(from, to);
}
