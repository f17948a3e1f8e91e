// The check's core in pieces: MemorySource's edges, what shown() makes of a file's bytes, and the
// check's own deflate decoder against zlib's on a table of streams (whole, cut short, damaged),
// fed in pieces of several sizes: the same bytes out, the same end (where the data stops in its
// input) and the same refusals.
#include "check.h"
#include "inflate.h"
#include "zlib_inflater.h"

#include "zlib_deflate.h"

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

void expect(bool ok, const std::string &what)
{
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what.c_str());
        failures++;
    }
}

using Bytes = std::vector<unsigned char>;

struct Outcome {
    Bytes out;
    fwcheck::Inflater::Status status = fwcheck::Inflater::Status::more;
    size_t used = 0; // input bytes taken in all, at the end
    // What the check uses: the status, and at the data's end the bytes and where it ended.
    bool operator==(const Outcome &o) const
    {
        return status == o.status && (status != fwcheck::Inflater::Status::end || (out == o.out && used == o.used));
    }
};

// The stream through `inflater`, given `inPiece` bytes and `outPiece` bytes of room at a time;
// bytes not taken come again with the next ones, as the check's reader gives them.
Outcome run(fwcheck::Inflater &inflater, const Bytes &in, size_t inPiece, size_t outPiece)
{
    Outcome o;
    inflater.start();
    size_t at = 0, held = 0;
    Bytes room(outPiece);
    for (int rounds = 0; rounds < 10000000; rounds++) {
        if (held == 0 || at + held < in.size())
            held = std::min(in.size() - at, held + inPiece);
        size_t used = 0, made = 0;
        o.status = inflater.run(in.data() + at, held, used, room.data(), room.size(), made);
        o.out.insert(o.out.end(), room.begin(), room.begin() + long(made));
        at += used, held -= used;
        if (o.status != fwcheck::Inflater::Status::more || (!used && !made && at + held == in.size()))
            break;
    }
    o.used = at;
    return o;
}

Bytes deflateRaw(const Bytes &data, int level, int strategy)
{
    return zlibDeflateRaw(data, level, strategy, 9);
}

} // namespace

int main()
{
    // MemorySource: no bytes asked for is no copy (a null buffer is fine), past the end is false.
    {
        fwcheck::MemorySource empty(nullptr, 0);
        expect(empty.read(0, nullptr, 0), "an empty read of an empty source");
        unsigned char b[4];
        expect(!empty.read(0, b, 1), "a read past the end of an empty source");
        const unsigned char data[3] = {1, 2, 3};
        fwcheck::MemorySource three(data, 3);
        expect(three.read(3, nullptr, 0) && !three.read(2, b, 2) && !three.read(UINT64_MAX, b, 1), "reads at the end");
    }

    // shown(): the bytes as text.
    const struct {
        std::string in, out;
    } texts[] = {
        {"libnickel.so.1", "libnickel.so.1"},
        {"fw [6.0]/KoboRoot.tgz", "fw [6.0]/KoboRoot.tgz"},
        {"\033[2K\r\n", "\\x1b[2K\\x0d\\x0a"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9a", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9a"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc3", "\\xc3"},                     // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},             // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},    // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
        {"\xc2\x85", "\\u0085"},               // next line (C1)
        {"\xe2\x80\xa8", "\\u2028"},           // line separator
        {"\xe2\x80\xae" "fdp.exe", "\\u202efdp.exe"}, // right-to-left override
        {"\x7f", "\\x7f"},
    };
    for (const auto &t : texts)
        expect(fwcheck::shown(t.in) == t.out, "shown(" + t.in + ") = " + fwcheck::shown(t.in) + ", expected " + t.out);
    expect(fwcheck::shown(std::string(1000, 'a'), 10) == std::string(10, 'a') + "...", "a long text is cut");

    // The decoder against zlib's.
    Bytes text;
    for (int i = 0; i < 20000; i++)
        text.push_back(static_cast<unsigned char>("the quick brown fox jumps over the lazy dog "[i % 44] ^ (i % 97 == 0)));
    Bytes noise(70000);
    uint32_t x = 1;
    for (auto &b : noise)
        b = static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 24);
    Bytes zeros(300000);
    struct Case {
        const char *name;
        Bytes stream;
    };
    std::vector<Case> cases = {
        {"dynamic", deflateRaw(text, 9, Z_DEFAULT_STRATEGY)},
        {"fixed", deflateRaw(text, 9, Z_FIXED)},
        {"stored", deflateRaw(noise, 0, Z_DEFAULT_STRATEGY)},
        {"incompressible", deflateRaw(noise, 9, Z_DEFAULT_STRATEGY)},
        {"zeros", deflateRaw(zeros, 9, Z_DEFAULT_STRATEGY)},
        {"huffman only", deflateRaw(text, 9, Z_HUFFMAN_ONLY)},
        {"runs", deflateRaw(text, 9, Z_RLE)},
        {"empty", deflateRaw({}, 9, Z_DEFAULT_STRATEGY)},
        {"block type 3", {0x07, 0x00}},
        {"stored length mismatch", {0x01, 0x05, 0x00, 0xfb, 0xff, 'a'}},
        {"distance before the start", {0x63, 0x00, 0x02, 0x00}},
    };
    Bytes followed = cases[0].stream;
    followed.insert(followed.end(), {0x1f, 0x8b, 8, 0, 1, 2, 3});
    cases.push_back({"followed by other bytes", followed});
    Bytes cut = cases[0].stream;
    cut.resize(cut.size() / 2);
    cases.push_back({"cut short", cut});
    Bytes flipped = cases[0].stream;
    flipped[flipped.size() / 3] ^= 0x20;
    cases.push_back({"a bit flipped", flipped});
    for (const Case &c : cases) {
        fwcheck::ZlibInflater zlib;
        const Outcome expected = run(zlib, c.stream, 1 << 20, 1 << 20);
        for (size_t inPiece : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20})
            for (size_t outPiece : {size_t(1), size_t(300), size_t(65536)}) {
                fwcheck::CoreInflater core;
                const Outcome got = run(core, c.stream, inPiece, outPiece);
                expect(got == expected, std::string(c.name) + ": the decoder differs from zlib in pieces of " + std::to_string(inPiece)
                                            + " in, " + std::to_string(outPiece) + " out (" + std::to_string(got.out.size())
                                            + " bytes, status " + std::to_string(int(got.status)) + ", used " + std::to_string(got.used)
                                            + "; zlib " + std::to_string(expected.out.size()) + ", " + std::to_string(int(expected.status))
                                            + ", " + std::to_string(expected.used) + ")");
            }
    }
    if (failures)
        return 1;
    printf("core: all cases passed\n");
    return 0;
}
