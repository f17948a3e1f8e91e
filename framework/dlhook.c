/* The import-slot installer: rewrites one global-offset-table slot of one loaded library. Every
 * table is checked against the library's mapped segments before it is read. */
#include "gp.h"
#include "gp_arch.h"

#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

struct gp_range_query {
    uintptr_t addr;
    size_t len;
    uintptr_t base;
    unsigned flags;
    bool any_object;
    bool found;
};

static int gp_find_range(struct dl_phdr_info *info, size_t size, void *data)
{
    struct gp_range_query *q = data;
    (void)size;
    if (!q->any_object && info->dlpi_addr != q->base)
        return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD || (ph->p_flags & q->flags) != q->flags)
            continue;
        uintptr_t start = info->dlpi_addr + ph->p_vaddr;
        if (q->addr >= start && q->addr - start < ph->p_memsz &&
            q->len <= ph->p_memsz - (q->addr - start)) {
            q->found = true;
            return 1;
        }
    }
    return 0;
}

static bool gp_in_segment(uintptr_t base, const void *addr, size_t size, unsigned flags)
{
    struct gp_range_query q = {(uintptr_t)addr, size, base, flags, false, false};
    if (!addr)
        return false;
    dl_iterate_phdr(gp_find_range, &q);
    return q.found;
}

bool gp_mapped(const struct link_map *lm, const void *addr, size_t size, unsigned flags)
{
    return gp_in_segment(lm->l_addr, addr, size, flags);
}

bool gp_native_range(const void *addr, unsigned size, unsigned flags)
{
    struct gp_range_query q = {(uintptr_t)addr, size, 0, flags, true, false};
    if (!addr)
        return false;
    dl_iterate_phdr(gp_find_range, &q);
    return q.found;
}

/* The loader's own link map of the object names its load base; dli_fbase is the lowest mapped
 * address instead, which differs from the base for objects linked at a fixed address (a non-PIE
 * executable). */
static bool gp_lookup(const void *addr, Dl_info *info, struct link_map **lm)
{
    return dladdr1(addr, info, (void **)lm, RTLD_DL_LINKMAP) && *lm;
}

bool gp_executable(const void *addr)
{
    Dl_info info;
    struct link_map *lm;
    if (!gp_lookup(addr, &info, &lm))
        return false;
    uintptr_t code = (uintptr_t)addr & ~(uintptr_t)GP_CODE_ADDR_BITS;
    return code && gp_in_segment(lm->l_addr, (const void *)code, 1, PF_X);
}

struct gp_dyn {
    union {
        const ElfW(Rel) *rel;
        const ElfW(Rela) *rela;
        uintptr_t _;
    } plt;
    size_t plt_sz;
    size_t plt_ent_sz;
    bool plt_is_rela;
    const ElfW(Sym) *sym;
    const char *str;
    size_t str_sz;
};

