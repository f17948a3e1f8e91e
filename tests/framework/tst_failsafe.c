/* The failsafe, driven in copies of a small mod library (fixtures/fx_failsafe.c) placed where each
 * case needs them. Runs in the sandbox: /usr/local/Kobo and /mnt/onboard are the test's, and /mnt
 * is a private tmpfs over the machine's folder. The program does not link the framework: each
 * copy's failsafe must find the copy itself. */
#include "gp.h"
#include "gp_test.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>

#define P "(failsafe-test) (Grapnel) ... failsafe: "

/* Interposed on the copies' rename (and renameat2, which the restore uses): remembers the name of the thread that moved a file back from
 * its failsafe name. */
static pthread_mutex_t restore_lock = PTHREAD_MUTEX_INITIALIZER;
static char restore_thread[16];
int rename(const char *from, const char *to)
{
    static int (*next)(const char *, const char *);
    if (!next)
        next = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    size_t len = strlen(from);
    if (len > 9 && !strcmp(from + len - 9, ".failsafe")) {
        pthread_mutex_lock(&restore_lock);
        pthread_getname_np(pthread_self(), restore_thread, sizeof(restore_thread));
        pthread_mutex_unlock(&restore_lock);
    }
    return next(from, to);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
    static int (*next)(int, const char *, int, const char *, unsigned);
    if (!next)
        next = (int (*)(int, const char *, int, const char *, unsigned))dlsym(RTLD_NEXT, "renameat2");
    size_t len = strlen(from);
    if (len > 9 && !strcmp(from + len - 9, ".failsafe")) {
        pthread_mutex_lock(&restore_lock);
        pthread_getname_np(pthread_self(), restore_thread, sizeof(restore_thread));
        pthread_mutex_unlock(&restore_lock);
    }
    return next(from_dir, from, to_dir, to, flags);
}

typedef struct fixture {
    void *handle;
    gp_failsafe_t *(*create)(void);
    void (*destroy)(gp_failsafe_t *, int);
    void (*uninstall)(gp_failsafe_t *);
    void *(*self)(gp_failsafe_t *);
    void (*free)(gp_failsafe_t *);
    bool (*found_parked)(gp_failsafe_t *);
    int (*uninstalled_calls)(void); /* null in the copy without a support-file module */
} fixture;

static int exists(const char *path)
{
    struct stat st;
    return !lstat(path, &st);
}

static int copy_file(const char *from, const char *to)
{
    FILE *in = fopen(from, "rb"), *out = fopen(to, "wb");
    char chunk[65536];
    size_t n;
    int ok = in && out;
    while (ok && (n = fread(chunk, 1, sizeof(chunk), in)) > 0)
        ok = fwrite(chunk, 1, n, out) == n;
    ok = ok && !ferror(in);
    if (in)
        fclose(in);
    if (out && fclose(out))
        ok = 0;
    if (!ok)
        fprintf(stderr, "cannot copy %s to %s: %s\n", from, to, strerror(errno));
    return ok;
}

static void *need(void *handle, const char *name)
{
    void *f = dlsym(handle, name);
    if (!f) {
        fprintf(stderr, "fixture lacks %s\n", name);
        exit(2);
    }
    return f;
}

/* Copies the fixture `from` to `path` and loads the copy. */
static int load(fixture *fx, const char *from, const char *path)
{
    memset(fx, 0, sizeof(*fx));
    if (!copy_file(from, path))
        return 0;
    if (!(fx->handle = dlopen(path, RTLD_NOW))) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 0;
    }
    fx->create = (gp_failsafe_t * (*)(void)) need(fx->handle, "fx_create");
    fx->destroy = (void (*)(gp_failsafe_t *, int))need(fx->handle, "fx_destroy");
    fx->uninstall = (void (*)(gp_failsafe_t *))need(fx->handle, "fx_uninstall");
    fx->self = (void *(*)(gp_failsafe_t *))need(fx->handle, "fx_self");
    fx->free = (void (*)(gp_failsafe_t *))need(fx->handle, "fx_free");
    fx->found_parked = (bool (*)(gp_failsafe_t *))need(fx->handle, "fx_found_parked");
    fx->uninstalled_calls = (int (*)(void))dlsym(fx->handle, "fx_uninstalled_calls");
    return 1;
}

