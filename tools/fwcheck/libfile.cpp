/*
 * Checks that a file is an ELF shared library for one of two accepted machines, then answers
 * questions about it by the addresses it would have once mapped. open() reads the whole file into
 * `bytes`, validates the headers, and fills `loads` and `dyn`; loadTables() then turns the
 * recorded addresses into libelf views of the symbol and relocation tables. Later queries
 * translate an address through `loads`, and lookup() walks a hash table to a symbol with the help
 * of readWord(), symbol() and name(). open() must have returned true before symbols or names are
 * asked for, because symbol() and name() rely on tables that loadTables() has checked.
 */
#include "libfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

std::string bytesText(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// The hash that DT_GNU_HASH tables are built with, wrapping modulo 2^32. For "a" it gives 5381 *
// 33 + 97 = 177670. Characters are taken as unsigned, so that bytes above 127 hash the same
// whatever the signedness of char.
uint32_t gnuHash(const char *name)
{
    uint32_t h = 5381;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; c++)
        h = h * 33 + *c;
    return h;
}

// The hash of DT_HASH tables. For "ab" h is 97 after the first letter and 97 * 16 + 98 = 1650
// after the second.
uint32_t sysvHash(const char *name)
{
    uint32_t h = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; c++) {
        h = (h << 4) + *c;
        // The top four bits are folded into bits 4 to 7 and then cleared, so h fits in 28 bits
        // before each shift and the shift loses nothing.
        uint32_t g = h & 0xf0000000u;
        h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

} // namespace

LibraryFile::~LibraryFile()
{
    // The handle works on the memory of `bytes`, which is still alive here: members are destroyed
    // only after the destructor's body.
    if (elf)
        elf_end(elf);
}

const char *LibraryFile::machineName() const
{
    switch (machine_) {
    case EM_ARM: return "32-bit ARM";
    case EM_X86_64: return "x86-64";
    case EM_386: return "x86 (32-bit)";
    case EM_AARCH64: return "64-bit ARM";
    case EM_MIPS: return "MIPS";
    case EM_PPC: return "PowerPC";
    case EM_RISCV: return "RISC-V";
    // Null tells open() to print the machine's number instead of a name.
    default: return nullptr;
    }
}

