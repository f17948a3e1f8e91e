// What Morwick's start-up would do with a host library, told from the file alone. The host names,
// their features and whether each is fatal come from the mod's own table (src/host.h); the checks
// are those of the import-slot installer (framework/dlhook.c) and of the settings page's meta-type
// record check, as far as a file can answer them, in the start-up's order.
#include "check.h"

#include "archive.h"
#include "elf.h"
#include "gp_dlhook_messages.h"
#include "host.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace fwcheck {

using namespace elf;

namespace {

using row = mwk_host_row;

// Text beyond 511 bytes is cut off, because vsnprintf stops at the buffer's end and still
// terminates the string. A caller with longer text has to append it outside the format call.
std::string vformat(const char *fmt, va_list ap)
{
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    return text;
}

// The attribute makes the compiler check each call's arguments against its format string. It has
// to sit on a separate declaration, as GCC does not take it on a function definition.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    return text;
}

// The table is indexed by the enum's value, so the feature has to be a real one and not `count`.
const char *word(mwk_host_feature feature)
{
    return mwk_host_feature_words[size_t(feature)];
}

// One refusal line of the installer.
std::string refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The prefix is joined on after formatting, so it does not use up any of vformat's 511 bytes.
std::string refuse(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    return GP_DLHOOK_ERROR + text;
}

// As the device's printf writes a pointer (%p): the refusal lines carry the slot's offset so.
std::string pointerText(uint64_t value)
{
    // glibc's %p prints a null pointer as "(nil)" and not as "0x0", hence the special case for
    // zero.
    return value ? format("0x%" PRIx64, value) : "(nil)";
}

// One hook row through the installer's checks, as far as the file answers them: the empty string
// when they pass, else the installer's refusal line.
std::string checkHook(const Library &lib, const char *wanted)
{
    // The checks run in a fixed order and the first one that fails decides the refusal line, so
    // moving one changes what is reported for a file with several faults. Some also protect those
    // after them: the zero test has to come before the remainder and the division by the entry
    // size.
    const DynamicInfo &dyn = lib.dynamic();
    const unsigned jumpSlot = lib.machine() == EM_ARM ? R_ARM_JUMP_SLOT : R_X86_64_JUMP_SLOT;
    const uint64_t codeBits = lib.machine() == EM_ARM ? 1 : 0; // the Thumb bit of ARM code addresses
    const uint64_t maxAddress = lib.is32() ? UINT32_MAX : UINT64_MAX;
    const uint64_t symSize = lib.is32() ? 16 : 24;
    // The size an entry must have follows from the word size and from whether entries carry an
    // addend: 8 bytes for 32-bit REL, 12 for 32-bit RELA, 16 for 64-bit REL and 24 for 64-bit
    // RELA. The size the library declares is compared with this below.
    const uint64_t entSize = lib.is32() ? (dyn.plt_is_rela ? 12 : 8) : (dyn.plt_is_rela ? 24 : 16);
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

    Relocation rel;
    Symbol sym;
    bool found = false;
    // The walk ends at the first entry with the wanted name and leaves `rel` and `sym` holding
    // that entry for the slot and symbol checks below. Each entry before it has to pass the checks
    // too, so a bad entry early in the table refuses a name that stands later, while entries after
    // the match are not looked at.
    for (uint64_t i = 0; i < dyn.plt_sz / dyn.plt_ent_sz && !found; i++) {
        if (!lib.pltEntry(i, rel))
            rel = {}; // past the file's bytes: zeros, as the loader maps them
        if (rel.type != jumpSlot)
            return refuse(GP_DLHOOK_NOT_JUMP_SLOT, (unsigned long)rel.type, GP_DLHOOK_NOT_JUMP_SLOT_CHECK);
        // Dividing first keeps the address computed below from wrapping. With a 32-bit library and
        // a symbol table at 0x1000, the highest index that passes is (0xffffffff - 0x1000) / 16 =
        // 0xffffeff, whose symbol starts at 0xfffffff0; one more would wrap round to 0.
        if (!(rel.symbol <= (maxAddress - dyn.sym) / symSize))
            return refuse(GP_DLHOOK_SYMBOL_OVERFLOW, GP_DLHOOK_SYMBOL_OVERFLOW_CHECK);
        if (!lib.mapped(dyn.sym + rel.symbol * symSize, symSize, PF_R))
            return refuse(GP_DLHOOK_SYMBOL_OUTSIDE, GP_DLHOOK_SYMBOL_OUTSIDE_CHECK);
        // A symbol that lies in mapped memory but cannot be read from the file counts as all
        // zeros, the same treatment as an unreadable relocation gets above. Its name offset is
        // then 0, and the walk goes on with whatever name stands there.
        if (!lib.symbol(rel.symbol, sym))
            sym = {};
        // The offset must fall inside the string table before the name is fetched. The null test
        // that follows covers the other case, an offset that is inside but whose text has no end.
        if (!(sym.name < dyn.str_sz))
            return refuse(GP_DLHOOK_NAME_OUTSIDE, GP_DLHOOK_NAME_OUTSIDE_CHECK);
        const char *name = lib.name(sym.name);
        if (!name)
            return refuse(GP_DLHOOK_NAME_UNTERMINATED, GP_DLHOOK_NAME_UNTERMINATED_CHECK);
        found = !strcmp(name, wanted);
    }
    // Reached with `found` false when the whole table was walked and no entry had the name. From
    // here on `rel` and `sym` belong to the wanted import.
    if (!found)
        return refuse(GP_DLHOOK_NOT_FOUND);

    // The load address is a multiple of the page size: the slot's alignment is its offset's.
    if (!(rel.offset % lib.pointerSize() == 0 && lib.mapped(rel.offset, lib.pointerSize(), PF_R | PF_W)))
        return refuse(GP_DLHOOK_SLOT_NOT_WRITABLE, GP_DLHOOK_SLOT_NOT_WRITABLE_CHECK);
    // The formats take the offset as %p: it is written here as the device's printf writes it.
    std::string ifunc = GP_DLHOOK_IFUNC, notFunction = GP_DLHOOK_NOT_FUNCTION, notGlobal = GP_DLHOOK_NOT_GLOBAL;
    // Only the first "%p" of each format is replaced, and each format must have one: without it
    // find() gives npos and replace() throws. The text put in holds no percent sign, so the result
    // still works as a format for the arguments that are left.
    for (std::string *f : {&ifunc, &notFunction, &notGlobal})
        f->replace(f->find("%p"), 2, pointerText(rel.offset));
    // An indirect function gets its own refusal ahead of the general test, which would otherwise
    // report it as merely not a function.
    if (sym.type == STT_GNU_IFUNC)
        return refuse(ifunc.c_str(), GP_DLHOOK_IFUNC_CHECK);
    if (sym.type != STT_FUNC)
        return refuse(notFunction.c_str(), int(sym.type), GP_DLHOOK_NOT_FUNCTION_CHECK);
    if (sym.bind != STB_GLOBAL)
        return refuse(notGlobal.c_str(), int(sym.bind), GP_DLHOOK_NOT_GLOBAL_CHECK);

    Symbol definition;
    // `sym` is the import's entry in the symbol table; this asks separately for a definition of
    // the same name, since the slot's import alone does not say where the code is.
    if (!lib.lookup(wanted, definition))
        return refuse(GP_DLHOOK_NOT_RESOLVED, GP_DLHOOK_NOT_RESOLVED_CHECK);
    // On ARM the lowest bit of a function's address marks Thumb code and is no part of the
    // address, so a value of 0x1235 is tested as 0x1234. One executable byte at that place is
    // enough.
    if (!lib.mapped(definition.value & ~codeBits, 1, PF_X))
        return refuse(GP_DLHOOK_PREVIOUS_NOT_CODE, GP_DLHOOK_PREVIOUS_NOT_CODE_CHECK);
    return {};
}

