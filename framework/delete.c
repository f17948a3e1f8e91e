/* Deleting one file or one empty directory, never below a system location. */
#include "gp.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *const gp_delete_blacklist[] = {
    "/bin", "/sbin", "/etc/u-boot", "/etc/init.d", "/usr/local/Kobo/pickel",
};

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
    if (!(is_dir ? rmdir(canonical) : unlink(canonical)) || errno == ENOENT)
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