bool LibraryFile::open(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    // The size test comes first, so memcmp never reads past a file shorter than the four magic
    // bytes.
    if (bytes.size() < 4 || memcmp(bytes.data(), ELFMAG, SELFMAG)) {
        error = "not an ELF file (a library starts with the bytes \\177ELF)";
        return false;
    }
    // libelf requires this call before it hands out any handle.
    elf_version(EV_CURRENT);
    // elf_memory uses the buffer in place, so `bytes` must not be resized or reassigned while
    // `elf` is in use.
    elf = elf_memory(reinterpret_cast<char *>(bytes.data()), bytes.size());
    GElf_Ehdr ehdr;
    if (!elf || elf_kind(elf) != ELF_K_ELF || !gelf_getehdr(elf, &ehdr)) {
        error = "truncated or damaged: the file (" + bytesText(bytes.size()) + ") ends inside its ELF header";
        return false;
    }
    elfClass = gelf_getclass(elf);
    machine_ = ehdr.e_machine;
    // Class and machine must agree: a 32-bit file marked x86-64, for instance, matches neither
    // pair and is refused.
    const bool device = elfClass == ELFCLASS32 && machine_ == EM_ARM;
    const bool standIn = elfClass == ELFCLASS64 && machine_ == EM_X86_64;
    if (!(device || standIn) || ehdr.e_ident[EI_DATA] != ELFDATA2LSB) {
        const char *name = machineName();
        error = std::string("an ELF file for another machine (")
                + (name ? name : "machine " + std::to_string(machine_) + (elfClass == ELFCLASS32 ? ", 32-bit" : ", 64-bit"))
                + (ehdr.e_ident[EI_DATA] == ELFDATA2LSB ? "" : ", big-endian")
                + "): the e-reader's library is for 32-bit ARM, the stand-in's for x86-64";
        return false;
    }
    if (ehdr.e_type != ET_DYN) {
        error = "not a shared library (ELF type " + std::to_string(ehdr.e_type) + ")";
        return false;
    }
    size_t phnum = 0;
    // The end of the program header table in the file: with 9 headers of 56 bytes at offset 64 it
    // is 64 + 504 = 568. It is compared with the file size before any header is read.
    const uint64_t phend = ehdr.e_phoff + uint64_t(ehdr.e_phnum) * ehdr.e_phentsize;
    if (elf_getphdrnum(elf, &phnum) || phend > bytes.size()) {
        error = "truncated: the file has " + bytesText(bytes.size()) + ", its program headers reach "
                + std::to_string(phend);
        return false;
    }
    // The furthest file offset that anything seen so far reaches. A segment at offset 0x2000 with
    // 0x500 bytes in the file raises it to 0x2500, and one comparison after the loop then covers
    // them all.
    uint64_t need = phend;
    GElf_Phdr dynamicHeader{};
    bool hasDynamic = false;
    for (size_t i = 0; i < phnum; i++) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf, int(i), &ph)) {
            error = "damaged: program header " + std::to_string(i) + " cannot be read";
            return false;
        }
        if (ph.p_type == PT_LOAD) {
            loads.push_back({ph.p_vaddr, ph.p_memsz, ph.p_offset, ph.p_filesz, unsigned(ph.p_flags)});
            need = std::max<uint64_t>(need, ph.p_offset + ph.p_filesz);
        } else if (ph.p_type == PT_DYNAMIC) {
            dynamicHeader = ph;
            hasDynamic = true;
        }
    }
    // The loader never reads the section headers, but a copy cut short loses them first.
    if (ehdr.e_shoff && ehdr.e_shnum)
        need = std::max<uint64_t>(need, ehdr.e_shoff + uint64_t(ehdr.e_shnum) * ehdr.e_shentsize);
    if (need > bytes.size()) {
        error = "truncated: the file has " + bytesText(bytes.size()) + ", its headers and segments reach "
                + std::to_string(need);
        return false;
    }
    if (!hasDynamic || loads.empty()) {
        error = "not a shared library that the loader can use: no dynamic section or no loadable segment";
        return false;
    }
    // The dynamic section is found by its address, through `loads`, so this has to wait until
    // every program header has been gathered.
    Elf_Data *dynamicData = chunk(dynamicHeader.p_vaddr, dynamicHeader.p_filesz, ELF_T_DYN);
    if (!dynamicData) {
        error = "damaged: the dynamic section lies outside the library's loadable segments";
        return false;
    }
    GElf_Dyn d;
    for (int i = 0; gelf_getdyn(dynamicData, i, &d) && d.d_tag != DT_NULL; i++) {
        switch (d.d_tag) {
        case DT_JMPREL: dyn.plt = d.d_un.d_ptr; break;
        case DT_PLTRELSZ: dyn.plt_sz = d.d_un.d_val; break;
        case DT_RELENT:
        case DT_RELAENT:
            // The first nonzero entry size wins. loadTables() compares it with the size that
            // DT_PLTREL implies, which may come later in the section.
            if (!dyn.plt_ent_sz)
                dyn.plt_ent_sz = d.d_un.d_val;
            break;
        case DT_PLTREL: dyn.plt_is_rela = d.d_un.d_val == DT_RELA; break;
        case DT_SYMTAB: dyn.sym = d.d_un.d_ptr; break;
        case DT_STRTAB: dyn.str = d.d_un.d_ptr; break;
        case DT_STRSZ: dyn.str_sz = d.d_un.d_val; break;
        case DT_GNU_HASH: dyn.gnu_hash = d.d_un.d_ptr; break;
        case DT_HASH: dyn.hash = d.d_un.d_ptr; break;
        case DT_REL: dyn.rel = d.d_un.d_ptr; break;
        case DT_RELSZ: dyn.rel_sz = d.d_un.d_val; break;
        case DT_RELA: dyn.rela = d.d_un.d_ptr; break;
        case DT_RELASZ: dyn.rela_sz = d.d_un.d_val; break;
        case DT_RELR: dyn.relr = d.d_un.d_ptr; break;
        case DT_RELRSZ: dyn.relr_sz = d.d_un.d_val; break;
        case DT_VERSYM: versym = d.d_un.d_ptr; break;
        }
    }
    return loadTables(error);
}

