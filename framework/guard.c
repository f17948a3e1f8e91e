/* The boot-loop guard, beside the failsafe. The failsafe covers its own few seconds; a fault that
 * kills the host later in every start (when Home is first built, or soon after it is shown) is
 * the guard's: a start that gets past the failsafe's restore and then ends before it counts as
 * good counts against the library, and the start after two such starts in a row parks it.
 *
 * A start counts as good once Home has been up for `home_seconds`, or `load_seconds` after the load
 * when Home is never shown, provided the host's main thread still runs its event loop then: the mod
 * calls gp_host_alive() from that loop, and only a call at or after that moment makes the start
 * good; a host frozen at Home never counts as good. A start also counts as good when the host ends
 * normally: through exit() (which is also how the host's application quits), or by a request to
 * end (SIGTERM, SIGHUP, SIGINT: how a system asks a program to stop, never how a crash ends it)
 * that comes while its main thread is responsive and that the host leaves to the default action.
 * A crash, a kill, a power cut, or a request to end a frozen host before that is what counts
 * against it. Only the process that loaded the library
 * changes the count: a child that the host forks inherits the exit and signal handlers, and they
 * touch nothing there.
 *
 * The count is the name of a regular file beside the failsafe name, on the host's own file
 * system: "<library>.unconfirmed-1" after one such start, "-2" after two. Only the name counts;
 * anything else at those names (a directory, a link, a fifo) is not the guard's and never parks.
 * The file holds one letter for each start it counts, oldest first: "h" when that start had shown
 * Home, "-" when it had not. The letters only shape the parking line: a file without them (a cut
 * before they reached the storage) still counts, and the line then says less.
 *
 * While the failsafe holds the library parked, no count lies on the storage: a start takes the
 * count it finds into memory and removes the file, and writes the count back, one higher, once
 * the failsafe has put the library back. A host that dies in the failsafe's seconds thus leaves
 * the library parked and nothing else, and the package installed again starts afresh; a start
 * that finds a parked copy (an install over it) removes any count that an older install left.
 * Each change of a name is one operation on a directory entry (create, unlink), which a power cut
 * leaves either done or not done. A counted start writes at most three times: the count at the
 * failsafe's restore, its letter once Home is shown, and the removal when it counts as good. The
 * uninstall removes the count with the library. */
#include "gp.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define GP_FAILSAFE_SUFFIX ".failsafe"

static struct {
    pthread_mutex_t lock;
    pthread_cond_t wake;
    bool armed;        /* gp_guard_begin found the start to go on */
    int found;         /* starts in a row that ended before they counted as good, before this one */
    char seen[GP_GUARD_STARTS + 1]; /* their letters, oldest first ('?' where unknown) */
    bool writing;      /* this start's count is being written; read by the handlers without the lock */
    bool counted;      /* this start's count is written; read by the handlers without the lock */
    bool home_written; /* and its letter says Home */
    bool settled;      /* this start counts as good, or the host is ending; taken by an atomic
                        * exchange, so that the handlers need no lock */
    bool home;
    bool waiting;      /* the moment has come, the proof from the main thread has not */
    int home_seconds, load_seconds;
    struct timespec loaded, home_at;
    int alive_ms;      /* 1 + milliseconds from the load to the last gp_host_alive(); 0: none yet */
    pid_t pid;         /* the process that loaded the library */
    char marker[2][4096]; /* "-1", "-2" */
    char dir[4096];    /* their directory, for the handlers' sync */
} gp_guard = {.lock = PTHREAD_MUTEX_INITIALIZER, .wake = PTHREAD_COND_INITIALIZER};

/* The requests to end that count as a normal end, and the host's own actions for them. */
static const int gp_guard_signals[] = {SIGTERM, SIGHUP, SIGINT};
static struct sigaction gp_guard_host_action[3];

