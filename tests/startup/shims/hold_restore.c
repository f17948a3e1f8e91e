/* Preloaded into the stand-in host: the failsafe's restore thread, at the end of the failsafe's
 * delay, as it is about to move the library back, creates /usr/local/Kobo/restore-held and waits
 * until it is removed (at most a minute) before it goes on. A script that awaits that file acts
 * inside the failsafe's delay, with the library still parked, whatever the machine's speed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define HELD "/usr/local/Kobo/restore-held"

/* Whether the caller is the restore thread about to move a library back: then held, once. */
static void hold_at_restore(const char *from)
{
    static bool held;
    char name[16] = "";
    size_t len = strlen(from);
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (held || len <= 9 || strcmp(from + len - 9, ".failsafe") || strcmp(name, "gp_failsafe"))
        return;
    held = true;
    int marker = open(HELD, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker >= 0)
        close(marker);
    for (int waited = 0; !access(HELD, F_OK) && waited < 6000; waited++)
        nanosleep(&(struct timespec){0, 10 * 1000 * 1000}, NULL);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
    static int (*next)(int, const char *, int, const char *, unsigned);
    if (!next)
        next = (int (*)(int, const char *, int, const char *, unsigned))dlsym(RTLD_NEXT, "renameat2");
    hold_at_restore(from);
    return next(from_dir, from, to_dir, to, flags);
}

int rename(const char *from, const char *to)
{
    static int (*next)(const char *, const char *);
    if (!next)
        next = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    hold_at_restore(from);
    return next(from, to);
}
