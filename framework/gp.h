/* Grapnel: the hook framework that loads a mod into the host and redirects host functions
 * through the host library's import slots. This header declares the descriptor that a mod
 * exports and the services that the framework exports to mods and tools. */
#ifndef GP_H
#define GP_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GP_EXPORT __attribute__((visibility("default")))

typedef struct gp_info {
    const char *name;            /* required: prefix of every system log line */
    const char *desc;            /* may be null */
    const char *uninstall_flag;  /* may be null: its presence uninstalls */
    const char *uninstall_xflag; /* may be null: its absence uninstalls */
    int failsafe_delay;          /* seconds */
} gp_info;

typedef struct gp_hook {
    const char *sym;     /* mangled host function whose import slot is redirected */
    const char *sym_new; /* the mod's replacement, exported unmangled */
    const char *lib;     /* library whose import slots are patched */
    void **out;          /* receives the function that runs the host's own code */
    const char *desc;    /* may be null */
    bool optional;
} gp_hook;

typedef struct gp_dlsym {
    const char *name;
    void **out;
    const char *desc;
    bool optional;
} gp_dlsym;

typedef struct gp_mod {
    int (*init)(void);      /* 0 means success; may be null */
    gp_info *info;
    gp_hook *hook;          /* ended by a row whose sym is null; may be null */
    gp_dlsym *dlsym;        /* ended by a row whose name is null; may be null */
    int (*uninstall)(void); /* may be null */
} gp_mod;

/* Defined by the mod. */
extern GP_EXPORT gp_mod Grapnel;

GP_EXPORT void gp_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
GP_EXPORT int gp_dump_log(void);
GP_EXPORT int gp_delete_file(const char *path);
GP_EXPORT int gp_delete_dir(const char *path);

/* Defined by a mod that embeds support files; the failsafe calls it after deleting the library. */
void gp_resources_uninstalled(void) __attribute__((weak));
/* Defined by a mod that embeds support files; called at a start that found a parked copy of the
 * library beside the one it loaded (the package was installed again over it), before the
 * uninstall flags are read: writes the support files as on a first start. */
void gp_resources_reinstalled(void) __attribute__((weak));
/* Defined by a mod that keeps a log of its own: the framework's lines meant for the user go there,
 * and through it to the system log. */
void gp_mod_log(const char *message) __attribute__((weak));

/* Called by the mod when its Home view is first shown: from then on the boot-loop guard counts the
 * start as good once the host has lived GP_GUARD_HOME_SECONDS. Any thread, any number of times. */
void gp_home_shown(void);
/* Called by the mod from the host's main thread, from its event loop, from the start on and then
 * about once a second (a repeating timer), for as long as it returns true: the proof that the host
 * is not frozen. The boot-loop guard counts a start as good only on a call at or after the moment
 * that makes it good, and takes a request to end (SIGTERM, SIGHUP, SIGINT) for a normal end only
 * when the last call came at most GP_GUARD_ALIVE_SECONDS before it. Never blocks; false once the
 * guard needs no more calls. */
bool gp_host_alive(void);

/* Internal to the framework and its tests. */
struct link_map;
void *gp_dlhook(void *handle, const char *symname, void *target);
/* gp_dlhook that also stores the result in *out before the slot is written; *out is untouched on
 * a refusal. */
void *gp_dlhook_out(void *handle, const char *symname, void *target, void **out);
/* Whether the size bytes at addr lie wholly inside one loaded segment, whose permissions include
 * every PF_* bit of flags, of the object that lm describes: the one at lm's load base whose segments
 * hold lm's dynamic section (a program that is not position-independent and a library mapped at
 * its link address both have the base 0). */
bool gp_mapped(const struct link_map *lm, const void *addr, size_t size, unsigned flags);
bool gp_executable(const void *addr);
/* Whether the size bytes at addr lie wholly inside one loaded segment, of any object of the
 * process, whose permissions include every PF_* bit of flags. */
bool gp_native_range(const void *addr, unsigned size, unsigned flags);
/* The extent of the function that `handle`'s library defines under `name`, for telling its callers
 * apart by their return addresses.
 * - *start is set in every case, to what the loader resolves `name` to from `handle` (dlsym; null
 *   when nothing). On 32-bit ARM the address of a Thumb function has GP_CODE_ADDR_BITS set
 *   (gp_arch.h): its code begins at *start & ~GP_CODE_ADDR_BITS.
 * - The result is the size in bytes that the library's symbol entry at that address gives. For a
 *   name defined in several versions, that is the version the loader resolves (the default one).
 * - 0 when the extent is unknown: no such name, data rather than a function, a function that
 *   another library reached from `handle` defines, an entry of size 0, or a library without
 *   readable tables.
 * The entry is found through the library's GNU hash table, in a handful of reads; where there is
 * none, or its chain has no entry at *start, through the loader's address lookup (dladdr1), which
 * reads every symbol of the library. Every table read is checked against the library's readable
 * segments first. Writes no log line: a caller that needs the extent logs its absence. */
