/* The start-up: the last load-time constructor of the mod. */
#include "gp.h"
#include "gp_log_messages.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#define GP_DESC_SUFFIX(desc) (desc) ? " (desc: " : "", (desc) ? (desc) : "", (desc) ? ")" : ""
#define GP_OPTIONAL_SUFFIX(opt) (opt) ? " (optional)" : ""
#define GP_TEXT_(x) #x
#define GP_TEXT(x) GP_TEXT_(x)

/* A step of a table row that failed: an optional row logs it and is skipped (true), a required
 * row's failure is fatal (false). `detail`, when set, is the loader's error. */
static bool gp_skip_optional(bool optional, const char *step, const char *detail)
{
    const char *sep = detail ? ": " : "";
    if (!detail)
        detail = "";
    if (optional) {
        gp_log("(Grapnel) ... info: could not %s%s%s, is optional so ignoring", step, sep, detail);
        return true;
    }
    gp_log("(Grapnel) ... fatal: could not %s%s%s", step, sep, detail);
    return false;
}

static void gp_fatal(gp_failsafe_t *fs)
{
    gp_log("(Grapnel) fatal error");
    gp_dump_log();
    gp_log("(Grapnel) compatibility failure: leaving plugin parked");
    /* A parked library starts afresh when it is installed again; how this host ends changes nothing. */
    gp_guard_disarm();
    gp_guard_remove(gp_failsafe_parked(fs));
    gp_failsafe_free(fs);
    gp_log("(Grapnel) done init");
}

/* Puts back, from `last` down to the first row, the host functions saved in the rows' `out`. */
static void gp_restore_hooks(gp_hook *first, gp_hook *last)
{
    gp_log("(Grapnel) info: restoring hooks");
    for (gp_hook *h = last; h >= first; h--) {
        gp_log("(Grapnel) info: restoring hook on ('%s', '%s') from (self, '%s') to %p", h->lib, h->sym,
               h->sym_new, *h->out);
        if (!*h->out) {
            gp_log("(Grapnel) ... warning: failed to restore hook: original should have been set, but it was null");
            continue;
        }
        void *lib = dlopen(h->lib, RTLD_LAZY|RTLD_NOLOAD);
        if (!lib) {
            gp_log("(Grapnel) ... warning: failed to restore hook");
            continue;
        }
        if (!gp_dlhook(lib, h->sym, *h->out))
            gp_log("(Grapnel) ... warning: failed to restore hook");
        dlclose(lib);
    }
}

/* An uninstalled mod keeps its failsafe record for the life of the process: held here, not lost. */
static gp_failsafe_t *gp_uninstalled_failsafe __attribute__((used));

static void gp_uninstall(gp_failsafe_t *fs)
{
    gp_uninstalled_failsafe = fs;
    gp_failsafe_uninstall(fs);
    if (Grapnel.uninstall && !Grapnel.uninstall())
        gp_dump_log();
    gp_log("(Grapnel) done init");
}

/* How one start that the guard counted ended, as the parking line says it. */
static const char *gp_guard_ended(char seen)
{
    switch (seen) {
    case 'h': return "before Home had been up and responding for " GP_TEXT(GP_GUARD_HOME_SECONDS) " seconds";
    case '-': return "before Home appeared";
    default: return "before Home appeared or before it had been up and responding for " GP_TEXT(GP_GUARD_HOME_SECONDS) " seconds";
    }
}

/* The last starts went past the failsafe and died before they counted as good: this one parks the
 * library as a fatal start does, and says so where the user looks, with what those starts did. */
static void gp_guard_park(gp_failsafe_t *fs)
{
    _Static_assert(GP_GUARD_STARTS == 2, "the parking line tells of two starts");
    const char *seen = gp_guard_seen(), *name = Grapnel.info->name ? Grapnel.info->name : "the mod";
    char line[256];
    if (seen[0] == seen[1])
        snprintf(line, sizeof(line), GP_MSG_PARKED_BY_GUARD, gp_guard_ended(seen[0]), name);
    else
        snprintf(line, sizeof(line), GP_MSG_PARKED_BY_GUARD_MIXED, gp_guard_ended(seen[0]), gp_guard_ended(seen[1]),
                 name);
    if (gp_mod_log)
        gp_mod_log(line);
    else
        gp_log("(Grapnel) %s", line);
    gp_dump_log();
    gp_failsafe_free(fs);
    gp_log("(Grapnel) done init");
}

