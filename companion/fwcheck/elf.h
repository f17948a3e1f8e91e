// A library file in memory, read as the loader would map it but never loaded: its loadable
// segments, its dynamic section and its exported symbols. Both ELF classes, little-endian only (the
// e-reader's 32-bit ARM and the stand-in's x86-64); the few structures the check needs are read
// here field by field, so that the check builds wherever a C++17 compiler does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fwcheck {

namespace elf {
enum : unsigned {
    ET_EXEC = 2, ET_DYN = 3,
    EM_386 = 3, EM_MIPS = 8, EM_PPC = 20, EM_ARM = 40, EM_X86_64 = 62, EM_AARCH64 = 183, EM_RISCV = 243,
    PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3,
    PF_X = 1, PF_W = 2, PF_R = 4,
    STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_COMMON = 5, STT_TLS = 6, STT_GNU_IFUNC = 10,
    STB_GLOBAL = 1, STB_WEAK = 2, STB_GNU_UNIQUE = 10,
    SHN_UNDEF = 0,
    R_ARM_JUMP_SLOT = 22, R_X86_64_JUMP_SLOT = 7,
};
enum : uint64_t {
    DT_NULL = 0, DT_PLTRELSZ = 2, DT_HASH = 4, DT_STRTAB = 5, DT_SYMTAB = 6, DT_RELA = 7, DT_RELASZ = 8,
    DT_RELAENT = 9, DT_STRSZ = 10, DT_SONAME = 14, DT_REL = 17, DT_RELSZ = 18, DT_RELENT = 19, DT_PLTREL = 20,
    DT_JMPREL = 23, DT_RELRSZ = 35, DT_RELR = 36, DT_GNU_HASH = 0x6ffffef5, DT_VERSYM = 0x6ffffff0,
    DT_FLAGS_1 = 0x6ffffffb, DF_1_PIE = 0x08000000,
};
} // namespace elf

struct Segment {
    uint64_t vaddr, memsz, offset, filesz;
    unsigned flags; // PF_R, PF_W, PF_X
};

// What the import-slot installer gathers from the dynamic section, as addresses of the file.
struct DynamicInfo {
    uint64_t plt = 0, plt_sz = 0, plt_ent_sz = 0;
    bool plt_is_rela = false;
    uint64_t sym = 0, str = 0, str_sz = 0;
    uint64_t gnu_hash = 0, hash = 0;
    uint64_t rel = 0, rel_sz = 0, rela = 0, rela_sz = 0, relr = 0, relr_sz = 0;
    uint64_t soname = 0, flags_1 = 0;
    bool has_soname = false;
};

struct Symbol {
    uint64_t name = 0, value = 0, size = 0;
    unsigned type = 0, bind = 0, shndx = 0;
};

struct Relocation {
    uint64_t offset = 0, symbol = 0, type = 0;
};

class Library
{
public:
    // What open() found.
    enum class Opened { library, program, not_elf, other_machine, other_type, damaged };

    // Reads the file's headers and tables (the bytes stay the caller's); `error` says why in a
    // user's words when it is not a library of the device's or the stand-in's machine.
    Opened open(const unsigned char *data, size_t size, std::string &error);

    bool is32() const { return class32; }
    unsigned machine() const { return machine_; }
    const char *machineName() const;
    uint64_t pointerSize() const { return is32() ? 4 : 8; }
    uint64_t fileSize() const { return size_; }
    const DynamicInfo &dynamic() const { return dyn; }
    // The library's own name (DT_SONAME), or null.
    const char *soname() const;

    // [addr, addr + len) lies wholly inside one loadable segment whose flags include `flags`.
    bool mapped(uint64_t addr, uint64_t len, unsigned flags) const;
    // The image's bytes at addr, zero where a segment extends past its file part; false when the
    // range is not inside one loadable segment.
    bool read(uint64_t addr, void *out, uint64_t len) const;
    uint64_t readWord(uint64_t addr, uint64_t size) const;

    // One entry of the symbol table at DT_SYMTAB; false when it is not in the file.
    bool symbol(uint64_t index, Symbol &sym) const;
    // One entry of the procedure-linkage relocation table (REL or RELA as the file says).
    bool pltEntry(uint64_t index, Relocation &rel) const;
    // The NUL-terminated name at `offset` of the string table, or null.
    const char *name(uint64_t offset) const;

    // The symbol that the loader's lookup by name in this library finds (through its hash
    // table), as dlsym on the library's handle would; false when there is none.
    bool lookup(const char *name, Symbol &sym) const;
    // Why a look-up found the library damaged (a hash chain that comes back on itself, ...), or empty.
    const std::string &damaged() const { return damage; }
    // Whether a dynamic relocation writes the word at addr when the library is loaded, and the
    // symbol it names (0 for a relative one).
    bool relocated(uint64_t addr, uint64_t *symbolIndex) const;

private:
    Opened readHeaders(std::string &error);
    bool loadTables(std::string &error);
    uint64_t u(uint64_t offset, unsigned bytes) const; // little-endian field of the file
    bool exported(const Symbol &sym) const;
    bool gnuLookup(const char *name, Symbol &sym) const;
    bool sysvLookup(const char *name, Symbol &sym) const;
    // The versioned definitions of the wanted name met along a hash chain: the loader's lookup by
    // a bare name passes over the hidden ones and takes a default one only at the chain's end.
    struct Match {
        unsigned versions = 0; // default versions met
        Symbol first{};
    };
    // A match at index i of a hash chain: an unversioned definition ends the lookup (true); a
    // default version is noted in `match`; a hidden one is passed over.
    bool takeMatch(uint32_t i, const Symbol &sym, Symbol &found, Match &match) const;
    static bool lastMatch(const Match &match, Symbol &found);
    // The file offset of [addr, addr + len) inside one segment's file part, or -1.
    int64_t fileOffset(uint64_t addr, uint64_t len) const;
    const Segment *segmentAt(uint64_t addr) const;
    bool relEntry(uint64_t table, uint64_t index, bool rela, Relocation &rel) const;

    mutable std::string damage;
    const unsigned char *bytes = nullptr;
    size_t size_ = 0;
    bool class32 = false;
    unsigned type_ = 0, machine_ = 0;
    bool interp = false;
    std::vector<Segment> loads;
    DynamicInfo dyn;
    uint64_t versym = 0; // DT_VERSYM
    int64_t symtabAt = -1; uint64_t symCount = 0; // file offset and entries of the symbol table
    int64_t pltAt = -1;                           // file offset of the entry table, once checked
    int64_t relAt[2] = {-1, -1}; uint64_t relCount[2] = {0, 0}; // DT_REL and DT_RELA
    int64_t relrAt = -1, strAt = -1;                            // file offsets of DT_RELR and DT_STRTAB
};

} // namespace fwcheck
