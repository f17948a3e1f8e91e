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
 * Home, "-" when it had not; then a line that names the library file it counted: its device,
 * inode, size and status-change time ("2049:1234 81920 1766100000.123456789") as the restore left
 * it. Installing the library again, over it or beside it, changes that time; a count that names
 * another file is removed at the next start. The letters only shape the parking line: a file
 * without them (a cut before they reached the storage) still counts, and the line then says less;
 * a file that names no library counts for the one there.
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
#include "gp_log_messages.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#define GP_FAILSAFE_SUFFIX ".failsafe"

static struct {
    pthread_mutex_t lock;
    bool armed;        /* gp_guard_begin found the start to go on; read by the handlers */
    bool handed;       /* the restore thread has the library; read by the handlers */
    int found;         /* starts in a row that ended before they counted as good, before this one */
    char seen[GP_GUARD_STARTS + 1]; /* their letters, oldest first ('?' where unknown) */
    bool writing;      /* this start's count is being written; read by the handlers without the lock */
    bool counted;      /* this start's count is written; read by the handlers without the lock */
    bool home_written; /* and its letter says Home */
    bool settled;      /* this start counts as good, or the host is ending; taken by an atomic
                        * exchange, so that the handlers need no lock */
    int taken_ms;      /* 1 + milliseconds from the load to the request to end that took this start
                        * back; 0: none (or counted again since) */
    int taken_sig;
    bool taken_said;
    bool home;
    bool waiting;      /* the moment has come, the proof from the main thread has not */
    int home_seconds, load_seconds;
    struct timespec loaded, home_at;
    int alive_ms;      /* 1 + milliseconds from the load to the last gp_host_alive(); 0: none yet */
    pid_t pid;         /* the process that loaded the library */
    pid_t thread;      /* the restore thread's id */
    int wake[2];       /* a byte wakes the restore thread: from the main thread, and from handlers */
    char marker[2][4096]; /* "-1", "-2" */
    char dir[4096];    /* their directory, for the handlers' sync */
    char orig[4096], parked[4096]; /* the library's names, for the handlers' restore */
} gp_guard = {.lock = PTHREAD_MUTEX_INITIALIZER, .wake = {-1, -1}};

/* The requests to end that count as a normal end, and the host's own actions for them: two copies
 * each, the current one named by an index, so that a handler never reads one being replaced. */
static const int gp_guard_signals[] = {SIGTERM, SIGHUP, SIGINT};
#define GP_GUARD_SIGNALS ((int)(sizeof(gp_guard_signals) / sizeof(*gp_guard_signals)))
static struct sigaction gp_guard_host_action[GP_GUARD_SIGNALS][2];
static int gp_guard_host_current[GP_GUARD_SIGNALS];

