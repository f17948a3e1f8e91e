/* The failsafe: the library file leaves the plug-in directory while the start-up runs, so that a
 * host that dies during it starts without the mod next time. */
#include "gp.h"
#include "gp_log_messages.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct gp_failsafe_t {
    char orig[4096];
    char tmp[4096];
    int delay;
    void *self;
    bool found_parked; /* a parked copy lay at tmp when the failsafe was armed */
    struct stat loaded; /* the library file as it was loaded, before the failsafe moved it */
    bool loaded_known;
};

/* The library is back at its plug-in name (or a new copy is there); set by whoever put it back. */
static bool gp_failsafe_back;

#define GP_FS_CHECK(cond, msg, ...)                                                              \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            gp_log("(Grapnel) ... failsafe: error: " msg " (check failed: %s)", ##__VA_ARGS__,   \
                   #cond);                                                                       \
            goto fail;                                                                           \
        }                                                                                        \
    } while (0)

gp_failsafe_t *gp_failsafe_create(void)
{
    gp_failsafe_t *fs;
    Dl_info info;

    gp_log("(Grapnel) ... failsafe: info: allocating memory");
    if (!(fs = calloc(1, sizeof(gp_failsafe_t)))) {
        gp_log("(Grapnel) ... failsafe: error: could not allocate memory (check failed: %s)",
               "(fs = calloc(1, sizeof(gp_failsafe_t)))");
        return NULL;
    }

    gp_log("(Grapnel) ... failsafe: info: finding filenames");
    GP_FS_CHECK(dladdr(gp_failsafe_create, &info), "could not find own path");
    GP_FS_CHECK(info.dli_fname, "dladdr did not return a filename");

    const char *d = strrchr(info.dli_fname, '.');
    GP_FS_CHECK(!(d && !strcmp(d, ".failsafe")), "lib was loaded from the failsafe for some reason");

    GP_FS_CHECK(realpath(info.dli_fname, fs->orig), "could not resolve %s", info.dli_fname);

    char *base = strrchr(fs->orig, '/');
    GP_FS_CHECK(base && base != fs->orig, "own path %s has no parent directory", fs->orig);
    char *parent = memrchr(fs->orig, '/', base - fs->orig);
    GP_FS_CHECK(parent, "own path %s has no parent directory", fs->orig);

    GP_FS_CHECK(snprintf(fs->tmp, sizeof(fs->tmp), "%.*s%s.failsafe", (int)(parent - fs->orig + 1), fs->orig, base + 1) < (int)(sizeof(fs->tmp)),
                "could not generate temp filename");

    gp_log("(Grapnel) ... failsafe: info: ensuring own lib remains in memory even if it is "
           "dlclosed after being loaded with a dlopen");
    GP_FS_CHECK((fs->self = dlopen(fs->orig, RTLD_LAZY|RTLD_NODELETE)), "could not dlopen self");

    /* The failsafe moves the one file there is: a copy at both names means that a previous start
     * left the library parked and the package has been installed again since. */
    struct stat st;
    fs->found_parked = !lstat(fs->tmp, &st) && S_ISREG(st.st_mode);
    if (fs->found_parked)
        gp_log("(Grapnel) ... failsafe: info: found a parked copy at %s: the library was installed again", fs->tmp);

    /* Before the move, which changes the file's status time: what the boot-loop guard's count records. */
    fs->loaded_known = !lstat(fs->orig, &fs->loaded);

    gp_log("(Grapnel) ... failsafe: info: renaming %s to %s", fs->orig, fs->tmp);
    GP_FS_CHECK(!rename(fs->orig, fs->tmp), "could not rename lib");

    return fs;

fail:
    free(fs);
    return NULL;
}

