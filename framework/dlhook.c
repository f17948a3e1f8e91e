/* The import-slot installer: rewrites one global-offset-table slot of one loaded library. Every
 * table is checked against the library's mapped segments before it is read. gp_dlhook_out takes
 * the steps in the order of its checks: decode the dynamic section, check the tables, find the
 * entry, check the slot and its symbol, resolve what the slot leads to, write the slot. Each step
 * that refuses writes its one message (gp_dlhook_messages.h) and returns false. Also here, on the
 * same records: a library function's extent, for telling its callers apart. */
#include "gp.h"
#include "gp_arch.h"
#include "gp_dlhook_messages.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* A loaded object as the loader's program-header iteration reports it. The program headers lie in
 * the object's own mapping, so they stay valid as long as the object is loaded. */
struct gp_object {
    uintptr_t base;
    const ElfW(Phdr) *phdr;
    ElfW(Half) phnum;
    const char *name;
};

/* True when the bytes [addr, addr + len) lie wholly inside one loadable segment of the object
 * whose permission flags include all of `flags`. */
static bool gp_segment_has(const struct gp_object *o, uintptr_t addr, size_t len, unsigned flags)
{
    for (ElfW(Half) i = 0; i < o->phnum; i++) {
        const ElfW(Phdr) *ph = &o->phdr[i];
        if (ph->p_type != PT_LOAD || (ph->p_flags & flags) != flags)
            continue;
        uintptr_t start = o->base + ph->p_vaddr;
        if (addr >= start && addr - start < ph->p_memsz && len <= ph->p_memsz - (addr - start))
            return true;
    }
    return false;
}

/* The query of one program-header iteration: the object whose load base is `base` and one of whose
 * loadable segments holds `dynamic` (a program that is not position-independent and a library
 * mapped at its link address share the base 0), or (with `by_address`) the object with a loadable
 * segment of `flags` holding the `len` bytes at `addr`. */
struct gp_range_query {
    bool by_address;
    uintptr_t base;
    const void *dynamic;
    uintptr_t addr;
    size_t len;
    unsigned flags;
    bool found;
    struct gp_object object;
};

static int gp_find_range(struct dl_phdr_info *info, size_t size, void *data)
{
    struct gp_range_query *q = data;
    struct gp_object o = {info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum, info->dlpi_name};
    (void)size;
    if (q->by_address ? !gp_segment_has(&o, q->addr, q->len, q->flags)
                      : o.base != q->base || !gp_segment_has(&o, (uintptr_t)q->dynamic, 1, 0))
        return 0;
    q->object = o;
    q->found = true;
    return 1;
}

/* The object that the link map describes. */
static bool gp_object_of(const struct link_map *lm, struct gp_object *o)
{
    struct gp_range_query q = {.base = lm->l_addr, .dynamic = lm->l_ld};
    dl_iterate_phdr(gp_find_range, &q);
    *o = q.object;
    return q.found;
}

/* The object that maps `addr` in a segment of `flags`: found from the segments, not from a search
 * of the symbols. */
static bool gp_object_holding(const void *addr, unsigned flags, struct gp_object *o)
{
    struct gp_range_query q = {.by_address = true, .addr = (uintptr_t)addr, .len = 1, .flags = flags};
    dl_iterate_phdr(gp_find_range, &q);
    *o = q.object;
    return q.found;
}

bool gp_mapped(const struct link_map *lm, const void *addr, size_t size, unsigned flags)
{
    struct gp_object o;
    return addr && gp_object_of(lm, &o) && gp_segment_has(&o, (uintptr_t)addr, size, flags);
}

bool gp_native_range(const void *addr, unsigned size, unsigned flags)
{
    struct gp_range_query q = {.by_address = true, .addr = (uintptr_t)addr, .len = size, .flags = flags};
    if (!addr)
        return false;
    dl_iterate_phdr(gp_find_range, &q);
    return q.found;
}

bool gp_executable(const void *addr)
{
    struct gp_object o;
    uintptr_t code = (uintptr_t)addr & ~(uintptr_t)GP_CODE_ADDR_BITS;
    return code && gp_object_holding((const void *)code, PF_X, &o);
}