/* Waits boundedly for the restore thread to have moved `path` back. */
static int wait_for_file(const char *path)
{
    for (int tries = 0; tries < 1000; tries++) {
        if (exists(path))
            return 1;
        usleep(10000);
    }
    return 0;
}

/* Loads a copy of the fixture `from` at `path` and arms its failsafe. */
static gp_failsafe_t *armed(fixture *fx, const char *from, const char *path)
{
    CHECK(load(fx, from, path));
    gp_failsafe_t *fs = fx->handle ? fx->create() : NULL;
    CHECK(fs);
    return fs;
}

static void test_armed_and_restored(void)
{
    const char *orig = "/usr/local/Kobo/imageformats/libfx.so", *tmp = "/usr/local/Kobo/libfx.so.failsafe";
    fixture fx;
    CHECK(load(&fx, FX_FAILSAFE, orig));
    if (!fx.handle)
        return;

    unsigned s = log_begin();
    gp_failsafe_t *fs = fx.create();
    char *log = log_section(s);
    CHECK(fs);
    if (!fs)
        return;
    CHECK(!exists(orig));
    CHECK(exists(tmp));
    CHECK_LOG(log, P "info: allocating memory");
    CHECK_LOG(log, P "info: finding filenames");
    CHECK_LOG(log, P "info: ensuring own lib remains in memory even if it is dlclosed after being loaded with a dlopen");
    CHECK_LOG(log, P "info: renaming %s to %s", orig, tmp);
    CHECK_NO_LOG(log, "error");
    CHECK_NO_LOG(log, "parked copy");
    CHECK(!fx.found_parked(fs));
    free(log);

    /* The copy can no longer be unloaded, even with every handle closed, its own included. */
    void *self = fx.self(fs);
    CHECK(self == fx.handle);
    CHECK(dlclose(fx.handle) == 0);
    CHECK(dlclose(self) == 0);
    void *still = dlopen(orig, RTLD_NOW | RTLD_NOLOAD);
    CHECK(still == fx.handle);
    if (!still)
        return; /* its code is gone: the restore would crash */
    dlclose(still);
    CHECK(fx.self(fs) == fx.handle);

    s = log_begin();
    fx.destroy(fs, 1);
    CHECK(wait_for_file(orig));
    CHECK(!exists(tmp));
    log = log_section_until(s, P "info: freeing memory");
    CHECK_LOG(log, P "info: scheduling restore");
    CHECK_LOG(log, P "info: restoring after 1 seconds");
    CHECK_LOG(log, P "info: renaming %s to %s", tmp, orig);
    CHECK_NO_LOG(log, "warning");
    free(log);
    pthread_mutex_lock(&restore_lock);
    CHECK(!strcmp(restore_thread, "gp_failsafe"));
    pthread_mutex_unlock(&restore_lock);
}

/* A copy at the failsafe name when the failsafe is armed is a parked one that a previous start
 * left: the library was installed again over it. The new copy takes its place. */
static void test_found_parked(void)
{
    const char *orig = "/usr/local/Kobo/imageformats/libfx-again.so", *tmp = "/usr/local/Kobo/libfx-again.so.failsafe";
    fixture fx;
    CHECK(copy_file(FX_FAILSAFE, tmp));
    CHECK(truncate(tmp, 1) == 0); /* told apart from the new copy by its size */
    CHECK(load(&fx, FX_FAILSAFE, orig));
    if (!fx.handle)
        return;
    unsigned s = log_begin();
    gp_failsafe_t *fs = fx.create();
    char *log = log_section(s);
    CHECK(fs);
    if (!fs)
        return;
    CHECK(fx.found_parked(fs));
    CHECK_LOG(log, P "info: found a parked copy at %s: the library was installed again", tmp);
    CHECK_LOG(log, P "info: renaming %s to %s", orig, tmp);
    struct stat st;
    CHECK(!exists(orig));
    CHECK(!lstat(tmp, &st) && st.st_size > 1);
    free(log);
    fx.free(fs);
}

