// The firmware check: what Morwick's start-up would do with a host library, told from the file
// alone, without loading or running it. The host names, their features and whether each is fatal
// come from the mod's own table (src/host.h); the checks are those of the import-slot installer
// (framework/dlhook.c) and of the settings page's meta-type record check, as far as a file can
// answer them, in the start-up's order.
//   fwcheck [--as NAME] LIBRARY      the report; exit status 0 all on, 1 some off or with less,
//                                    2 Morwick would park itself, 3 the file cannot be read
//   fwcheck --library-name           the host library's file name
#include "host.h"
#include "libfile.h"
#include "gp_dlhook_messages.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using row = mwk_host_row;

std::string vformat(const char *fmt, va_list ap)
{
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    return text;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    return text;
}

const char *word(mwk_host_feature feature)
{
    return mwk_host_feature_words[size_t(feature)];
}

// The one machine fact of the installer that differs between the device and the stand-in, and
// the Thumb bit of 32-bit ARM code addresses.
struct Machine {
    unsigned jumpSlot;
    uint64_t codeBits;
};

Machine machineOf(const LibraryFile &lib)
{
    return lib.machine() == EM_ARM ? Machine{R_ARM_JUMP_SLOT, 1} : Machine{R_X86_64_JUMP_SLOT, 0};
}

// One refusal line of the installer.
std::string refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string refuse(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    return GP_DLHOOK_ERROR + text;
}

// One hook row through the installer's checks, as far as the file answers them: the empty string
// when they pass, else the installer's refusal line.
std::string checkHook(const LibraryFile &lib, const char *wanted)
{
    const DynamicInfo &dyn = lib.dynamic();
    const Machine machine = machineOf(lib);
    const uint64_t maxAddress = lib.is32() ? UINT32_MAX : UINT64_MAX;
    const uint64_t symSize = lib.is32() ? sizeof(Elf32_Sym) : sizeof(Elf64_Sym);
    const uint64_t entSize = lib.is32() ? (dyn.plt_is_rela ? sizeof(Elf32_Rela) : sizeof(Elf32_Rel))
                                        : (dyn.plt_is_rela ? sizeof(Elf64_Rela) : sizeof(Elf64_Rel));
    if (!dyn.plt_ent_sz)
        return refuse(GP_DLHOOK_ENTRY_SIZE_ZERO, GP_DLHOOK_ENTRY_SIZE_ZERO_CHECK);
    if (dyn.plt_sz % dyn.plt_ent_sz)
        return refuse(GP_DLHOOK_TABLE_LENGTH, GP_DLHOOK_TABLE_LENGTH_CHECK);
    if (entSize != dyn.plt_ent_sz)
        return refuse(GP_DLHOOK_ENTRY_SIZE, (unsigned long)entSize, (unsigned long)dyn.plt_ent_sz, GP_DLHOOK_ENTRY_SIZE_CHECK);
    if (!dyn.plt || !dyn.plt_sz || !lib.mapped(dyn.plt, dyn.plt_sz, PF_R))
        return refuse(GP_DLHOOK_RELOCATIONS_OUTSIDE, GP_DLHOOK_RELOCATIONS_OUTSIDE_CHECK);
    if (!dyn.str || !dyn.str_sz || !lib.mapped(dyn.str, dyn.str_sz, PF_R))
        return refuse(GP_DLHOOK_STRINGS_OUTSIDE, GP_DLHOOK_STRINGS_OUTSIDE_CHECK);

    GElf_Rela rel{};
    GElf_Sym sym{};
    bool found = false;
    for (uint64_t i = 0; i < dyn.plt_sz / dyn.plt_ent_sz && !found; i++) {
        if (!lib.pltEntry(i, rel))
            rel = {}; // past the file's bytes: zeros, as the loader maps them
        // gelf gives r_info in the 64-bit layout for both classes.
        const uint64_t type = GELF_R_TYPE(rel.r_info), index = GELF_R_SYM(rel.r_info);
        if (type != machine.jumpSlot)
            return refuse(GP_DLHOOK_NOT_JUMP_SLOT, (unsigned long)type, GP_DLHOOK_NOT_JUMP_SLOT_CHECK);
        if (!(index <= (maxAddress - dyn.sym) / symSize))
            return refuse(GP_DLHOOK_SYMBOL_OVERFLOW, GP_DLHOOK_SYMBOL_OVERFLOW_CHECK);
        if (!lib.mapped(dyn.sym + index * symSize, symSize, PF_R))
            return refuse(GP_DLHOOK_SYMBOL_OUTSIDE, GP_DLHOOK_SYMBOL_OUTSIDE_CHECK);
        if (!lib.symbol(index, sym))
            sym = {};
        if (!(sym.st_name < dyn.str_sz))
            return refuse(GP_DLHOOK_NAME_OUTSIDE, GP_DLHOOK_NAME_OUTSIDE_CHECK);
        const char *name = lib.name(sym.st_name);
        if (!name)
            return refuse(GP_DLHOOK_NAME_UNTERMINATED, GP_DLHOOK_NAME_UNTERMINATED_CHECK);
        found = !strcmp(name, wanted);
    }
    if (!found)
        return refuse(GP_DLHOOK_NOT_FOUND);

    // The load address is a multiple of the page size: the slot's alignment is its offset's.
    if (!(rel.r_offset % lib.pointerSize() == 0 && lib.mapped(rel.r_offset, lib.pointerSize(), PF_R | PF_W)))
        return refuse(GP_DLHOOK_SLOT_NOT_WRITABLE, GP_DLHOOK_SLOT_NOT_WRITABLE_CHECK);
    const int type = GELF_ST_TYPE(sym.st_info), bind = GELF_ST_BIND(sym.st_info);
    // As the device's printf writes the pointer: the refusal formats take it as %p.
    const void *gotoff = reinterpret_cast<const void *>(uintptr_t(rel.r_offset));
    if (type == STT_GNU_IFUNC)
        return refuse(GP_DLHOOK_IFUNC, gotoff, GP_DLHOOK_IFUNC_CHECK);
    if (type != STT_FUNC)
        return refuse(GP_DLHOOK_NOT_FUNCTION, type, gotoff, GP_DLHOOK_NOT_FUNCTION_CHECK);
    if (bind != STB_GLOBAL)
        return refuse(GP_DLHOOK_NOT_GLOBAL, bind, gotoff, GP_DLHOOK_NOT_GLOBAL_CHECK);

    GElf_Sym definition;
    if (!lib.lookup(wanted, definition))
        return refuse(GP_DLHOOK_NOT_RESOLVED, GP_DLHOOK_NOT_RESOLVED_CHECK);
    if (!lib.mapped(definition.st_value & ~machine.codeBits, 1, PF_X))
        return refuse(GP_DLHOOK_PREVIOUS_NOT_CODE, GP_DLHOOK_PREVIOUS_NOT_CODE_CHECK);
    return {};
}