/* One refusal: the message, and false for the step to return. */
__attribute__((format(printf, 1, 2))) static bool gp_refuse(const char *fmt, ...)
{
    char message[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof(message), fmt, ap);
    va_end(ap);
    gp_log(GP_DLHOOK_ERROR "%s", message);
    return false;
}

/* The library's dynamic section, decoded once: every lookup reads this record. */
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
    const uint32_t *gnu_hash;
};

static struct gp_dyn gp_decode_dyn(const struct link_map *lm)
{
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
        case DT_GNU_HASH: dyn.gnu_hash = (const uint32_t *)d->d_un.d_ptr; break;
        }
    }
    return dyn;
}

static bool gp_check_tables(const struct gp_object *lib, const struct gp_dyn *dyn)
{
    if (!dyn->plt_ent_sz)
        return gp_refuse(GP_DLHOOK_ENTRY_SIZE_ZERO, GP_DLHOOK_ENTRY_SIZE_ZERO_CHECK);
    if (dyn->plt_sz % dyn->plt_ent_sz)
        return gp_refuse(GP_DLHOOK_TABLE_LENGTH, GP_DLHOOK_TABLE_LENGTH_CHECK);
    size_t ent_sz = dyn->plt_is_rela ? sizeof(*dyn->plt.rela) : sizeof(*dyn->plt.rel);
    if (ent_sz != dyn->plt_ent_sz)
        return gp_refuse(GP_DLHOOK_ENTRY_SIZE, (unsigned long)ent_sz, (unsigned long)dyn->plt_ent_sz,
                         GP_DLHOOK_ENTRY_SIZE_CHECK);
    if (!dyn->plt._ || !dyn->plt_sz || !gp_segment_has(lib, dyn->plt._, dyn->plt_sz, PF_R))
        return gp_refuse(GP_DLHOOK_RELOCATIONS_OUTSIDE, GP_DLHOOK_RELOCATIONS_OUTSIDE_CHECK);
    if (!dyn->str || !dyn->str_sz || !gp_segment_has(lib, (uintptr_t)dyn->str, dyn->str_sz, PF_R))
        return gp_refuse(GP_DLHOOK_STRINGS_OUTSIDE, GP_DLHOOK_STRINGS_OUTSIDE_CHECK);
    return true;
}

/* The checks of one symbol entry that the scan's shortcuts below do not decide. */
static bool gp_check_symbol(const struct gp_object *lib, const struct gp_dyn *dyn, size_t index)
{
    if (!(index <= (UINTPTR_MAX - (uintptr_t)dyn->sym) / sizeof(*dyn->sym)))
        return gp_refuse(GP_DLHOOK_SYMBOL_OVERFLOW, GP_DLHOOK_SYMBOL_OVERFLOW_CHECK);
    if (!gp_segment_has(lib, (uintptr_t)dyn->sym + index * sizeof(*dyn->sym), sizeof(*dyn->sym), PF_R))
        return gp_refuse(GP_DLHOOK_SYMBOL_OUTSIDE, GP_DLHOOK_SYMBOL_OUTSIDE_CHECK);
    return true;
}

static bool gp_check_name(const struct gp_dyn *dyn, const ElfW(Sym) *sym)
{
    if (!(sym->st_name < dyn->str_sz))
        return gp_refuse(GP_DLHOOK_NAME_OUTSIDE, GP_DLHOOK_NAME_OUTSIDE_CHECK);
    return gp_refuse(GP_DLHOOK_NAME_UNTERMINATED, GP_DLHOOK_NAME_UNTERMINATED_CHECK);
}

/* The 8 bytes at `p`. */
static uint64_t gp_word(const char *p)
{
    uint64_t word;
    memcpy(&word, p, sizeof(word));
    return word;
}

/* What the entry scan knows from the checked tables: symbol entries [0, in_segment) lie in the
 * readable segment that holds the start of the symbol table; a name that starts below `compared`
 * ends with a NUL inside the string table (whose last NUL is at terminated - 1), and the len + 1
 * bytes from its start, as many as the wanted name holds with its NUL, are inside the table too.
 * Such a name is compared with the wanted one in three parts: `tail`, the wanted name's last 7
 * characters and its NUL (names of one class differ there, and this also compares the length);
 * `head`, its first 8 bytes; and, for a name longer than 15 characters, the bytes between them.
 * compared is 0 for a wanted name shorter than 7 characters. */