bool LibraryFile::loadTables(std::string &error)
{
    // The dynamic section gives no symbol count, so the view runs from DT_SYMTAB to the end of its
    // segment's file part. With 0x1000 bytes left and 16-byte entries that is 256 entries, an
    // upper bound: an index that symbol() accepts may lie beyond the real table.
    const uint64_t symSize = is32() ? sizeof(Elf32_Sym) : sizeof(Elf64_Sym);
    for (const Segment &s : loads) {
        if (dyn.sym && dyn.sym >= s.vaddr && dyn.sym - s.vaddr < s.filesz) {
            uint64_t count = (s.filesz - (dyn.sym - s.vaddr)) / symSize;
            symtab = chunk(dyn.sym, count * symSize, ELF_T_SYM);
            break;
        }
    }
    if (!symtab || !dyn.str || !at(dyn.str, dyn.str_sz)) {
        error = "damaged: its symbol or string table lies outside its loadable segments";
        return false;
    }
    // On-disk entry sizes: 8 and 12 bytes in a 32-bit file, 16 and 24 in a 64-bit one. A
    // relocation table whose size is no whole number of entries keeps a null view and does not
    // fail open(); pltEntry() and relocated() test for null.
    const uint64_t relSize = is32() ? sizeof(Elf32_Rel) : sizeof(Elf64_Rel);
    const uint64_t relaSize = is32() ? sizeof(Elf32_Rela) : sizeof(Elf64_Rela);
    // The entry table as the installer reads it, once its size checks pass (hookCheck).
    if (dyn.plt_ent_sz == (dyn.plt_is_rela ? relaSize : relSize) && dyn.plt_sz % dyn.plt_ent_sz == 0)
        plt = chunk(dyn.plt, dyn.plt_sz, dyn.plt_is_rela ? ELF_T_RELA : ELF_T_REL);
    if (dyn.rel && dyn.rel_sz % relSize == 0)
        rels[0] = chunk(dyn.rel, dyn.rel_sz, ELF_T_REL);
    if (dyn.rela && dyn.rela_sz % relaSize == 0)
        rels[1] = chunk(dyn.rela, dyn.rela_sz, ELF_T_RELA);
    return true;
}

// Finds file bytes only, so an address in a segment's zero-filled tail gives null. Comparing
// differences rather than sums keeps a huge addr or len from wrapping. In a segment at 0x1000 with
// filesz 0x200, address 0x11f0 allows a len of 0x10 but not 0x11.
const unsigned char *LibraryFile::at(uint64_t addr, uint64_t len) const
{
    for (const Segment &s : loads)
        if (addr >= s.vaddr && addr - s.vaddr <= s.filesz && len <= s.filesz - (addr - s.vaddr))
            return bytes.data() + s.offset + (addr - s.vaddr);
    return nullptr;
}

// Turns an address range into a typed libelf view at the matching file offset. An empty range
// gives null, just like one outside the file. The view belongs to `elf` and lives until elf_end().
Elf_Data *LibraryFile::chunk(uint64_t addr, uint64_t len, Elf_Type type) const
{
    const unsigned char *p = at(addr, len);
    if (!p || !len)
        return nullptr;
    return elf_getdata_rawchunk(elf, int64_t(p - bytes.data()), len, type);
}

// Measures against memsz, unlike at(), so zero-filled memory counts as mapped. All the bits in
// `flags` must be set on the segment.
bool LibraryFile::mapped(uint64_t addr, uint64_t len, unsigned flags) const
{
    for (const Segment &s : loads)
        if ((s.flags & flags) == flags && addr >= s.vaddr && addr - s.vaddr < s.memsz
            && len <= s.memsz - (addr - s.vaddr))
            return true;
    return false;
}

bool LibraryFile::read(uint64_t addr, void *out, uint64_t len) const
{
    for (const Segment &s : loads) {
        if (!(addr >= s.vaddr && addr - s.vaddr < s.memsz && len <= s.memsz - (addr - s.vaddr)))
            continue;
        auto *o = static_cast<unsigned char *>(out);
        // Past filesz the loader supplies zeros. With filesz 0x100 and memsz 0x200, eight bytes
        // read at offset 0xfc are four from the file and four zeros.
        for (uint64_t i = 0; i < len; i++) {
            uint64_t off = addr - s.vaddr + i;
            o[i] = off < s.filesz ? bytes[s.offset + off] : 0;
        }
        return true;
    }
    return false;
}

// Little-endian only: open() refuses the others.
uint64_t LibraryFile::readWord(uint64_t addr, uint64_t size) const
{
    unsigned char b[8] = {};
    // An unreadable address and a size above 8 both give 0, the same as a stored zero; callers
    // that must tell them apart check mapped() first.
    if (size > sizeof b || !read(addr, b, size))
        return 0;
    uint64_t v = 0;
    // Starts from the last byte, the most significant: 34 12 becomes 0x1234.
    for (uint64_t i = size; i-- > 0;)
        v = v << 8 | b[i];
    return v;
}

bool LibraryFile::symbol(uint64_t index, GElf_Sym &sym) const
{
    // libelf takes an int index, so the range is tested before the narrowing cast.
    return index <= INT32_MAX && gelf_getsym(symtab, int(index), &sym);
}