// A widget class's meta-type record, as far as the file tells: empty when the checks that the
// file can answer pass; `detail` says what it holds.
bool checkRecord(const LibraryFile &lib, const char *className, std::string &detail)
{
    const std::string name = mwk_host_widget_record_prefix + std::to_string(strlen(className)) + className
                             + mwk_host_widget_record_suffix;
    GElf_Sym sym;
    if (!lib.lookup(name.c_str(), sym)) {
        detail = "not exported by this library";
        return false;
    }
    const uint64_t at = sym.st_value, bytes = mwk_host_record_bytes(lib.pointerSize());
    if (!lib.mapped(at, bytes, PF_R)) {
        detail = format("its %" PRIu64 " bytes are not inside one readable segment", bytes);
        return false;
    }
    const uint64_t revision = lib.readWord(at + mwk_host_record_revision, 2);
    const uint64_t alignment = lib.readWord(at + mwk_host_record_alignment, 2);
    const uint64_t size = lib.readWord(at + mwk_host_record_size, 4);
    const uint64_t metaAt = at + mwk_host_record_meta_object;
    uint64_t target = 0;
    const bool metaObject = lib.relocated(metaAt, &target) || lib.readWord(metaAt, lib.pointerSize());
    detail = format("revision %" PRIu64 ", size %" PRIu64 ", alignment %" PRIu64 ", meta-object function %s",
                    revision, size, alignment, metaObject ? "set" : "null");
    const uint16_t mask = uint16_t(alignment - 1);
    return uint32_t(size) - 1 < 1u << 20 && mask <= 7 && !(alignment & mask) && metaObject;
}

// A row found as the start-up looks it up; `detail` says what the file holds.
bool checkRow(const LibraryFile &lib, const mwk_host_symbol &symbol, std::string &detail)
{
    if (symbol.use == mwk_host_use::widget_type)
        return checkRecord(lib, symbol.name, detail);
    GElf_Sym sym;
    if (!lib.lookup(symbol.name, sym)) {
        detail = "not exported by this library";
        return false;
    }
    const int type = GELF_ST_TYPE(sym.st_info);
    detail = type == STT_FUNC ? "function" : type == STT_OBJECT ? "object" : format("symbol of type %d", type);
    if (symbol.use == mwk_host_use::extent) {
        detail += format(" of %" PRIu64 " bytes", uint64_t(sym.st_size));
        return type == STT_FUNC && sym.st_size;
    }
    return true;
}