struct gp_scan {
    uintptr_t end;
    size_t stride;
    const ElfW(Sym) *sym;
    const char *str, *tail_str;
    size_t in_segment, terminated, compared;
    uint64_t head, tail;
    const char *want;
    size_t len;
};

static struct gp_scan gp_scan_tables(const struct gp_object *lib, const struct gp_dyn *dyn, const char *symname)
{
    struct gp_scan scan = {.end = dyn->plt._ + dyn->plt_sz, .stride = dyn->plt_ent_sz, .sym = dyn->sym,
                           .str = dyn->str, .want = symname, .len = strlen(symname)};
    for (ElfW(Half) i = 0; i < lib->phnum; i++) {
        const ElfW(Phdr) *ph = &lib->phdr[i];
        uintptr_t start = lib->base + ph->p_vaddr, table = (uintptr_t)dyn->sym;
        if (ph->p_type == PT_LOAD && (ph->p_flags & PF_R) && table && table >= start &&
            table - start < ph->p_memsz) {
            scan.in_segment = (ph->p_memsz - (table - start)) / sizeof(*dyn->sym);
            break;
        }
    }
    const char *last_nul = memrchr(dyn->str, 0, dyn->str_sz);
    scan.terminated = last_nul ? (size_t)(last_nul - dyn->str) + 1 : 0;
    if (scan.len >= sizeof(scan.head) - 1 && dyn->str_sz > scan.len) {
        scan.compared = dyn->str_sz - scan.len;
        scan.compared = scan.compared < scan.terminated ? scan.compared : scan.terminated;
        scan.head = gp_word(symname);
        scan.tail_str = dyn->str + (scan.len - (sizeof(scan.tail) - 1));
        scan.tail = gp_word(symname + (scan.len - (sizeof(scan.tail) - 1)));
    }
    return scan;
}

/* The first entry from `entry` on that the scan cannot pass over on what it knows: one whose name
 * is the wanted one, or one that takes the full checks; the end of the table if none. Rel and Rela
 * begin with the same two fields; the stride is the checked entry size. */
static uintptr_t gp_skip_entries(const struct gp_scan *scan, uintptr_t entry)
{
    const struct gp_scan s = *scan;
    for (; entry < s.end; entry += s.stride) {
        uintptr_t info = ((const ElfW(Rel) *)entry)->r_info;
        size_t index = ELFW(R_SYM)(info);
        if (ELFW(R_TYPE)(info) != R_JUMP_SLOT || index >= s.in_segment)
            break;
        size_t name = s.sym[index].st_name;
        if (name >= s.compared)
            break;
        if (gp_word(s.tail_str + name) != s.tail || gp_word(s.str + name) != s.head)
            continue;
        if (s.len > 2 * sizeof(s.head) - 1 &&
            memcmp(s.str + name + sizeof(s.head), s.want + sizeof(s.head), s.len - (2 * sizeof(s.head) - 1)))
            continue;
        break;
    }
    return entry;
}

/* Scans the relocation entries in table order for the first whose symbol is named `symname`,
 * checking every entry on the way. The entries that gp_skip_entries passes over pass every check
 * and have another name; each other entry takes the full checks. */
