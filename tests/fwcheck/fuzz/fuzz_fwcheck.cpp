// Fuzzes the firmware check's core (libFuzzer, clang) with the command line's own source and
// decoder. An input is one byte of choices, then the file:
//   byte 0: bits 0-3 the size of the pieces read from the source and given to the decoder
//           (1 to 65536 bytes), bits 4-7 the room given to the decoder's output (1 to 65536)
// Checked on every input, beside the sanitizers' own checks and libFuzzer's limits of time and
// memory per input: the answer is text (valid UTF-8, no control character but the line ends the
// check writes, no line end inside a field); it is the same with zlib's decoder, with other
// piece sizes and with a decoder that takes and gives few bytes at a time; a library (a file that
// starts as ELF) gets the same answer in a KoboRoot.tgz and in a firmware zip (deflated or
// stored); a KoboRoot.tgz the same in a zip.
#include "check.h"
#include "inflate.h"
#include "zlib_inflater.h"

#include "zlib_deflate.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void require(bool condition, const char *what, const std::string &detail = {})
{
    if (!condition) {
        fprintf(stderr, "fuzz_fwcheck: %s\n%s\n", what, detail.c_str());
        abort();
    }
}

// A decoder that is given at most `in` bytes and `out` bytes of room at a time, as a slow source
// or a small buffer would; when that is too few bytes for its next step, twice as many the next
// time (the bytes not taken come again, followed by the next ones), and all of them when the
// reader has no more.
class Narrow : public fwcheck::Inflater
{
public:
    Narrow(fwcheck::Inflater &inner, size_t in, size_t out) : inner(inner), in(in), out(out) {}
    void start() override
    {
        inner.start();
        given = in, lastSize = 0, progress = true, readerEnded = false;
    }
    Status run(const unsigned char *data, size_t size, size_t &used, unsigned char *buf, size_t room, size_t &made) override
    {
        // The same bytes again, none added: the reader has no more, so the decoder sees them all.
        readerEnded = readerEnded || (!progress && size == lastSize);
        const Status status = inner.run(data, readerEnded ? size : std::min(size, given), used, buf, std::min(room, out), made);
        progress = used || made;
        given = progress ? in : given * 2;
        lastSize = size - used;
        return status;
    }

private:
    fwcheck::Inflater &inner;
    size_t in, out, given = in, lastSize = 0;
    bool progress = true, readerEnded = false;
};

// Each input is answered fast: the unpacked bound of the command line is far above what a fuzzer
// needs to reach it (the bound itself is what is checked).
constexpr uint64_t unpackedLimit = uint64_t(32) << 20;

fwcheck::Result answer(const Bytes &file, fwcheck::Inflater &zipLayer, fwcheck::Inflater &gzipLayer, size_t piece)
{
    fwcheck::MemorySource source(file.data(), file.size());
    fwcheck::Options options;
    options.unpacked_limit = unpackedLimit;
    options.piece = piece;
    return fwcheck::check(source, zipLayer, gzipLayer, "input", options);
}

fwcheck::Result core(const Bytes &file, size_t piece = 64 * 1024)
{
    fwcheck::CoreInflater a, b;
    return answer(file, a, b, piece);
}

// The answer without the words that name where the library was found.
std::string essence(const fwcheck::Result &r)
{
    std::string out = std::to_string(int(r.kind)) + " " + std::to_string(int(r.verdict)) + "\n" + r.detail + "\n" + r.machine
                      + "\n" + std::to_string(r.library_size) + "\n";
    for (const auto &f : r.features) {
        out += std::string(f.word) + " " + std::to_string(int(f.state)) + " " + fwcheck::say_name(f.sees) + "\n";
        for (const auto &reason : f.reasons)
            out += "  " + reason + "\n";
    }
    for (const auto &n : r.names)
        out += std::string(n.name) + " " + n.state + " " + n.detail + " " + n.refusal + "\n";
    for (const auto &line : r.start_lines)
        out += line + "\n";
    return out;
}

// Valid UTF-8 and no control character but '\n'.
bool isText(const std::string &s, bool lines)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0; i < s.size();) {
        const unsigned c = p[i];
        if (c < 0x80) {
            if ((c < 0x20 && !(lines && c == '\n')) || c == 0x7f)
                return false;
            i++;
            continue;
        }
        const unsigned length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        if (!length || i + length > s.size())
            return false;
        uint32_t code = c & (0xff >> (length + 1));
        for (unsigned k = 1; k < length; k++) {
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
            code = code << 6 | (p[i + k] & 0x3f);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) || (code >= 0xd800 && code <= 0xdfff)
            || (code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029)
            return false;
        i += length;
    }
    return true;
}

void put(Bytes &b, uint64_t value, unsigned n)
{
    for (unsigned i = 0; i < n; i++)
        b.push_back(uint8_t(value >> (8 * i)));
}

Bytes deflateRaw(const Bytes &data)
{
    return zlibDeflateRaw(data, 6, Z_DEFAULT_STRATEGY, 8);
}

