/* The old C library entry points that gp_compat.h binds a mod's calls to (32-bit ARM): the stat
 * family through __xstat, __fxstat and __lxstat with the ARM layout version fills struct stat as
 * stat does, and the GLIBC_2.4 loader functions, pthread_create and the mutex functions work as the
 * current ones. Built with the header, as a mod's objects are. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include "gp_test.h"

#ifndef GP_COMPAT_H
#error "built without gp_compat.h"
#endif

/* Four independent groups of checks run in turn, on file status calls, loader lookups, thread
   creation and mutexes, and the shared failure counter becomes the exit status. A failed check
   prints and counts but does not stop its group, so later steps still run. Both thread functions
   receive a pointer to a local variable of the function that starts them, which is why that
   function has to join the thread before it returns. */
static void *thread_main(void *arg)
{
    pthread_setname_np(pthread_self(), "gp_compat");
    /* Thread names hold at most 16 bytes with the terminator. The outcome is 1 for a matching name
       and 2 for a wrong one, so the caller's initial 0 means that nothing was stored. */
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof(name));
    *(int *)arg = strcmp(name, "gp_compat") == 0 ? 1 : 2;
    return NULL;
}

static void check_stat(void)
{
    /* mkdtemp writes the chosen name over the X's, so this has to be a writable array. */
    char dir[] = "/tmp/gp-compat.XXXXXX";
    CHECK(mkdtemp(dir) != NULL);
    char file[64], link[64], missing[64];
    snprintf(file, sizeof(file), "%s/file", dir);
    snprintf(link, sizeof(link), "%s/link", dir);
    snprintf(missing, sizeof(missing), "%s/missing", dir);

    int fd = open(file, O_CREAT | O_WRONLY | O_TRUNC, 0600);
    CHECK(fd >= 0);
    static char bytes[12345];
    CHECK(write(fd, bytes, sizeof(bytes)) == (ssize_t)sizeof(bytes));
    /* The mode given to open is subject to the umask; fchmod is not, so the 0640 expected below is
       exact. */
    CHECK(fchmod(fd, 0640) == 0);
    struct utimbuf times = {1234567890, 1234567890};
    /* Set after the write, which would otherwise move the modification time to the present. */
    CHECK(utime(file, &times) == 0);
    /* The link text is relative and 4 bytes long, the size lstat has to report for the link
       itself. */
    CHECK(symlink("file", link) == 0);

    struct stat st, fst, lst;
    CHECK(stat(file, &st) == 0);
    CHECK(S_ISREG(st.st_mode));
    CHECK((st.st_mode & 07777) == 0640);
    CHECK(st.st_size == 12345);
    CHECK(st.st_nlink == 1);
    CHECK(st.st_uid == getuid());
    CHECK(st.st_mtime == 1234567890);

    CHECK(fstat(fd, &fst) == 0);
    CHECK(fst.st_ino == st.st_ino && fst.st_dev == st.st_dev && fst.st_size == 12345);
    close(fd);

    CHECK(lstat(link, &lst) == 0);
    CHECK(S_ISLNK(lst.st_mode));
    CHECK(lst.st_size == 4);
    CHECK(lst.st_ino != st.st_ino);
    CHECK(stat(link, &lst) == 0);
    CHECK(lst.st_ino == st.st_ino);

    CHECK(stat(dir, &st) == 0);
    CHECK(S_ISDIR(st.st_mode));
    /* Cleared before each failing call, so that an error left by an earlier one cannot satisfy the
       check. */
    errno = 0;
    CHECK(stat(missing, &st) == -1 && errno == ENOENT);
    errno = 0;
    CHECK(lstat(missing, &st) == -1 && errno == ENOENT);
    errno = 0;
    CHECK(fstat(-1, &st) == -1 && errno == EBADF);

    unlink(link);
    unlink(file);
    rmdir(dir);
}

static void check_loader(void)
{
    /* RTLD_NOLOAD returns a handle only for a library already in the process; the dlclose below
       gives back this reference. */
    void *libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    CHECK(libc != NULL);
    void *found = libc ? dlsym(libc, "strlen") : NULL;
    CHECK(found != NULL);
    CHECK(libc && dlsym(libc, "gp_no_such_symbol") == NULL);
    /* dlerror describes the latest failure, so it is read straight after the failed lookup. */
    const char *error = dlerror();
    CHECK(error && strstr(error, "gp_no_such_symbol"));

    Dl_info info;
    struct link_map *map = NULL, *map2 = NULL;
    CHECK(dladdr(found, &info) != 0 && info.dli_fname && strstr(info.dli_fname, "libc.so.6"));
    CHECK(dladdr1(found, &info, (void **)&map, RTLD_DL_LINKMAP) != 0 && map);
    CHECK(libc && dlinfo(libc, RTLD_DI_LINKMAP, &map2) == 0 && map2 == map);
    CHECK(libc && dlclose(libc) == 0);
    CHECK(dlopen("/gp/no/such/library.so", RTLD_LAZY) == NULL && dlerror() != NULL);
}

static void check_thread(void)
{
    pthread_t thread;
    int result = 0;
    CHECK(pthread_create(&thread, NULL, thread_main, &result) == 0);
    CHECK(pthread_join(thread, NULL) == 0);
    CHECK(result == 1);
}

/* The guard's lock: a held mutex is refused at once by trylock and after the wait by timedlock. */
static void *hold_main(void *arg)
{
    pthread_mutex_t *lock = arg;
    CHECK(pthread_mutex_trylock(lock) == EBUSY);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 50 * 1000 * 1000;
    /* Carries into the seconds, as tv_nsec must stay below one second: 980,000,000 + 50,000,000
       becomes one more second and 30,000,000. */
    if (until.tv_nsec >= 1000 * 1000 * 1000) {
        until.tv_sec++;
        until.tv_nsec -= 1000 * 1000 * 1000;
    }
    CHECK(pthread_mutex_timedlock(lock, &until) == ETIMEDOUT);
    return NULL;
}

static void check_mutex(void)
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_t thread;
    /* Taken before the thread starts and kept until it is joined, so both of its attempts meet a
       held lock. */
    CHECK(pthread_mutex_trylock(&lock) == 0);
    CHECK(pthread_create(&thread, NULL, hold_main, &lock) == 0);
    CHECK(pthread_join(thread, NULL) == 0);
    CHECK(pthread_mutex_unlock(&lock) == 0);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    /* The deadline is an absolute time. A free mutex is taken at once, so the minute is only an
       upper limit. */
    until.tv_sec += 60;
    CHECK(pthread_mutex_timedlock(&lock, &until) == 0);
    CHECK(pthread_mutex_unlock(&lock) == 0);
}

int main(void)
{
    check_stat();
    check_loader();
    check_thread();
    check_mutex();
    return gp_test_result("tst_compat");
}
