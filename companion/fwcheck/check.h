// The firmware check's core: will Morwick work with the host library inside a firmware archive, a
// KoboRoot.tgz or the library file itself? It reads the input as the device does and the library as
// the start-up's installer would (src/host.h's table, framework/dlhook.c's rules), without loading or
// running anything. Plain C++17 over two interfaces: the bytes come from a Source and deflated data
// goes through an Inflater, so that the same code serves the command line (a file) and the page (a
// dropped file); both decode with the check's own inflate.h, which the tests compare with zlib's.
// No file is opened and nothing is written here; at most one copy of the library (never more than
// library_limit bytes) is held in memory, taken as its bytes arrive.
#pragma once

#include "sentences.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fwcheck {

// The owner's sentences, by name; sentences.h holds their English.
enum class Say {
#define FWCHECK_SAY_NAME(name, english) name,
    FWCHECK_SENTENCES(FWCHECK_SAY_NAME)
#undef FWCHECK_SAY_NAME
    count
};

// A sentence for the owner: which one, and what fills its blanks. A blank holds plain text (a
// file's name, a size: the same in every language) or sentences of its own, said in the same
// language as the one they fill, joined by ", ".
struct Sentence;
struct Blank {
    Blank(const char *name, std::string text);
    Blank(const char *name, std::vector<Sentence> sentences);
    const char *name;
    std::string text;
    std::vector<Sentence> sentences;
};
struct Sentence {
    Sentence(Say say = Say::count, std::vector<Blank> blanks = {}) : say(say), blanks(std::move(blanks)) {}
    Say say;
    std::vector<Blank> blanks;
};
inline Blank::Blank(const char *name, std::string text) : name(name), text(std::move(text)) {}
inline Blank::Blank(const char *name, std::vector<Sentence> sentences) : name(name), sentences(std::move(sentences)) {}

// The sentence's name, as the page's table of words knows it ("fw_fully").
const char *say_name(Say say);
// The sentences in English, as the command line says them: one after the other, " " between.
std::string english(const std::vector<Sentence> &sentences);

// Random access to the input's bytes.
class Source
{
public:
    virtual ~Source() = default;
    virtual uint64_t size() = 0;
    // The n bytes at offset into buf: false when they cannot all be read.
    virtual bool read(uint64_t offset, void *buf, size_t n) = 0;
};

// Bytes held in memory (the library once found; a small input read whole).
class MemorySource : public Source
{
public:
    MemorySource(const unsigned char *data, size_t size) : data_(data), size_(size) {}
    uint64_t size() override { return size_; }
    bool read(uint64_t offset, void *buf, size_t n) override;

private:
    const unsigned char *data_;
    size_t size_;
};

// A decoder of raw deflate data (a zip member's, a gzip member's), fed in pieces. The check reads
// the gzip framing (headers, members, check values, what follows the last member) itself, so that
// its answer depends neither on the decoder nor on the sizes of the pieces.
class Inflater
{
public:
    enum class Status {
        more,    // it needs more input, or more room for its output
        end,     // the data ended: the input taken reaches up to its last byte
        damaged, // not valid deflate data
    };
    virtual ~Inflater() = default;
    // Starts a new stream.
    virtual void start() = 0;
    // Decodes what it can of in[0, inSize) into out[0, outSize): `inUsed` bytes of the input are
    // taken (those not taken come again at the next call, followed by the next bytes), `outMade`
    // written.
    virtual Status run(const unsigned char *in, size_t inSize, size_t &inUsed, unsigned char *out, size_t outSize,
                       size_t &outMade) = 0;
};

// The most a KoboRoot.tgz may unpack to (a firmware's is some hundreds of MB): past it the check
// stops reading and tells so.
inline constexpr uint64_t unpacked_limit = uint64_t(4) << 30;

struct Options {
    uint64_t unpacked_limit = fwcheck::unpacked_limit;
    size_t piece = 64 * 1024; // the bytes read from the Source at a time
};

// Text of the file (a name, a path) as it may be shown: control characters, bytes that are not
// UTF-8, the backslash and characters that reorder or break lines written as escapes (\x1b,
// \u202e), so that no byte of the file can move the cursor, end a line or garble the output.
std::string shown(const std::string &bytes, size_t max = 200);