__attribute__((constructor)) static void gp_init(void)
{
    gp_info *info = Grapnel.info;
    gp_failsafe_t *fs;

    if (!info) {
        syslog(LOG_DEBUG, "(Grapnel) fatal: Grapnel->info is NULL");
        return;
    }
    gp_log("(Grapnel) initializing '%s' (version: %s)", info->name, GP_VERSION);
    if (info->desc)
        gp_log("(Grapnel) ... desc: %s", info->desc);

    gp_log("(Grapnel) creating failsafe");
    if (!(fs = gp_failsafe_create())) {
        gp_log("(Grapnel) ... error creating failsafe, returning");
        gp_log("(Grapnel) done init");
        return;
    }

    if (gp_failsafe_found_parked(fs)) {
        /* Installed again over a parked copy: nothing the previous starts counted holds, and
         * nothing done while the library was parked was done to the mod (it was not running): a
         * keep-installed file deleted meanwhile is no request to uninstall, so the support files
         * are written as on a first start. */
        gp_log("(Grapnel) new install over a parked copy: starting afresh");
        gp_guard_remove(gp_failsafe_parked(fs));
        if (gp_resources_reinstalled)
            gp_resources_reinstalled();
    }

    gp_log("(Grapnel) checking config");
    for (gp_dlsym *d = Grapnel.dlsym; d && d->name; d++) {
        if (!d->out) {
            gp_log("(Grapnel) ... error in mod: gp_dlsym missing symbol name");
            gp_fatal(fs);
            return;
        }
    }
    for (gp_hook *h = Grapnel.hook; h && h->sym; h++) {
        if (!h->sym_new || !h->lib || !h->out) {
            gp_log("(Grapnel) ... error in mod: gp_hook missing sym, sym_new, lib, or out");
            gp_fatal(fs);
            return;
        }
    }

    if (info->uninstall_flag) {
        gp_log("(Grapnel) checking for uninstall flag '%s'", info->uninstall_flag);
        if (!access(info->uninstall_flag, F_OK)) {
            gp_log("(Grapnel) ... info: flag found, uninstalling");
            unlink(info->uninstall_flag);
            gp_uninstall(fs);
            return;
        }
    }
    if (info->uninstall_xflag) {
        gp_log("(Grapnel) checking for uninstall !flag '%s'", info->uninstall_xflag);
        /* Only a file that is really gone uninstalls; an unreadable one counts as present. */
        if (access(info->uninstall_xflag, F_OK) && errno == ENOENT) {
            gp_log("(Grapnel) ... info: flag removed, uninstalling");
            gp_uninstall(fs);
            return;
        }
    }

    gp_log("(Grapnel) checking the last starts");
    if (gp_guard_begin(gp_failsafe_orig(fs), gp_failsafe_parked(fs), gp_failsafe_loaded(fs), GP_GUARD_HOME_SECONDS,
                       GP_GUARD_LOAD_SECONDS) >= GP_GUARD_STARTS) {
        gp_guard_park(fs);
        return;
    }

    gp_log("(Grapnel) loading libraries");
    void *self = gp_failsafe_self(fs);
    if (!self) {
        gp_log("(Grapnel) ... fatal: could not get own dlopen handle from failsafe");
        gp_fatal(fs);
        return;
    }

    gp_log("(Grapnel) resolving symbols");
    for (gp_dlsym *d = Grapnel.dlsym; d && d->name; d++) {
        gp_log("(Grapnel) info: gp_dlsym: loading symbol '%s' from RTLD_DEFAULT to %p%s%s%s%s", d->name,
               (void *)d->out, GP_DESC_SUFFIX(d->desc), GP_OPTIONAL_SUFFIX(d->optional));
        *d->out = dlsym(RTLD_DEFAULT, d->name);
        if (!*d->out && !gp_skip_optional(d->optional, "load symbol", dlerror())) {
            gp_fatal(fs);
            return;
        }
    }

    gp_log("(Grapnel) applying hooks");
    gp_hook *last = NULL;
    for (gp_hook *h = Grapnel.hook; h && h->sym; h++) {
        gp_log("(Grapnel) info: gp_hook: setting hook on ('%s', '%s') to (self, '%s')%s%s%s%s", h->lib, h->sym,
               h->sym_new, GP_DESC_SUFFIX(h->desc), GP_OPTIONAL_SUFFIX(h->optional));
        *h->out = NULL;

        /* Opened for good: a library whose slots lead into the mod must stay mapped. */
        void *lib = dlopen(h->lib, RTLD_LAZY|RTLD_NODELETE);
        if (!lib) {
            if (gp_skip_optional(h->optional, "load lib", dlerror()))
                continue;
            goto failure_after_hooks;
        }
        void *repl = dlsym(self, h->sym_new);
        if (!repl) {
            if (gp_skip_optional(h->optional, "load new symbol", dlerror()))
                continue;
            goto failure_after_hooks;
        }
        if (!gp_dlhook_out(lib, h->sym, repl, h->out)) {
            if (gp_skip_optional(h->optional, "hook symbol", NULL))
                continue;
            goto failure_after_hooks;
        }
        gp_log("(Grapnel) ... info: redirected ('%s'=%p, '%s'=%p) to (self=%p, '%s'=%p)", h->lib, lib, h->sym,
               *h->out, self, h->sym_new, repl);
        last = h;
    }

    if (Grapnel.init) {
        gp_log("(Grapnel) calling next init");
        if (Grapnel.init()) {
            gp_log("(Grapnel) ... error: init returned error");
            goto failure_after_hooks;
        }
    }

    if (info->failsafe_delay)
        gp_log("(Grapnel) destroying failsafe after %ds", info->failsafe_delay);
    else
        gp_log("(Grapnel) destroying failsafe");
    gp_failsafe_destroy(fs, info->failsafe_delay);
    gp_log("(Grapnel) done init");
    return;

failure_after_hooks:
    if (last)
        gp_restore_hooks(Grapnel.hook, last);
    gp_fatal(fs);
}
