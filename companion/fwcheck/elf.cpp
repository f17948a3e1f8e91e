/*
 * Parses a 32-bit ARM or x86-64 ELF library held in the caller's memory and answers questions
 * about its addresses, symbols and relocations. Opening goes in stages: the headers fill the
 * segment list, the sorted segments let the dynamic section be found by address, and its entries
 * locate the tables, which are turned into file offsets. The queries rest on that state, so they
 * have meaning only after open() has returned `library`. Addresses reach the bytes through one
 * segment search, while file offsets go through a bounds-checked field reader. Name look-ups walk
 * one of two hash table formats but share the same rules for exports and versions.
 */
#include "elf.h"

#include <algorithm>
#include <cstring>

namespace fwcheck {

using namespace elf;

namespace {

std::string bytesText(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// The hash of DT_GNU_HASH tables, modulo 2^32. For "a" it gives 5381 * 33 + 97 = 177670. The bytes
// are taken as unsigned, since a signed char would change the result for bytes above 127.
uint32_t gnuHash(const char *name)
{
    uint32_t h = 5381;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; c++)
        h = h * 33 + *c;
    return h;
}

// The hash of DT_HASH tables. Each step folds the top four bits back into the low part and clears
// them, so the result stays below 2^28. For "ab" it gives 97 * 16 + 98 = 1650.
uint32_t sysvHash(const char *name)
{
    uint32_t h = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; c++) {
        h = (h << 4) + *c;
        uint32_t g = h & 0xf0000000u;
        h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

} // namespace

// Null for a machine not in the list; readHeaders() then puts the number into its message instead.
const char *Library::machineName() const
{
    switch (machine_) {
    case EM_ARM: return "32-bit ARM";
    case EM_X86_64: return "x86-64";
    case EM_386: return "x86 (32-bit)";
    case EM_AARCH64: return "64-bit ARM";
    case EM_MIPS: return "MIPS";
    case EM_PPC: return "PowerPC";
    case EM_RISCV: return "RISC-V";
    default: return nullptr;
    }
}

uint64_t Library::u(uint64_t offset, unsigned n) const
{
    uint64_t v = 0;
    // Written as a subtraction so that a huge offset cannot wrap past the test. A field outside
    // the file reads as 0, which a caller cannot tell from a stored 0, so ranges that matter are
    // checked beforehand.
    if (offset > size_ || n > size_ - offset)
        return 0;
    // Starts at the last byte, the most significant one: the bytes 34 12 (hex) give 0x1234.
    for (unsigned i = n; i-- > 0;)
        v = v << 8 | bytes[offset + i];
    return v;
}

// Keeps the pointer without copying, so the data must outlive this object and the names it hands
// out. Use a fresh Library for each file: the segments are appended to `loads`, and the dynamic
// fields are not reset here.
Library::Opened Library::open(const unsigned char *data, size_t size, std::string &error)
{
    bytes = data;
    size_ = size;
    if (size < 4 || memcmp(data, "\177ELF", 4)) {
        error = "not an ELF file (a library starts with the bytes \\177ELF)";
        return Opened::not_elf;
    }
    return readHeaders(error);
}

Library::Opened Library::readHeaders(std::string &error)
{
    // The class byte decides the header's size and the place of each later field. A file too short
    // to have one gets class 0 and is refused below, before bytes[5] and the fields after it are
    // read.
    const unsigned elfClass = size_ > 4 ? bytes[4] : 0;
    const uint64_t ehsize = elfClass == 1 ? 52 : 64;
    if ((elfClass != 1 && elfClass != 2) || size_ < ehsize) {
        error = "truncated or damaged: the file (" + bytesText(size_) + ") ends inside its ELF header";
        return Opened::damaged;
    }
    class32 = elfClass == 1;
    const bool little = bytes[5] == 1;
    // Type and machine are decoded in either byte order, so that a big-endian file can still be
    // named in the message: the machine bytes 00 28 (hex) give 40, "32-bit ARM, big-endian". The
    // fields after the machine test are read as little-endian only.
    type_ = unsigned(little ? u(16, 2) : uint64_t(bytes[16]) << 8 | bytes[17]);
    machine_ = unsigned(little ? u(18, 2) : uint64_t(bytes[18]) << 8 | bytes[19]);
    const bool device = class32 && machine_ == EM_ARM;
    const bool standIn = !class32 && machine_ == EM_X86_64;
    if (!(device || standIn) || !little) {
        const char *name = machineName();
        error = std::string("an ELF file for another machine (")
                + (name ? name : "machine " + std::to_string(machine_) + (class32 ? ", 32-bit" : ", 64-bit"))
                + (little ? "" : ", big-endian")
                + "): the e-reader's library is for 32-bit ARM, the stand-in's for x86-64";
        return Opened::other_machine;
    }
    if (type_ != ET_DYN && type_ != ET_EXEC) {
        error = "an ELF file of type " + std::to_string(type_) + ", neither a library nor a program";
        return Opened::other_type;
    }
    const uint64_t phoff = class32 ? u(28, 4) : u(32, 8);
    const uint64_t phentsize = u(class32 ? 42 : 54, 2), phnum = u(class32 ? 44 : 56, 2);
    // Count and entry size are 16-bit fields, so their product cannot overflow; only adding phoff
    // could wrap, which `phend < phoff` catches. Entries larger than the standard size are
    // accepted, because the loop steps by phentsize.
    const uint64_t phend = phoff + phnum * phentsize;
    if (phoff > size_ || phend > size_ || phend < phoff || (phnum && phentsize < (class32 ? 32u : 56u))) {
        error = "truncated: the file has " + bytesText(size_) + ", its program headers reach " + std::to_string(phend);
        return Opened::damaged;
    }
    // The furthest file offset that the headers and loadable segments call for. Only filesz counts
    // towards it, since the part of a segment beyond that is zero-filled memory and takes no room
    // in the file.
    uint64_t need = phend;
    uint64_t dynamicAddr = 0, dynamicSize = 0;
    bool hasDynamic = false;
    for (uint64_t i = 0; i < phnum; i++) {
        const uint64_t p = phoff + i * phentsize;
        const unsigned type = unsigned(u(p, 4));
        // The values follow the order of Segment's fields, not the file's. The two classes also
        // differ in layout: the flags are at byte 24 of a 32-bit entry but at byte 4 of a 64-bit
        // one.
        Segment s;
        if (class32)
            s = {u(p + 8, 4), u(p + 20, 4), u(p + 4, 4), u(p + 16, 4), unsigned(u(p + 24, 4))};
        else
            s = {u(p + 16, 8), u(p + 40, 8), u(p + 8, 8), u(p + 32, 8), unsigned(u(p + 4, 4))};
        if (type == PT_LOAD) {
            loads.push_back(s);
            // An end that wraps becomes the largest value, so the size test after the loop refuses
            // it instead of seeing a small number.
            const uint64_t end = s.offset + s.filesz;
            need = std::max(need, end < s.offset ? UINT64_MAX : end);
        } else if (type == PT_DYNAMIC) {
            dynamicAddr = s.vaddr;
            dynamicSize = s.filesz;
            hasDynamic = true;
        } else if (type == PT_INTERP) {
            interp = true;
        }
    }
    // The section headers are not read: neither the loader nor the check needs them.
    if (need > size_) {
        error = "truncated: the file has " + bytesText(size_) + ", its headers and segments reach " + std::to_string(need);
        return Opened::damaged;
    }
    // Comes after the size test, so a fixed-address program that is cut short is reported as
    // damaged rather than as a program.
    if (type_ == ET_EXEC)
        return Opened::program;
    // Sorted once, so that each look-up of an address is a binary search; a file whose segments
    // overlap is no library a linker makes.
    std::sort(loads.begin(), loads.end(), [](const Segment &a, const Segment &b) { return a.vaddr < b.vaddr; });
    // Segments may touch but not overlap: one at 0x1000 with an extent of 0x500 may be followed by
    // one at 0x1500, but not at 0x14ff. segmentAt() relies on this to look at a single candidate.
    // The first condition keeps vaddr + extent from wrapping.
    for (size_t i = 0; i < loads.size(); i++) {
        const uint64_t extent = std::max(loads[i].memsz, loads[i].filesz);
        if (extent > UINT64_MAX - loads[i].vaddr || (i + 1 < loads.size() && loads[i].vaddr + extent > loads[i + 1].vaddr)) {
            error = "damaged: its loadable segments overlap";
            return Opened::damaged;
        }
    }
    if (!hasDynamic || loads.empty()) {
        error = "not a shared library that the loader can use: no dynamic section or no loadable segment";
        return Opened::damaged;
    }
    const uint64_t dynEnt = class32 ? 8 : 16;
    // Found through its address, as the tables it points to are, rather than through the program
    // header's own file offset. fileOffset() accepts an empty range, hence the separate test for a
    // zero size.
    const int64_t dynamicAt = fileOffset(dynamicAddr, dynamicSize);
    if (dynamicAt < 0 || !dynamicSize) {
        error = "damaged: the dynamic section lies outside the library's loadable segments";
        return Opened::damaged;
    }
    // Stops at DT_NULL or where no whole entry is left. When a tag is repeated the later value
    // wins, except for the entry size.
    for (uint64_t e = uint64_t(dynamicAt); e + dynEnt <= uint64_t(dynamicAt) + dynamicSize; e += dynEnt) {
        const uint64_t tag = class32 ? u(e, 4) : u(e, 8), val = class32 ? u(e + 4, 4) : u(e + 8, 8);
        if (tag == DT_NULL)
            break;
        switch (tag) {
        case DT_JMPREL: dyn.plt = val; break;
        case DT_PLTRELSZ: dyn.plt_sz = val; break;
        case DT_RELENT:
        case DT_RELAENT:
            // Both tags share one field, and the first non-zero value stays: 8 followed by 12
            // leaves 8. loadTables() then compares it with the size that the DT_PLTREL kind calls
            // for.
            if (!dyn.plt_ent_sz)
                dyn.plt_ent_sz = val;
            break;
        case DT_PLTREL: dyn.plt_is_rela = val == DT_RELA; break;
        case DT_SYMTAB: dyn.sym = val; break;
        case DT_STRTAB: dyn.str = val; break;
        case DT_STRSZ: dyn.str_sz = val; break;
        case DT_GNU_HASH: dyn.gnu_hash = val; break;
        case DT_HASH: dyn.hash = val; break;
        case DT_REL: dyn.rel = val; break;
        case DT_RELSZ: dyn.rel_sz = val; break;
        case DT_RELA: dyn.rela = val; break;
        case DT_RELASZ: dyn.rela_sz = val; break;
        case DT_RELR: dyn.relr = val; break;
        case DT_RELRSZ: dyn.relr_sz = val; break;
        case DT_VERSYM: versym = val; break;
        // A separate flag is needed because the value is an offset into the string table, where 0
        // is possible too.
        case DT_SONAME: dyn.soname = val, dyn.has_soname = true; break;
        case DT_FLAGS_1: dyn.flags_1 = val; break;
        }
    }
    // A position-independent program is of the library's type: the loader's flag, or an
    // interpreter without a library name, tells it (the C library has both a name and one).
    if ((dyn.flags_1 & DF_1_PIE) || (interp && !dyn.has_soname))
        return Opened::program;
    return loadTables(error) ? Opened::library : Opened::damaged;
}

// Turns the table addresses into file offsets. Symbols, strings and a packed relocation table, if
// there is one, must lie in the file or the library is refused; the other relocation tables are
// merely left unavailable.
bool Library::loadTables(std::string &error)
{
    const uint64_t symSize = is32() ? 16 : 24;
    for (const Segment &s : loads) {
        if (dyn.sym && dyn.sym >= s.vaddr && dyn.sym - s.vaddr < s.filesz) {
            // The dynamic section gives no symbol count, so this is an upper bound: the whole
            // entries that fit between the table's start and the end of the segment's file part.
            // With 16-byte entries, a table 0x200 into a segment of 0x1000 bytes gives 0xe00 / 16
            // = 224. Indexes near the bound may therefore cover bytes that are not symbols.
            symCount = (s.filesz - (dyn.sym - s.vaddr)) / symSize;
            symtabAt = symCount ? fileOffset(dyn.sym, symCount * symSize) : -1;
            break;
        }
    }
    strAt = dyn.str ? fileOffset(dyn.str, dyn.str_sz) : -1;
    if (symtabAt < 0 || strAt < 0) {
        error = "damaged: its symbol or string table lies outside its loadable segments";
        return false;
    }
    const uint64_t relSize = is32() ? 8 : 16, relaSize = is32() ? 12 : 24;
    // The entry table as the installer reads it, once its size checks pass (the hook check).
    if (dyn.plt_ent_sz == (dyn.plt_is_rela ? relaSize : relSize) && dyn.plt_sz % dyn.plt_ent_sz == 0 && dyn.plt_sz)
        pltAt = fileOffset(dyn.plt, dyn.plt_sz);
    // The offset is assigned inside the condition, after the size tests; the count stays 0 unless
    // the whole table lies in the file, so relocated() skips a table that does not.
    if (dyn.rel && dyn.rel_sz && dyn.rel_sz % relSize == 0 && (relAt[0] = fileOffset(dyn.rel, dyn.rel_sz)) >= 0)
        relCount[0] = dyn.rel_sz / relSize;
    if (dyn.rela && dyn.rela_sz && dyn.rela_sz % relaSize == 0 && (relAt[1] = fileOffset(dyn.rela, dyn.rela_sz)) >= 0)
        relCount[1] = dyn.rela_sz / relaSize;
    // The loader applies every packed relocation at load: a table that the file does not hold
    // is no library that loads.
    if (dyn.relr && dyn.relr_sz) {
        relrAt = dyn.relr_sz % pointerSize() == 0 ? fileOffset(dyn.relr, dyn.relr_sz) : -1;
        if (relrAt < 0) {
            error = "damaged: its packed relocation table (DT_RELR, " + bytesText(dyn.relr_sz)
                    + ") lies outside its loadable segments";
            return false;
        }
    }
    return true;
}

const char *Library::soname() const
{
    // Also null when the offset leads outside the string table or to a name without an end.
    return dyn.has_soname ? name(dyn.soname) : nullptr;
}

// The segment that holds addr, or the one before it: segments are sorted and do not overlap, so
// no other can hold it.
const Segment *Library::segmentAt(uint64_t addr) const
{
    // upper_bound gives the first segment that starts above addr, so the one before it is the
    // candidate: with segments at 0 and 0x2000, 0x1fff gives the first. The segment's end is not
    // tested here; callers must compare addr with its size.
    auto after = std::upper_bound(loads.begin(), loads.end(), addr,
                                  [](uint64_t a, const Segment &s) { return a < s.vaddr; });
    return after == loads.begin() ? nullptr : &*(after - 1);
}

int64_t Library::fileOffset(uint64_t addr, uint64_t len) const
{
    const Segment *s = segmentAt(addr);
    // Measured against filesz, so zero-filled memory has no offset. For a segment at 0x2000 with
    // file offset 0x1000 and filesz 0x500, address 0x2100 with length 0x400 gives 0x1100, and
    // length 0x401 gives -1. Comparing with what remains avoids an addition that could wrap.
    if (s && addr - s->vaddr <= s->filesz && len <= s->filesz - (addr - s->vaddr))
        return int64_t(s->offset + (addr - s->vaddr));
    return -1;
}

bool Library::mapped(uint64_t addr, uint64_t len, unsigned flags) const
{
    const Segment *s = segmentAt(addr);
    // Measured against memsz, unlike fileOffset(), so zero-filled memory counts as mapped. All the
    // bits of `flags` must be set.
    return s && (s->flags & flags) == flags && addr - s->vaddr < s->memsz && len <= s->memsz - (addr - s->vaddr);
}

bool Library::read(uint64_t addr, void *out, uint64_t len) const
{
    const Segment *s = segmentAt(addr);
    // The whole range is tested before the first byte is written, so `out` is untouched on
    // failure.
    if (!(s && addr - s->vaddr < s->memsz && len <= s->memsz - (addr - s->vaddr)))
        return false;
    auto *o = static_cast<unsigned char *>(out);
    for (uint64_t i = 0; i < len; i++) {
        uint64_t off = addr - s->vaddr + i;
        o[i] = off < s->filesz ? bytes[s->offset + off] : 0;
    }
    return true;
}

// Little-endian only: open() refuses the others.
uint64_t Library::readWord(uint64_t addr, uint64_t size) const
{
    unsigned char b[8] = {};
    // Failure gives 0, the same as a stored zero; where the difference matters, call mapped()
    // first, as gnuLookup() does for its chain.
    if (size > sizeof b || !read(addr, b, size))
        return 0;
    uint64_t v = 0;
    for (uint64_t i = size; i-- > 0;)
        v = v << 8 | b[i];
    return v;
}

bool Library::symbol(uint64_t index, Symbol &sym) const
{
    if (symtabAt < 0 || index >= symCount)
        return false;
    // The two classes order the fields differently: the 64-bit entry puts info and section index
    // ahead of value and size.
    const uint64_t p = uint64_t(symtabAt) + index * (is32() ? 16 : 24);
    unsigned info;
    if (is32()) {
        sym.name = u(p, 4), sym.value = u(p + 4, 4), sym.size = u(p + 8, 4);
        info = unsigned(u(p + 12, 1)), sym.shndx = unsigned(u(p + 14, 2));
    } else {
        sym.name = u(p, 4), info = unsigned(u(p + 4, 1)), sym.shndx = unsigned(u(p + 6, 2));
        sym.value = u(p + 8, 8), sym.size = u(p + 16, 8);
    }
    // One byte holds both: 0x12 is type 2 (STT_FUNC) with binding 1 (STB_GLOBAL).
    sym.type = info & 0xf;
    sym.bind = info >> 4;
    return true;
}

// Does no range check of its own: the caller must have checked the table and the index. An addend,
// where the entry has one, is not read.
bool Library::relEntry(uint64_t table, uint64_t index, bool rela, Relocation &rel) const
{
    const uint64_t p = table + index * (is32() ? (rela ? 12 : 8) : (rela ? 24 : 16));
    if (is32()) {
        // The symbol sits above the type, split at bit 8 here and at bit 32 in the 64-bit form. An
        // info of 0x516 is symbol 5 with type 0x16, which is 22 (R_ARM_JUMP_SLOT).
        const uint64_t info = u(p + 4, 4);
        rel = {u(p, 4), info >> 8, info & 0xff};
    } else {
        const uint64_t info = u(p + 8, 8);
        rel = {u(p, 8), info >> 32, info & 0xffffffffu};
    }
    return true;
}

bool Library::pltEntry(uint64_t index, Relocation &rel) const
{
    // The test of pltAt must come first: a valid offset implies a non-zero entry size, so the
    // division is reached only then.
    if (pltAt < 0 || index >= dyn.plt_sz / dyn.plt_ent_sz)
        return false;
    return relEntry(uint64_t(pltAt), index, dyn.plt_is_rela, rel);
}

const char *Library::name(uint64_t offset) const
{
    if (offset >= dyn.str_sz || strAt < 0)
        return nullptr;
    const unsigned char *p = bytes + strAt;
    // The terminator must lie within the string table, so the strcmp calls in the look-ups cannot
    // run past it.
    const void *end = memchr(p + offset, 0, dyn.str_sz - offset);
    return end ? reinterpret_cast<const char *>(p + offset) : nullptr;
}

// What the loader's lookup accepts as a definition: defined, of a type it binds to, not local.
bool Library::exported(const Symbol &sym) const
{
    // A value of 0 counts as no definition, except for thread-local symbols, whose value is an
    // offset that may be 0.
    if (sym.shndx == SHN_UNDEF || (sym.value == 0 && sym.type != STT_TLS))
        return false;
    if (sym.type != STT_NOTYPE && sym.type != STT_OBJECT && sym.type != STT_FUNC && sym.type != STT_COMMON
        && sym.type != STT_TLS && sym.type != STT_GNU_IFUNC)
        return false;
    return sym.bind == STB_GLOBAL || sym.bind == STB_WEAK || sym.bind == STB_GNU_UNIQUE;
}

// A lookup by a bare name, as dlsym's: an unversioned definition of the name, else its default
// version; a hidden version is never taken, even when it is the only definition.
bool Library::lookup(const char *name, Symbol &sym) const
{
    // The GNU table decides alone when there is one: a miss in it does not fall back to DT_HASH.
    return dyn.gnu_hash ? gnuLookup(name, sym) : dyn.hash && sysvLookup(name, sym);
}

bool Library::gnuLookup(const char *wanted, Symbol &found) const
{
    const uint64_t table = dyn.gnu_hash, word = pointerSize();
    // The table starts with four 32-bit words, followed by the Bloom filter in pointer-sized
    // words, the buckets, and one chain word for each symbol from symoffset on. Zero buckets or
    // filter words are refused because both serve as divisors.
    const uint32_t nbuckets = uint32_t(readWord(table, 4)), symoffset = uint32_t(readWord(table + 4, 4));
    const uint32_t bloomWords = uint32_t(readWord(table + 8, 4)), shift = uint32_t(readWord(table + 12, 4));
    if (!nbuckets || !bloomWords)
        return false;
    const uint32_t h = gnuHash(wanted), bits = uint32_t(word * 8);
    // A clear bit proves the name absent, while set bits only allow it. For "a" (177670) with
    // 64-bit words and a shift of 6, the bits are 177670 % 64 = 6 and 2776 % 64 = 24, in filter
    // word 2776 % bloomWords.
    const uint64_t bloom = readWord(table + 16 + (h / bits % bloomWords) * word, word);
    // Both machines take a 32-bit shift count modulo 32, as the loader's shift of a damaged table does.
    const uint64_t mask = (uint64_t(1) << (h % bits)) | (uint64_t(1) << ((h >> (shift % 32)) % bits));
    if ((bloom & mask) != mask)
        return false;
    const uint64_t buckets = table + 16 + uint64_t(bloomWords) * word;
    const uint64_t chain = buckets + uint64_t(nbuckets) * 4;
    Match match;
    // A bucket holds the index of its chain's first symbol, 0 if empty. The chain's symbols are
    // consecutive, so i just counts up; testing i also ends the loop should it wrap to 0.
    for (uint32_t i = uint32_t(readWord(buckets + (h % nbuckets) * 4, 4)); i >= symoffset && i; i++) {
        const uint64_t link = chain + uint64_t(i - symoffset) * 4;
        // Without this, readWord() would give 0 outside the segment, which has no end mark, and
        // the walk would go on.
        if (!mapped(link, 4, PF_R))
            return false;
        const uint32_t hash = uint32_t(readWord(link, 4));
        Symbol sym;
        const char *n = nullptr;
        // A chain that runs past the symbol table ends there (a damaged table, not the loader's).
        if (!symbol(i, sym))
            break;
        // Bit 0 of a chain word marks the chain's end instead of belonging to the hash, so it is
        // masked on both sides. Comparing hashes first spares most name comparisons, and
        // takeMatch() sees only exported symbols of the wanted name.
        if ((hash | 1) == (h | 1) && (n = name(sym.name)) && !strcmp(n, wanted) && exported(sym)
            && takeMatch(i, sym, found, match))
            return true;
        if (hash & 1)
            break;
    }
    return lastMatch(match, found);
}

bool Library::takeMatch(uint32_t i, const Symbol &sym, Symbol &found, Match &match) const
{
    // One 16-bit entry per symbol: the low 15 bits are the version index, the top bit means
    // hidden. Without DT_VERSYM each symbol counts as unversioned. So 0x8001 is taken at once,
    // 0x0003 is noted as a default version and 0x8003 is passed over.
    const uint64_t version = versym ? readWord(versym + uint64_t(i) * 2, 2) : 0;
    // Version indexes 0 and 1 are the unversioned ones, whatever the hidden bit says.
    if ((version & 0x7fff) < 2) {
        found = sym;
        return true;
    }
    // The count goes up for each default version, but only the first is kept; lastMatch() needs
    // the count to notice a second.
    if (!(version & 0x8000) && match.versions++ == 0)
        match.first = sym;
    return false;
}

// The one default version when no unversioned definition ended the chain; never a hidden one.
bool Library::lastMatch(const Match &match, Symbol &found)
{
    // Two or more default versions give no answer, just as none does, since nothing here says
    // which one to prefer.
    if (match.versions != 1)
        return false;
    found = match.first;
    return true;
}

bool Library::sysvLookup(const char *wanted, Symbol &found) const
{
    const uint32_t nbucket = uint32_t(readWord(dyn.hash, 4)), nchain = uint32_t(readWord(dyn.hash + 4, 4));
    // Also keeps the bucket choice below from taking a remainder by zero.
    if (!nbucket)
        return false;
    // Its counts are checked against the file before the look-up follows them.
    const int64_t table = fileOffset(dyn.hash, 8 + (uint64_t(nbucket) + nchain) * 4);
    if (table < 0) {
        damage = "damaged: its hash table (DT_HASH, " + std::to_string(nbucket) + " buckets, " + std::to_string(nchain)
                 + " chain entries) lies outside its loadable segments";
        return false;
    }
    // From here on these are file offsets read with u(), which the range check above has made
    // valid for every bucket and chain entry.
    const uint64_t buckets = uint64_t(table) + 8, chain = buckets + uint64_t(nbucket) * 4;
    Match match;
    // A chain of distinct symbols of the table is at most as long as the table.
    const uint64_t most = std::min<uint64_t>(nchain, symCount);
    uint64_t steps = 0;
    // Bucket and chain entries are symbol indexes, and 0 ends the chain.
    for (uint32_t i = uint32_t(u(buckets + sysvHash(wanted) % nbucket * 4, 4)); i; i = uint32_t(u(chain + uint64_t(i) * 4, 4))) {
        // The index is tested before it is used to read the next link. With 3 chain entries and at
        // least 3 symbols, the loop 1, 2, 1, 2 stops at its fourth step. Either case drops a
        // default version already noted and leaves the reason in `damage`, which later look-ups do
        // not clear.
        if (i >= nchain || i >= symCount || ++steps > most) {
            damage = i >= nchain || i >= symCount
                         ? "damaged: a chain of its hash table (DT_HASH) leads outside the table"
                         : "damaged: a chain of its hash table (DT_HASH) comes back to a symbol it has passed";
            return false;
        }
        Symbol sym;
        const char *n = nullptr;
        if (symbol(i, sym) && (n = name(sym.name)) && !strcmp(n, wanted) && exported(sym)
            && takeMatch(i, sym, found, match))
            return true;
    }
    return lastMatch(match, found);
}

// Scans DT_REL, then DT_RELA, then the packed table, and the first entry for addr wins. The cost
// grows with the tables' size at each call. *symbolIndex is left as it was when the answer is
// false.
bool Library::relocated(uint64_t addr, uint64_t *symbolIndex) const
{
    for (int t = 0; t < 2; t++) {
        for (uint64_t i = 0; relAt[t] >= 0 && i < relCount[t]; i++) {
            Relocation r;
            relEntry(uint64_t(relAt[t]), i, t == 1, r);
            if (r.offset == addr) {
                *symbolIndex = r.symbol;
                return true;
            }
        }
    }
    // Packed relative relocations: an address, then bitmaps of the words that follow it.
    const uint64_t word = pointerSize();
    // The next address that a bitmap describes. With 4-byte words, an entry of 0x1000 stands for
    // that word and sets this to 0x1004; a following bitmap of 0x5 has bit 2 set, which is 0x1008.
    // Each bitmap covers 31 such words, so the next one starts at 0x1080.
    uint64_t where = 0;
    for (uint64_t e = 0; relrAt >= 0 && e + word <= dyn.relr_sz; e += word) {
        const uint64_t entry = u(uint64_t(relrAt) + e, unsigned(word));
        if (!(entry & 1)) {
            if (entry == addr)
                return *symbolIndex = 0, true;
            where = entry + word;
            continue;
        }
        // The bitmap's bit b stands for the word at where + (b - 1) * word.
        const uint64_t bit = (addr - where) / word + 1;
        // For an addr below `where` the computed bit is a wrapped number, so that comparison comes
        // first. The limit on `bit` keeps the shift within the entry's width.
        if (addr >= where && (addr - where) % word == 0 && bit < word * 8 && (entry >> bit & 1))
            return *symbolIndex = 0, true;
        where += (word * 8 - 1) * word;
    }
    return false;
}

} // namespace fwcheck