uint32_t crc(const Bytes &data) { return uint32_t(crc32(0, data.data(), unsigned(data.size()))); }

// The file as the only member of a KoboRoot.tgz, at the library's path.
Bytes tgz(const Bytes &file)
{
    Bytes tar(512);
    const std::string path = "usr/local/Kobo/libnickel.so.1.0.0";
    memcpy(&tar[0], path.data(), path.size());
    snprintf(reinterpret_cast<char *>(&tar[100]), 24, "%07o", 0644);
    snprintf(reinterpret_cast<char *>(&tar[124]), 12, "%011llo", (unsigned long long)file.size());
    tar[156] = '0';
    memset(&tar[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : tar)
        sum += c;
    snprintf(reinterpret_cast<char *>(&tar[148]), 8, "%06o", sum);
    tar.insert(tar.end(), file.begin(), file.end());
    tar.resize((tar.size() + 511) / 512 * 512 + 1024);
    Bytes gz = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    const Bytes body = deflateRaw(tar);
    gz.insert(gz.end(), body.begin(), body.end());
    put(gz, crc(tar), 4), put(gz, tar.size(), 4);
    return gz;
}

// The data as KoboRoot.tgz in a zip, deflated (method 8) or stored (0).
Bytes zip(const Bytes &data, unsigned method)
{
    const Bytes stored = method ? deflateRaw(data) : data;
    const std::string name = "KoboRoot.tgz";
    Bytes z;
    put(z, 0x04034b50, 4), put(z, 20, 2), put(z, 0, 2), put(z, method, 2), put(z, 0, 4), put(z, crc(data), 4);
    put(z, stored.size(), 4), put(z, data.size(), 4), put(z, name.size(), 2), put(z, 0, 2);
    z.insert(z.end(), name.begin(), name.end());
    z.insert(z.end(), stored.begin(), stored.end());
    const size_t central = z.size();
    put(z, 0x02014b50, 4), put(z, 20, 2), put(z, 20, 2), put(z, 0, 2), put(z, method, 2), put(z, 0, 4), put(z, crc(data), 4);
    put(z, stored.size(), 4), put(z, data.size(), 4), put(z, name.size(), 2), put(z, 0, 6), put(z, 0, 2), put(z, 0, 4), put(z, 0, 4);
    z.insert(z.end(), name.begin(), name.end());
    const size_t centralSize = z.size() - central;
    put(z, 0x06054b50, 4), put(z, 0, 4), put(z, 1, 2), put(z, 1, 2), put(z, centralSize, 4), put(z, central, 4), put(z, 0, 2);
    return z;
}

void same(const fwcheck::Result &a, const fwcheck::Result &b, const char *what)
{
    const std::string x = essence(a), y = essence(b);
    require(x == y, what, x + "\n----\n" + y);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned choice = data[0];
    const Bytes file(data + 1, data + size);
    const size_t piece = size_t(1) << ((choice & 15) + 1) >> 1; // 1 .. 32768
    const size_t room = size_t(1) << ((choice >> 4) + 1) >> 1;

    const fwcheck::Result r = core(file);
    const std::string told = fwcheck::render(r, true);
    require(isText(told, true), "the answer is not text", told);
    const std::string sentence = fwcheck::english(r.answer);
    for (const std::string *field : {&r.input, &r.where, &sentence, &r.detail})
        require(isText(*field, false), "a field of the answer is not one line of text", *field);

    // The same answer, word for word, whatever the decoder and the pieces.
    {
        fwcheck::ZlibInflater a, b;
        const std::string other = fwcheck::render(answer(file, a, b, 64 * 1024), true);
        require(other == told, "zlib's decoder gives another answer", told + "\n----\n" + other);
    }
    {
        fwcheck::CoreInflater a, b;
        Narrow na(a, piece, room), nb(b, room, piece);
        const std::string other = fwcheck::render(answer(file, na, nb, piece), true);
        require(other == told, "pieces of other sizes give another answer", told + "\n----\n" + other);
    }

    // A library bare, in a KoboRoot.tgz, in a zip; a KoboRoot.tgz bare and in a zip.
    if (file.size() >= 4 && !memcmp(file.data(), "\177ELF", 4)) {
        const Bytes packed = tgz(file);
        const fwcheck::Result inTgz = core(packed);
        same(r, inTgz, "the library in a KoboRoot.tgz gets another answer");
        same(r, core(zip(packed, 8)), "the library in a firmware zip gets another answer");
        same(r, core(zip(packed, 0)), "the library in a stored firmware zip gets another answer");
    } else if (file.size() >= 2 && file[0] == 0x1f && file[1] == 0x8b) {
        for (unsigned method : {8u, 0u}) {
            const fwcheck::Result inZip = core(zip(file, method));
            same(r, inZip, "the KoboRoot.tgz in a zip gets another answer");
            require(inZip.where == (r.where.empty() ? "" : "KoboRoot.tgz, " + r.where), "the KoboRoot.tgz in a zip is found elsewhere",
                    inZip.where + " / " + r.where);
        }
    }
    return 0;
}