static void test_restore_fails(void)
{
    const char *orig = "/usr/local/Kobo/imageformats/libfx-lost.so", *tmp = "/usr/local/Kobo/libfx-lost.so.failsafe";
    fixture fx;
    gp_failsafe_t *fs = armed(&fx, FX_FAILSAFE, orig);
    if (!fs)
        return;
    CHECK(unlink(tmp) == 0);
    unsigned s = log_begin();
    fx.destroy(fs, 0);
    char *log = log_section_until(s, P "info: freeing memory");
    CHECK_LOG(log, P "info: restoring after 0 seconds");
    CHECK_LOG(log, P "info: renaming %s to %s", tmp, orig);
    CHECK_LOG(log, P "warning: could not rename lib");
    CHECK(!exists(orig));
    free(log);
}

/* In a folder directly under "/", the failsafe name lies in "/" itself. /mnt is a tmpfs here, so
 * the rename to "/" fails across file systems and nothing reaches the machine's root folder. */
static void test_top_level_folder(void)
{
    const char *orig = "/mnt/libfx-top.so", *tmp = "/libfx-top.so.failsafe";
    struct stat root, mnt;
    if (stat("/", &root) || stat("/mnt", &mnt) || root.st_dev == mnt.st_dev || exists(tmp)) {
        fprintf(stderr, "test_top_level_folder: /mnt is not a file system of its own here, or %s exists\n", tmp);
        gp_test_failures++;
        return;
    }
    fixture fx;
    CHECK(load(&fx, FX_FAILSAFE, orig));
    if (!fx.handle)
        return;
    unsigned s = log_begin();
    CHECK(fx.create() == NULL);
    char *log = log_section(s);
    CHECK_LOG(log, P "info: renaming %s to %s", orig, tmp);
    CHECK_LOG(log, P "error: could not rename lib (check failed: !rename(fs->orig, fs->tmp))");
    CHECK(exists(orig));
    CHECK(!exists(tmp));
    free(log);
}