enum class State { unchecked, present, missing, skipped };

struct Startup {
    bool parked = false;
    State state[size_t(row::count)] = {};
    std::string detail[size_t(row::count)];
    std::string refusal[size_t(row::count)]; // a hook row's installer line
    std::vector<std::string> lines;          // what the start-up logs about the library
};

void lookUp(const LibraryFile &lib, Startup &s, const mwk_host_symbol &symbol)
{
    const size_t i = size_t(symbol.row);
    s.state[i] = checkRow(lib, symbol, s.detail[i]) ? State::present : State::missing;
    if (s.state[i] == State::missing)
        s.lines.push_back(
            format(mwk_host_missing_format(symbol.use, symbol.need), word(symbol.feature), symbol.name));
}

// The start-up's steps on this library, in their order: the hook rows (gp_init), then the
// settings page's look-ups (mwk_settings_init), the reading prompt's (mwk_find_books_init) and
// the Tolino extents.
Startup startUp(const LibraryFile &lib)
{
    Startup s;
    for (const mwk_host_symbol &symbol : mwk_host_symbols) {
        if (symbol.use != mwk_host_use::hook)
            continue;
        const size_t i = size_t(symbol.row);
        if (s.parked) {
            s.state[i] = State::skipped;
            continue;
        }
        s.refusal[i] = checkHook(lib, symbol.name);
        s.state[i] = s.refusal[i].empty() ? State::present : State::missing;
        if (s.state[i] == State::present)
            continue;
        s.lines.push_back(s.refusal[i]);
        if (symbol.need != mwk_host_need::fatal) {
            s.lines.push_back("(Grapnel) ... info: could not hook symbol, is optional so ignoring");
            continue;
        }
        s.lines.push_back("(Grapnel) ... fatal: could not hook symbol");
        s.lines.push_back("(Grapnel) fatal error");
        s.lines.push_back("(Grapnel) compatibility failure: leaving plugin parked");
        s.parked = true;
    }
    if (s.parked) {
        for (const mwk_host_symbol &symbol : mwk_host_symbols)
            if (symbol.use != mwk_host_use::hook)
                s.state[size_t(symbol.row)] = State::skipped;
        return s;
    }

    // The settings page looks up its methods only with the menu entry's order hook in place, and
    // stops at the first one missing; its widget types and the device functions always.
    bool chain = s.state[size_t(row::paging_add_widget)] == State::present;
    for (const mwk_host_symbol &symbol : mwk_host_symbols) {
        if (symbol.feature != mwk_host_feature::settings || symbol.use != mwk_host_use::function
            || symbol.need != mwk_host_need::feature)
            continue;
        if (!chain) {
            // What a later start would meet once the ones before it are there.
            const size_t i = size_t(symbol.row);
            s.state[i] = State::skipped;
            s.detail[i] = checkRow(lib, symbol, s.detail[i]) ? "in the file" : "not in the file either";
            continue;
        }
        lookUp(lib, s, symbol);
        chain = s.state[size_t(symbol.row)] == State::present;
    }
    for (mwk_host_use use : {mwk_host_use::widget_type, mwk_host_use::function})
        for (const mwk_host_symbol &symbol : mwk_host_symbols)
            if (symbol.feature == mwk_host_feature::settings && symbol.use == use
                && (use == mwk_host_use::widget_type || symbol.need == mwk_host_need::extra))
                lookUp(lib, s, symbol);
    for (const mwk_host_symbol &symbol : mwk_host_symbols)
        if (symbol.feature == mwk_host_feature::reading_prompt && symbol.use != mwk_host_use::hook)
            lookUp(lib, s, symbol);
    for (const mwk_host_symbol &symbol : mwk_host_symbols)
        if (symbol.use == mwk_host_use::extent)
            lookUp(lib, s, symbol);
    return s;
}

enum class Verdict { on, less, off };

// A feature's verdict and its reasons, in the start-up's words.
Verdict verdict(const Startup &s, mwk_host_feature feature, std::string &why)
{
    Verdict v = Verdict::on;
    auto add = [&why](const std::string &reason) {
        if (why.find(reason) == std::string::npos)
            why += (why.empty() ? "" : "; ") + reason;
    };
    if (s.parked) {
        add("Morwick would park itself");
        return Verdict::off;
    }
    for (const mwk_host_symbol &symbol : mwk_host_symbols) {
        const size_t i = size_t(symbol.row);
        if (symbol.feature != feature || s.state[i] != State::missing)
            continue;
        if (symbol.use == mwk_host_use::hook)
            add(s.refusal[i] + " (" + symbol.name + ")");
        else
            add(format(mwk_host_missing_format(symbol.use, symbol.need), word(symbol.feature), symbol.name));
        v = symbol.need == mwk_host_need::extra && v != Verdict::off ? Verdict::less : Verdict::off;
    }
    return v;
}

