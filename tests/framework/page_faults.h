/* Interposed on the C library for the installer (linked into the test program that includes this,
 * once): when set, the page size is unknown, or changing the protection of a page is refused and
 * its arguments are kept. */
#pragma once
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <unistd.h>

static int fail_pagesize, fail_mprotect;
static struct { void *addr; size_t len; int prot; } refused_mprotect;

long sysconf(int name)
{
    static long (*next)(int);
    if (!next)
        next = (long (*)(int))dlsym(RTLD_NEXT, "sysconf");
    if (fail_pagesize && name == _SC_PAGESIZE) {
        errno = EINVAL;
        return -1;
    }
    return next(name);
}

int mprotect(void *addr, size_t len, int prot)
{
    static int (*next)(void *, size_t, int);
    if (!next)
        next = (int (*)(void *, size_t, int))dlsym(RTLD_NEXT, "mprotect");
    if (fail_mprotect) {
        refused_mprotect.addr = addr;
        refused_mprotect.len = len;
        refused_mprotect.prot = prot;
        errno = EACCES;
        return -1;
    }
    return next(addr, len, prot);
}