static bool gp_find_entry(const struct gp_object *lib, const struct gp_dyn *dyn, const char *symname,
                          const ElfW(Rel) **rel, const ElfW(Sym) **sym)
{
    const struct gp_scan scan = gp_scan_tables(lib, dyn, symname);
    for (uintptr_t entry = gp_skip_entries(&scan, dyn->plt._); entry < scan.end;
         entry = gp_skip_entries(&scan, entry + scan.stride)) {
        const ElfW(Rel) *r = (const ElfW(Rel) *)entry;
        if (ELFW(R_TYPE)(r->r_info) != R_JUMP_SLOT)
            return gp_refuse(GP_DLHOOK_NOT_JUMP_SLOT, (unsigned long)ELFW(R_TYPE)(r->r_info),
                             GP_DLHOOK_NOT_JUMP_SLOT_CHECK);
        size_t index = ELFW(R_SYM)(r->r_info);
        if (index >= scan.in_segment && !gp_check_symbol(lib, dyn, index))
            return false;
        const ElfW(Sym) *s = (const ElfW(Sym) *)((uintptr_t)dyn->sym + index * sizeof(*s));
        if (s->st_name >= scan.terminated)
            return gp_check_name(dyn, s);
        if (!strcmp(dyn->str + s->st_name, symname)) {
            *rel = r;
            *sym = s;
            return true;
        }
    }
    return gp_refuse(GP_DLHOOK_NOT_FOUND);
}

static bool gp_check_slot(const struct gp_object *lib, const struct link_map *lm, const ElfW(Rel) *rel,
                          const ElfW(Sym) *sym, const char *symname, void ***slot)
{
    /* The load base is the load address less the link address, modulo the word size: a library
     * mapped below its link address has a base that wraps round, and the loader adds it so. */
    void **gotoff = (void **)((uintptr_t)lm->l_addr + (uintptr_t)rel->r_offset);
    if (!((uintptr_t)gotoff % sizeof(void *) == 0 &&
          gp_segment_has(lib, (uintptr_t)gotoff, sizeof(*gotoff), PF_R | PF_W)))
        return gp_refuse(GP_DLHOOK_SLOT_NOT_WRITABLE, GP_DLHOOK_SLOT_NOT_WRITABLE_CHECK);
    void *offset = (void *)(uintptr_t)rel->r_offset;
    gp_log("(Grapnel) ... dlhook: info: found symbol %s (gotoff=%p [mapped=%p])", symname, offset, (void *)gotoff);

    int type = ELFW(ST_TYPE)(sym->st_info), bind = ELFW(ST_BIND)(sym->st_info);
    if (type == STT_GNU_IFUNC)
        return gp_refuse(GP_DLHOOK_IFUNC, offset, GP_DLHOOK_IFUNC_CHECK);
    if (type != STT_FUNC)
        return gp_refuse(GP_DLHOOK_NOT_FUNCTION, type, offset, GP_DLHOOK_NOT_FUNCTION_CHECK);
    if (bind != STB_GLOBAL)
        return gp_refuse(GP_DLHOOK_NOT_GLOBAL, bind, offset, GP_DLHOOK_NOT_GLOBAL_CHECK);
    *slot = gotoff;
    return true;
}

/* The loader gives the main program's file name as the name it was started under. */
static const char *gp_object_name(const struct gp_object *o)
{
    return o->name && o->name[0] ? o->name : program_invocation_name;
}

/* What the slot really leads to: the function the replacement must call. */
static bool gp_resolve_old(void *handle, const char *symname, void *target, const struct gp_object *lib,
                           void **slot, void **old)
{
    gp_log("(Grapnel) ... dlhook: info: resolving the original symbol");
    void *orig = dlsym(handle, symname);
    if (!orig)
        return gp_refuse(GP_DLHOOK_NOT_RESOLVED, GP_DLHOOK_NOT_RESOLVED_CHECK);
    void *current = *slot;
    if (current == target)
        return gp_refuse(GP_DLHOOK_ALREADY_INSTALLED, GP_DLHOOK_ALREADY_INSTALLED_CHECK);

    struct gp_object owner;
    if (orig != current && gp_object_holding(current, 0, &owner)) {
        if (owner.phdr == lib->phdr) {
            /* Not bound yet: the slot leads to the library's own lazy-binding stub. */
            void *global = dlsym(RTLD_DEFAULT, symname);
            if (global)
                orig = global;
        } else {
            orig = current;
            gp_log("(Grapnel) ... dlhook: info: preserving previous hook %p in %s", current, gp_object_name(&owner));
        }
    }
    if (orig == target)
        return gp_refuse(GP_DLHOOK_CALLS_ITSELF, GP_DLHOOK_CALLS_ITSELF_CHECK);
    if (!gp_executable(orig))
        return gp_refuse(GP_DLHOOK_PREVIOUS_NOT_CODE, GP_DLHOOK_PREVIOUS_NOT_CODE_CHECK);
    *old = orig;
    return true;
}