// A widget class's meta-type record, as far as the file tells: true when the checks that the
// file can answer pass; `detail` says what it holds.
bool checkRecord(const Library &lib, const char *className, std::string &detail)
{
    // The class name is preceded by its length, as in C++ name mangling: "QWidget" puts "7QWidget"
    // between the prefix and the suffix.
    const std::string name = mwk_host_widget_record_prefix + std::to_string(strlen(className)) + className
                             + mwk_host_widget_record_suffix;
    Symbol sym;
    if (!lib.lookup(name.c_str(), sym)) {
        detail = "not exported by this library";
        return false;
    }
    const uint64_t at = sym.value, bytes = mwk_host_record_bytes(lib.pointerSize());
    // The whole record has to be readable before any field is taken from it, as the reads below do
    // not test their addresses here.
    if (!lib.mapped(at, bytes, PF_R)) {
        detail = format("its %" PRIu64 " bytes are not inside one readable segment", bytes);
        return false;
    }
    const uint64_t revision = lib.readWord(at + mwk_host_record_revision, 2);
    const uint64_t alignment = lib.readWord(at + mwk_host_record_alignment, 2);
    const uint64_t size = lib.readWord(at + mwk_host_record_size, 4);
    const uint64_t metaAt = at + mwk_host_record_meta_object;
    uint64_t target = 0;
    // In a file, a pointer that the loader fills in may still be zero, so a relocation at the
    // field counts as set even when the stored word is 0. Without one, the stored word itself has
    // to be non-zero.
    const bool metaObject = lib.relocated(metaAt, &target) || lib.readWord(metaAt, lib.pointerSize());
    detail = format("revision %" PRIu64 ", size %" PRIu64 ", alignment %" PRIu64 ", meta-object function %s",
                    revision, size, alignment, metaObject ? "set" : "null");
    // For a power of two this is the mask of the bits below it. An alignment of 0 wraps to 0xffff
    // and so fails the limit of 7 in the next line.
    const uint16_t mask = uint16_t(alignment - 1);
    // Taking 1 from the size before comparing tests both ends at once: 0 wraps to 0xffffffff and
    // fails, while 1 to 1048576 pass. Alignments 1, 2, 4 and 8 pass; 6 fails because 6 & 5 is 4,
    // and 16 because its mask is 15.
    return uint32_t(size) - 1 < 1u << 20 && mask <= 7 && !(alignment & mask) && metaObject;
}

