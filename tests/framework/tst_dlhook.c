/* The import-slot installer on crafted libraries. Built once per fixture variant: lazy binding or
 * -z now (full RELRO), test program PIE or not. */
#include "gp.h"
#include "gp_test.h"
#include "page_faults.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <link.h>
#include <sys/mman.h>

#if defined(__arm__)
#define FX_IRELATIVE R_ARM_IRELATIVE
#elif defined(__x86_64__)
#define FX_IRELATIVE R_X86_64_IRELATIVE
#endif

static gp_info test_info = {"dlhook-test", NULL, NULL, NULL, 0};
gp_mod Grapnel = {NULL, &test_info, NULL, NULL, NULL};

#define P "(dlhook-test) (Grapnel) ... dlhook: "

/* Interposes the target library's definition in the global scope: lazy binding resolves the
 * user library's import to this one, while dlsym on the user library's handle finds the other. */
int fx_lazy(void) { return 20; }

static void *user, *target;
static const char *exe_name;

typedef int (*fn)(void);
static fn sym(void *handle, const char *name)
{
    void *f = dlsym(handle, name);
    if (!f) {
        fprintf(stderr, "fixture lacks %s: %s\n", name, dlerror());
        exit(2);
    }
    return (fn)f;
}

static fn orig_value, orig_lazy, orig_chain, orig_twice, orig_protect;
static int repl_value(void) { return 100 + orig_value(); }
static int repl_lazy(void) { return 100 + orig_lazy(); }
static int repl_chain(void) { return 100 + orig_chain(); }
static int repl_twice(void) { return 100 + orig_twice(); }
static int repl_protect(void) { return 100 + orig_protect(); }
static int repl_unused(void) { return -1; }

/* The r_offset that the installer reported for `name`, read from its "found symbol" line, and a
 * check that the slot address beside it is the library's load base plus that offset. */
static void *found_gotoff(const char *log, const char *name)
{
    char head[256];
    snprintf(head, sizeof(head), P "info: found symbol %s (gotoff=", name);
    const char *p = strstr(log, head);
    void *gotoff = NULL, *mapped = NULL;
    if (!p || sscanf(p + strlen(head), "%p [mapped=%p])", &gotoff, &mapped) != 2) {
        fprintf(stderr, "no found-symbol line for %s in:\n%s", name, log);
        gp_test_failures++;
        return NULL;
    }
    struct link_map *lm;
    CHECK(!dlinfo(user, RTLD_DI_LINKMAP, &lm));
    CHECK((char *)mapped == (char *)lm->l_addr + (uintptr_t)gotoff);
    return gotoff;
}

static void test_resolved_import(void)
{
    fn call = sym(user, "fx_call_value"), value = sym(target, "fx_value");
    CHECK(call() == 1); /* binds the slot */

    unsigned s = log_begin();
    orig_value = (fn)gp_dlhook(user, "fx_value", (void *)repl_value);
    char *log = log_section(s);
    CHECK(orig_value == value);
    CHECK(call() == 101);
    CHECK(value() == 1); /* calls from other modules are not redirected */
    struct link_map *lm;
    CHECK(!dlinfo(user, RTLD_DI_LINKMAP, &lm));
    CHECK_LOG(log, P "info: lib %s is mapped at %lx", lm->l_name, (unsigned long)lm->l_addr);
    found_gotoff(log, "fx_value");
    CHECK_LOG(log, P "info: resolving the original symbol");
    CHECK_LOG(log, P "info: removing memory protection");
    CHECK_LOG(log, P "info: patching symbol");
    CHECK_LOG(log, P "info: successfully patched symbol fx_value (orig=%p, new=%p)", (void *)value, (void *)repl_value);
    CHECK_NO_LOG(log, "preserving previous hook");
    free(log);

    /* Restoring: the replacement lies outside the library, so it is the previous hook. */
    s = log_begin();
    void *back = gp_dlhook(user, "fx_value", (void *)orig_value);
    log = log_section(s);
    CHECK(back == (void *)repl_value);
    CHECK(call() == 1);
    CHECK_LOG(log, P "info: preserving previous hook %p in %s", (void *)repl_value, exe_name);
    CHECK_LOG(log, P "info: successfully patched symbol fx_value (orig=%p, new=%p)", (void *)repl_value, (void *)value);
    free(log);
}

