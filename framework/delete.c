/* Deleting one file or one empty directory, never below a system location. */
#include "gp.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *const gp_delete_blacklist[] = {
    "/bin", "/sbin", "/etc/u-boot", "/etc/init.d", "/usr/local/Kobo/pickel",
};

/* Opens the folder that holds `canonical` (an absolute path without links) by walking its
 * components from the root without following any link, and points *name at the last component. A
 * folder swapped for a link since the path was checked fails the walk (ENOTDIR) instead of leading
 * the deletion elsewhere. Returns the descriptor, or -1 with errno set. */
static int gp_open_parent(const char *canonical, const char **name)
{
    const char *last = strrchr(canonical, '/');
    *name = last + 1;
    int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const char *c = canonical + 1; dir >= 0 && c <= last;) {
        const char *end = strchr(c, '/');
        char component[NAME_MAX + 1];
        int next = -1;
        if ((size_t)(end - c) < sizeof(component)) {
            memcpy(component, c, end - c);
            component[end - c] = '\0';
            next = openat(dir, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } else {
            errno = ENAMETOOLONG;
        }
        int error = errno;
        close(dir);
        errno = error;
        dir = next;
        c = end + 1;
    }
    return dir;
}

/* Deletes the checked path itself: relative to its folder, opened without following links. */
static int gp_remove(const char *canonical, int is_dir)
{
    const char *name;
    if (!strcmp(canonical, "/"))
        return is_dir ? rmdir(canonical) : unlink(canonical);
    int dir = gp_open_parent(canonical, &name);
    if (dir < 0)
        return -1;
    int result = unlinkat(dir, name, is_dir ? AT_REMOVEDIR : 0);
    int error = errno;
    close(dir);
    errno = error;
    return result;
}

static int gp_delete_path(const char *path, int is_dir)
{
    char canonical[4096] = {0};

    if (!path) {
        gp_log("(Grapnel) no path supplied");
        return 0;
    }
    /* The check must see where a symbolic link leads, not the link's own name. */
    if (!realpath(path, canonical)) {
        gp_log("(Grapnel) unable to get canonical path for %s : %m", path);
        return 0;
    }
    for (size_t i = 0; i < sizeof(gp_delete_blacklist) / sizeof(*gp_delete_blacklist); i++) {
        const char *prefix = gp_delete_blacklist[i];
        if (!strncmp(canonical, prefix, strlen(prefix))) {
            gp_log("(Grapnel) not deleting %s with blacklisted prefix %s", canonical, prefix);
            return 0;
        }
    }
    gp_log("(Grapnel) ... deleting %s %s", is_dir ? "directory" : "file", canonical);
    if (!gp_remove(canonical, is_dir) || errno == ENOENT)
        return 1;
    gp_log("(Grapnel) failed to delete %s, with error: %m", canonical);
    return 0;
}

int gp_delete_file(const char *path)
{
    return gp_delete_path(path, 0);
}

int gp_delete_dir(const char *path)
{
    return gp_delete_path(path, 1);
}
