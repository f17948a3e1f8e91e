/* Every refusal of the import-slot installer, one row each: the installer is handed a crafted link
 * map (an interposed dlinfo) whose dynamic section describes tables in the writable segment of a
 * fixture library (fixtures/fx_crafted.c). Each row corrupts one field of a world in which the
 * hook would be installed; the call must return null with exactly the row's message, and leave
 * the slot as it was. */
#include "gp.h"
#include "gp_arch.h"
#include "gp_test.h"
#include "page_faults.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <sys/mman.h>

static gp_info test_info = {"dlhook-refusals", NULL, NULL, NULL, 0};
gp_mod Grapnel = {NULL, &test_info, NULL, NULL, NULL};

#define P "(dlhook-refusals) (Grapnel) ... dlhook: error: "

/* The fixture's tables and what they name. */
static ElfW(Dyn) *fx_dyn;
static ElfW(Rela) *fx_rela;
static ElfW(Sym) *fx_sym;
static char *fx_str;
static size_t fx_str_size;
static uint32_t *fx_hash;
static void **fx_slot, **fx_readonly_slot;
static void *fx_fn, *fx_stub, *fx_data;

static void *crafted;                /* the fixture's handle */
static struct link_map crafted_map;  /* what dlinfo hands out for it */
static int fail_dlinfo;

/* Interposed on the C library for the installer (linked into this program), beside the page
 * faults. */
int dlinfo(void *handle, int request, void *arg)
{
    static int (*next)(void *, int, void *);
    if (!next)
        next = (int (*)(void *, int, void *))dlsym(RTLD_NEXT, "dlinfo");
    if (handle == crafted && request == RTLD_DI_LINKMAP) {
        if (fail_dlinfo)
            return -1;
        *(struct link_map **)arg = &crafted_map;
        return 0;
    }
    return next(handle, request, arg);
}

static int replacement(void) { return -1; }
static int some_data;

/* One call of the installer, as a row sets it up. */
struct call {
    void *handle;
    const char *name;
    void *target;
    char expected[512]; /* the refusal's message after the prefix */
};

enum { NAME_FN = 1, NAME_UNDEFINED = 15, NAME_DATA = 36 };

/* The world in which "fx_crafted_fn" gets hooked: one jump-slot entry for it, its slot bound to
 * the function. */
static void craft(struct call *c)
{
    static const char names[] = "\0fx_crafted_fn\0fx_crafted_undefined\0fx_crafted_data";
    memset(fx_str, 0, fx_str_size);
    memcpy(fx_str, names, sizeof(names));
    memset(fx_sym, 0, 2 * sizeof(*fx_sym));
    fx_sym[1].st_name = NAME_FN;
    fx_sym[1].st_info = ELFW(ST_INFO)(STB_GLOBAL, STT_FUNC);
    memset(fx_rela, 0, 2 * sizeof(*fx_rela));
    fx_rela[0].r_offset = (uintptr_t)fx_slot - crafted_map.l_addr;
    fx_rela[0].r_info = ELFW(R_INFO)(1, R_JUMP_SLOT);
    fx_slot[0] = fx_fn;
    ElfW(Dyn) dyn[] = {
        {DT_JMPREL, {.d_ptr = (uintptr_t)fx_rela}},
        {DT_PLTRELSZ, {.d_val = sizeof(*fx_rela)}},
        {DT_RELAENT, {.d_val = sizeof(*fx_rela)}},
        {DT_PLTREL, {.d_val = DT_RELA}},
        {DT_SYMTAB, {.d_ptr = (uintptr_t)fx_sym}},
        {DT_STRTAB, {.d_ptr = (uintptr_t)fx_str}},
        {DT_STRSZ, {.d_val = fx_str_size}},
        {DT_NULL, {0}},
    };
    memcpy(fx_dyn, dyn, sizeof(dyn));
    fail_dlinfo = fail_pagesize = fail_mprotect = 0;
    c->handle = crafted;
    c->name = "fx_crafted_fn";
    c->target = (void *)replacement;
    c->expected[0] = '\0';
}