static void test_unbound_import(void)
{
    fn call = sym(user, "fx_call_lazy");
    unsigned s = log_begin();
    orig_lazy = (fn)gp_dlhook(user, "fx_lazy", (void *)repl_lazy);
    char *log = log_section(s);
    /* Not the stub, and not the definition that the handle's own scope holds: the global one. */
    CHECK(orig_lazy == fx_lazy);
    CHECK(orig_lazy != sym(target, "fx_lazy"));
    CHECK(call() == 120);
#if FX_LAZY
    CHECK_NO_LOG(log, "preserving previous hook");
#else
    /* Bound at load time to the global definition, which lies outside the library. */
    CHECK_LOG(log, P "info: preserving previous hook %p in %s", (void *)fx_lazy, exe_name);
#endif
    CHECK_LOG(log, P "info: successfully patched symbol fx_lazy (orig=%p, new=%p)", (void *)fx_lazy, (void *)repl_lazy);
    free(log);
}

static void test_chained_hook(void)
{
    void *chainer = dlopen(FX_CHAINER, RTLD_LAZY);
    CHECK(chainer);
    if (!chainer)
        return;
    fn call = sym(user, "fx_call_chain"), chain = sym(target, "fx_chain"), hook = sym(chainer, "fx_chainer_hook");
    void (*set_next)(fn) = (void (*)(fn))dlsym(chainer, "fx_chainer_set_next");
    fn next = (fn)gp_dlhook(user, "fx_chain", (void *)hook);
    CHECK(next == chain);
    set_next(next);
    CHECK(call() == 30);

    unsigned s = log_begin();
    orig_chain = (fn)gp_dlhook(user, "fx_chain", (void *)repl_chain);
    char *log = log_section(s);
    CHECK(orig_chain == hook);
    CHECK(call() == 130);
    CHECK_LOG(log, P "info: preserving previous hook %p in %s", (void *)hook, FX_CHAINER);
    free(log);
}

static void test_same_target_twice(void)
{
    fn call = sym(user, "fx_call_twice");
    orig_twice = (fn)gp_dlhook(user, "fx_twice", (void *)repl_twice);
    CHECK(orig_twice == sym(target, "fx_twice"));
    unsigned s = log_begin();
    CHECK(gp_dlhook(user, "fx_twice", (void *)repl_twice) == NULL);
    char *log = log_section(s);
    CHECK(call() == 104);
    CHECK_LOG(log, P "error: target is already installed (check failed: *gotoff != target)");
    free(log);
}

static void test_target_is_the_original(void)
{
    fn call = sym(user, "fx_call_self"), self = sym(target, "fx_self");
    unsigned s = log_begin();
    CHECK(gp_dlhook(user, "fx_self", (void *)self) == NULL);
    char *log = log_section(s);
#if FX_LAZY
    /* The slot still leads to the stub; what it would lead to is the target itself. */
    CHECK_LOG(log, P "error: target would call itself (check failed: orig != target)");
#else
    CHECK_LOG(log, P "error: target is already installed (check failed: *gotoff != target)");
#endif
    CHECK(call() == 5);
    free(log);
}