static struct timespec gp_now(void)
{
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

static bool gp_marker_path(char *out, size_t size, const char *parked, int n)
{
    size_t len = strlen(parked), suffix = strlen(GP_FAILSAFE_SUFFIX);
    if (len < suffix || strcmp(parked + len - suffix, GP_FAILSAFE_SUFFIX))
        return false;
    int w = snprintf(out, size, "%.*s.unconfirmed-%d", (int)(len - suffix), parked, n);
    return w > 0 && (size_t)w < size;
}

/* The directory entry reaches the storage before the call returns: a power cut right after a
 * start counted as good must not bring its count back. */
static void gp_sync_dir(const char *path)
{
    char dir[4096];
    const char *slash = strrchr(path, '/');
    if (!slash || (size_t)(slash - path) >= sizeof(dir))
        return;
    snprintf(dir, sizeof(dir), "%.*s", slash == path ? 1 : (int)(slash - path), path);
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

/* Whether a count lies at `path`. Only a regular file is one: the guard never makes anything else
 * there. Anything else gets one line and is removed where that loses nothing (a link, an empty
 * directory); a fifo, a device or a directory with content is left where it is. A name that
 * cannot be looked at holds no count: nothing parks on a doubt. */
static bool gp_count_at(const char *path)
{
    struct stat st;
    if (lstat(path, &st))
        return false;
    if (S_ISREG(st.st_mode))
        return true;
    const char *kind = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISLNK(st.st_mode)  ? "a link"
                       : S_ISFIFO(st.st_mode) ? "a fifo"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        gp_log("(Grapnel) ... guard: warning: %s is %s, not a count; left it there", path, kind);
    } else if (S_ISDIR(st.st_mode) ? rmdir(path) : unlink(path)) {
        gp_log("(Grapnel) ... guard: warning: %s is %s, not a count; left it there: %m", path, kind);
    } else {
        gp_sync_dir(path);
        gp_log("(Grapnel) ... guard: warning: %s was %s, not a count; removed it", path, kind);
    }
    return false;
}

static void gp_count_remove(const char *path)
{
    if (!unlink(path)) {
        gp_log("(Grapnel) ... guard: info: removed %s", path);
        gp_sync_dir(path);
    } else if (errno != ENOENT) {
        gp_log("(Grapnel) ... guard: warning: could not remove %s: %m", path);
    }
}

/* The letters of the `n` starts that the count at `path` counts; all '?' when they are not all
 * there. */
static void gp_count_read(const char *path, int n, char *seen)
{
    char got[GP_GUARD_STARTS + 1];
    ssize_t size = -1;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        size = read(fd, got, sizeof(got));
        close(fd);
    }
    bool known = size == n;
    for (int i = 0; known && i < n; i++)
        known = got[i] == 'h' || got[i] == '-' || got[i] == '?';
    for (int i = 0; i < n; i++)
        seen[i] = known ? got[i] : '?';
    seen[n] = 0;
}

void gp_guard_remove(const char *parked)
{
    char path[4096];
    for (int n = 1; n <= 2; n++) {
        if (!gp_marker_path(path, sizeof(path), parked, n))
            return;
        if (gp_count_at(path))
            gp_count_remove(path);
    }
}

/* Milliseconds of awake time since the load (the monotonic clock stops while the device sleeps). */
static long long gp_since_load_ms(void)
{
    struct timespec now = gp_now();
    return (now.tv_sec - gp_guard.loaded.tv_sec) * 1000LL + (now.tv_nsec - gp_guard.loaded.tv_nsec) / 1000000;
}

/* The host's main thread ran its event loop at most GP_GUARD_ALIVE_SECONDS ago. Async-signal-safe. */
static bool gp_guard_responsive(void)
{
    int alive = __atomic_load_n(&gp_guard.alive_ms, __ATOMIC_SEQ_CST);
    return alive && gp_since_load_ms() - (alive - 1) <= GP_GUARD_ALIVE_SECONDS * 1000LL;
}

/* Takes the start back from the count, once, whoever comes first: the restore thread, the exit
 * handler or a signal handler. Async-signal-safe (an atomic exchange, unlink, open, fsync, close).
 * 1: the count is removed; 0: nothing to do (already settled, or never counted); -errno: the
 * count could not be removed. */