/* A library directly in "/": run in a child whose root is a folder of the test's. */
static void test_no_parent_folder(void)
{
    const char *root = "/mnt/onboard/root";
    char path[256];
    snprintf(path, sizeof(path), "%s/libfx.so", root);
    CHECK(mkdir(root, 0755) == 0);
    CHECK(copy_file(FX_FAILSAFE, path));
    unsigned s = log_begin(); /* also opens the log socket, which the child keeps after chroot */
    pid_t child = fork();
    if (child == 0) {
        fixture fx;
        if (chroot(root) || chdir("/"))
            _exit(3);
        memset(&fx, 0, sizeof(fx));
        if (!(fx.handle = dlopen("/libfx.so", RTLD_NOW)))
            _exit(4);
        fx.create = (gp_failsafe_t * (*)(void)) need(fx.handle, "fx_create");
        _exit(fx.create() ? 1 : 0); /* _exit: nothing of the machine is reachable to clean up with */
    }
    int status = -1;
    CHECK(child > 0 && waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    char *log = log_section(s);
    CHECK_LOG(log, P "error: own path /libfx.so has no parent directory (check failed: base && base != fs->orig)");
    CHECK_NO_LOG(log, "renaming");
    CHECK(exists(path));
    free(log);
}

static void test_refused_names(void)
{
    fixture fx;

    /* Loaded from a parked copy: nothing moves. */
    const char *parked = "/usr/local/Kobo/libfx-parked.so.failsafe";
    CHECK(load(&fx, FX_FAILSAFE, parked));
    unsigned s = log_begin();
    CHECK(fx.handle && fx.create() == NULL);
    char *log = log_section(s);
    CHECK_LOG(log, P "error: lib was loaded from the failsafe for some reason (check failed: %s)",
              "!(d && !strcmp(d, \".failsafe\"))");
    CHECK_NO_LOG(log, "renaming");
    CHECK(exists(parked));
    CHECK(!exists("/usr/local/libfx-parked.so.failsafe.failsafe"));
    free(log);

    /* The file is gone from where it was loaded. */
    const char *gone = "/usr/local/Kobo/imageformats/libfx-gone.so";
    CHECK(load(&fx, FX_FAILSAFE, gone));
    CHECK(unlink(gone) == 0);
    s = log_begin();
    CHECK(fx.handle && fx.create() == NULL);
    log = log_section(s);
    CHECK_LOG(log, P "error: could not resolve %s (check failed: realpath(info.dli_fname, fs->orig))", gone);
    free(log);

    /* A path that fits, whose failsafe name does not: the parent folder's name is one character,
     * so the failsafe name is 7 characters longer than the 4092 of the path. */
    char dir[4096] = "/mnt/onboard/long";
    CHECK(mkdir(dir, 0755) == 0);
    const size_t want = 4092 - strlen("/a/libfx.so");
    while (strlen(dir) < want) {
        size_t len = strlen(dir), add = want - len - 1 > 200 ? 200 : want - len - 1;
        dir[len] = '/';
        memset(dir + len + 1, 'd', add);
        dir[len + 1 + add] = '\0';
        if (add == 0 || mkdir(dir, 0755)) {
            fprintf(stderr, "cannot make %s: %s\n", dir, strerror(errno));
            gp_test_failures++;
            return;
        }
    }
    char path[sizeof(dir) + 16];
    snprintf(path, sizeof(path), "%s/a", dir);
    CHECK(mkdir(path, 0755) == 0);
    strcat(path, "/libfx.so");
    CHECK(strlen(path) == 4092);
    CHECK(load(&fx, FX_FAILSAFE, path));
    s = log_begin();
    CHECK(fx.handle && fx.create() == NULL);
    log = log_section(s);
    CHECK_LOG(log, P "error: could not generate temp filename (check failed: %s)",
              "snprintf(fs->tmp, sizeof(fs->tmp), \"%.*s%s.failsafe\", (int)(parent - fs->orig + 1), fs->orig, "
              "base + 1) < (int)(sizeof(fs->tmp))");
    CHECK_NO_LOG(log, "renaming");
    CHECK(exists(path));
    free(log);
}

static void test_uninstall(void)
{
    const char *orig = "/usr/local/Kobo/imageformats/libfx-uninstall.so",
               *tmp = "/usr/local/Kobo/libfx-uninstall.so.failsafe";
    fixture fx;
    gp_failsafe_t *fs = armed(&fx, FX_FAILSAFE, orig);
    if (!fs)
        return;
    /* The boot-loop guard's count beside the failsafe name goes with the library. */
    const char *counts[] = {"/usr/local/Kobo/libfx-uninstall.so.unconfirmed-1",
                            "/usr/local/Kobo/libfx-uninstall.so.unconfirmed-2"};
    for (int i = 0; i < 2; i++) {
        FILE *count = fopen(counts[i], "w");
        CHECK(count && !fclose(count));
    }
    unsigned s = log_begin();
    fx.uninstall(fs);
    char *log = log_section(s);
    CHECK_LOG(log, P "info: deleting %s", tmp);
    CHECK(!exists(tmp));
    CHECK(!exists(orig));
    CHECK(fx.uninstalled_calls() == 1);
    for (int i = 0; i < 2; i++) {
        CHECK(!exists(counts[i]));
        CHECK_LOG(log, "(failsafe-test) (Grapnel) ... guard: info: removed %s", counts[i]);
    }
    free(log);

    /* Nothing left to delete: the support files are not told. */
    s = log_begin();
    fx.uninstall(fs);
    log = log_section(s);
    CHECK_LOG(log, P "info: deleting %s", tmp);
    CHECK(fx.uninstalled_calls() == 1);
    free(log);
    fx.free(fs);

    /* A mod without support files (at a name of its own: the loader knows the other by name). */
    orig = "/usr/local/Kobo/imageformats/libfx-bare.so";
    tmp = "/usr/local/Kobo/libfx-bare.so.failsafe";
    CHECK(load(&fx, FX_FAILSAFE_BARE, orig));
    CHECK(fx.handle && !fx.uninstalled_calls);
    fs = fx.handle ? fx.create() : NULL;
    CHECK(fs);
    if (!fs)
        return;
    fx.uninstall(fs);
    CHECK(!exists(tmp));
    CHECK(!exists(orig));
    fx.free(fs);
}

int main(void)
{
    if (mkdir("/usr/local/Kobo/imageformats", 0755)) {
        perror("/usr/local/Kobo/imageformats");
        return 2;
    }
    test_armed_and_restored();
    test_found_parked();
    test_restore_fails();
    test_top_level_folder();
    test_no_parent_folder();
    test_refused_names();
    test_uninstall();
    return gp_test_result("tst_failsafe");
}