static bool gp_write_slot(void **slot, void *target, void *orig, void **out, const char *symname)
{
    gp_log("(Grapnel) ... dlhook: info: removing memory protection");
    long pagesize = sysconf(_SC_PAGESIZE);
    if (pagesize == -1)
        return gp_refuse(GP_DLHOOK_PAGE_SIZE, GP_DLHOOK_PAGE_SIZE_CHECK);
    void *gotpage = (void *)((uintptr_t)slot - (uintptr_t)slot % (uintptr_t)pagesize);
    if (mprotect(gotpage, pagesize, PROT_READ|PROT_WRITE))
        return gp_refuse(GP_DLHOOK_PROTECTION, gotpage, (void *)slot, GP_DLHOOK_PROTECTION_CHECK);

    gp_log("(Grapnel) ... dlhook: info: patching symbol");
    /* The replacement may run as soon as the slot is written (another thread, or the next log
     * call reaching the library): the function it hands over to must be in place first. */
    if (out)
        __atomic_store_n(out, orig, __ATOMIC_RELEASE);
    __atomic_store_n(slot, target, __ATOMIC_RELEASE);
    gp_log("(Grapnel) ... dlhook: info: successfully patched symbol %s (orig=%p, new=%p)", symname, orig, target);
    return true;
}

void *gp_dlhook_out(void *handle, const char *symname, void *target, void **out)
{
    if (!(handle && symname && target)) {
        gp_refuse(GP_DLHOOK_ARGUMENTS, GP_DLHOOK_ARGUMENTS_CHECK);
        return NULL;
    }
    if (!gp_executable(target)) {
        gp_refuse(GP_DLHOOK_TARGET_NOT_CODE, GP_DLHOOK_TARGET_NOT_CODE_CHECK);
        return NULL;
    }
    struct link_map *lm;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &lm)) {
        gp_refuse(GP_DLHOOK_LINK_MAP, GP_DLHOOK_LINK_MAP_CHECK);
        return NULL;
    }
    gp_log("(Grapnel) ... dlhook: info: lib %s is mapped at %lx", lm->l_name, (unsigned long)lm->l_addr);

    const struct gp_dyn dyn = gp_decode_dyn(lm);
    gp_log("(Grapnel) ... dlhook: info: DT_DYNAMIC: plt_is_rela=%d plt=%p plt_sz=%lu plt_ent_sz=%lu sym=%p str=%p",
           dyn.plt_is_rela, (void *)dyn.plt._, (unsigned long)dyn.plt_sz, (unsigned long)dyn.plt_ent_sz,
           (const void *)dyn.sym, (const void *)dyn.str);
    /* The library's segments, read once; a library that the loader does not list has none, and
     * every range check on it fails. */
    struct gp_object lib = {0};
    gp_object_of(lm, &lib);
    if (!gp_check_tables(&lib, &dyn))
        return NULL;

    const ElfW(Rel) *rel = NULL;
    const ElfW(Sym) *sym = NULL;
    if (!gp_find_entry(&lib, &dyn, symname, &rel, &sym))
        return NULL;
    void **slot = NULL;
    if (!gp_check_slot(&lib, lm, rel, sym, symname, &slot))
        return NULL;
    void *orig = NULL;
    if (!gp_resolve_old(handle, symname, target, &lib, slot, &orig))
        return NULL;
    if (!gp_write_slot(slot, target, orig, out, symname))
        return NULL;
    return orig;
}

void *gp_dlhook(void *handle, const char *symname, void *target)
{
    return gp_dlhook_out(handle, symname, target, NULL);
}

/* The GNU hash of a symbol name, as the library's hash table keys it. */
static uint32_t gp_gnu_hash(const char *name)
{
    uint32_t h = 5381;
    for (const unsigned char *c = (const unsigned char *)name; *c; c++)
        h = h * 33 + *c;
    return h;
}