static int gp_guard_release(void)
{
    if (__atomic_exchange_n(&gp_guard.settled, true, __ATOMIC_SEQ_CST))
        return 0;
    /* A count still being written (its storage slow) is removed all the same: the process may end
     * before the restore thread gets to see that the start has ended. */
    if (!__atomic_load_n(&gp_guard.counted, __ATOMIC_SEQ_CST) && !__atomic_load_n(&gp_guard.writing, __ATOMIC_SEQ_CST))
        return 0;
    if (unlink(gp_guard.marker[gp_guard.found]) && errno != ENOENT)
        return -errno;
    int fd = open(gp_guard.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return 1;
}

static void gp_guard_released(int result, const char *why)
{
    if (result > 0)
        gp_log("(Grapnel) ... guard: info: this start counts as good (%s)", why);
    else if (result < 0)
        gp_log("(Grapnel) ... guard: warning: could not remove %s: %s", gp_guard.marker[gp_guard.found],
               strerror(-result));
}

const char *gp_guard_seen(void)
{
    return gp_guard.seen;
}

/* Takes the start back from the count; called with the lock held. */
static void gp_guard_settle(const char *why)
{
    int result = gp_guard_release();
    pthread_cond_broadcast(&gp_guard.wake);
    gp_guard_released(result, why);
}

/* exit(): the host ends normally. In a forked child, nothing: the count is its parent's, and the
 * lock may have been held by a thread that the child does not have. In the host, the lock is only
 * waited for a moment, so that a count being written is removed once it is there; a host that
 * calls exit() from a handler that interrupted the holder ends without it. */
static void gp_guard_exit(void)
{
    if (getpid() != gp_guard.pid)
        return;
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;
    bool locked = !pthread_mutex_timedlock(&gp_guard.lock, &until);
    gp_guard_released(gp_guard_release(), "the host ended normally");
    if (locked)
        pthread_mutex_unlock(&gp_guard.lock);
}

/* A request to end. With a handler of the host's own, that handler runs, and the host's own way of
 * ending decides, as with a handler that the host installs later: exit() is a normal end, a death
 * by the signal is not (a handler may also let the host run on, as for a reload, which ends
 * nothing). Without one, the default action ends the process by the same signal (restored and
 * raised again; it is delivered when this handler returns): a normal end if the host's main
 * thread is responsive. Only async-signal-safe work; no log line. */
static void gp_guard_on_signal(int sig, siginfo_t *info, void *context)
{
    int saved = errno;
    const struct sigaction *host = NULL;
    for (size_t i = 0; i < sizeof(gp_guard_signals) / sizeof(*gp_guard_signals); i++)
        if (gp_guard_signals[i] == sig)
            host = &gp_guard_host_action[i];
    if (host && host->sa_handler == SIG_IGN) {
        /* never installed over an ignored signal */
    } else if (host && host->sa_handler != SIG_DFL) {
        if (host->sa_flags & SA_SIGINFO)
            host->sa_sigaction(sig, info, context);
        else
            host->sa_handler(sig);
    } else {
        if (getpid() == gp_guard.pid && gp_guard_responsive())
            gp_guard_release();
        struct sigaction dfl;
        memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, NULL);
        raise(sig);
    }
    errno = saved;
}

/* Goes before the host's own action for each request to end; a signal that the host ignores ends
 * nothing and is left alone. A handler that the host installs later replaces this one: the host's
 * own way of ending then decides, as with one it had before. */
static void gp_guard_watch_signals(void)
{
    for (size_t i = 0; i < sizeof(gp_guard_signals) / sizeof(*gp_guard_signals); i++) {
        struct sigaction *host = &gp_guard_host_action[i];
        if (sigaction(gp_guard_signals[i], NULL, host) || host->sa_handler == SIG_IGN)
            continue;
        struct sigaction guard = *host;
        guard.sa_sigaction = gp_guard_on_signal;
        guard.sa_flags = host->sa_handler == SIG_DFL ? SA_SIGINFO | SA_RESTART : host->sa_flags | SA_SIGINFO;
        if (sigaction(gp_guard_signals[i], &guard, NULL))
            gp_log("(Grapnel) ... guard: warning: could not watch for signal %d: %m; a request to end by it "
                   "counts against this start",
                   gp_guard_signals[i]);
    }
}