// A row found as the start-up looks it up; `detail` says what the file holds.
bool checkRow(const Library &lib, const mwk_host_symbol &symbol, std::string &detail)
{
    // A widget row's name is a class name and not a symbol, so it goes to checkRecord, which
    // builds the symbol from it.
    if (symbol.use == mwk_host_use::widget_type)
        return checkRecord(lib, symbol.name, detail);
    Symbol sym;
    if (!lib.lookup(symbol.name, sym)) {
        detail = "not exported by this library";
        return false;
    }
    detail = sym.type == STT_FUNC ? "function" : sym.type == STT_OBJECT ? "object" : format("symbol of type %u", sym.type);
    // An extent needs a function with a known length: an object, or a function whose symbol gives
    // size 0, fails although the name is exported. For other uses being exported is enough, and
    // the type is only reported.
    if (symbol.use == mwk_host_use::extent) {
        detail += format(" of %" PRIu64 " bytes", sym.size);
        return sym.type == STT_FUNC && sym.size;
    }
    return true;
}

// `unchecked` has to stay first: Startup's array is zero-initialised, and zero must mean that no
// step has touched the row. `skipped` marks a row the start-up would not get to, which feature()
// does not count as missing.
enum class Step { unchecked, present, missing, skipped };

// The arrays are indexed by a symbol's `row` value and not by its place in the table, so each row
// needs its own number below `count`.
struct Startup {
    bool parked = false;
    Step step[size_t(row::count)] = {};
    std::string detail[size_t(row::count)];
    std::string refusal[size_t(row::count)]; // a hook row's installer line
    std::vector<std::string> lines;          // what the start-up logs about the library
};

// Does one look-up after the hook stage: the outcome goes into the row's slot, and a failure also
// adds the log line that belongs to the row's use and need. The order of calls is therefore the
// order of the log.
void lookUp(const Library &lib, Startup &s, const mwk_host_symbol &symbol)
{
    const size_t i = size_t(symbol.row);
    s.step[i] = checkRow(lib, symbol, s.detail[i]) ? Step::present : Step::missing;
    if (s.step[i] == Step::missing)
        s.lines.push_back(format(mwk_host_missing_format(symbol.use, symbol.need), word(symbol.feature), symbol.name));
}