static void test_refused_symbol_kinds(void)
{
    unsigned s = log_begin();
    CHECK(gp_dlhook(user, "fx_data_fn", (void *)repl_unused) == NULL);
    char *log = log_section(s);
    void *gotoff = found_gotoff(log, "fx_data_fn");
    CHECK_LOG(log, P "error: not a function symbol (ST_TYPE=%d) (gotoff=%p) (check failed: %s)", STT_OBJECT, gotoff,
              "ELFW(ST_TYPE)(sym->st_info) == STT_FUNC");
    free(log);

    s = log_begin();
    CHECK(gp_dlhook(user, "fx_weak_fn", (void *)repl_unused) == NULL);
    log = log_section(s);
    gotoff = found_gotoff(log, "fx_weak_fn");
    CHECK_LOG(log, P "error: not a globally bound symbol (ST_BIND=%d) (gotoff=%p) (check failed: %s)", STB_WEAK, gotoff,
              "ELFW(ST_BIND)(sym->st_info) == STB_GLOBAL");
    free(log);
    sym(user, "fx_call_weak")(); /* the slot still leads to the real function */

    s = log_begin();
    CHECK(gp_dlhook(user, "fx_not_imported", (void *)repl_unused) == NULL);
    log = log_section(s);
    CHECK_LOG(log, P "error: could not find symbol");
    CHECK_NO_LOG(log, "found symbol");
    free(log);
}

static void test_non_jump_slot_first(void)
{
    void *lib = dlopen(FX_IFUNC, RTLD_LAZY);
    CHECK(lib);
    if (!lib)
        return;
    fn call = sym(lib, "fx_call_value");
    unsigned s = log_begin();
    CHECK(gp_dlhook(lib, "fx_value", (void *)repl_unused) == NULL);
    char *log = log_section(s);
    CHECK_LOG(log, P "error: not a jump slot relocation (R_TYPE=%lu) (check failed: %s)", (unsigned long)FX_IRELATIVE,
              "ELFW(R_TYPE)(rel->r_info) == R_JUMP_SLOT");
    CHECK_NO_LOG(log, "found symbol");
    CHECK(call() == 1);
    CHECK(sym(lib, "fx_call_ifunc")() == 14);
    free(log);
}

/* The last steps before the store refuse and leave the slot as it was; then it can be hooked. */
static void test_memory_protection_refused(void)
{
    fn call = sym(user, "fx_call_protect"), protect = sym(target, "fx_protect");
    CHECK(call() == 7);

    fail_pagesize = 1;
    unsigned s = log_begin();
    CHECK(gp_dlhook(user, "fx_protect", (void *)repl_protect) == NULL);
    fail_pagesize = 0;
    char *log = log_section(s);
    CHECK_LOG(log, P "info: removing memory protection");
    CHECK_LOG(log, P "error: could not get memory page size (check failed: pagesize != -1)");
    CHECK_NO_LOG(log, "patching symbol");
    CHECK(call() == 7);
    free(log);

    fail_mprotect = 1;
    s = log_begin();
    CHECK(gp_dlhook(user, "fx_protect", (void *)repl_protect) == NULL);
    fail_mprotect = 0;
    log = log_section(s);
    struct link_map *lm;
    CHECK(!dlinfo(user, RTLD_DI_LINKMAP, &lm));
    uintptr_t slot = lm->l_addr + (uintptr_t)found_gotoff(log, "fx_protect");
    long pagesize = sysconf(_SC_PAGESIZE);
    void *page = (void *)(slot - slot % (uintptr_t)pagesize);
    CHECK(refused_mprotect.addr == page && refused_mprotect.len == (size_t)pagesize &&
          refused_mprotect.prot == (PROT_READ | PROT_WRITE));
    CHECK_LOG(log, P "error: could not set memory protection of page %p containing %p to PROT_READ|PROT_WRITE (check failed: %s)",
              page, (void *)slot, "!mprotect(gotpage, pagesize, PROT_READ|PROT_WRITE)");
    CHECK_NO_LOG(log, "patching symbol");
    CHECK(call() == 7);
    free(log);

    orig_protect = (fn)gp_dlhook(user, "fx_protect", (void *)repl_protect);
    CHECK(orig_protect == protect);
    CHECK(call() == 107);
}