/* The directory of the count, for the handlers, which cannot format a path. */
static void gp_guard_dir(void)
{
    const char *marker = gp_guard.marker[0], *slash = strrchr(marker, '/');
    if (slash)
        snprintf(gp_guard.dir, sizeof(gp_guard.dir), "%.*s", slash == marker ? 1 : (int)(slash - marker), marker);
}

int gp_guard_begin(const char *parked, int home_seconds, int load_seconds)
{
    if (!gp_marker_path(gp_guard.marker[0], sizeof(gp_guard.marker[0]), parked, 1) ||
        !gp_marker_path(gp_guard.marker[1], sizeof(gp_guard.marker[1]), parked, 2)) {
        gp_log("(Grapnel) ... guard: warning: no name for the count beside %s; this start is not guarded", parked);
        return 0;
    }
    bool at[2] = {gp_count_at(gp_guard.marker[0]), gp_count_at(gp_guard.marker[1])};
    int found = at[1] ? 2 : at[0] ? 1 : 0;
    if (found)
        gp_count_read(gp_guard.marker[found - 1], found, gp_guard.seen);
    if (found == 2) {
        for (int n = 0; n < 2; n++)
            if (at[n])
                gp_count_remove(gp_guard.marker[n]);
        return 2;
    }
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&gp_guard.wake, &attr);
    pthread_condattr_destroy(&attr);
    gp_guard.found = found;
    gp_guard.home_seconds = home_seconds;
    gp_guard.load_seconds = load_seconds;
    gp_guard.loaded = gp_now();
    gp_guard.pid = getpid();
    gp_guard_dir();
    if (found)
        gp_log("(Grapnel) ... guard: info: the last start ended before it counted as good");
    if (atexit(gp_guard_exit)) {
        gp_log("(Grapnel) ... guard: warning: could not watch for the end of the host; this start is not guarded");
        return 0;
    }
    gp_guard_watch_signals();
    gp_guard.armed = true;
    /* Held in memory while the failsafe holds the library parked; written back at its restore. */
    if (found)
        gp_count_remove(gp_guard.marker[0]);
    return found;
}

void gp_home_shown(void)
{
    pthread_mutex_lock(&gp_guard.lock);
    if (gp_guard.armed && !gp_guard.home) {
        gp_guard.home = true;
        gp_guard.home_at = gp_now();
        pthread_cond_broadcast(&gp_guard.wake);
    }
    pthread_mutex_unlock(&gp_guard.lock);
}

void gp_guard_count(void)
{
    pthread_mutex_lock(&gp_guard.lock);
    if (gp_guard.armed && !__atomic_load_n(&gp_guard.settled, __ATOMIC_SEQ_CST) && !gp_guard.counted) {
        const char *to = gp_guard.marker[gp_guard.found];
        char letters[GP_GUARD_STARTS + 1];
        memcpy(letters, gp_guard.seen, gp_guard.found);
        letters[gp_guard.found] = gp_guard.home ? 'h' : '-';
        __atomic_store_n(&gp_guard.writing, true, __ATOMIC_SEQ_CST);
        int fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            /* The letters reach the storage with the name: the file is forced before its folder. */
            if (write(fd, letters, gp_guard.found + 1) == gp_guard.found + 1)
                fsync(fd);
            close(fd);
            gp_sync_dir(to);
            gp_guard.home_written = gp_guard.home;
            __atomic_store_n(&gp_guard.counted, true, __ATOMIC_SEQ_CST);
            __atomic_store_n(&gp_guard.writing, false, __ATOMIC_SEQ_CST);
            if (__atomic_load_n(&gp_guard.settled, __ATOMIC_SEQ_CST)) {
                /* The host ended normally while the count was written; a handler may have removed
                 * the name before it was created. */
                gp_count_remove(to);
            } else {
                gp_log("(Grapnel) ... guard: info: counting this start until it counts as good (%s)", to);
            }
        } else {
            __atomic_store_n(&gp_guard.writing, false, __ATOMIC_SEQ_CST);
            gp_log("(Grapnel) ... guard: warning: could not write %s: %m; this start is not counted", to);
        }
    }
    pthread_mutex_unlock(&gp_guard.lock);
}

