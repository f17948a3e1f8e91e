// A host library file, read as the loader would map it but never loaded: its loadable segments,
// its dynamic section and its exported symbols, through elfutils' libelf (both ELF classes).
#pragma once

#include <gelf.h>

#include <cstdint>
#include <string>
#include <vector>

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
};

class LibraryFile
{
public:
    LibraryFile() = default;
    LibraryFile(const LibraryFile &) = delete;
    LibraryFile &operator=(const LibraryFile &) = delete;
    ~LibraryFile();

    // Reads the file; on failure `error` says why in a user's words.
    bool open(const std::string &path, std::string &error);

    bool is32() const { return elfClass == ELFCLASS32; }
    unsigned machine() const { return machine_; }
    const char *machineName() const;
    uint64_t pointerSize() const { return is32() ? 4 : 8; }
    uint64_t fileSize() const { return bytes.size(); }
    const DynamicInfo &dynamic() const { return dyn; }

    // [addr, addr + len) lies wholly inside one loadable segment whose flags include `flags`.
    bool mapped(uint64_t addr, uint64_t len, unsigned flags) const;
    // The image's bytes at addr, zero where a segment extends past its file part; false when the
    // range is not inside one loadable segment.
    bool read(uint64_t addr, void *out, uint64_t len) const;
    uint64_t readWord(uint64_t addr, uint64_t size) const;

    // One entry of the symbol table at DT_SYMTAB; false when it is not in the file.
    bool symbol(uint64_t index, GElf_Sym &sym) const;
    // One entry of the procedure-linkage relocation table (REL or RELA as the file says).
    bool pltEntry(uint64_t index, GElf_Rela &rel) const;
    // The NUL-terminated name at `offset` of the string table, or null.
    const char *name(uint64_t offset) const;

    // The symbol that the loader's lookup by name in this library finds (through its hash
    // table), as dlsym on the library's handle would; false when there is none.
    bool lookup(const char *name, GElf_Sym &sym) const;
    // Whether a dynamic relocation writes the word at addr when the library is loaded, and the
    // symbol it names (0 for a relative one).
    bool relocated(uint64_t addr, uint64_t *symbolIndex) const;

private:
    bool loadTables(std::string &error);
    bool exported(const GElf_Sym &sym) const;
    bool gnuLookup(const char *name, GElf_Sym &sym) const;
    bool sysvLookup(const char *name, GElf_Sym &sym) const;
    // The versioned definitions of the wanted name met along a hash chain: the loader's lookup by
    // a bare name passes over the hidden ones and takes a default one only at the chain's end.
    struct Match {
        unsigned versions = 0; // default versions met
        GElf_Sym first{};
    };
    // A match at index i of a hash chain: an unversioned definition ends the lookup (true); a
    // default version is noted in `match`; a hidden one is passed over.
    bool takeMatch(uint32_t i, const GElf_Sym &sym, GElf_Sym &found, Match &match) const;
    static bool lastMatch(const Match &match, GElf_Sym &found);
    const unsigned char *at(uint64_t addr, uint64_t len) const;
    Elf_Data *chunk(uint64_t addr, uint64_t len, Elf_Type type) const;

    std::vector<unsigned char> bytes;
    Elf *elf = nullptr;
    int elfClass = ELFCLASSNONE;
    unsigned machine_ = 0;
    std::vector<Segment> loads;
    DynamicInfo dyn;
    uint64_t versym = 0; // DT_VERSYM
    Elf_Data *symtab = nullptr;
    Elf_Data *plt = nullptr;
    Elf_Data *rels[2] = {nullptr, nullptr}; // DT_REL and DT_RELA
};