size_t gp_function_size(void *handle, const char *name, void **start);

struct stat;
typedef struct gp_failsafe_t gp_failsafe_t;
gp_failsafe_t *gp_failsafe_create(void);
void gp_failsafe_destroy(gp_failsafe_t *fs, int delay);
void gp_failsafe_uninstall(gp_failsafe_t *fs);
void *gp_failsafe_self(gp_failsafe_t *fs);
/* Frees the record and leaves the library file where it is (parked). */
void gp_failsafe_free(gp_failsafe_t *fs);
/* The failsafe name, where the library lies while the failsafe is armed, and parked. */
const char *gp_failsafe_parked(gp_failsafe_t *fs);
/* Whether a parked copy of the library lay at the failsafe name when the failsafe was armed: a
 * previous start left it parked, and the library in the plug-in directory is a new install. */
bool gp_failsafe_found_parked(gp_failsafe_t *fs);
/* The plug-in name the library was loaded from. */
const char *gp_failsafe_orig(gp_failsafe_t *fs);
/* The library file as it was loaded, before the failsafe moved it; null if it could not be read. */
const struct stat *gp_failsafe_loaded(gp_failsafe_t *fs);
/* Moves the library from the failsafe name `tmp` back to `orig`, never over a file there: a copy
 * put in the plug-in directory while the library was parked is a new install, which is kept, and
 * the parked copy is removed. Async-signal-safe; the restore thread and a host that ends normally
 * within the failsafe's delay may both call it, and the first one does it. */
enum { GP_BACK_MOVED = 1, GP_BACK_NEW = 2, GP_BACK_EARLIER = 3 }; /* or -errno */
int gp_failsafe_put_back(const char *tmp, const char *orig);
/* Whether the library is back at its plug-in name (or a new copy is). */
bool gp_failsafe_restored(void);

/* The boot-loop guard (guard.c). A start counts as good once Home has been up for
 * GP_GUARD_HOME_SECONDS, or GP_GUARD_LOAD_SECONDS after the load without Home, with the host's
 * main thread running then (gp_host_alive); when the host ends through exit() with its main thread
 * responsive (or from the main thread itself); or on a request to end (SIGTERM, SIGHUP, SIGINT)
 * that reaches the host while its main thread is responsive, whatever the host does with it,
 * unless the host is still running GP_GUARD_GRACE_SECONDS later. The start after GP_GUARD_STARTS
 * starts in a row that went past the failsafe's restore and ended earlier parks the library. The
 * times are awake time: the monotonic clock stops while the device sleeps. */
#define GP_GUARD_HOME_SECONDS 15
#define GP_GUARD_LOAD_SECONDS 120
#define GP_GUARD_STARTS 2
/* A main thread whose event loop has not run for longer than this is frozen. */
#define GP_GUARD_ALIVE_SECONDS 10
/* A host still running this long after a request to end has chosen to go on: its start is counted
 * again. Longer than a system gives a program between its request to end and its kill. */
#define GP_GUARD_GRACE_SECONDS 15
/* At start, with the failsafe armed: how many of the starts right before this one ended before
 * they counted as good (0 to GP_GUARD_STARTS). A count that another copy of the library (`loaded`:
 * the file as it was loaded, null if unknown) wrote is removed and counts nothing. At
 * GP_GUARD_STARTS the count is removed and the start must park; below it the guard is armed for
 * this start, and the count found is held in memory until the failsafe's restore writes it back.
 * `orig` and `parked` are the library's plug-in and failsafe names. */
int gp_guard_begin(const char *orig, const char *parked, const struct stat *loaded, int home_seconds,
                   int load_seconds);
/* What those starts did, oldest first, one letter each: 'h' had shown Home, '-' had not, '?' not
 * known. */
const char *gp_guard_seen(void);
/* The start is not going on (a fatal start-up, parked): the guard takes no part in how it ends. */
void gp_guard_disarm(void);
/* The failsafe's restore thread has the library: a normal end of the host puts it back. */
void gp_guard_handed(void);
/* On the failsafe's restore thread, first: it never takes a request to end meant for the host. */
void gp_guard_thread(void);
/* Waits out the failsafe's delay, or less when the library has been put back already. */
void gp_guard_window(int delay);
/* Whether a request to end has taken this start back (and not been counted again since). */
bool gp_guard_taken(void);
/* The failsafe's restore thread, once the library is back: counts this start until it counts as
 * good (the first write), */
void gp_guard_count(void);
/* then waits until it does, turns its letter to 'h' once Home is shown, and takes the count back
 * (the last write); returns at once when the start was not counted. */
void gp_guard_watch(void);
/* Removes the count that lies beside the failsafe name `parked` (uninstall, a park, a new
 * install). */
void gp_guard_remove(const char *parked);

#ifdef __cplusplus
}
#endif

#endif