/* The `count` bytes at `offset` from `table`, when they lie in a readable segment of the library:
 * the offset is computed in 64 bits, so that no count read from a table wraps it round on a 32-bit
 * machine. */
static const void *gp_readable_at(const struct gp_object *lib, const void *table, uint64_t offset, size_t count)
{
    if (!table || offset > UINTPTR_MAX - (uintptr_t)table)
        return NULL;
    uintptr_t addr = (uintptr_t)table + (uintptr_t)offset;
    return gp_segment_has(lib, addr, count, PF_R) ? (const void *)addr : NULL;
}

/* The library's symbol entry for `name` whose address is `value`, found through its GNU hash table
 * (a handful of reads, whatever the library's size). A name defined in several versions has one
 * entry per version on the chain, in no set order: the chain is followed to the entry at `value`.
 * The string table and every word read are checked against the library's readable segments. Null
 * when the library has no such table or the chain no such entry. */
static const ElfW(Sym) *gp_hashed_symbol(const struct gp_object *lib, const struct gp_dyn *dyn, const char *name,
                                         uintptr_t value)
{
    enum { HEADER = 4 * sizeof(uint32_t) };
    const uint32_t *table = gp_readable_at(lib, dyn->gnu_hash, 0, HEADER);
    if (!table || !dyn->sym || !dyn->str || !dyn->str_sz ||
        !gp_segment_has(lib, (uintptr_t)dyn->str, dyn->str_sz, PF_R))
        return NULL;
    uint32_t nbuckets = table[0], symoffset = table[1], bloom_words = table[2];
    uint64_t buckets_at = HEADER + (uint64_t)bloom_words * sizeof(ElfW(Addr));
    uint64_t chain_at = buckets_at + (uint64_t)nbuckets * sizeof(uint32_t);
    if (!nbuckets || chain_at > SIZE_MAX || !gp_readable_at(lib, table, 0, (size_t)chain_at))
        return NULL;
    const uint32_t *buckets = (const uint32_t *)((uintptr_t)table + (uintptr_t)buckets_at);
    uint32_t hash = gp_gnu_hash(name);
    for (uint32_t i = buckets[hash % nbuckets]; i >= symoffset && i; i++) {
        const uint32_t *link =
            gp_readable_at(lib, table, chain_at + (uint64_t)(i - symoffset) * sizeof(*link), sizeof(*link));
        const ElfW(Sym) *s = gp_readable_at(lib, dyn->sym, (uint64_t)i * sizeof(*s), sizeof(*s));
        if (!link || !s)
            return NULL;
        if ((*link | 1) == (hash | 1) && s->st_name < dyn->str_sz &&
            memchr(dyn->str + s->st_name, 0, dyn->str_sz - s->st_name) && !strcmp(dyn->str + s->st_name, name) &&
            lib->base + s->st_value == value)
            return s;
        if (*link & 1)
            return NULL;
    }
    return NULL;
}

size_t gp_function_size(void *handle, const char *name, void **start)
{
    struct link_map *lm;
    struct gp_object lib;
    *start = dlsym(handle, name);
    if (!*start || dlinfo(handle, RTLD_DI_LINKMAP, &lm) || !gp_object_of(lm, &lib))
        return 0;
    const struct gp_dyn dyn = gp_decode_dyn(lm);
    const ElfW(Sym) *sym = gp_hashed_symbol(&lib, &dyn, name, (uintptr_t)*start);
    if (!sym) {
        /* No GNU hash table, or no entry at that address on its chain: the loader's address lookup,
         * which reads every symbol of the object. Its entry counts when it starts at the function
         * and belongs to this library, not to one that the handle reaches beyond it. */
        Dl_info info;
        struct gp_object owner;
        uintptr_t code = (uintptr_t)*start & ~(uintptr_t)GP_CODE_ADDR_BITS;
        if (!dladdr1(*start, &info, (void **)&sym, RTLD_DL_SYMENT) || !sym || info.dli_saddr != *start ||
            !gp_object_holding((const void *)code, 0, &owner) || owner.phdr != lib.phdr)
            return 0;
    }
    return ELFW(ST_TYPE)(sym->st_info) == STT_FUNC ? sym->st_size : 0;
}
