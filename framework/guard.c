/* The boot-loop guard, beside the failsafe. The failsafe covers its own few seconds; a fault that
 * kills the host later in every start (when Home is first built, or soon after it is shown) is
 * the guard's: a start that gets past the failsafe's restore and then ends before it counts as
 * good counts against the library, and the start after two such starts in a row parks it.
 *
 * A start counts as good once Home has been up for `home_seconds`, when the host ends normally
 * (exit(), which is also how the host's application quits), or `load_seconds` after the load when
 * Home is never shown. A crash, a kill or a power cut before that is what counts against it.
 *
 * The count is the name of an empty file beside the failsafe name, on the host's own file system:
 * "<library>.unconfirmed-1", renamed to "-2" by the next start. Each change is one operation on a
 * directory entry (create, rename, unlink), which a power cut leaves either done or not done, with
 * no data to tear and no content to misread: a cut can at most drop the change it interrupted,
 * which is a start that died before it counted as good anyway. "-2" is only ever reached by the
 * rename from "-1". A start writes the count at most twice: once at the failsafe's restore, once
 * when it counts as good. The uninstall removes it with the library. */
#include "gp.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define GP_FAILSAFE_SUFFIX ".failsafe"

static struct {
    pthread_mutex_t lock;
    pthread_cond_t wake;
    bool armed;        /* gp_guard_begin found the start to go on */
    int found;         /* starts in a row that ended before they counted as good, before this one */
    bool counted;      /* this start's count is written */
    bool settled;      /* this start counts as good, or the host is ending */
    bool home;
    int home_seconds, load_seconds;
    struct timespec loaded, home_at;
    char marker[2][4096]; /* "-1", "-2" */
} gp_guard = {.lock = PTHREAD_MUTEX_INITIALIZER, .wake = PTHREAD_COND_INITIALIZER};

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

/* Only a count that is surely there counts: a file that cannot be looked at parks nothing. */
static bool gp_exists(const char *path)
{
    return !access(path, F_OK);
}

void gp_guard_remove(const char *parked)
{
    char path[4096];
    for (int n = 1; n <= 2; n++) {
        if (!gp_marker_path(path, sizeof(path), parked, n))
            return;
        if (!unlink(path)) {
            gp_log("(Grapnel) ... guard: info: removed %s", path);
            gp_sync_dir(path);
        } else if (errno != ENOENT) {
            gp_log("(Grapnel) ... guard: warning: could not remove %s: %m", path);
        }
    }
}

/* Takes the start back from the count; called with the lock held. */
static void gp_guard_settle(const char *why)
{
    if (gp_guard.settled)
        return;
    gp_guard.settled = true;
    pthread_cond_broadcast(&gp_guard.wake);
    if (!gp_guard.counted)
        return;
    const char *marker = gp_guard.marker[gp_guard.found];
    if (unlink(marker) && errno != ENOENT) {
        gp_log("(Grapnel) ... guard: warning: could not remove %s: %m", marker);
        return;
    }
    gp_sync_dir(marker);
    gp_log("(Grapnel) ... guard: info: this start counts as good (%s)", why);
}

static void gp_guard_exit(void)
{
    pthread_mutex_lock(&gp_guard.lock);
    gp_guard_settle("the host ended normally");
    pthread_mutex_unlock(&gp_guard.lock);
}

int gp_guard_begin(const char *parked, int home_seconds, int load_seconds)
{
    if (!gp_marker_path(gp_guard.marker[0], sizeof(gp_guard.marker[0]), parked, 1) ||
        !gp_marker_path(gp_guard.marker[1], sizeof(gp_guard.marker[1]), parked, 2)) {
        gp_log("(Grapnel) ... guard: warning: no name for the count beside %s; this start is not guarded", parked);
        return 0;
    }
    int found = gp_exists(gp_guard.marker[1]) ? 2 : gp_exists(gp_guard.marker[0]) ? 1 : 0;
    if (found == 2) {
        gp_guard_remove(parked);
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
    if (found)
        gp_log("(Grapnel) ... guard: info: the last start ended before it counted as good");
    if (atexit(gp_guard_exit)) {
        gp_log("(Grapnel) ... guard: warning: could not watch for the end of the host; this start is not guarded");
        return 0;
    }
    gp_guard.armed = true;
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
    if (gp_guard.armed && !gp_guard.settled && !gp_guard.counted) {
        const char *from = gp_guard.marker[0], *to = gp_guard.marker[gp_guard.found];
        int fd = -1;
        bool ok = gp_guard.found ? !rename(from, to)
                                 : (fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) >= 0;
        if (fd >= 0)
            close(fd);
        if (ok) {
            gp_sync_dir(to);
            gp_guard.counted = true;
            gp_log("(Grapnel) ... guard: info: counting this start until it counts as good (%s)", to);
        } else {
            gp_log("(Grapnel) ... guard: warning: could not write %s: %m; this start is not counted", to);
        }
    }
    pthread_mutex_unlock(&gp_guard.lock);
}

void gp_guard_watch(void)
{
    pthread_mutex_lock(&gp_guard.lock);
    while (gp_guard.counted && !gp_guard.settled) {
        struct timespec deadline = gp_guard.home ? gp_guard.home_at : gp_guard.loaded;
        deadline.tv_sec += gp_guard.home ? gp_guard.home_seconds : gp_guard.load_seconds;
        struct timespec now = gp_now();
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            char why[64];
            if (gp_guard.home)
                snprintf(why, sizeof(why), "Home up for %d seconds", gp_guard.home_seconds);
            else
                snprintf(why, sizeof(why), "%d seconds without Home", gp_guard.load_seconds);
            gp_guard_settle(why);
            break;
        }
        pthread_cond_timedwait(&gp_guard.wake, &gp_guard.lock, &deadline);
    }
    pthread_mutex_unlock(&gp_guard.lock);
}