static ElfW(Dyn) *tag(ElfW(Sword) t)
{
    for (ElfW(Dyn) *d = fx_dyn; d->d_tag != DT_NULL; d++)
        if (d->d_tag == t)
            return d;
    fprintf(stderr, "the crafted dynamic section has no tag %ld\n", (long)t);
    exit(2);
}

#define EXPECT(c, ...) snprintf((c)->expected, sizeof((c)->expected), __VA_ARGS__)
#define GOTOFF ((void *)(uintptr_t)fx_rela[0].r_offset)

static void f1(struct call *c)
{
    c->handle = NULL;
    EXPECT(c, "BUG: required arguments are null (check failed: handle && symname && target)");
}
static void f2(struct call *c)
{
    c->target = &some_data;
    EXPECT(c, "replacement is outside executable library memory (check failed: gp_executable(target))");
}
static void f3(struct call *c)
{
    fail_dlinfo = 1;
    EXPECT(c, "could not get link_map for lib (check failed: !dlinfo(handle, RTLD_DI_LINKMAP, &lm))");
}
static void f5a(struct call *c)
{
    tag(DT_RELAENT)->d_un.d_val = 0;
    EXPECT(c, "plt_ent_sz is zero (check failed: dyn.plt_ent_sz)");
}
static void f5b(struct call *c)
{
    tag(DT_PLTRELSZ)->d_un.d_val = sizeof(*fx_rela) + 1;
    EXPECT(c, ".rel.plt length is not a multiple of plt_ent_sz (check failed: dyn.plt_sz%%dyn.plt_ent_sz == 0)");
}
static void f5c(struct call *c)
{
    tag(DT_PLTREL)->d_un.d_val = DT_REL;
    EXPECT(c, "size mismatch (%lu != %lu) (check failed: (dyn.plt_is_rela ? sizeof(*dyn.plt.rela) : "
              "sizeof(*dyn.plt.rel)) == dyn.plt_ent_sz)",
           (unsigned long)sizeof(ElfW(Rel)), (unsigned long)sizeof(ElfW(Rela)));
}
static void f5d(struct call *c)
{
    /* This program's data, outside the library. */
    tag(DT_JMPREL)->d_un.d_ptr = (uintptr_t)&some_data;
    EXPECT(c, "relocation table is outside readable library memory (check failed: gp_mapped(lm, (void *)dyn.plt._, "
              "dyn.plt_sz, PF_R))");
}
static void f5e(struct call *c)
{
    tag(DT_STRSZ)->d_un.d_val = 0;
    EXPECT(c, "string table is outside readable library memory (check failed: gp_mapped(lm, dyn.str, dyn.str_sz, PF_R))");
}
static void f6a(struct call *c)
{
    fx_rela[0].r_info = ELFW(R_INFO)(1, 0);
    EXPECT(c, "not a jump slot relocation (R_TYPE=0) (check failed: ELFW(R_TYPE)(rel->r_info) == R_JUMP_SLOT)");
}
static void f6b(struct call *c)
{
    /* The second symbol entry would lie beyond the end of the address space. */
    tag(DT_SYMTAB)->d_un.d_ptr = UINTPTR_MAX - (sizeof(ElfW(Sym)) - 1);
    EXPECT(c, "symbol address overflow (check failed: index <= (UINTPTR_MAX - (uintptr_t)dyn.sym) / sizeof(*dyn.sym))");
}
static void f6c(struct call *c)
{
    fx_rela[0].r_info = ELFW(R_INFO)(0xffffff, R_JUMP_SLOT);
    EXPECT(c, "symbol is outside readable library memory (check failed: gp_mapped(lm, sym, sizeof(*sym), PF_R))");
}
static void f6d(struct call *c)
{
    fx_sym[1].st_name = fx_str_size;
    EXPECT(c, "symbol name is outside string table (check failed: sym->st_name < dyn.str_sz)");
}
static void f6e(struct call *c)
{
    /* The table ends right before the name's NUL. */
    tag(DT_STRSZ)->d_un.d_val = NAME_FN + strlen("fx_crafted_fn");
    EXPECT(c, "unterminated symbol name (check failed: memchr(str, 0, dyn.str_sz - sym->st_name))");
}
static void f6f(struct call *c)
{
    c->name = "fx_crafted_other";
    EXPECT(c, "could not find symbol");
}
static const char f7b_text[] =
    "GOT slot is outside writable library segment (check failed: (uintptr_t)gotoff %% sizeof(void *) == 0 && "
    "gp_mapped(lm, gotoff, sizeof(*gotoff), PF_R | PF_W))";
