/* Preloaded into the stand-in host: the failsafe's restore thread, at its first fsync (the one
 * that forces the boot-loop guard's new count to storage, inside the guard's lock), creates
 * /usr/local/Kobo/guard-held and waits until it is removed (at most a minute) before it goes on.
 * A script that awaits that file acts while the guard's lock is held, whatever the machine's speed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdbool.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define HELD "/usr/local/Kobo/guard-held"

int fsync(int fd)
{
    static int (*next)(int);
    static bool held;
    char name[16] = "";
    if (!next)
        next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (!held && !strcmp(name, "gp_failsafe")) {
        held = true;
        int marker = open(HELD, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (marker >= 0)
            close(marker);
        for (int waited = 0; !access(HELD, F_OK) && waited < 6000; waited++)
            nanosleep(&(struct timespec){0, 10 * 1000 * 1000}, NULL);
    }
    return next(fd);
}