bool gp_host_alive(void)
{
    if (!gp_guard.armed || __atomic_load_n(&gp_guard.settled, __ATOMIC_SEQ_CST))
        return false;
    __atomic_store_n(&gp_guard.alive_ms, (int)gp_since_load_ms() + 1, __ATOMIC_SEQ_CST);
    /* Never waits on the host's main thread: a busy lock is left to the next call. */
    if (!pthread_mutex_trylock(&gp_guard.lock)) {
        pthread_cond_broadcast(&gp_guard.wake);
        pthread_mutex_unlock(&gp_guard.lock);
    }
    return true;
}

/* The counted start's letter turns to "h" once Home is shown; on the restore thread, which the
 * call that tells of Home wakes, so that the host's own thread never waits for the storage.
 * Called with the lock held. */
static void gp_count_home(void)
{
    if (!gp_guard.home || gp_guard.home_written)
        return;
    gp_guard.home_written = true;
    int fd = open(gp_guard.marker[gp_guard.found], O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || pwrite(fd, "h", 1, gp_guard.found) != 1 || fsync(fd))
        gp_log("(Grapnel) ... guard: warning: could not note Home in %s: %m", gp_guard.marker[gp_guard.found]);
    if (fd >= 0)
        close(fd);
}

void gp_guard_watch(void)
{
    pthread_mutex_lock(&gp_guard.lock);
    /* A start that was not counted has nothing to take back: the proofs can stop. */
    if (!gp_guard.counted)
        __atomic_store_n(&gp_guard.settled, true, __ATOMIC_SEQ_CST);
    while (gp_guard.counted && !__atomic_load_n(&gp_guard.settled, __ATOMIC_SEQ_CST)) {
        gp_count_home();
        struct timespec deadline = gp_guard.home ? gp_guard.home_at : gp_guard.loaded;
        deadline.tv_sec += gp_guard.home ? gp_guard.home_seconds : gp_guard.load_seconds;
        struct timespec now = gp_now();
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            char why[64];
            if (gp_guard.home)
                snprintf(why, sizeof(why), "Home up for %d seconds", gp_guard.home_seconds);
            else
                snprintf(why, sizeof(why), "%d seconds without Home", gp_guard.load_seconds);
            long long due = (deadline.tv_sec - gp_guard.loaded.tv_sec) * 1000LL +
                            (deadline.tv_nsec - gp_guard.loaded.tv_nsec) / 1000000;
            if (__atomic_load_n(&gp_guard.alive_ms, __ATOMIC_SEQ_CST) > due) {
                gp_guard_settle(why);
                break;
            }
            /* Woken by the main thread's next gp_host_alive(), normally within a second; said once
             * when it takes longer than a responsive main thread would. */
            struct timespec late = deadline;
            late.tv_sec += GP_GUARD_ALIVE_SECONDS;
            if (now.tv_sec < late.tv_sec || (now.tv_sec == late.tv_sec && now.tv_nsec < late.tv_nsec)) {
                pthread_cond_timedwait(&gp_guard.wake, &gp_guard.lock, &late);
                continue;
            }
            if (!gp_guard.waiting) {
                gp_guard.waiting = true;
                gp_log("(Grapnel) ... guard: info: %s, but the host's main thread has not run in the %d "
                       "seconds since; this start counts as good once it does",
                       why, GP_GUARD_ALIVE_SECONDS);
            }
            pthread_cond_wait(&gp_guard.wake, &gp_guard.lock);
            continue;
        }
        pthread_cond_timedwait(&gp_guard.wake, &gp_guard.lock, &deadline);
    }
    pthread_mutex_unlock(&gp_guard.lock);
}