static fn orig_one, orig_two;
static int repl_one(void) { return 100 + orig_one(); }
static int repl_two(void) { return 200 + orig_two(); }

/* Names that share their first and last bytes: each hook lands in its own slot. */
static void test_names_alike(void)
{
    fn one = sym(user, "fx_call_one"), two = sym(user, "fx_call_two");
    orig_two = (fn)gp_dlhook(user, "fx_shared_prefix_and_tail_two_Ev", (void *)repl_two);
    orig_one = (fn)gp_dlhook(user, "fx_shared_prefix_and_tail_one_Ev", (void *)repl_one);
    CHECK(orig_one == sym(target, "fx_shared_prefix_and_tail_one_Ev"));
    CHECK(orig_two == sym(target, "fx_shared_prefix_and_tail_two_Ev"));
    CHECK(one() == 108 && two() == 209);
}

static int some_data;

static void test_bad_arguments(void)
{
    unsigned s = log_begin();
    CHECK(gp_dlhook(NULL, "fx_value", (void *)repl_unused) == NULL);
    CHECK(gp_dlhook(user, NULL, (void *)repl_unused) == NULL);
    CHECK(gp_dlhook(user, "fx_value", NULL) == NULL);
    CHECK(gp_dlhook(user, "fx_value", &some_data) == NULL);
    char *log = log_section(s);
    CHECK_LOG(log, P "error: BUG: required arguments are null (check failed: handle && symname && target)");
    CHECK_LOG(log, P "error: replacement is outside executable library memory (check failed: gp_executable(target))");
    CHECK(sym(user, "fx_call_value")() == 1);
    free(log);
}

static int puts_calls;
static int (*orig_puts)(const char *);
static int repl_puts(const char *text)
{
    puts_calls++;
    return orig_puts(text);
}

/* A library linked at a fixed address. Mapped there, its load base is 0, as is that of a program
 * that is not position-independent: its tables are checked against its own segments, not the
 * program's. Mapped below it, its load base is the difference taken modulo the word size, as the
 * loader adds it, and its slots lie at the base plus their offset, wrapped round. */
static void test_library_at_fixed_address(void)
{
    static const struct {
        const char *file;
        bool below; /* mapped below its link address, else at it */
    } fixtures[] = {{FX_FIXED, false}, {FX_BELOW, true}};
    for (size_t i = 0; i < sizeof(fixtures) / sizeof(fixtures[0]); i++) {
        void *fixed = dlopen(fixtures[i].file, RTLD_LAZY);
        struct link_map *lm = NULL;
        CHECK(fixed && !dlinfo(fixed, RTLD_DI_LINKMAP, &lm));
        if (!lm)
            continue;
        /* Else the fixture shows nothing. */
        if (fixtures[i].below)
            CHECK(lm->l_addr > UINTPTR_MAX - (uintptr_t)FX_BELOW_ADDRESS);
        else
            CHECK(lm->l_addr == 0);
        CHECK(gp_mapped(lm, lm->l_ld, sizeof(*lm->l_ld), PF_R));
        int (*call)(const char *) = (int (*)(const char *))dlsym(fixed, "fx_fixed_call_puts");
        CHECK(call && call("fx_fixed: before the hook") >= 0);

        puts_calls = 0;
        unsigned s = log_begin();
        orig_puts = (int (*)(const char *))gp_dlhook(fixed, "puts", (void *)repl_puts);
        char *log = log_section(s);
        CHECK_NO_LOG(log, "error:");
        if (!orig_puts)
            fprintf(stderr, "--- %s: log:\n%s---\n", fixtures[i].file, log);
        free(log);
        CHECK(orig_puts && (void *)orig_puts == dlsym(RTLD_DEFAULT, "puts"));
        if (!orig_puts || !call)
            continue;
        CHECK(call("fx_fixed: through the hook") >= 0 && puts_calls == 1);
        CHECK(gp_dlhook(fixed, "puts", (void *)orig_puts) == (void *)repl_puts);
        CHECK(call("fx_fixed: after the hook") >= 0 && puts_calls == 1);
    }
}