// The biggest file taken for the host library (a firmware's is some tens of MB).
inline constexpr uint64_t library_limit = uint64_t(256) << 20;

// What the input turned out to be.
enum class Kind {
    host_library,            // the check ran: see verdict and features
    other_library,           // an ELF library, not the reading app's (`detail`: its name)
    program,                 // an ELF program
    other_machine,           // ELF for a machine that is neither the e-reader's nor the stand-in's
    not_recognised,          // neither a zip, a KoboRoot.tgz nor an ELF file
    no_library,              // an archive without the library (or a zip without KoboRoot.tgz at the top)
    encrypted,               // a zip whose KoboRoot.tgz is encrypted
    unsupported_compression, // a zip whose KoboRoot.tgz is compressed with another method than deflate
    link,                    // what the archive holds at the library's (or KoboRoot.tgz's) name is a link
    too_big,                 // the library's member or file is bigger than library_limit
    unpacks_too_big,         // the archive unpacks to more than Options::unpacked_limit
    damaged,                 // cut short or corrupt (archive or library)
    unreadable,              // the Source failed
};

enum class Verdict {
    fully,      // every feature on
    partly,     // some features off or with less
    not_at_all, // Morwick would switch itself off at the first start (parked) and change nothing
    no_answer,  // not the host library: see kind and sentence
};

enum class State { on, less, off };

struct Feature {
    const char *word;     // the feature's word in the log's lines ("settings")
    Say title;            // what the owner calls it in a list ("the settings page")
    State state = State::on;
    Say sees = Say::count; // what the owner will see when it is off or with less; Say::count when on
    std::vector<std::string> reasons; // technical: the start's lines about this feature
};

// One row of src/host.h's table as the file answers it (technical).
struct HostName {
    const char *name;
    const char *use;     // "hook", "function", "object", "widget type", "extent"
    const char *feature; // the feature's word
    const char *need;    // "required", "extra" or ""
    const char *state;   // "passes", "refused", "found", "missing", "not tried"
    std::string detail;  // what the file holds ("function of 70 bytes", "revision 0, size 40, ...")
    std::string refusal; // a hook's installer line, when refused
};

struct Result {
    Kind kind = Kind::unreadable;
    Verdict verdict = Verdict::no_answer;
    std::string input;    // the name the input was given
    std::string where;    // where the library was found: "KoboRoot.tgz, usr/local/Kobo/libnickel.so.1.0.0";
                          // empty for the library file itself
    std::vector<Sentence> answer; // the answer in one or two plain sentences, in the owner's words
    std::string detail;   // technical: why (the ELF type, the zip's method number, ...); may be empty
    std::string machine;  // host_library: "32-bit ARM" or "x86-64"
    uint64_t library_size = 0;
    std::vector<Feature> features;        // host_library: one per feature of src/host.h, in its order
    std::vector<HostName> names;          // host_library: one per row of src/host.h, in its order
    std::vector<std::string> start_lines; // host_library: what a start would log about the library
};

// Checks the input named `name` (for messages only). `zipLayer` decodes a zip's deflated member,
// `gzipLayer` the members of a KoboRoot.tgz; both may be the same kind of decoder, never the same one.
Result check(Source &source, Inflater &zipLayer, Inflater &gzipLayer, const std::string &name,
             const Options &options = {});

// One line of the owners' part of the answer, as the command line prints it and the page shows it.
struct Line {
    enum class Role {
        input,  // what was checked
        answer, // the answer's sentences
        item,   // what the owner will notice without the feature `feature` (an index of features)
        text,   // any other line
        gap,    // an empty line
    };
    Role role;
    std::vector<Sentence> says;
    int feature = -1;
};
std::vector<Line> owners(const Result &result);

// The technical lines that follow the owners' part (with render's `details`), in English: what
// the file holds, the lines a start would log. Empty when there are none.
std::string technical(const Result &result);

// The result as the owner reads it; with `details`, the technical lines follow.
std::string render(const Result &result, bool details);

// The command line's exit status: 0 fully, 1 partly, 2 not at all, 3 no answer.
int exit_status(const Result &result);

} // namespace fwcheck