static void f7b_wrapped(struct call *c)
{
    /* The base plus the offset wraps round to the word right below the library: aligned, but
     * not the library's. */
    fx_rela[0].r_offset = UINTPTR_MAX - (sizeof(void *) - 1);
    EXPECT(c, f7b_text);
}
static void f7b_misaligned(struct call *c)
{
    fx_rela[0].r_offset += 1;
    EXPECT(c, f7b_text);
}
static void f7b_readonly(struct call *c)
{
    fx_rela[0].r_offset = (uintptr_t)fx_readonly_slot - crafted_map.l_addr;
    EXPECT(c, f7b_text);
}
static void f8a(struct call *c)
{
    fx_sym[1].st_info = ELFW(ST_INFO)(STB_GLOBAL, STT_GNU_IFUNC);
    EXPECT(c, "STT_GNU_IFUNC not implemented (gotoff=%p) (check failed: ELFW(ST_TYPE)(sym->st_info) != STT_GNU_IFUNC)",
           GOTOFF);
}
static void f8b(struct call *c)
{
    fx_sym[1].st_info = ELFW(ST_INFO)(STB_GLOBAL, STT_OBJECT);
    EXPECT(c, "not a function symbol (ST_TYPE=%d) (gotoff=%p) (check failed: ELFW(ST_TYPE)(sym->st_info) == STT_FUNC)",
           STT_OBJECT, GOTOFF);
}
static void f8c(struct call *c)
{
    fx_sym[1].st_info = ELFW(ST_INFO)(STB_WEAK, STT_FUNC);
    EXPECT(c, "not a globally bound symbol (ST_BIND=%d) (gotoff=%p) (check failed: ELFW(ST_BIND)(sym->st_info) == "
              "STB_GLOBAL)",
           STB_WEAK, GOTOFF);
}
static void f9(struct call *c)
{
    fx_sym[1].st_name = NAME_UNDEFINED;
    c->name = "fx_crafted_undefined";
    EXPECT(c, "could not dlsym symbol (check failed: orig)");
}
static void f10(struct call *c)
{
    fx_slot[0] = c->target;
    EXPECT(c, "target is already installed (check failed: *gotoff != target)");
}
static void f11(struct call *c)
{
    /* The slot leads to the library's own code (its lazy-binding stub), and the function that the
     * loader resolves, which is what the slot would lead to, is the target itself. */
    fx_slot[0] = fx_stub;
    c->target = fx_fn;
    EXPECT(c, "target would call itself (check failed: orig != target)");
}
static void f12(struct call *c)
{
    fx_sym[1].st_name = NAME_DATA;
    c->name = "fx_crafted_data";
    fx_slot[0] = fx_data;
    EXPECT(c, "previous function is outside executable library memory (check failed: gp_executable(orig))");
}
static void f13a(struct call *c)
{
    fail_pagesize = 1;
    EXPECT(c, "could not get memory page size (check failed: pagesize != -1)");
}
static void f13b(struct call *c)
{
    fail_mprotect = 1;
    uintptr_t slot = (uintptr_t)fx_slot, page = slot - slot % (uintptr_t)sysconf(_SC_PAGESIZE);
    EXPECT(c, "could not set memory protection of page %p containing %p to PROT_READ|PROT_WRITE (check failed: "
              "!mprotect(gotpage, pagesize, PROT_READ|PROT_WRITE))",
           (void *)page, (void *)slot);
}