bool LibraryFile::pltEntry(uint64_t index, GElf_Rela &rel) const
{
    if (!plt || index > INT32_MAX)
        return false;
    if (dyn.plt_is_rela)
        return gelf_getrela(plt, int(index), &rel);
    GElf_Rel r;
    if (!gelf_getrel(plt, int(index), &r))
        return false;
    // A REL entry has no addend field, so 0 here means "not in the entry"; the addend sits in the
    // word being relocated.
    rel = {r.r_offset, r.r_info, 0};
    return true;
}

const char *LibraryFile::name(uint64_t offset) const
{
    if (offset >= dyn.str_sz)
        return nullptr;
    const unsigned char *table = at(dyn.str, dyn.str_sz);
    // The terminator has to lie inside the table, or a caller's strcmp could run past it. With a
    // table of 10 bytes and offset 7, only 3 bytes are searched.
    const void *end = memchr(table + offset, 0, dyn.str_sz - offset);
    return end ? reinterpret_cast<const char *>(table + offset) : nullptr;
}

// What the loader's lookup accepts as a definition: defined, of a type it binds to, not local.
bool LibraryFile::exported(const GElf_Sym &sym) const
{
    const int type = GELF_ST_TYPE(sym.st_info), bind = GELF_ST_BIND(sym.st_info);
    // A zero value means no address, except for a thread-local symbol, whose value is an offset
    // into its block and may well be 0.
    if (sym.st_shndx == SHN_UNDEF || (sym.st_value == 0 && type != STT_TLS))
        return false;
    if (type != STT_NOTYPE && type != STT_OBJECT && type != STT_FUNC && type != STT_COMMON && type != STT_TLS
        && type != STT_GNU_IFUNC)
        return false;
    return bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
}

// A lookup by a bare name, as dlsym's: an unversioned definition of the name, else its default
// version; a hidden version is never taken, even when it is the only definition.
bool LibraryFile::lookup(const char *name, GElf_Sym &sym) const
{
    // When both tables exist the GNU one decides alone: a miss there does not fall back to
    // DT_HASH.
    return dyn.gnu_hash ? gnuLookup(name, sym) : dyn.hash && sysvLookup(name, sym);
}

bool LibraryFile::gnuLookup(const char *wanted, GElf_Sym &found) const
{
    // The table holds four 32-bit header words, the Bloom filter in pointer-sized words, the
    // buckets, then one hash per symbol from symoffset on. In a 64-bit file with 2 filter words
    // and 3 buckets, the buckets start at table + 32 and the hashes at table + 44.
    const uint64_t table = dyn.gnu_hash, word = pointerSize();
    const uint32_t nbuckets = uint32_t(readWord(table, 4)), symoffset = uint32_t(readWord(table + 4, 4));
    const uint32_t bloomWords = uint32_t(readWord(table + 8, 4)), shift = uint32_t(readWord(table + 12, 4));
    if (!nbuckets || !bloomWords)
        return false;
    // A name sets two bits in one filter word, and a clear one proves it absent; two set bits
    // prove nothing. For "a" (177670) with 64-bit words, 2 of them and shift 6, the word is 2776 %
    // 2 = 0 and the bits are 6 and 24.
    const uint32_t h = gnuHash(wanted), bits = uint32_t(word * 8);
    const uint64_t bloom = readWord(table + 16 + (h / bits % bloomWords) * word, word);
    // Both machines take a 32-bit shift count modulo 32, as the loader's shift of a damaged table does.
    const uint64_t mask = (uint64_t(1) << (h % bits)) | (uint64_t(1) << ((h >> (shift % 32)) % bits));
    if ((bloom & mask) != mask)
        return false;
    const uint64_t buckets = table + 16 + uint64_t(bloomWords) * word;
    const uint64_t chain = buckets + uint64_t(nbuckets) * 4;
    Match match;
    // A bucket holds the index of its chain's first symbol, 0 when empty. Symbols below symoffset
    // are not hashed.
    for (uint32_t i = uint32_t(readWord(buckets + (h % nbuckets) * 4, 4)); i >= symoffset && i; i++) {
        const uint64_t link = chain + uint64_t(i - symoffset) * 4;
        // An unmapped link would read as 0, whose clear low bit looks like a chain that goes on.
        if (!mapped(link, 4, PF_R))
            return false;
        const uint32_t hash = uint32_t(readWord(link, 4));
        GElf_Sym sym;
        const char *n = nullptr;
        // A chain that runs past the symbol table ends there (a damaged table, not the loader's).
        if (!symbol(i, sym))
            break;
        // The low bit of a stored hash marks the chain's end, so it is masked out of the
        // comparison: 177670 is stored as 177671 in the last link. Strings are compared only after
        // the hashes agree.
        if ((hash | 1) == (h | 1) && (n = name(sym.st_name)) && !strcmp(n, wanted) && exported(sym)
            && takeMatch(i, sym, found, match))
            return true;
        if (hash & 1)
            break;
    }
    return lastMatch(match, found);
}

