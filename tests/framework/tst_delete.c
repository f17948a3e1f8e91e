/* Guarded deletion. Runs in the sandbox: /mnt/onboard and /usr/local/Kobo are the test's. */
#include "gp.h"
#include "gp_test.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

/* The deletion functions run on real files, folders and links, and are judged by their return
   value, by what remains on disk and by the lines they log. An interposed realpath can alter the
   tree between the resolution of a path and its removal, under flags that a test raises just
   around one call. Entries are left behind afterwards, so each test uses names of its own. */
static gp_info info = {"DeleteTest", NULL, NULL, NULL, 0};
gp_mod Grapnel = {NULL, &info, NULL, NULL, NULL};

/* Interposed on the framework's realpath: when set, the resolved object disappears right after the
 * resolution, before the deletion; or the folder "/mnt/onboard/swapped" is replaced by a link to a
 * folder under a refused prefix. */
static int vanish_after_resolving, swap_after_resolving;
char *realpath(const char *path, char *resolved)
{
    static char *(*next)(const char *, char *);
    if (!next)
        next = (char *(*)(const char *, char *))dlsym(RTLD_NEXT, "realpath");
    char *r = next(path, resolved);
    /* Removes the resolved object but still returns its path, so the caller goes on with a name
       that no longer exists. */
    if (r && vanish_after_resolving)
        remove(r);
    if (r && swap_after_resolving) {
        /* The returned text still reads /mnt/onboard/swapped/victim, but following it now leads
           into pickeljar. The rename keeps the real folder, so that its content can be checked and
           the next pass can restore it. */
        CHECK(rename("/mnt/onboard/swapped", "/mnt/onboard/swapped.old") == 0);
        CHECK(symlink("/usr/local/Kobo/pickeljar", "/mnt/onboard/swapped") == 0);
    }
    return r;
}

static int exists(const char *path)
{
    struct stat st;
    /* lstat does not follow links, so a link whose target has been deleted still counts as
       existing. */
    return !lstat(path, &st);
}

static void make_file(const char *path)
{
    FILE *f = fopen(path, "w");
    CHECK(f && fclose(f) == 0);
}

static void test_refused_prefixes(void)
{
    static const struct {
        const char *link, *to, *canonical, *prefix;
    } rows[] = {
        /* a real folder of this machine and of the device */
        {"/mnt/onboard/to-init.d", "/etc/init.d", "/etc/init.d", "/etc/init.d"},
        {"/mnt/onboard/to-pickel", "/usr/local/Kobo/pickel", "/usr/local/Kobo/pickel", "/usr/local/Kobo/pickel"},
        /* a plain leading-characters comparison: not a folder boundary */
        {"/mnt/onboard/to-pickelfoo", "/usr/local/Kobo/pickelfoo", "/usr/local/Kobo/pickelfoo", "/usr/local/Kobo/pickel"},
    };
    /* The targets have to exist, because a path that cannot be resolved fails before any prefix is
       compared. */
    make_file("/usr/local/Kobo/pickel");
    make_file("/usr/local/Kobo/pickelfoo");
    for (size_t i = 0; i < sizeof(rows) / sizeof(*rows); i++) {
        CHECK(symlink(rows[i].to, rows[i].link) == 0);
        unsigned s = log_begin();
        /* The refusal must not depend on the function called or on whether the path is a link: the
           link is tried with both functions, then its target directly. */
        CHECK(gp_delete_file(rows[i].link) == 0);
        CHECK(gp_delete_dir(rows[i].link) == 0);
        CHECK(gp_delete_file(rows[i].to) == 0);
        char *log = log_section(s);
        /* The message names the resolved path, not the link that was passed in. */
        CHECK_LOG(log, "(DeleteTest) (Grapnel) not deleting %s with blacklisted prefix %s", rows[i].canonical,
                  rows[i].prefix);
        CHECK_NO_LOG(log, "deleting file");
        CHECK_NO_LOG(log, "deleting directory");
        CHECK(exists(rows[i].link) && exists(rows[i].to));
        free(log);
    }
}