static const struct row {
    const char *step;
    void (*corrupt)(struct call *);
} rows[] = {
    {"F1", f1},           {"F2", f2},     {"F3", f3},
    {"F5a", f5a},         {"F5b", f5b},   {"F5c", f5c},   {"F5d", f5d},  {"F5e", f5e},
    {"F6a", f6a},         {"F6b", f6b},   {"F6c", f6c},   {"F6d", f6d},  {"F6e", f6e}, {"F6f", f6f},
    {"F7b wrapped", f7b_wrapped}, {"F7b misaligned", f7b_misaligned}, {"F7b read-only", f7b_readonly},
    {"F8a", f8a},         {"F8b", f8b},   {"F8c", f8c},
    {"F9", f9},           {"F10", f10},   {"F11", f11},   {"F12", f12},
    {"F13a", f13a},       {"F13b", f13b},
};

/* A function's extent from the crafted tables: a GNU hash table with one bucket whose chain holds
 * fx_crafted_fn alone, its entry giving a size that the library's real entry does not have. Each
 * row corrupts one field; then the extent must come from the loader's lookup of the real tables
 * (or the call is not safe). */
enum { CRAFTED_SIZE = 4242 };
#define FX_BLOOM ((unsigned)(sizeof(ElfW(Addr)) / sizeof(uint32_t))) /* words of one bloom entry */

static ElfW(Dyn) *add_tag(ElfW(Sword) t, uintptr_t value)
{
    ElfW(Dyn) *d = fx_dyn;
    while (d->d_tag != DT_NULL)
        d++;
    d[0].d_tag = t;
    d[0].d_un.d_ptr = value;
    d[1].d_tag = DT_NULL;
    return d;
}

static void craft_hash(void)
{
    struct call c;
    craft(&c);
    uint32_t hash = 5381;
    for (const char *p = "fx_crafted_fn"; *p; p++)
        hash = hash * 33 + (unsigned char)*p;
    memset(fx_hash, 0, 16 * sizeof(*fx_hash));
    fx_hash[0] = 1;                 /* buckets */
    fx_hash[1] = 1;                 /* index of the first hashed symbol */
    fx_hash[2] = 1;                 /* bloom entries */
    fx_hash[4] = UINT32_MAX;        /* the bloom entry (not read) */
    fx_hash[4 + FX_BLOOM] = 1;      /* the bucket: symbol 1 */
    fx_hash[5 + FX_BLOOM] = hash | 1; /* its chain: one entry */
    fx_sym[1].st_value = (uintptr_t)fx_fn - crafted_map.l_addr;
    fx_sym[1].st_size = CRAFTED_SIZE;
    add_tag(DT_GNU_HASH, (uintptr_t)fx_hash);
}

static void hash_sound(void) {}
static void hash_other_address(void)
{
    fx_sym[1].st_value += 2;
}
static void hash_bucket_count_wraps(void)
{
    /* 4 times the count wraps round to 4 in 32 bits. */
    fx_hash[0] = 0x40000001;
}
static void hash_bloom_count_wraps(void)
{
    /* In 32 bits, the bucket table would start 4 bytes before the bloom entries, where this word
     * leads to a chain that names the function. */
    fx_hash[2] = UINT32_MAX / sizeof(ElfW(Addr));
    fx_hash[3] = 1;
    fx_hash[4] = fx_hash[5 + FX_BLOOM];
}
static void hash_strings_outside(void)
{
    tag(DT_STRSZ)->d_un.d_val = (size_t)1 << 30;
}