bool LibraryFile::takeMatch(uint32_t i, const GElf_Sym &sym, GElf_Sym &found, Match &match) const
{
    // DT_VERSYM holds one 16-bit word per symbol, so index 5 is at versym + 10. Without that table
    // every definition counts as unversioned.
    const uint64_t version = versym ? readWord(versym + uint64_t(i) * 2, 2) : 0;
    // Version indexes 0 and 1 are the unversioned ones, whatever the hidden bit says.
    if ((version & 0x7fff) < 2) {
        found = sym;
        return true;
    }
    // The top bit marks a hidden version: 0x8003 is passed over and not counted, while 0x0003
    // counts as a default. Only the first default is kept, but the count goes on for lastMatch().
    if (!(version & 0x8000) && match.versions++ == 0)
        match.first = sym;
    return false;
}

// The one default version when no unversioned definition ended the chain; never a hidden one.
bool LibraryFile::lastMatch(const Match &match, GElf_Sym &found)
{
    // Two or more default versions are ambiguous and give no result, just as none does.
    if (match.versions != 1)
        return false;
    found = match.first;
    return true;
}

bool LibraryFile::sysvLookup(const char *wanted, GElf_Sym &found) const
{
    // Two counts, then the buckets, then a chain array indexed by symbol: each element holds the
    // next symbol index, and 0 ends the chain.
    const uint32_t nbucket = uint32_t(readWord(dyn.hash, 4)), nchain = uint32_t(readWord(dyn.hash + 4, 4));
    if (!nbucket)
        return false;
    const uint64_t buckets = dyn.hash + 8, chain = buckets + uint64_t(nbucket) * 4;
    Match match;
    // Bounds the walk when a chain loops: with nchain 4 and links 1, 2, 1, ... it stops after four
    // steps.
    uint32_t steps = 0;
    for (uint32_t i = uint32_t(readWord(buckets + sysvHash(wanted) % nbucket * 4, 4)); i && i < nchain && steps++ < nchain;
         i = uint32_t(readWord(chain + uint64_t(i) * 4, 4))) {
        GElf_Sym sym;
        const char *n = nullptr;
        if (symbol(i, sym) && (n = name(sym.st_name)) && !strcmp(n, wanted) && exported(sym)
            && takeMatch(i, sym, found, match))
            return true;
    }
    return lastMatch(match, found);
}

// Searches DT_REL, then DT_RELA, then the packed table, and stops at the first entry for addr.
// `*symbolIndex` is left alone when nothing matches.
bool LibraryFile::relocated(uint64_t addr, uint64_t *symbolIndex) const
{
    for (int t = 0; t < 2; t++) {
        if (!rels[t])
            continue;
        const uint64_t count = rels[t]->d_size / gelf_fsize(elf, t ? ELF_T_RELA : ELF_T_REL, 1, EV_CURRENT);
        for (uint64_t i = 0; i < count; i++) {
            GElf_Rela r{};
            GElf_Rel rel;
            if (t ? !gelf_getrela(rels[t], int(i), &r) : !gelf_getrel(rels[t], int(i), &rel))
                break;
            if (!t)
                r = {rel.r_offset, rel.r_info, 0};
            if (r.r_offset == addr) {
                *symbolIndex = GELF_R_SYM(r.r_info);
                return true;
            }
        }
    }
    // Packed relative relocations: an address, then bitmaps of the words that follow it.
    const uint64_t word = pointerSize();
    // The address that bit 1 of the next bitmap stands for. In a 64-bit file, entry 0x1000
    // relocates that word and sets this to 0x1008; a following bitmap 0x7 then covers 0x1008 and
    // 0x1010, and the base moves on by 63 words to 0x1200.
    uint64_t where = 0;
    for (uint64_t e = 0; dyn.relr && e + word <= dyn.relr_sz; e += word) {
        const uint64_t entry = readWord(dyn.relr + e, word);
        if (!(entry & 1)) {
            if (entry == addr)
                return *symbolIndex = 0, true;
            where = entry + word;
            continue;
        }
        // Bit 0 only tags the entry as a bitmap, so the words start at bit 1.
        for (uint64_t bit = 1; bit < word * 8; bit++)
            if (entry >> bit & 1 && where + (bit - 1) * word == addr)
                return *symbolIndex = 0, true;
        where += (word * 8 - 1) * word;
    }
    return false;
}