// The start-up's steps on this library, in their order: the hook rows (gp_init), then the
// settings page's look-ups (mwk_settings_init), the reading prompt's (mwk_find_books_init) and
// the Tolino extents.
Startup startUp(const Library &lib)
{
    // Hooks come first because the later stages depend on them: a fatal refusal ends the start-up,
    // and one hook decides whether the settings methods are tried. Within a stage the rows keep
    // the table's order.
    Startup s;
    for (const mwk_host_symbol &symbol : mwk_host_symbols) {
        if (symbol.use != mwk_host_use::hook)
            continue;
        const size_t i = size_t(symbol.row);
        // Rows after a fatal refusal are marked without being checked, so they have neither a
        // refusal nor a log line.
        if (s.parked) {
            s.step[i] = Step::skipped;
            continue;
        }
        s.refusal[i] = checkHook(lib, symbol.name);
        s.step[i] = s.refusal[i].empty() ? Step::present : Step::missing;
        if (s.step[i] == Step::present)
            continue;
        s.lines.push_back(s.refusal[i]);
        // An optional hook that is refused costs only its own feature; the loop goes on and later
        // hooks are still checked.
        if (symbol.need != mwk_host_need::fatal) {
            s.lines.push_back("(Grapnel) ... info: could not hook symbol, is optional so ignoring");
            continue;
        }
        s.lines.push_back("(Grapnel) ... fatal: could not hook symbol");
        s.lines.push_back("(Grapnel) fatal error");
        s.lines.push_back("(Grapnel) compatibility failure: leaving plugin parked");
        s.parked = true;
    }
    // A parked start makes no look-ups, so every row that is not a hook becomes skipped before the
    // early return.
    if (s.parked) {
        for (const mwk_host_symbol &symbol : mwk_host_symbols)
            if (symbol.use != mwk_host_use::hook)
                s.step[size_t(symbol.row)] = Step::skipped;
        return s;
    }

    // The settings page looks up its methods only with the menu entry's order hook in place, and
    // stops at the first one missing; its widget types and the device functions always.
    bool chain = s.step[size_t(row::paging_add_widget)] == Step::present;
    // This pass takes only the settings functions the feature cannot do without. If the third of
    // five is missing, the first two are present, the third is logged as missing, and the last two
    // are skipped.
    for (const mwk_host_symbol &symbol : mwk_host_symbols) {
        if (symbol.feature != mwk_host_feature::settings || symbol.use != mwk_host_use::function
            || symbol.need != mwk_host_need::feature)
            continue;
        if (!chain) {
            // What a later start would meet once the ones before it are there.
            const size_t i = size_t(symbol.row);
            s.step[i] = Step::skipped;
            // checkRow writes its own description into the slot first, and the assignment then
            // replaces it with the short phrase. The row stays skipped, so a name that is absent
            // here adds no log line and no reason to the feature.
            s.detail[i] = checkRow(lib, symbol, s.detail[i]) ? "in the file" : "not in the file either";
            continue;
        }
        lookUp(lib, s, symbol);
        chain = s.step[size_t(symbol.row)] == Step::present;
    }
    // The outer loop puts all widget types ahead of the extra functions, whatever their order in
    // the table. Neither group depends on `chain`.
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

// What the owner calls each feature and sees without it; with less, the one feature that has it.
struct FeatureWords {
    // Say::count in `less` means that there is no such sentence; english() turns it into an empty
    // string.
    Say title, off, less;
};
// Rows are picked by the value of mwk_host_feature and have to follow that enum's order. The
// assertion below catches a row too few or too many, but not two that are swapped.
constexpr FeatureWords featureWords[] = {
    {Say::fw_title_hiding, Say::fw_off_hiding, Say::count},
    {Say::fw_title_row1col2, Say::fw_off_row1col2, Say::count},
    {Say::fw_title_row2col2, Say::fw_off_row2col2, Say::count},
    {Say::fw_title_tolino_books, Say::fw_off_tolino_books, Say::count},
    {Say::fw_title_live, Say::fw_off_live, Say::count},
    {Say::fw_title_settings, Say::fw_off_settings, Say::fw_less_settings},
    {Say::fw_title_prompt, Say::fw_off_prompt, Say::count},
};
static_assert(sizeof featureWords / sizeof *featureWords == size_t(mwk_host_feature::count));

// Turns the row outcomes into one feature's state, its reasons and what the owner sees. Just the
// rows marked missing count against it, so a feature without any keeps the state that Feature
// starts with.
Feature feature(const Startup &s, mwk_host_feature f)
{
    Feature out;
    out.word = word(f);
    out.title = featureWords[size_t(f)].title;
    // Rows can lead to the same text, so a reason already in the list is not added again. The
    // order of first appearance is kept.
    auto add = [&out](const std::string &reason) {
        for (const std::string &r : out.reasons)
            if (r == reason)
                return;
        out.reasons.push_back(reason);
    };
    if (s.parked) {
        add("Morwick would park itself");
        out.state = State::off;
    }
    for (const mwk_host_symbol &symbol : mwk_host_symbols) {
        const size_t i = size_t(symbol.row);
        // In a parked start the single reason above stands for everything, and the refusals of
        // single hooks are left to the names list and the log lines.
        if (s.parked || symbol.feature != f || s.step[i] != Step::missing)
            continue;
        if (symbol.use == mwk_host_use::hook)
            add(s.refusal[i] + " (" + symbol.name + ")");
        else
            add(format(mwk_host_missing_format(symbol.use, symbol.need), word(symbol.feature), symbol.name));
        // The state only gets worse. A missing extra gives `less`, and a missing row of another
        // need gives `off`; once off, a missing extra found later does not raise it to `less`
        // again.
        out.state = symbol.need == mwk_host_need::extra && out.state != State::off ? State::less : State::off;
    }
    if (out.state == State::off)
        out.sees = s.parked ? featureWords[0].off : featureWords[size_t(f)].off;
    else if (out.state == State::less)
        out.sees = featureWords[size_t(f)].less;
    return out;
}

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// a use is added. The words have to fit the 11-character column in technical(), which "widget
// type" fills exactly.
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

// A hook passes or is refused, since it goes through a series of checks, while other rows are
// simply found or missing. The longest word, "not tried", fills the 9-character column in
// technical().
const char *stepText(Step step, mwk_host_use use)
{
    switch (step) {
    case Step::present: return use == mwk_host_use::hook ? "passes" : "found";
    case Step::missing: return use == mwk_host_use::hook ? "refused" : "missing";
    case Step::skipped: return "not tried";
    case Step::unchecked: break;
    }
    return "";
}

// Whether the library is the reading app's: by its own name, or, without one, by a name of the
// table that it defines.
bool isHostLibrary(const Library &lib)
{
    // A library name settles the matter either way: "libnickel.so.1.0.0" matches by its start, and
    // a library with some other name is turned down without trying the table.
    if (const char *soname = lib.soname())
        return !strncmp(soname, "libnickel.so", strlen("libnickel.so"));
    Symbol sym;
    // Widget rows are left out because their names are classes, which are not exported under that
    // text. The look-ups can find the library damaged, so the caller has to test for that before
    // it uses the answer.
    for (const mwk_host_symbol &symbol : mwk_host_symbols)
        if (symbol.use != mwk_host_use::widget_type && lib.lookup(symbol.name, sym))
            return true;
    return false;
}

const Sentence chooseHint{Say::fw_choose, {{"library", MWK_HOST_LIBRARY}}};

// The answer: a sentence about `what` (the input's name, or a sentence naming the file in it), with
// `blanks` besides, and the hint of what to choose instead when `hint`.
std::vector<Sentence> about(Say say, const Blank &what, std::vector<Blank> blanks = {}, bool hint = true)
{
    // Inserting `what` at the front leaves the caller's blanks in their order. english() fills
    // blanks by name, so the position does not affect the wording.
    blanks.insert(blanks.begin(), what);
    std::vector<Sentence> out{{say, blanks}};
    if (hint)
        out.push_back(chooseHint);
    return out;
}

// Fills `r` for the bytes of one library. The caller has to set `r.input` and `r.where`
// beforehand, since these are the two fields that are kept when damage turns up halfway.
void checkLibrary(const unsigned char *data, size_t size, const Blank &what, Result &r)
{
    Library lib;
    std::string error;
    switch (lib.open(data, size, error)) {
    case Library::Opened::library: break;
    case Library::Opened::program:
        r.kind = Kind::program;
        r.answer = about(Say::fw_program, what);
        return;
    case Library::Opened::not_elf:
        r.kind = Kind::not_recognised;
        r.answer = about(Say::fw_not_library, what);
        r.detail = error;
        return;
    case Library::Opened::other_machine:
        r.kind = Kind::other_machine;
        r.answer = about(Say::fw_other_machine, what);
        r.detail = error;
        return;
    case Library::Opened::other_type:
        r.kind = Kind::not_recognised;
        r.answer = about(Say::fw_not_elf_kind, what);
        r.detail = error;
        return;
    case Library::Opened::damaged:
        r.kind = Kind::damaged;
        r.answer = about(Say::fw_damaged, what, {}, false);
        r.detail = error;
        return;
    }
    // A look-up that finds the library damaged ends the check: the loader's would not end.
    auto damaged = [&] {
        // Starting from a fresh result drops the machine, size, features and names that may
        // already be filled in, so that no half-made report stands beside the damaged answer.
        Result fresh;
        fresh.input = r.input, fresh.where = r.where;
        r = fresh;
        r.kind = Kind::damaged;
        r.answer = about(Say::fw_damaged, what, {}, false);
        r.detail = lib.damaged();
    };
    // The look-ups have to run before the damage test, because they are what can discover the
    // damage. An answer of false may only mean that a look-up gave up. The same pair of steps is
    // repeated around startUp().
    const bool host = isHostLibrary(lib);
    if (!lib.damaged().empty())
        return damaged();
    if (!host) {
        r.kind = Kind::other_library;
        const char *soname = lib.soname();
        // The library's own name is text from the file, so shown() escapes it, and the sentence
        // gets it cut at about 80 bytes. The technical detail uses shown()'s default limit.
        r.answer = soname ? about(Say::fw_other_library_named, what, {{"soname", shown(soname, 80)}, {"library", MWK_HOST_LIBRARY}})
                          : about(Say::fw_other_library, what, {{"library", MWK_HOST_LIBRARY}});
        r.detail = soname ? "its library name (DT_SONAME) is " + shown(soname)
                          : "it has no library name (DT_SONAME) and defines none of the names Morwick looks for";
        return;
    }
    r.kind = Kind::host_library;
    r.machine = lib.machineName();
    r.library_size = lib.fileSize();
    const Startup s = startUp(lib);
    if (!lib.damaged().empty())
        return damaged();
    bool all = true;
    // Features are stored in the enum's order, and owners() passes on their index in this vector
    // with each item.
    for (size_t f = 0; f < size_t(mwk_host_feature::count); f++) {
        r.features.push_back(feature(s, mwk_host_feature(f)));
        all = all && r.features.back().state == State::on;
    }
    // Parking is tested first because it also makes every feature off, which would otherwise come
    // out as a partial result.
    r.verdict = s.parked ? Verdict::not_at_all : all ? Verdict::fully : Verdict::partly;
    r.answer = {{r.verdict == Verdict::fully ? Say::fw_fully : r.verdict == Verdict::partly ? Say::fw_partly : Say::fw_not_at_all}};
    for (const mwk_host_symbol &symbol : mwk_host_symbols) {
        const size_t i = size_t(symbol.row);
        // The rows are listed in the table's order and not in the order they were tried. The need
        // is left empty for rows that are neither fatal nor extra, and technical() then leaves out
        // its comma.
        r.names.push_back({symbol.name, useText(symbol.use), word(symbol.feature),
                           symbol.need == mwk_host_need::fatal   ? "required"
                           : symbol.need == mwk_host_need::extra ? "extra"
                                                                 : "",
                           stepText(s.step[i], symbol.use), s.detail[i], s.refusal[i]});
    }
    r.start_lines = s.lines;
}

} // namespace