static void test_function_size_tables(void)
{
    static const struct {
        const char *what;
        void (*corrupt)(void);
        bool crafted; /* the size comes from the crafted entry */
    } cases[] = {
        {"sound table", hash_sound, true},
        {"no entry at the function's address", hash_other_address, false},
        {"bucket count wraps", hash_bucket_count_wraps, false},
        {"bloom count wraps", hash_bloom_count_wraps, false},
        {"string table outside the library", hash_strings_outside, false},
    };
    Dl_info info;
    const ElfW(Sym) *real = NULL;
    CHECK(dladdr1(fx_fn, &info, (void **)&real, RTLD_DL_SYMENT) && real && real->st_size != CRAFTED_SIZE);
    if (!real)
        return;
    for (size_t i = 0; i < sizeof(cases) / sizeof(*cases); i++) {
        craft_hash();
        cases[i].corrupt();
        void *start = NULL;
        size_t size = gp_function_size(crafted, "fx_crafted_fn", &start);
        size_t expected = cases[i].crafted ? CRAFTED_SIZE : real->st_size;
        if (start != fx_fn || size != expected) {
            fprintf(stderr, "function size, %s: %zu at %p, expected %zu at %p\n", cases[i].what, size, start,
                    expected, fx_fn);
            gp_test_failures++;
        }
    }
}

static void *fixture(void *lib, const char *name)
{
    void *p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "fixture lacks %s: %s\n", name, dlerror());
        exit(2);
    }
    return p;
}

int main(void)
{
    void *lib = dlopen(FX_CRAFTED, RTLD_LAZY);
    struct link_map *real;
    if (!lib || dlinfo(lib, RTLD_DI_LINKMAP, &real)) {
        fprintf(stderr, "cannot load the fixture: %s\n", dlerror());
        return 2;
    }
    crafted = lib;
    /* The fixture's own load base and name, with the crafted dynamic section. */
    fx_dyn = fixture(crafted, "fx_dyn");
    crafted_map = *real;
    crafted_map.l_ld = fx_dyn;
    fx_rela = fixture(crafted, "fx_rela");
    fx_sym = fixture(crafted, "fx_sym");
    fx_str = fixture(crafted, "fx_str");
    fx_str_size = 64; /* the size of fx_str in the fixture */
    fx_hash = fixture(crafted, "fx_hash");
    fx_slot = fixture(crafted, "fx_slot");
    fx_readonly_slot = fixture(crafted, "fx_readonly_slot");
    fx_fn = fixture(crafted, "fx_crafted_fn");
    fx_stub = fixture(crafted, "fx_crafted_stub");
    fx_data = fixture(crafted, "fx_crafted_data");

    /* The uncorrupted world: the hook goes in (and comes out again). */
    struct call c;
    craft(&c);
    unsigned s = log_begin();
    void *orig = gp_dlhook(c.handle, c.name, c.target);
    char *log = log_section(s);
    CHECK(orig == fx_fn && fx_slot[0] == c.target);
    CHECK_NO_LOG(log, "error:");
    free(log);

    for (size_t i = 0; i < sizeof(rows) / sizeof(*rows); i++) {
        craft(&c);
        rows[i].corrupt(&c);
        void *before = fx_slot[0];
        s = log_begin();
        void *result = gp_dlhook(c.handle, c.name, c.target);
        log = log_section(s);
        fail_dlinfo = fail_pagesize = fail_mprotect = 0;
        char line[600];
        snprintf(line, sizeof(line), P "%s", c.expected);
        if (result || fx_slot[0] != before || !log_has(log, line) || strstr(log, "patching symbol")) {
            fprintf(stderr, "%s: result %p, slot %p (was %p); expected the line\n  %s\n--- log:\n%s---\n",
                    rows[i].step, result, fx_slot[0], before, line, log);
            gp_test_failures++;
        }
        /* One refusal, and it is the row's: no other error line. */
        const char *first = strstr(log, "dlhook: error: ");
        CHECK(!first || !strstr(first + 1, "dlhook: error: "));
        free(log);
    }
    test_function_size_tables();
    return gp_test_result("tst_dlhook_refusals");
}