/* The size of the symbol entry that the loader's address lookup gives for the function at start. */
static size_t entry_size(void *start)
{
    Dl_info info;
    const ElfW(Sym) *entry = NULL;
    if (!dladdr1(start, &info, (void **)&entry, RTLD_DL_SYMENT) || !entry || info.dli_saddr != start)
        return 0;
    return entry->st_size;
}

/* A name defined in two versions: the extent is the default version's, the one the loader
 * resolves, although the old one comes first on the hash chain. */
static void test_function_size_versioned(void)
{
    void *lib = dlopen(FX_VERSIONED, RTLD_LAZY);
    CHECK(lib);
    if (!lib)
        return;
    void *start = NULL, *current = dlvsym(lib, "fx_versioned", "FX_2"), *old = dlvsym(lib, "fx_versioned", "FX_1");
    size_t size = gp_function_size(lib, "fx_versioned", &start);
    CHECK(current && old && current != old);
    CHECK(start == current);
    CHECK(size > 0 && size == entry_size(current));
    CHECK(entry_size(old) != entry_size(current)); /* else the test cannot tell them apart */
}

/* A function's extent, through the GNU hash table or, in a library without one, the loader's
 * lookup: the symbol entry's size, and nothing for data or an unknown name. */
static void test_function_size(void)
{
    void *sysv = dlopen(FX_TARGET_SYSV, RTLD_LAZY);
    CHECK(sysv);
    void *libraries[] = {target, sysv};
    for (size_t i = 0; i < sizeof(libraries) / sizeof(*libraries) && libraries[i]; i++) {
        void *lib = libraries[i], *start = NULL;
        size_t size = gp_function_size(lib, "fx_protect", &start);
        Dl_info info;
        const ElfW(Sym) *entry = NULL;
        CHECK(start == dlsym(lib, "fx_protect"));
        CHECK(dladdr1(start, &info, (void **)&entry, RTLD_DL_SYMENT) && entry);
        CHECK(entry && size == entry->st_size && size > 0);
        CHECK(gp_function_size(lib, "fx_data_fn", &start) == 0);
        CHECK(gp_function_size(lib, "fx_not_defined", &start) == 0 && start == NULL);
    }
    /* The user library's handle reaches fx_protect in the target library, which the user library
     * does not define. */
    void *start = NULL;
    CHECK(gp_function_size(user, "fx_protect", &start) == 0 && start == dlsym(target, "fx_protect"));
    struct link_map *lm;
    if (sysv && !dlinfo(sysv, RTLD_DI_LINKMAP, &lm))
        for (const ElfW(Dyn) *d = lm->l_ld; d->d_tag != DT_NULL; d++)
            CHECK(d->d_tag != DT_GNU_HASH); /* the fixture really lacks the table */
}

int main(int argc, char **argv)
{
    (void)argc;
    Dl_info self;
    if (!dladdr((void *)fx_lazy, &self))
        return 2;
    exe_name = self.dli_fname;
    (void)argv;
    /* RTLD_LAZY keeps the fixture's own binding mode: lazy slots stay unbound until called. */
    user = dlopen(FX_USER, RTLD_LAZY);
    target = dlopen(FX_TARGET, RTLD_LAZY | RTLD_NOLOAD);
    if (!user || !target) {
        fprintf(stderr, "cannot load the fixtures: %s\n", dlerror());
        return 2;
    }
    test_bad_arguments();
    test_resolved_import();
    test_unbound_import();
    test_chained_hook();
    test_same_target_twice();
    test_target_is_the_original();
    test_refused_symbol_kinds();
    test_non_jump_slot_first();
    test_names_alike();
    test_memory_protection_refused();
    test_function_size();
    test_function_size_versioned();
    test_library_at_fixed_address();
    return gp_test_result(FX_NAME);
}