// Tells the kind of input from its first bytes, not from its name, and brings each kind to one
// library in memory for checkLibrary(). Every failure on the way returns a result with its own
// kind and answer.
Result check(Source &source, Inflater &zipLayer, Inflater &gzipLayer, const std::string &givenName,
             const Options &options)
{
    Result r;
    // The name is escaped once here, and the escaped form is used in every sentence from here on.
    // Passing it through shown() again would double its backslashes.
    const std::string name = shown(givenName);
    r.input = name;
    const uint64_t size = source.size();
    unsigned char magic[4] = {};
    // Asking for no more than the file holds keeps a file of 0 to 3 bytes from being reported as
    // unreadable. The bytes not read stay zero, and the tests below also look at the size.
    if (!source.read(0, magic, size_t(std::min<uint64_t>(size, 4)))) {
        r.kind = Kind::unreadable;
        r.answer = about(Say::fw_unreadable, {"what", name}, {}, false);
        return r;
    }
    // "PK\5\6" begins a zip without any members. It is accepted here so that find_in_zip() gives
    // the answer for it.
    const bool zip = size >= 4 && (!memcmp(magic, "PK\3\4", 4) || !memcmp(magic, "PK\5\6", 4));
    const bool gzip = size >= 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    const bool elfFile = size >= 4 && !memcmp(magic, "\177ELF", 4);
    if (!zip && !gzip && !elfFile) {
        r.kind = Kind::not_recognised;
        r.answer = about(size ? Say::fw_not_recognised : Say::fw_empty, {"what", name});
        return r;
    }
    if (elfFile) {
        // The limit is tested before the buffer is allocated, so the size of a huge file never
        // becomes a request for memory.
        if (size > library_limit) {
            r.kind = Kind::too_big;
            r.answer = about(Say::fw_too_big, {"what", name});
            r.detail = std::to_string(size) + " bytes";
            return r;
        }
        std::vector<unsigned char> bytes(static_cast<size_t>(size));
        // Reads pieces of at most 1 MiB: a file of 2.5 MiB takes two full reads and one of 0.5
        // MiB. One failed read ends the check, and the part already read is discarded.
        for (uint64_t at = 0; at < size; at += 1 << 20) {
            const size_t n = size_t(std::min<uint64_t>(1 << 20, size - at));
            if (!source.read(at, bytes.data() + at, n)) {
                r.kind = Kind::unreadable;
                r.answer = about(Say::fw_unreadable, {"what", name}, {}, false);
                return r;
            }
        }
        checkLibrary(bytes.data(), bytes.size(), {"what", name}, r);
        return r;
    }
    // A .tgz given directly is the whole source from offset 0, is not itself deflated inside a
    // zip, and has no outer archive to name, hence the empty `where`.
    Found found = zip ? find_in_zip(source, zipLayer, gzipLayer, name, options)
                      : find_in_tgz(source, zipLayer, gzipLayer, 0, size, false, "", name, options);
    // Set before checkLibrary() is called, which carries it over into a damaged result.
    r.where = found.where;
    if (found.kind != Kind::host_library) {
        r.kind = found.kind;
        r.answer = found.answer;
        r.detail = found.detail;
        return r;
    }
    // The blank holds a sentence instead of plain text, so the file inside the archive and the
    // archive itself are put into words together when english() fills it.
    checkLibrary(found.library.data(), found.library.size(),
                 Blank("what", std::vector<Sentence>{{Say::fw_file_in, {{"file", found.where}, {"input", name}}}}), r);
    return r;
}