const char *useText(mwk_host_use use)
{
    switch (use) {
    case mwk_host_use::hook: return "hook";
    case mwk_host_use::function: return "function";
    case mwk_host_use::data: return "object";
    case mwk_host_use::widget_type: return "widget type";
    case mwk_host_use::extent: return "extent";
    }
    return "";
}

const char *stateText(State state, mwk_host_use use)
{
    switch (state) {
    case State::present: return use == mwk_host_use::hook ? "passes" : "found";
    case State::missing: return use == mwk_host_use::hook ? "refused" : "missing";
    case State::skipped: return "not tried";
    case State::unchecked: break;
    }
    return "";
}

int report(const LibraryFile &lib, const std::string &as)
{
    const Startup s = startUp(lib);
    printf("Morwick firmware check of %s\n", as.c_str());
    printf("  %s library, %" PRIu64 " bytes\n\n", lib.machineName(), lib.fileSize());

    printf("Host names that Morwick hooks or looks up (what the file tells):\n");
    for (const mwk_host_symbol &symbol : mwk_host_symbols) {
        const size_t i = size_t(symbol.row);
        const bool plain = s.detail[i] == "function" || s.detail[i] == "object";
        printf("  %-9s %-11s %s [%s%s]%s%s\n", stateText(s.state[i], symbol.use), useText(symbol.use), symbol.name,
               word(symbol.feature),
               symbol.need == mwk_host_need::fatal   ? ", required"
               : symbol.need == mwk_host_need::extra ? ", extra"
                                                     : "",
               s.detail[i].empty() || plain ? "" : ": ", plain ? "" : s.detail[i].c_str());
        if (!s.refusal[i].empty())
            printf("            %s\n", s.refusal[i].c_str());
    }

    printf("\nA start with this library would log about it:\n");
    for (const std::string &line : s.lines)
        printf("  %s\n", line.c_str());
    if (s.lines.empty())
        printf("  nothing: every host name is there\n");

    printf("\nVerdict per feature:\n");
    int status = 0;
    for (size_t f = 0; f < size_t(mwk_host_feature::count); f++) {
        std::string why;
        const Verdict v = verdict(s, mwk_host_feature(f), why);
        const char *text = v == Verdict::on ? "on" : v == Verdict::less ? "on, with less" : "off";
        printf("  %s: %s%s%s\n", word(mwk_host_feature(f)), text, why.empty() ? "" : ": ", why.c_str());
        if (v != Verdict::on)
            status = 1;
    }
    if (s.parked) {
        printf("\nMorwick would park itself: the start fails and the library stays at its failsafe name.\n");
        status = 2;
    }
    printf("\nOnly a start on the device can tell: whether another mod has redirected an import slot already;\n"
           "whether each meta-type record's revision is that of the device's Qt and its class a widget\n"
           "with a default constructor; whether a name this library lacks comes from another library;\n"
           "the object names that Morwick looks for on Home and in the settings screen; the host's Qt.\n");
    printf("\nResult: %d (%s)\n", status,
           status == 0   ? "everything would work"
           : status == 1 ? "some features would be off or work with less"
                         : "Morwick would park itself");
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    std::string as, path;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--library-name")) {
            puts(MWK_HOST_LIBRARY);
            return 0;
        }
        if (!strcmp(argv[i], "--as") && i + 1 < argc)
            as = argv[++i];
        else if (!strcmp(argv[i], "--") && i + 2 == argc && path.empty())
            path = argv[++i];
        else if (path.empty() && argv[i][0] != '-')
            path = argv[i];
        else {
            fprintf(stderr, "usage: fwcheck [--as NAME] LIBRARY | fwcheck --library-name\n");
            return 3;
        }
    }
    if (path.empty()) {
        fprintf(stderr, "usage: fwcheck [--as NAME] LIBRARY | fwcheck --library-name\n");
        return 3;
    }
    LibraryFile lib;
    std::string error;
    if (!lib.open(path, error)) {
        fprintf(stderr, "check-firmware: %s: %s\n", (as.empty() ? path : as).c_str(), error.c_str());
        return 3;
    }
    return report(lib, as.empty() ? path : as);
}