int gp_failsafe_put_back(const char *tmp, const char *orig)
{
    if (!renameat2(AT_FDCWD, tmp, AT_FDCWD, orig, RENAME_NOREPLACE)) {
        __atomic_store_n(&gp_failsafe_back, true, __ATOMIC_SEQ_CST);
        return GP_BACK_MOVED;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        /* A kernel or file system without the flag: a link cannot replace a file either. */
        if (!link(tmp, orig)) {
            unlink(tmp);
            __atomic_store_n(&gp_failsafe_back, true, __ATOMIC_SEQ_CST);
            return GP_BACK_MOVED;
        }
        err = errno;
    }
    if (err == EEXIST) {
        struct stat at_orig, at_tmp;
        bool same = !lstat(orig, &at_orig) && !lstat(tmp, &at_tmp) && at_orig.st_dev == at_tmp.st_dev &&
                    at_orig.st_ino == at_tmp.st_ino; /* the other caller's link, not yet unlinked */
        if (unlink(tmp) && errno != ENOENT)
            return -errno;
        __atomic_store_n(&gp_failsafe_back, true, __ATOMIC_SEQ_CST);
        return same ? GP_BACK_MOVED : GP_BACK_NEW;
    }
    if (err == ENOENT && __atomic_load_n(&gp_failsafe_back, __ATOMIC_SEQ_CST))
        return GP_BACK_EARLIER;
    return -err;
}

bool gp_failsafe_restored(void)
{
    return __atomic_load_n(&gp_failsafe_back, __ATOMIC_SEQ_CST);
}

static void *_gp_failsafe_destroy(void *arg)
{
    gp_failsafe_t *fs = arg;

    /* Named by itself: named by its creator, it could be done (delay 0) before it had a name. */
    pthread_setname_np(pthread_self(), "gp_failsafe");
    gp_guard_thread();
    gp_log("(Grapnel) ... failsafe: info: restoring after %d seconds", fs->delay);
    /* The whole delay, unless the host ends normally within it (the library is then back already). */
    gp_guard_window(fs->delay);

    int back = GP_BACK_EARLIER;
    if (!gp_failsafe_restored()) {
        gp_log("(Grapnel) ... failsafe: info: renaming %s to %s", fs->tmp, fs->orig);
        back = gp_failsafe_put_back(fs->tmp, fs->orig);
    }
    if (back == GP_BACK_EARLIER && gp_guard_taken())
        gp_log(GP_MSG_FAILSAFE_RENAMED_EARLY, fs->tmp, fs->orig,
               "the host was asked to end");
    if (back == GP_BACK_NEW)
        gp_log(GP_MSG_FAILSAFE_KEPT_NEW_COPY,
               fs->orig, fs->tmp);
    else if (back < 0)
        gp_log("(Grapnel) ... failsafe: warning: could not rename lib");
    else
        gp_guard_count(); /* from here on a death of the host is the boot-loop guard's to count */

    gp_log("(Grapnel) ... failsafe: info: freeing memory");
    free(fs);
    /* The thread stays until the start counts as good, so that the guard needs none of its own. */
    gp_guard_watch();
    return NULL;
}

void gp_failsafe_destroy(gp_failsafe_t *fs, int delay)
{
    pthread_t thread;
    pthread_attr_t attr;

    fs->delay = delay;
    gp_log("(Grapnel) ... failsafe: info: scheduling restore");

    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (!pthread_create(&thread, &attr, _gp_failsafe_destroy, fs))
        gp_guard_handed();
    pthread_attr_destroy(&attr);
}

void gp_failsafe_uninstall(gp_failsafe_t *fs)
{
    gp_log("(Grapnel) ... failsafe: info: deleting %s", fs->tmp);
    if (!unlink(fs->tmp) && gp_resources_uninstalled)
        gp_resources_uninstalled();
    gp_guard_remove(fs->tmp);
}

void *gp_failsafe_self(gp_failsafe_t *fs)
{
    return fs->self;
}

const char *gp_failsafe_parked(gp_failsafe_t *fs)
{
    return fs->tmp;
}

const char *gp_failsafe_orig(gp_failsafe_t *fs)
{
    return fs->orig;
}

const struct stat *gp_failsafe_loaded(gp_failsafe_t *fs)
{
    return fs->loaded_known ? &fs->loaded : NULL;
}

bool gp_failsafe_found_parked(gp_failsafe_t *fs)
{
    return fs->found_parked;
}

void gp_failsafe_free(gp_failsafe_t *fs)
{
    free(fs);
}