// Makes bytes from outside printable on one line: valid UTF-8 is kept, and controls, broken bytes
// and characters that steer the text become visible escapes.
std::string shown(const std::string &bytes, size_t max)
{
    std::string out;
    auto escape = [&out](const char *format, unsigned value) {
        char text[12];
        snprintf(text, sizeof text, format, value);
        out += text;
    };
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        // The limit is tested only between characters and while input is left, so the result can
        // exceed it by part of an escape and the dots. With a limit of 80, 79 bytes followed by a
        // 6-byte escape make 85, and "..." follows if more input remains. Text that ends exactly
        // at 80 gets no dots.
        if (out.size() >= max) {
            out += "...";
            break;
        }
        const unsigned c = p[i];
        if (c < 0x80) {
            // A backslash is doubled so that a name which really contains the characters \x1b
            // cannot be confused with an escaped control byte.
            if (c < 0x20 || c == 0x7f)
                escape("\\x%02x", c);
            else if (c == '\\')
                out += "\\\\";
            else
                out += char(c);
            i++;
            continue;
        }
        // A UTF-8 sequence: its length, the least code point it may stand for.
        const unsigned length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        uint32_t code = length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
        bool valid = length && i + length <= n;
        // Each continuation byte adds its low six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
        // The length test above has already made sure that these bytes exist.
        for (unsigned k = 1; valid && k < length; k++) {
            valid = (p[i + k] & 0xc0) == 0x80;
            code = code << 6 | (p[i + k] & 0x3f);
        }
        // Refuses forms that are longer than needed, such as e0 80 80 for 0, as well as values
        // past 0x10ffff and surrogates. Two-byte forms need no such test, because a first byte of
        // 0xc2 or more gives at least 0x80.
        valid = valid && !(length == 3 && code < 0x800) && !(length == 4 && (code < 0x10000 || code > 0x10ffff))
                && !(code >= 0xd800 && code <= 0xdfff);
        // Only the first byte is used up, so a good character behind a broken start survives: e2
        // 41 becomes "\xe2A".
        if (!valid) {
            escape("\\x%02x", c);
            i++;
            continue;
        }
        // Controls, and characters that end a line or turn the text's direction.
        const bool hidden = (code >= 0x80 && code <= 0x9f) || code == 0x061c || code == 0x200e || code == 0x200f
                            || (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069)
                            || code == 0xfeff;
        if (hidden)
            escape("\\u%04x", code);
        else
            out.append(bytes, i, length);
        i += length;
    }
    return out;
}