static struct timespec gp_now(void)
{
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

static pid_t gp_tid(void)
{
    return (pid_t)syscall(SYS_gettid);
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

/* The line of a count that names the library file it counted. */
static int gp_library_line(char *out, size_t size, const struct stat *st)
{
    return snprintf(out, size, "%" PRIu64 ":%" PRIu64 " %" PRId64 " %" PRId64 ".%09ld\n", (uint64_t)st->st_dev,
                    (uint64_t)st->st_ino, (int64_t)st->st_size, (int64_t)st->st_ctim.tv_sec,
                    (long)st->st_ctim.tv_nsec);
}

/* The letters of the `n` starts that the count at `path` counts, all '?' when they are not all
 * there; and whether it names a library file other than `loaded` (a count that names none, or a
 * library that cannot be known, is this library's). */
static bool gp_count_read(const char *path, int n, char *seen, const struct stat *loaded)
{
    char got[256];
    ssize_t size = -1;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        size = read(fd, got, sizeof(got) - 1);
        close(fd);
    }
    got[size > 0 ? size : 0] = 0;
    const char *newline = size > 0 ? memchr(got, '\n', (size_t)size) : NULL;
    ssize_t letters = newline ? newline - got : size;
    bool known = letters == n;
    for (int i = 0; known && i < n; i++)
        known = got[i] == 'h' || got[i] == '-' || got[i] == '?';
    for (int i = 0; i < n; i++)
        seen[i] = known ? got[i] : '?';
    seen[n] = 0;
    /* Only a whole line names a file: a line cut short (a power cut as it was written) names none. */
    char mine[128];
    return newline && got[size - 1] == '\n' && newline + 1 < got + size && loaded &&
           gp_library_line(mine, sizeof(mine), loaded) > 0 && strcmp(newline + 1, mine);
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

/* Wakes the restore thread. Async-signal-safe. */
static void gp_guard_wake(void)
{
    int saved = errno;
    if (gp_guard.wake[1] >= 0 && write(gp_guard.wake[1], "", 1) < 0) {
        /* full: it is awake already */
    }
    errno = saved;
}

/* Waits for a wake-up, at most `ms` milliseconds (-1: no limit), and takes every byte. */
static void gp_guard_sleep(int ms)
{
    struct pollfd wake = {.fd = gp_guard.wake[0], .events = POLLIN};
    if (poll(&wake, 1, ms) > 0 && (wake.revents & POLLIN)) {
        char bytes[64];
        while (read(gp_guard.wake[0], bytes, sizeof(bytes)) > 0)
            ;
    }
}

/* The count is removed; its directory reaches the storage. Async-signal-safe. 1, or -errno. */
static int gp_guard_unlink(void)
{
    if (unlink(gp_guard.marker[gp_guard.found]) && errno != ENOENT)
        return -errno;
    int fd = open(gp_guard.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return 1;
}

/* Takes the start back from the count for good, once, whoever comes first: the restore thread,
 * the exit handler or a signal handler. Async-signal-safe (an atomic exchange, unlink, open, fsync,
 * close). 1: the count is removed (or a request had taken it back); 0: nothing to do (already
 * settled, or never counted); -errno: the count could not be removed. */
static int gp_guard_release(void)
{
    if (__atomic_exchange_n(&gp_guard.settled, true, __ATOMIC_SEQ_CST))
        return 0;
    /* A count still being written (its storage slow) is removed all the same: the process may end
     * before the restore thread gets to see that the start has ended. */
    if (!__atomic_load_n(&gp_guard.counted, __ATOMIC_SEQ_CST) && !__atomic_load_n(&gp_guard.writing, __ATOMIC_SEQ_CST))
        return __atomic_load_n(&gp_guard.taken_ms, __ATOMIC_SEQ_CST) ? 1 : 0;
    return gp_guard_unlink();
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

bool gp_guard_taken(void)
{
    return __atomic_load_n(&gp_guard.taken_ms, __ATOMIC_SEQ_CST) != 0;
}

/* Takes the start back from the count; called with the lock held. */
static void gp_guard_settle(const char *why)
{
    gp_guard_released(gp_guard_release(), why);
}

/* A request to end reached the host while its main thread responded: a normal end, whatever the
 * host does with it. The count is removed at once (the host may be killed any moment now), and
 * within the failsafe's delay the library is put back; the restore thread counts the start again
 * if the host goes on. Async-signal-safe. */
static void gp_guard_take(int sig)
{
    if (!__atomic_load_n(&gp_guard.armed, __ATOMIC_SEQ_CST) || __atomic_load_n(&gp_guard.settled, __ATOMIC_SEQ_CST))
        return;
    int none = 0, now = (int)gp_since_load_ms() + 1;
    if (!__atomic_compare_exchange_n(&gp_guard.taken_ms, &none, now, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return;
    __atomic_store_n(&gp_guard.taken_sig, sig, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&gp_guard.handed, __ATOMIC_SEQ_CST) && !gp_failsafe_restored())
        gp_failsafe_put_back(gp_guard.parked, gp_guard.orig);
    if (__atomic_load_n(&gp_guard.counted, __ATOMIC_SEQ_CST) || __atomic_load_n(&gp_guard.writing, __ATOMIC_SEQ_CST))
        gp_guard_unlink();
    gp_guard_wake();
}

/* exit(): the host ends normally when it ends from its main thread, or while that thread is
 * responsive; from another thread while it is frozen, the start counts against. In a forked child,
 * nothing: the count is its parent's, and the lock may have been held by a thread that the child
 * does not have. In the host, the lock is only waited for a moment, so that a count being written
 * is removed once it is there; a host that calls exit() from a handler that interrupted the holder
 * ends without it. */
static void gp_guard_exit(void)
{
    if (getpid() != gp_guard.pid || !__atomic_load_n(&gp_guard.armed, __ATOMIC_SEQ_CST))
        return;
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;
    bool locked = !pthread_mutex_timedlock(&gp_guard.lock, &until);
    if (gp_tid() == gp_guard.pid || gp_guard_responsive()) {
        if (__atomic_load_n(&gp_guard.handed, __ATOMIC_SEQ_CST) && !gp_failsafe_restored()) {
            int back = gp_failsafe_put_back(gp_guard.parked, gp_guard.orig);
            if (back == GP_BACK_MOVED)
                gp_log(GP_MSG_FAILSAFE_RENAMED_EARLY, gp_guard.parked, gp_guard.orig,
                       "the host ended normally");
            else if (back == GP_BACK_NEW)
                gp_log(GP_MSG_FAILSAFE_KEPT_NEW_COPY,
                       gp_guard.orig, gp_guard.parked);
            else if (back < 0)
                gp_log("(Grapnel) ... failsafe: warning: could not rename lib");
        }
        gp_guard_released(gp_guard_release(), "the host ended normally");
    } else if (!__atomic_load_n(&gp_guard.settled, __ATOMIC_SEQ_CST) && !gp_guard_taken()) {
        gp_log(GP_MSG_GUARD_EXIT_WHILE_FROZEN,
               GP_GUARD_ALIVE_SECONDS);
    }
    if (locked)
        pthread_mutex_unlock(&gp_guard.lock);
}

/* A request to end. It takes the start back when the host's main thread is responsive; then the
 * host's own action runs as it would have without the guard: its handler, the default action
 * (restored and raised again; it is delivered when this handler returns), or nothing for an
 * ignored one. On the restore thread, which the host never meant to take it, it is handed back
 * to the process as it came and stays blocked on that thread: a host thread that does not block it
 * takes it, or it waits for one, as without the guard. Only async-signal-safe work; no log line. */
static void gp_guard_on_signal(int sig, siginfo_t *info, void *context)
{
    int saved = errno;
    const struct sigaction *host = NULL;
    for (int i = 0; i < GP_GUARD_SIGNALS; i++)
        if (gp_guard_signals[i] == sig)
            host = &gp_guard_host_action[i][__atomic_load_n(&gp_guard_host_current[i], __ATOMIC_SEQ_CST)];
    bool own = getpid() == gp_guard.pid;
    if (own && gp_guard_responsive())
        gp_guard_take(sig);
    if (!host || host->sa_handler == SIG_IGN) {
        /* ignored by the host: ends nothing */
    } else if (own && gp_tid() == __atomic_load_n(&gp_guard.thread, __ATOMIC_SEQ_CST)) {
        sigaddset(&((ucontext_t *)context)->uc_sigmask, sig);
        if (syscall(SYS_rt_sigqueueinfo, gp_guard.pid, sig, info))
            kill(gp_guard.pid, sig);
    } else if (host->sa_handler != SIG_DFL) {
        if (host->sa_flags & SA_SIGINFO)
            host->sa_sigaction(sig, info, context);
        else
            host->sa_handler(sig);
    } else {
        struct sigaction dfl;
        memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, NULL);
        raise(sig);
    }
    errno = saved;
}

static bool gp_guard_is_ours(const struct sigaction *action)
{
    return (action->sa_flags & SA_SIGINFO) && action->sa_sigaction == gp_guard_on_signal;
}

/* The guard's handler in front of the host's action `host` for signal number `i`, which becomes
 * the one the handler hands requests on to. An ignored or default action gets a handler that
 * restarts what it interrupts, as nothing interrupted them before; the host's own handler keeps
 * its mask and flags. */
static bool gp_guard_wrap(int i, const struct sigaction *host)
{
    int next = !__atomic_load_n(&gp_guard_host_current[i], __ATOMIC_SEQ_CST);
    gp_guard_host_action[i][next] = *host;
    __atomic_store_n(&gp_guard_host_current[i], next, __ATOMIC_SEQ_CST);
    struct sigaction guard = *host;
    guard.sa_sigaction = gp_guard_on_signal;
    if (host->sa_handler == SIG_IGN || host->sa_handler == SIG_DFL) {
        sigemptyset(&guard.sa_mask);
        guard.sa_flags = SA_SIGINFO | SA_RESTART;
    } else {
        guard.sa_flags = host->sa_flags | SA_SIGINFO;
    }
    if (!sigaction(gp_guard_signals[i], &guard, NULL))
        return true;
    gp_log("(Grapnel) ... guard: warning: could not watch for signal %d: %m; a request to end by it "
           "counts against this start",
           gp_guard_signals[i]);
    return false;
}

/* A child that the host forks gets back what the host ignores: ignored, it stays ignored across
 * the child's exec, where a handler would not. */
static void gp_guard_forked(void)
{
    for (int i = 0; i < GP_GUARD_SIGNALS; i++)
        if (gp_guard_host_action[i][__atomic_load_n(&gp_guard_host_current[i], __ATOMIC_SEQ_CST)].sa_handler == SIG_IGN)
            signal(gp_guard_signals[i], SIG_IGN);
}

/* Goes before the host's own action for each request to end, ignored ones included. */
static void gp_guard_watch_signals(void)
{
    for (int i = 0; i < GP_GUARD_SIGNALS; i++) {
        struct sigaction host;
        if (!sigaction(gp_guard_signals[i], NULL, &host))
            gp_guard_wrap(i, &host);
    }
    pthread_atfork(NULL, NULL, gp_guard_forked);
}

/* A host that installs an action of its own after the load replaces the guard's handler: seen
 * here, on the restore thread, each time it wakes (about once a second, at the main thread's
 * proof), and wrapped in turn. */
static void gp_guard_rewatch(void)
{
    if (!__atomic_load_n(&gp_guard.armed, __ATOMIC_SEQ_CST) || __atomic_load_n(&gp_guard.settled, __ATOMIC_SEQ_CST))
        return;
    for (int i = 0; i < GP_GUARD_SIGNALS; i++) {
        struct sigaction now;
        if (sigaction(gp_guard_signals[i], NULL, &now) || gp_guard_is_ours(&now))
            continue;
        if (gp_guard_wrap(i, &now))
            gp_log(GP_MSG_GUARD_ACTION_CHANGED,
                   gp_guard_signals[i]);
    }
}

void gp_guard_thread(void)
{
    __atomic_store_n(&gp_guard.thread, gp_tid(), __ATOMIC_SEQ_CST);
    /* Not blocked here, whatever the host blocks: a request that every thread of the host blocks
     * reaches the guard here, which hands it back. */
    sigset_t requests;
    sigemptyset(&requests);
    for (int i = 0; i < GP_GUARD_SIGNALS; i++)
        sigaddset(&requests, gp_guard_signals[i]);
    if (__atomic_load_n(&gp_guard.armed, __ATOMIC_SEQ_CST))
        sigprocmask(SIG_UNBLOCK, &requests, NULL);
}

void gp_guard_handed(void)
{
    __atomic_store_n(&gp_guard.handed, true, __ATOMIC_SEQ_CST);
}

void gp_guard_disarm(void)
{
    __atomic_store_n(&gp_guard.armed, false, __ATOMIC_SEQ_CST);
}

void gp_guard_window(int delay)
{
    struct timespec until = gp_now();
    until.tv_sec += delay;
    for (;;) {
        struct timespec now = gp_now();
        long long left = (until.tv_sec - now.tv_sec) * 1000LL + (until.tv_nsec - now.tv_nsec) / 1000000;
        if (left <= 0 || gp_failsafe_restored())
            return;
        gp_guard_rewatch();
        gp_guard_sleep(left > 1000 ? 1000 : (int)left);
    }
}

/* The directory of the count, for the handlers, which cannot format a path. */
static void gp_guard_dir(void)
{
    const char *marker = gp_guard.marker[0], *slash = strrchr(marker, '/');
    if (slash)
        snprintf(gp_guard.dir, sizeof(gp_guard.dir), "%.*s", slash == marker ? 1 : (int)(slash - marker), marker);
}

int gp_guard_begin(const char *orig, const char *parked, const struct stat *loaded, int home_seconds,
                   int load_seconds)
{
    snprintf(gp_guard.orig, sizeof(gp_guard.orig), "%s", orig);
    snprintf(gp_guard.parked, sizeof(gp_guard.parked), "%s", parked);
    if (!gp_marker_path(gp_guard.marker[0], sizeof(gp_guard.marker[0]), parked, 1) ||
        !gp_marker_path(gp_guard.marker[1], sizeof(gp_guard.marker[1]), parked, 2)) {
        gp_log("(Grapnel) ... guard: warning: no name for the count beside %s; this start is not guarded", parked);
        return 0;
    }
    bool at[2] = {gp_count_at(gp_guard.marker[0]), gp_count_at(gp_guard.marker[1])};
    int found = at[1] ? 2 : at[0] ? 1 : 0;
    if (found && gp_count_read(gp_guard.marker[found - 1], found, gp_guard.seen, loaded)) {
        /* Installed again since that count was written: the new copy starts afresh. */
        if (!unlink(gp_guard.marker[found - 1])) {
            gp_sync_dir(gp_guard.marker[found - 1]);
            gp_log(GP_MSG_GUARD_REMOVED_OTHER_COPY,
                   gp_guard.marker[found - 1]);
        } else {
            gp_log("(Grapnel) ... guard: warning: could not remove %s: %m", gp_guard.marker[found - 1]);
        }
        if (found == 2 && at[0])
            gp_count_remove(gp_guard.marker[0]);
        found = 0;
    }
    if (found == 2) {
        for (int n = 0; n < 2; n++)
            if (at[n])
                gp_count_remove(gp_guard.marker[n]);
        return 2;
    }
    gp_guard.found = found;
    gp_guard.home_seconds = home_seconds;
    gp_guard.load_seconds = load_seconds;
    gp_guard.loaded = gp_now();
    gp_guard.pid = getpid();
    gp_guard_dir();
    if (found)
        gp_log("(Grapnel) ... guard: info: the last start ended before it counted as good");
    if (pipe2(gp_guard.wake, O_NONBLOCK | O_CLOEXEC)) {
        gp_guard.wake[0] = gp_guard.wake[1] = -1;
        gp_log("(Grapnel) ... guard: warning: could not watch for the end of the host; this start is not guarded");
        return 0;
    }
    if (atexit(gp_guard_exit)) {
        gp_log("(Grapnel) ... guard: warning: could not watch for the end of the host; this start is not guarded");
        return 0;
    }
    __atomic_store_n(&gp_guard.armed, true, __ATOMIC_SEQ_CST);
    gp_guard_watch_signals();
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
        gp_guard_wake();
    }
    pthread_mutex_unlock(&gp_guard.lock);
}

/* Writes this start's count: the letters of the starts before it and its own, and the library
 * file it counts. Called with the lock held. */
static void gp_guard_write(void)
{
    const char *to = gp_guard.marker[gp_guard.found];
    char text[GP_GUARD_STARTS + 1 + 128];
    memcpy(text, gp_guard.seen, gp_guard.found);
    text[gp_guard.found] = gp_guard.home ? 'h' : '-';
    size_t len = gp_guard.found + 1;
    struct stat library;
    if (!lstat(gp_guard.orig, &library) && S_ISREG(library.st_mode)) {
        text[len++] = '\n';
        int w = gp_library_line(text + len, sizeof(text) - len, &library);
        len = w > 0 && (size_t)w < sizeof(text) - len ? len + w : len - 1;
    }
    __atomic_store_n(&gp_guard.writing, true, __ATOMIC_SEQ_CST);
    int fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        /* The letters reach the storage with the name: the file is forced before its folder. */
        if (write(fd, text, len) == (ssize_t)len)
            fsync(fd);
        close(fd);
        gp_sync_dir(to);
        gp_guard.home_written = gp_guard.home;
        __atomic_store_n(&gp_guard.counted, true, __ATOMIC_SEQ_CST);
        __atomic_store_n(&gp_guard.writing, false, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&gp_guard.settled, __ATOMIC_SEQ_CST) || gp_guard_taken()) {
            /* The host ended normally, or was asked to end, while the count was written; a handler
             * may have removed the name before it was created. */
            gp_count_remove(to);
        } else {
            gp_log("(Grapnel) ... guard: info: counting this start until it counts as good (%s)", to);
        }
    } else {
        __atomic_store_n(&gp_guard.writing, false, __ATOMIC_SEQ_CST);
        gp_log("(Grapnel) ... guard: warning: could not write %s: %m; this start is not counted", to);
    }
}

void gp_guard_count(void)
{
    pthread_mutex_lock(&gp_guard.lock);
    /* A start that a request has taken back is counted only if the host goes on (gp_guard_watch). */
    if (gp_guard.armed && !__atomic_load_n(&gp_guard.settled, __ATOMIC_SEQ_CST) && !gp_guard.counted &&
        !gp_guard_taken())
        gp_guard_write();
    pthread_mutex_unlock(&gp_guard.lock);
}

bool gp_host_alive(void)
{
    if (!gp_guard.armed || __atomic_load_n(&gp_guard.settled, __ATOMIC_SEQ_CST))
        return false;
    __atomic_store_n(&gp_guard.alive_ms, (int)gp_since_load_ms() + 1, __ATOMIC_SEQ_CST);
    /* Never waits on the host's main thread. */
    gp_guard_wake();
    return true;
}

/* The counted start's letter turns to "h" once Home is shown; on the restore thread, which the
 * call that tells of Home wakes, so that the host's own thread never waits for the storage.
 * Called with the lock held. */
static void gp_count_home(void)
{
    if (!gp_guard.home || gp_guard.home_written || !gp_guard.counted || gp_guard_taken())
        return;
    gp_guard.home_written = true;
    int fd = open(gp_guard.marker[gp_guard.found], O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || pwrite(fd, "h", 1, gp_guard.found) != 1 || fsync(fd))
        gp_log("(Grapnel) ... guard: warning: could not note Home in %s: %m", gp_guard.marker[gp_guard.found]);
    if (fd >= 0)
        close(fd);
}

static bool gp_reached(struct timespec now, struct timespec at)
{
    return now.tv_sec > at.tv_sec || (now.tv_sec == at.tv_sec && now.tv_nsec >= at.tv_nsec);
}

/* Waits until `until` at most (null: no limit), the lock released meanwhile. */
static void gp_guard_wait(const struct timespec *until)
{
    int ms = -1;
    if (until) {
        struct timespec now = gp_now();
        long long left = (until->tv_sec - now.tv_sec) * 1000LL + (until->tv_nsec - now.tv_nsec) / 1000000 + 1;
        ms = left < 0 ? 0 : left > 1000 ? 1000 : (int)left;
    }
    pthread_mutex_unlock(&gp_guard.lock);
    gp_guard_sleep(ms);
    pthread_mutex_lock(&gp_guard.lock);
}

/* A request took the start back and the host is still running: it says so once; once the grace
 * has passed, the start is counted again. Called with the lock held; false while the grace lasts,
 * with `until` its end. */
static bool gp_guard_ran_on(struct timespec *until)
{
    int taken = __atomic_load_n(&gp_guard.taken_ms, __ATOMIC_SEQ_CST);
    if (!taken)
        return true;
    if (!gp_guard.taken_said) {
        gp_guard.taken_said = true;
        gp_log(GP_MSG_GUARD_REQUEST_TAKEN,
               __atomic_load_n(&gp_guard.taken_sig, __ATOMIC_SEQ_CST), GP_GUARD_GRACE_SECONDS);
    }
    long long due = taken - 1 + GP_GUARD_GRACE_SECONDS * 1000LL;
    *until = gp_guard.loaded;
    until->tv_sec += due / 1000;
    until->tv_nsec += (due % 1000) * 1000000;
    if (until->tv_nsec >= 1000000000) {
        until->tv_sec++;
        until->tv_nsec -= 1000000000;
    }
    if (!gp_reached(gp_now(), *until))
        return false;
    if (!__atomic_compare_exchange_n(&gp_guard.taken_ms, &taken, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return false; /* taken again meanwhile */
    gp_guard.taken_said = false;
    gp_log(GP_MSG_GUARD_RAN_ON,
           GP_GUARD_GRACE_SECONDS);
    gp_guard.counted = false;
    gp_guard_write();
    return true;
}

void gp_guard_watch(void)
{
    pthread_mutex_lock(&gp_guard.lock);
    for (;;) {
        if (__atomic_load_n(&gp_guard.settled, __ATOMIC_SEQ_CST))
            break;
        /* A start that was not counted has nothing to take back: the proofs can stop. */
        if (!gp_guard.counted && !gp_guard_taken()) {
            __atomic_store_n(&gp_guard.settled, true, __ATOMIC_SEQ_CST);
            break;
        }
        gp_guard_rewatch();
        struct timespec grace_end = {0, 0};
        bool grace = !gp_guard_ran_on(&grace_end);
        if (__atomic_load_n(&gp_guard.settled, __ATOMIC_SEQ_CST) || (!gp_guard.counted && !gp_guard_taken()))
            continue;
        gp_count_home();
        struct timespec deadline = gp_guard.home ? gp_guard.home_at : gp_guard.loaded;
        deadline.tv_sec += gp_guard.home ? gp_guard.home_seconds : gp_guard.load_seconds;
        struct timespec now = gp_now(), until = deadline;
        if (gp_reached(now, deadline)) {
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
            until.tv_sec += GP_GUARD_ALIVE_SECONDS;
            if (gp_reached(now, until) && !gp_guard.waiting) {
                gp_guard.waiting = true;
                gp_log("(Grapnel) ... guard: info: %s, but the host's main thread has not run in the %d "
                       "seconds since; this start counts as good once it does",
                       why, GP_GUARD_ALIVE_SECONDS);
            }
        }
        if (grace && !gp_reached(grace_end, until))
            until = grace_end;
        gp_guard_wait(&until);
    }
    pthread_mutex_unlock(&gp_guard.lock);
    /* The thread ends: requests go to the host's threads again, and its id, which a later thread
     * of the host may get, is no longer the guard's. */
    sigset_t requests;
    sigemptyset(&requests);
    for (int i = 0; i < GP_GUARD_SIGNALS; i++)
        sigaddset(&requests, gp_guard_signals[i]);
    sigprocmask(SIG_BLOCK, &requests, NULL);
    __atomic_store_n(&gp_guard.thread, 0, __ATOMIC_SEQ_CST);
}