#define GP_REFUSE(fmt, ...)                                              \
    do {                                                                 \
        gp_log("(Grapnel) ... dlhook: error: " fmt, ##__VA_ARGS__);      \
        return NULL;                                                     \
    } while (0)

void *gp_dlhook_out(void *handle, const char *symname, void *target, void **out)
{
    if (!(handle && symname && target))
        GP_REFUSE("BUG: required arguments are null (check failed: %s)", "handle && symname && target");
    if (!gp_executable(target))
        GP_REFUSE("replacement is outside executable library memory (check failed: %s)", "gp_executable(target)");

    struct link_map *lm;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &lm))
        GP_REFUSE("could not get link_map for lib (check failed: %s)", "!dlinfo(handle, RTLD_DI_LINKMAP, &lm)");
    gp_log("(Grapnel) ... dlhook: info: lib %s is mapped at %lx", lm->l_name, (unsigned long)lm->l_addr);

    struct gp_dyn dyn = {0};
    for (const ElfW(Dyn) *d = lm->l_ld; d->d_tag != DT_NULL; d++) {
        switch (d->d_tag) {
        case DT_JMPREL: dyn.plt._ = d->d_un.d_ptr; break;
        case DT_PLTRELSZ: dyn.plt_sz = d->d_un.d_val; break;
        case DT_RELENT:
        case DT_RELAENT:
            if (!dyn.plt_ent_sz)
                dyn.plt_ent_sz = d->d_un.d_val;
            break;
        case DT_PLTREL: dyn.plt_is_rela = d->d_un.d_val == DT_RELA; break;
        case DT_SYMTAB: dyn.sym = (const ElfW(Sym) *)d->d_un.d_ptr; break;
        case DT_STRTAB: dyn.str = (const char *)d->d_un.d_ptr; break;
        case DT_STRSZ: dyn.str_sz = d->d_un.d_val; break;
        }
    }
    gp_log("(Grapnel) ... dlhook: info: DT_DYNAMIC: plt_is_rela=%d plt=%p plt_sz=%lu plt_ent_sz=%lu sym=%p str=%p",
           dyn.plt_is_rela, (void *)dyn.plt._, (unsigned long)dyn.plt_sz, (unsigned long)dyn.plt_ent_sz,
           (const void *)dyn.sym, (const void *)dyn.str);

    if (!dyn.plt_ent_sz)
        GP_REFUSE("plt_ent_sz is zero (check failed: %s)", "dyn.plt_ent_sz");
    if (dyn.plt_sz % dyn.plt_ent_sz)
        GP_REFUSE(".rel.plt length is not a multiple of plt_ent_sz (check failed: %s)", "dyn.plt_sz%dyn.plt_ent_sz == 0");
    size_t ent_sz = dyn.plt_is_rela ? sizeof(*dyn.plt.rela) : sizeof(*dyn.plt.rel);
    if (ent_sz != dyn.plt_ent_sz)
        GP_REFUSE("size mismatch (%lu != %lu) (check failed: %s)", (unsigned long)ent_sz, (unsigned long)dyn.plt_ent_sz,
                  "(dyn.plt_is_rela ? sizeof(*dyn.plt.rela) : sizeof(*dyn.plt.rel)) == dyn.plt_ent_sz");
    if (!dyn.plt._ || !dyn.plt_sz || !gp_mapped(lm, (void *)dyn.plt._, dyn.plt_sz, PF_R))
        GP_REFUSE("relocation table is outside readable library memory (check failed: %s)",
                  "gp_mapped(lm, (void *)dyn.plt._, dyn.plt_sz, PF_R)");
    if (!dyn.str || !dyn.str_sz || !gp_mapped(lm, dyn.str, dyn.str_sz, PF_R))
        GP_REFUSE("string table is outside readable library memory (check failed: %s)",
                  "gp_mapped(lm, dyn.str, dyn.str_sz, PF_R)");

    /* Rel and Rela begin with the same two fields; the stride is the checked entry size. */
    const ElfW(Rel) *rel = NULL;
    const ElfW(Sym) *sym = NULL;
    const char *str = NULL;
    for (size_t off = 0; off < dyn.plt_sz; off += dyn.plt_ent_sz) {
        const ElfW(Rel) *r = (const ElfW(Rel) *)(dyn.plt._ + off);
        if (ELFW(R_TYPE)(r->r_info) != R_JUMP_SLOT)
            GP_REFUSE("not a jump slot relocation (R_TYPE=%lu) (check failed: %s)",
                      (unsigned long)ELFW(R_TYPE)(r->r_info), "ELFW(R_TYPE)(rel->r_info) == R_JUMP_SLOT");

        size_t index = ELFW(R_SYM)(r->r_info);
        if (!(index <= (UINTPTR_MAX - (uintptr_t)dyn.sym) / sizeof(*dyn.sym)))
            GP_REFUSE("symbol address overflow (check failed: %s)",
                      "index <= (UINTPTR_MAX - (uintptr_t)dyn.sym) / sizeof(*dyn.sym)");
        const ElfW(Sym) *s = (const ElfW(Sym) *)((uintptr_t)dyn.sym + index * sizeof(*dyn.sym));
        if (!gp_mapped(lm, s, sizeof(*s), PF_R))
            GP_REFUSE("symbol is outside readable library memory (check failed: %s)", "gp_mapped(lm, sym, sizeof(*sym), PF_R)");

        if (!(s->st_name < dyn.str_sz))
            GP_REFUSE("symbol name is outside string table (check failed: %s)", "sym->st_name < dyn.str_sz");
        const char *name = dyn.str + s->st_name;
        if (!memchr(name, 0, dyn.str_sz - s->st_name))
            GP_REFUSE("unterminated symbol name (check failed: %s)", "memchr(str, 0, dyn.str_sz - sym->st_name)");

        if (!strcmp(name, symname)) {
            rel = r;
            sym = s;
            str = name;
            break;
        }
    }
    if (!rel)
        GP_REFUSE("could not find symbol");

    if (!(rel->r_offset <= UINTPTR_MAX - lm->l_addr))
        GP_REFUSE("GOT address overflow (check failed: %s)", "rel->r_offset <= UINTPTR_MAX - lm->l_addr");
    void **gotoff = (void **)(lm->l_addr + rel->r_offset);
    if (!((uintptr_t)gotoff % sizeof(void *) == 0 && gp_mapped(lm, gotoff, sizeof(*gotoff), PF_R | PF_W)))
        GP_REFUSE("GOT slot is outside writable library segment (check failed: %s)",
                  "(uintptr_t)gotoff % sizeof(void *) == 0 && gp_mapped(lm, gotoff, sizeof(*gotoff), PF_R | PF_W)");
    gp_log("(Grapnel) ... dlhook: info: found symbol %s (gotoff=%p [mapped=%p])", str, (void *)(uintptr_t)rel->r_offset,
           (void *)gotoff);

    int type = ELFW(ST_TYPE)(sym->st_info), bind = ELFW(ST_BIND)(sym->st_info);
    if (type == STT_GNU_IFUNC)
        GP_REFUSE("STT_GNU_IFUNC not implemented (gotoff=%p) (check failed: %s)", (void *)(uintptr_t)rel->r_offset,
                  "ELFW(ST_TYPE)(sym->st_info) != STT_GNU_IFUNC");
    if (type != STT_FUNC)
        GP_REFUSE("not a function symbol (ST_TYPE=%d) (gotoff=%p) (check failed: %s)", type,
                  (void *)(uintptr_t)rel->r_offset, "ELFW(ST_TYPE)(sym->st_info) == STT_FUNC");
    if (bind != STB_GLOBAL)
        GP_REFUSE("not a globally bound symbol (ST_BIND=%d) (gotoff=%p) (check failed: %s)", bind,
                  (void *)(uintptr_t)rel->r_offset, "ELFW(ST_BIND)(sym->st_info) == STB_GLOBAL");

    gp_log("(Grapnel) ... dlhook: info: resolving the original symbol");
    void *orig = dlsym(handle, symname);
    if (!orig)
        GP_REFUSE("could not dlsym symbol (check failed: %s)", "orig");
    void *current = *gotoff;

    if (current == target)
        GP_REFUSE("target is already installed (check failed: %s)", "*gotoff != target");

    if (orig != current) {
        Dl_info info;
        struct link_map *owner;
        if (gp_lookup(current, &info, &owner)) {
            if (owner == lm) {
                /* Not bound yet: the slot leads to the library's own lazy-binding stub. */
                void *global = dlsym(RTLD_DEFAULT, symname);
                if (global)
                    orig = global;
            } else {
                orig = current;
                gp_log("(Grapnel) ... dlhook: info: preserving previous hook %p in %s", current, info.dli_fname);
            }
        }
    }
    if (orig == target)
        GP_REFUSE("target would call itself (check failed: %s)", "orig != target");
    if (!gp_executable(orig))
        GP_REFUSE("previous function is outside executable library memory (check failed: %s)", "gp_executable(orig)");

    gp_log("(Grapnel) ... dlhook: info: removing memory protection");
    long pagesize = sysconf(_SC_PAGESIZE);
    if (pagesize == -1)
        GP_REFUSE("could not get memory page size (check failed: %s)", "pagesize != -1");
    void *gotpage = (void *)((uintptr_t)gotoff - (uintptr_t)gotoff % (uintptr_t)pagesize);
    if (mprotect(gotpage, pagesize, PROT_READ|PROT_WRITE))
        GP_REFUSE("could not set memory protection of page %p containing %p to PROT_READ|PROT_WRITE (check failed: %s)",
                  gotpage, (void *)gotoff, "!mprotect(gotpage, pagesize, PROT_READ|PROT_WRITE)");

    gp_log("(Grapnel) ... dlhook: info: patching symbol");
    /* The replacement may run as soon as the slot is written (another thread, or the next log
     * call reaching the library): the function it hands over to must be in place first. */
    if (out)
        __atomic_store_n(out, orig, __ATOMIC_RELEASE);
    __atomic_store_n(gotoff, target, __ATOMIC_RELEASE);
    gp_log("(Grapnel) ... dlhook: info: successfully patched symbol %s (orig=%p, new=%p)", str, orig, target);
    return orig;
}

void *gp_dlhook(void *handle, const char *symname, void *target)
{
    return gp_dlhook_out(handle, symname, target, NULL);
}