namespace {

// This table and the next one expand the same list, so one index finds both the words and the name
// of a sentence. The index is a Say value, and the list's order therefore has to match that enum.
constexpr const char *englishWords[] = {
#define FWCHECK_SAY_ENGLISH(name, english) english,
    FWCHECK_SENTENCES(FWCHECK_SAY_ENGLISH)
#undef FWCHECK_SAY_ENGLISH
};
constexpr const char *sayNames[] = {
#define FWCHECK_SAY_NAME(name, english) #name,
    FWCHECK_SENTENCES(FWCHECK_SAY_NAME)
#undef FWCHECK_SAY_NAME
};

// The sentence's words with its blanks filled, in one pass: a blank's text (a file's name) may
// hold "{...}" itself. A blank it is not given stays as it is written.
std::string english(const Sentence &sentence)
{
    // Say::count is used where there is no sentence, so it gives empty text and never reaches the
    // table.
    if (size_t(sentence.say) >= size_t(Say::count))
        return "";
    const std::string words = englishWords[size_t(sentence.say)];
    std::string out;
    size_t at = 0;
    // Only the sentence's own words are searched for braces, and filled text goes straight to
    // `out`. The words "in {a}" with a = "{b}" give "in {b}", even when a blank named b exists. An
    // opening brace without a closing one ends the loop, and the rest is appended as it stands.
    for (size_t open; (open = words.find('{', at)) != std::string::npos;) {
        const size_t close = words.find('}', open);
        if (close == std::string::npos)
            break;
        out.append(words, at, open - at);
        const std::string name = words.substr(open + 1, close - open - 1);
        const Blank *blank = nullptr;
        // The loop does not stop at a match, so if two blanks share a name the last one is used.
        for (const Blank &b : sentence.blanks)
            if (name == b.name)
                blank = &b;
        if (!blank)
            out.append(words, open, close + 1 - open);
        else if (blank->sentences.empty())
            out += blank->text;
        else
            for (size_t i = 0; i < blank->sentences.size(); i++)
                out += (i ? ", " : "") + english(blank->sentences[i]);
        at = close + 1;
    }
    return out + words.substr(at);
}

} // namespace

// Values outside the list, `count` included, give an empty string and not a read past the table.
const char *say_name(Say say)
{
    return size_t(say) < size_t(Say::count) ? sayNames[size_t(say)] : "";
}

// An empty list gives an empty string, which is how the gap lines of owners() become blank lines
// in render().
std::string english(const std::vector<Sentence> &sentences)
{
    std::string out;
    for (const Sentence &sentence : sentences)
        out += (out.empty() ? "" : " ") + english(sentence);
    return out;
}