static void test_deletions(void)
{
    make_file("/mnt/onboard/file");
    CHECK(mkdir("/mnt/onboard/empty", 0755) == 0);
    CHECK(mkdir("/mnt/onboard/full", 0755) == 0);
    make_file("/mnt/onboard/full/inside");
    make_file("/mnt/onboard/target");
    CHECK(symlink("/mnt/onboard/target", "/mnt/onboard/link") == 0);

    unsigned s = log_begin();
    CHECK(gp_delete_file("/mnt/onboard/file") == 1);
    CHECK(gp_delete_dir("/mnt/onboard/empty") == 1);
    /* A folder with content is not emptied first: the system refuses with ENOTEMPTY, and the
       attempt is logged before the failure. */
    CHECK(gp_delete_dir("/mnt/onboard/full") == 0);
    CHECK(gp_delete_file("/mnt/onboard/link") == 1); /* the resolved target goes, not the link */
    /* The file went in the first call, so this one already fails at resolving the path. */
    CHECK(gp_delete_file("/mnt/onboard/file") == 0);
    CHECK(gp_delete_file(NULL) == 0);
    char *log = log_section(s);
    CHECK(!exists("/mnt/onboard/file") && !exists("/mnt/onboard/empty") && !exists("/mnt/onboard/target"));
    CHECK(exists("/mnt/onboard/full/inside") && exists("/mnt/onboard/link"));
    CHECK_LOG(log, "(DeleteTest) (Grapnel) ... deleting file /mnt/onboard/file");
    CHECK_LOG(log, "(DeleteTest) (Grapnel) ... deleting directory /mnt/onboard/empty");
    CHECK_LOG(log, "(DeleteTest) (Grapnel) ... deleting directory /mnt/onboard/full");
    CHECK_LOG(log, "(DeleteTest) (Grapnel) failed to delete /mnt/onboard/full, with error: %s", strerror(ENOTEMPTY));
    CHECK_LOG(log, "(DeleteTest) (Grapnel) ... deleting file /mnt/onboard/target");
    CHECK_LOG(log, "(DeleteTest) (Grapnel) unable to get canonical path for /mnt/onboard/file : %s", strerror(ENOENT));
    CHECK_LOG(log, "(DeleteTest) (Grapnel) no path supplied");
    free(log);
}

static void test_vanished_before_deletion(void)
{
    make_file("/mnt/onboard/fleeting");
    unsigned s = log_begin();
    vanish_after_resolving = 1;
    /* An object that is already gone when the removal comes counts as deleted: the result is 1 and
       no failure is logged. */
    CHECK(gp_delete_file("/mnt/onboard/fleeting") == 1);
    vanish_after_resolving = 0;
    char *log = log_section(s);
    CHECK_LOG(log, "(DeleteTest) (Grapnel) ... deleting file /mnt/onboard/fleeting");
    CHECK_NO_LOG(log, "failed to delete");
    free(log);
}

/* The folder of a checked path is swapped for a link into a refused place between the check and
 * the deletion: nothing under the refused prefix goes, and the failure is reported. */
static void test_folder_swapped_for_link(void)
{
    /* The name begins with the refused prefix /usr/local/Kobo/pickel, so a path that resolved here
       would be turned down. */
    CHECK(mkdir("/usr/local/Kobo/pickeljar", 0755) == 0);
    make_file("/usr/local/Kobo/pickeljar/victim");
    CHECK(mkdir("/mnt/onboard/swapped", 0755) == 0);
    make_file("/mnt/onboard/swapped/victim");
    for (int is_dir = 0; is_dir <= 1; is_dir++) {
        /* The second pass first undoes the swap of the first, putting the real folder back in
           place of the link, then turns both victims into empty folders. Being empty, they could
           be removed, so their survival means something. */
        if (is_dir) {
            CHECK(unlink("/mnt/onboard/swapped") == 0 && rename("/mnt/onboard/swapped.old", "/mnt/onboard/swapped") == 0);
            CHECK(unlink("/mnt/onboard/swapped/victim") == 0 && mkdir("/mnt/onboard/swapped/victim", 0755) == 0);
            CHECK(unlink("/usr/local/Kobo/pickeljar/victim") == 0 && mkdir("/usr/local/Kobo/pickeljar/victim", 0755) == 0);
        }
        unsigned s = log_begin();
        swap_after_resolving = 1;
        CHECK((is_dir ? gp_delete_dir : gp_delete_file)("/mnt/onboard/swapped/victim") == 0);
        swap_after_resolving = 0;
        char *log = log_section(s);
        /* Both victims have to survive: the one behind the link and the one in the folder that was
           moved away. */
        CHECK(exists("/usr/local/Kobo/pickeljar/victim"));
        CHECK(exists("/mnt/onboard/swapped.old/victim"));
        CHECK_LOG(log, "(DeleteTest) (Grapnel) ... deleting %s /mnt/onboard/swapped/victim", is_dir ? "directory" : "file");
        /* ENOTDIR shows that the link standing in for the folder was not followed; had it been,
           the victim in pickeljar would have been removed. */
        CHECK_LOG(log, "(DeleteTest) (Grapnel) failed to delete /mnt/onboard/swapped/victim, with error: %s",
                  strerror(ENOTDIR));
        free(log);
    }
}

int main(void)
{
    test_refused_prefixes();
    test_deletions();
    test_vanished_before_deletion();
    test_folder_swapped_for_link();
    return gp_test_result("tst_delete");
}
