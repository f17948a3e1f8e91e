/* Linked into every test that runs inside sim/sandbox (mwk_add_test ... SANDBOX): before main,
 * the program ends with a message and a failing status unless it runs in the sandbox's private
 * mount namespace. There /mnt/onboard and /usr/local/Kobo are test folders; anywhere else they
 * may be this machine's own, and these tests clear and write them.
 *
 * An environment variable alone proves nothing (a shell may have kept it), so the namespace itself
 * is checked: sim/sandbox records its namespace in MWK_SANDBOX_NS from inside it, and that must be
 * the one this process is in (not the one of the machine's init, where that can be read), and
 * /mnt/onboard and /usr/local/Kobo must be the mount points the sandbox makes there. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int namespace_of(const char *pid, char *name, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/%s/ns/mnt", pid);
    ssize_t n = readlink(link, name, size - 1);
    if (n < 0)
        return 0;
    name[n] = '\0';
    return 1;
}

/* True when `path` is a mount point of this process's namespace (paths without blanks only: the
 * table escapes them). */
static int mount_point(const char *path)
{
    FILE *table = fopen("/proc/self/mountinfo", "re");
    if (!table)
        return 0;
    char line[4096], point[4096];
    int found = 0;
    while (!found && fgets(line, sizeof line, table))
        found = sscanf(line, "%*s %*s %*s %*s %4095s", point) == 1 && strcmp(point, path) == 0;
    fclose(table);
    return found;
}

/* NULL inside the sandbox, else why not. */
static const char *refusal(void)
{
    static char reason[256];
    char here[128], init[128];
    const char *recorded = getenv("MWK_SANDBOX_NS");
    if (!recorded || !*recorded)
        return "MWK_SANDBOX_NS is not set";
    if (!namespace_of("self", here, sizeof here)) {
        snprintf(reason, sizeof reason, "cannot read /proc/self/ns/mnt: %s", strerror(errno));
        return reason;
    }
    if (strcmp(here, recorded) != 0) {
        snprintf(reason, sizeof reason, "mount namespace %s is not the sandbox's %s", here, recorded);
        return reason;
    }
    if (namespace_of("1", init, sizeof init) && strcmp(here, init) == 0)
        return "this is the machine's own mount namespace";
    if (!mount_point("/mnt/onboard") || !mount_point("/usr/local/Kobo"))
        return "/mnt/onboard and /usr/local/Kobo are not the sandbox's mount points";
    return NULL;
}

__attribute__((constructor)) static void mwk_sandbox_guard(void)
{
    const char *why = refusal();
    if (!why)
        return;
    fprintf(stderr,
            "%s: refusing to run outside sim/sandbox (%s): this test writes to /mnt/onboard and "
            "/usr/local/Kobo, which here may be this machine's own folders. Run it as: "
            "sim/sandbox -- %s\n",
            program_invocation_short_name, why, program_invocation_name);
    _exit(2);
}