// Builds the owner's text as lines with roles and leaves layout and wording to the caller. A kind
// other than the host library ends after the answer, and only a partial verdict lists single
// features.
std::vector<Line> owners(const Result &r)
{
    using Role = Line::Role;
    std::vector<Line> out;
    if (r.where.empty())
        out.push_back({Role::input, {{Say::fw_check_of, {{"input", r.input}}}}});
    else
        out.push_back({Role::input, {{Say::fw_check_of_in, {{"input", r.input}, {"where", r.where}}}}});
    out.push_back({Role::gap, {}});
    out.push_back({Role::answer, r.answer});
    if (r.kind != Kind::host_library)
        return out;
    if (r.verdict == Verdict::partly) {
        // What the owner will notice, then what works, in one line.
        Blank works("list", std::vector<Sentence>{});
        out.push_back({Role::gap, {}});
        out.push_back({Role::text, {{Say::fw_notice}}});
        // One pass serves both lists: features that are off or reduced become items at once, while
        // the titles of working ones are collected for the single line after them. Each item
        // carries its feature's index in `r.features`.
        for (size_t i = 0; i < r.features.size(); i++) {
            const Feature &f = r.features[i];
            if (f.state == State::on)
                works.sentences.push_back({f.title});
            else
                out.push_back({Role::item, {{f.sees}}, int(i)});
        }
        // Without this test, a result in which no feature is fully on would get a sentence with an
        // empty list.
        if (!works.sentences.empty())
            out.push_back({Role::text, {{Say::fw_works, {works}}}});
    }
    out.push_back({Role::gap, {}});
    out.push_back({Role::text, {{Say::fw_last_word}}});
    return out;
}

// For kinds other than the host library only the detail is printed, and nothing at all when it is
// empty. The full report relies on the fields that checkLibrary() fills for a host library.
std::string technical(const Result &r)
{
    if (r.kind != Kind::host_library)
        return r.detail.empty() ? "" : "\nTechnical details: " + r.detail + "\n";
    std::string out = "\nTechnical details\n";
    out += format("  %s library, %" PRIu64 " bytes\n\n", r.machine.c_str(), r.library_size);
    out += "Host names that Morwick hooks or looks up (what the file tells):\n";
    for (const HostName &n : r.names) {
        // A bare "function" or "object" is left out of the line as it adds little to the use
        // column. Details with more to say, such as an extent's length or a record's fields, are
        // printed after a colon.
        const bool plain = n.detail == "function" || n.detail == "object";
        out += format("  %-9s %-11s %s [%s%s%s]%s%s\n", n.state, n.use, n.name, n.feature, *n.need ? ", " : "", n.need,
                      n.detail.empty() || plain ? "" : ": ", plain ? "" : n.detail.c_str());
        // Only hook rows that were checked and refused have this text; a skipped hook shows "not
        // tried" and no second line.
        if (!n.refusal.empty())
            out += "            " + n.refusal + "\n";
    }
    out += "\nA start with this library would log about it:\n";
    for (const std::string &line : r.start_lines)
        out += "  " + line + "\n";
    if (r.start_lines.empty())
        out += "  nothing: every host name is there\n";
    out += "\nVerdict per feature:\n";
    for (const Feature &f : r.features) {
        std::string why;
        for (const std::string &reason : f.reasons)
            why += (why.empty() ? "" : "; ") + reason;
        out += std::string("  ") + f.word + ": "
               + (f.state == State::on ? "on" : f.state == State::less ? "on, with less" : "off")
               + (why.empty() ? "" : ": " + why) + "\n";
    }
    out += "\nOnly a start on the device can tell: whether another mod has redirected an import slot already;\n"
           "whether each meta-type record's revision is that of the device's Qt and its class a widget\n"
           "with a default constructor; whether a name this library lacks comes from another library;\n"
           "the object names that Morwick looks for on Home and in the settings screen; the host's Qt.\n";
    return out;
}

// With `details` the technical part follows the owner's text. Without it, a pointer to the option
// is added for a host library only, so for other kinds a detail text appears only when the option
// is given.
std::string render(const Result &r, bool details)
{
    std::string out;
    for (const Line &line : owners(r))
        out += (line.role == Line::Role::item ? "  - " : "") + english(line.says) + "\n";
    if (details)
        return out + technical(r);
    return r.kind == Kind::host_library ? out + "(The technical details: --details.)\n" : out;
}

// Scripts can tell the outcomes apart by number. The verdict is set only when checkLibrary()
// completes a host library, and a result without one ends up at 3, whatever its kind.
int exit_status(const Result &r)
{
    switch (r.verdict) {
    case Verdict::fully: return 0;
    case Verdict::partly: return 1;
    case Verdict::not_at_all: return 2;
    case Verdict::no_answer: break;
    }
    return 3;
}

} // namespace fwcheck
