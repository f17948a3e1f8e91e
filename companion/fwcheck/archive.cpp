#include "archive.h"

#include "host.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace fwcheck {

namespace {

uint64_t le(const unsigned char *p, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = n; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

Found fail(Kind kind, Sentence sentence, std::string detail = {})
{
    Found f;
    f.kind = kind;
    f.answer = {std::move(sentence)};
    f.detail = std::move(detail);
    return f;
}

Found damaged(const std::string &what, const std::string &detail)
{
    return fail(Kind::damaged, {Say::fw_damaged, {{"what", what}}}, detail);
}

// The path as tar extracts it: without the leading "/" and "./" it may be stored with.
std::string extracted(std::string path)
{
    for (;;) {
        if (!path.empty() && path[0] == '/')
            path.erase(0, 1);
        else if (path.compare(0, 2, "./") == 0)
            path.erase(0, 2);
        else
            return path;
    }
}

// CRC-32 of the gzip trailer, eight bytes at a time.
struct Crc32 {
    uint32_t table[8][256];
    Crc32()
    {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; i++)
            for (int t = 1; t < 8; t++)
                table[t][i] = (table[t - 1][i] >> 8) ^ table[0][table[t - 1][i] & 0xff];
        powers[0] = 1u << 30; // x
        for (int k = 1; k < 64; k++)
            powers[k] = multiply(powers[k - 1], powers[k - 1]);
    }
    // x^(2^k) modulo the polynomial, for k = 0..63 (bit-reflected, as the table).
    uint32_t powers[64];
    static uint32_t multiply(uint32_t a, uint32_t b)
    {
        uint32_t product = 0;
        for (uint32_t m = 1u << 31; m; m >>= 1) {
            if (a & m)
                product ^= b;
            b = b & 1 ? (b >> 1) ^ 0xedb88320u : b >> 1;
        }
        return product;
    }
    // After n zero bytes: a run of zeros multiplies the register by x^(8n), in a few steps
    // instead of n (an archive's runs of zeros are long).
    uint32_t zeros(uint32_t crc, uint64_t n) const
    {
        uint32_t factor = 1u << 31; // 1
        for (unsigned k = 3; n; n >>= 1, k++)
            if (n & 1)
                factor = multiply(powers[k & 63], factor);
        return ~multiply(factor, ~crc);
    }
    uint32_t update(uint32_t crc, const unsigned char *p, size_t n) const
    {
        // All zeros when the first is and each byte equals the next.
        if (n && !p[0] && !memcmp(p, p + 1, n - 1))
            return zeros(crc, n);
        crc = ~crc;
        for (; n >= 8; n -= 8, p += 8) {
            const uint32_t a = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
            crc = table[7][a & 0xff] ^ table[6][a >> 8 & 0xff] ^ table[5][a >> 16 & 0xff] ^ table[4][a >> 24]
                  ^ table[3][p[4]] ^ table[2][p[5]] ^ table[1][p[6]] ^ table[0][p[7]];
        }
        while (n--)
            crc = table[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
        return ~crc;
    }
};

const Crc32 &crc32()
{
    static const Crc32 table;
    return table;
}

// Why a stream stopped early.
enum class Failure { none, damaged, unreadable, too_big };

// A stream of bytes read through a buffer: what is held and not yet consumed stays for the next
// look, and more() adds bytes after it.
class Stream
{
public:
    Stream() : buffer(64 * 1024) {}
    virtual ~Stream() = default;
    const unsigned char *data() const { return buffer.data() + at; }
    size_t held() const { return end - at; }
    void consume(size_t n) { at += n; }
    // More bytes after the ones held: 1, 0 at the stream's end, -1 when it failed (`failure`).
    int more()
    {
        if (failure != Failure::none)
            return -1;
        if (at) {
            memmove(buffer.data(), buffer.data() + at, end - at);
            end -= at, at = 0;
        }
        const int64_t got = end < buffer.size() ? produce(buffer.data() + end, buffer.size() - end) : -1;
        if (got < 0 && failure == Failure::none)
            failure = Failure::damaged;
        if (got <= 0)
            return got < 0 ? -1 : 0;
        end += size_t(got);
        return 1;
    }
    // At least one byte held: 1, 0 at the end, -1 failed.
    int fill() { return held() ? 1 : more(); }
    Failure failure = Failure::none;

protected:
    // Up to `room` bytes into out: their count, 0 at the end, -1 when it failed (`failure` set).
    virtual int64_t produce(unsigned char *out, size_t room) = 0;

private:
    std::vector<unsigned char> buffer;
    size_t at = 0, end = 0;
};

// The `length` bytes at `offset` of the source, read `piece` bytes at a time.
class SourceStream : public Stream
{
public:
    SourceStream(Source &source, uint64_t offset, uint64_t length, size_t piece)
        : source(source), offset(offset), left(length), piece(piece ? piece : 1) {}

protected:
    int64_t produce(unsigned char *out, size_t room) override
    {
        const size_t n = size_t(std::min<uint64_t>({room, piece, left}));
        if (n && !source.read(offset, out, n)) {
            failure = Failure::unreadable;
            return -1;
        }
        offset += n, left -= n;
        return int64_t(n);
    }

private:
    Source &source;
    uint64_t offset, left;
    size_t piece;
};

// Runs the inflater over the stream `in` until its data ends, at most `limit` bytes of output in
// all: the output's count, 0 at the data's end, -1 failed. `crc` and `size` follow the output.
struct Deflated {
    Stream &in;
    Inflater &inflater;
    uint64_t limit, made = 0;
    uint32_t crc = 0;
    bool ended = false, broken = false, inputEnded = false;

    int64_t produce(unsigned char *out, size_t room, Failure &failure)
    {
        if (ended)
            return 0;
        // The bytes decoded before the damage go on first: what follows sees the same bytes
        // whatever the size of the pieces.
        if (broken)
            return failure = Failure::damaged, -1;
        for (;;) {
            size_t used = 0, wrote = 0;
            const Inflater::Status status = inflater.run(in.data(), in.held(), used, out, room, wrote);
            in.consume(used);
            if (status == Inflater::Status::damaged && !wrote)
                return failure = Failure::damaged, -1;
            broken = status == Inflater::Status::damaged;
            if (wrote > limit - std::min(limit, made))
                return failure = Failure::too_big, -1;
            made += wrote;
            crc = crc32().update(crc, out, wrote);
            if (status == Inflater::Status::end)
                ended = true;
            if (broken)
                return int64_t(wrote);
            if (wrote || ended)
                return int64_t(wrote);
            if (used)
                continue;
            // Nothing taken, nothing made: the inflater needs the bytes after the ones it left.
            // When there are none it has one more look at those held, then the data is cut short.
            if (inputEnded) {
                failure = Failure::damaged;
                return -1;
            }
            const int got = in.more();
            if (got < 0)
                return failure = in.failure, -1;
            inputEnded = got == 0;
        }
    }
};

// A zip member's deflated data.
class DeflateStream : public Stream
{
public:
    DeflateStream(Stream &in, Inflater &inflater, uint64_t limit) : deflated{in, inflater, limit} { inflater.start(); }

protected:
    int64_t produce(unsigned char *out, size_t room) override { return deflated.produce(out, room, failure); }

private:
    Deflated deflated;
};

// A gzip file as gzip -d and tar read it: its members one after the other, as one stream, each
// member's check value and size compared; after the last, bytes that do not start another member
// (zeros, other bytes) are passed over.
class GzipStream : public Stream
{
public:
    GzipStream(Stream &in, Inflater &inflater, uint64_t limit) : in(in), inflater(inflater), left(limit) {}
    bool started = false; // a first member's header was read whole

protected:
    int64_t produce(unsigned char *out, size_t room) override
    {
        for (;;) {
            if (!member) {
                const int next = startMember();
                if (next <= 0)
                    return next;
            }
            const int64_t got = member->produce(out, room, failure);
            if (got < 0)
                return -1;
            if (got > 0) {
                left -= uint64_t(got);
                return got;
            }
            unsigned char trailer[8];
            if (takeExactly(trailer, 8) != 1) {
                failure = in.failure == Failure::none ? Failure::damaged : in.failure;
                return -1;
            }
            if (le(trailer, 4) != member->crc || le(trailer + 4, 4) != (member->made & 0xffffffffu)) {
                failure = Failure::damaged;
                return -1;
            }
            member.reset();
        }
    }

private:
    // Exactly n bytes of the input (out may be null): 1, 0 at its end before the first, -1 failed
    // or cut short; `crc` follows them.
    int takeExactly(unsigned char *out, size_t n, uint32_t *crc = nullptr)
    {
        for (size_t done = 0; done < n;) {
            const int got = in.fill();
            if (got <= 0)
                return got < 0 || done ? -1 : 0;
            const size_t step = std::min(n - done, in.held());
            if (crc)
                *crc = crc32().update(*crc, in.data(), step);
            if (out)
                memcpy(out + done, in.data(), step);
            in.consume(step), done += step;
        }
        return 1;
    }
    // A NUL-terminated field of the header.
    bool skipText(uint32_t &crc)
    {
        for (;;) {
            unsigned char c;
            if (takeExactly(&c, 1, &crc) != 1)
                return false;
            if (!c)
                return true;
        }
    }
    // The next member's header: 1, 0 when no member follows, -1 failed.
    int startMember()
    {
        if (started) {
            // After a member: another starts with the magic bytes; anything else is not read.
            const int got = in.fill();
            if (got < 0)
                return failure = in.failure, -1;
            if (got == 0 || in.data()[0] != 0x1f)
                return 0;
            if (in.held() < 2 && in.more() < 0)
                return failure = in.failure, -1;
            if (in.held() < 2 || in.data()[1] != 0x8b)
                return 0;
        }
        uint32_t crc = 0;
        unsigned char h[10];
        const int got = takeExactly(h, 10, &crc);
        if (got != 1 || h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || (h[3] & 0xe0))
            return fail();
        const unsigned flags = h[3];
        if (flags & 4) {
            unsigned char x[2];
            if (takeExactly(x, 2, &crc) != 1 || takeExactly(nullptr, size_t(le(x, 2)), &crc) != 1)
                return fail();
        }
        if (((flags & 8) && !skipText(crc)) || ((flags & 16) && !skipText(crc)))
            return fail();
        if (flags & 2) {
            unsigned char x[2];
            if (takeExactly(x, 2) != 1 || le(x, 2) != (crc & 0xffff))
                return fail();
        }
        started = true;
        inflater.start();
        member.reset(new Deflated{in, inflater, left});
        return 1;
    }
    int fail()
    {
        failure = in.failure == Failure::none ? Failure::damaged : in.failure;
        return -1;
    }

    Stream &in;
    Inflater &inflater;
    uint64_t left;
    std::unique_ptr<Deflated> member;
};

// Exactly n bytes of the stream into out (passed over when out is null; appended to `into` when
// given): 1, 0 when the stream ends before the first of them, -1 when it failed or ends inside.
int take(Stream &stream, unsigned char *out, uint64_t n, std::vector<unsigned char> *into = nullptr)
{
    for (uint64_t done = 0; done < n;) {
        const int got = stream.fill();
        if (got <= 0)
            return got < 0 || done ? -1 : 0;
        const size_t step = size_t(std::min<uint64_t>(n - done, stream.held()));
        if (out)
            memcpy(out + done, stream.data(), step);
        if (into)
            into->insert(into->end(), stream.data(), stream.data() + step);
        stream.consume(step), done += step;
    }
    return 1;
}

uint64_t octal(const unsigned char *p, size_t n, bool &ok)
{
    // Sizes beyond the octal field's reach are stored in base 256, flagged by the high bit.
    if (p[0] & 0x80) {
        uint64_t v = p[0] & 0x3f;
        for (size_t i = 1; i < n; i++) {
            if (v >> 56)
                return ok = false, 0;
            v = v << 8 | p[i];
        }
        return v;
    }
    uint64_t v = 0;
    size_t i = 0;
    while (i < n && p[i] == ' ')
        i++;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; i++)
        v = v << 3 | uint64_t(p[i] - '0');
    if (i < n && p[i] != ' ' && p[i] != 0)
        ok = false;
    return v;
}

std::string field(const unsigned char *p, size_t n)
{
    return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), n));
}

// The value of `key` in a pax extended header's records ("LEN key=value\n"), or false.
bool paxValue(const std::string &records, const std::string &key, std::string &value)
{
    size_t at = 0;
    bool found = false;
    while (at < records.size()) {
        size_t space = records.find(' ', at);
        if (space == std::string::npos)
            break;
        const size_t len = size_t(strtoull(records.c_str() + at, nullptr, 10));
        if (len <= space - at || at + len > records.size())
            break;
        const std::string record = records.substr(space + 1, at + len - space - 2);
        if (record.compare(0, key.size() + 1, key + "=") == 0)
            value = record.substr(key.size() + 1), found = true;
        at += len;
    }
    return found;
}

} // namespace

std::string library_path()
{
    return std::string("usr/local/Kobo/") + MWK_HOST_LIBRARY;
}

bool MemorySource::read(uint64_t offset, void *buf, size_t n)
{
    if (offset > size_ || n > size_ - offset)
        return false;
    if (n)
        memcpy(buf, data_ + offset, n);
    return true;
}

Found find_in_tgz(Source &source, Inflater &zipLayer, Inflater &gzipLayer, uint64_t offset, uint64_t length,
                  bool deflated, const std::string &where, const std::string &name, const Options &options)
{
    const std::string what = where.empty() ? name : name + ", " + where.substr(0, where.size() - 2);
    SourceStream bytes(source, offset, length, options.piece);
    std::unique_ptr<DeflateStream> member;
    if (deflated)
        member.reset(new DeflateStream(bytes, zipLayer, options.unpacked_limit));
    GzipStream stream(member ? static_cast<Stream &>(*member) : bytes, gzipLayer, options.unpacked_limit);
    // Why the stream stopped, in the owner's words.
    auto stopped = [&](bool atStart) {
        switch (stream.failure) {
        case Failure::unreadable: return fail(Kind::unreadable, {Say::fw_unreadable, {{"what", what}}});
        case Failure::too_big:
            return fail(Kind::unpacks_too_big,
                        {Say::fw_unpacks_too_big,
                         {{"what", what},
                          {"size", options.unpacked_limit >= (uint64_t(1) << 30) ? std::to_string(options.unpacked_limit >> 30) + " GB"
                                                                                 : std::to_string(options.unpacked_limit >> 20) + " MB"}}},
                        "the check stops reading past " + std::to_string(options.unpacked_limit) + " unpacked bytes");
        default: break;
        }
        if (atStart && !stream.started)
            return fail(Kind::damaged, {Say::fw_not_tgz, {{"what", what}}},
                        "the gzip stream is damaged or cut short");
        return damaged(what, "the gzip stream is damaged or cut short");
    };
    // The tar archive ends inside a member or a header: `detail` says where, when the stream
    // itself ended well.
    auto ended = [&](const std::string &detail) {
        return stream.failure != Failure::none ? stopped(false) : damaged(what, detail);
    };
    const std::string wanted = library_path();
    // The last member at the library's path decides: a file, a link, or one too big.
    enum class Last { none, file, link, too_big, other } last = Last::none;
    Found found;
    std::string longName, longLink, paxPath, paxLink, paxSize;
    bool first = true;
    for (;;) {
        unsigned char h[512];
        const int got = take(stream, h, sizeof h);
        if (got < 0)
            return stopped(first);
        if (got == 0 || std::all_of(h, h + sizeof h, [](unsigned char c) { return c == 0; }))
            break;
        // The checksum over the header's bytes, its own field as spaces; some tars add them signed.
        uint64_t sum = 0;
        int64_t signedSum = 0;
        for (size_t i = 0; i < sizeof h; i++) {
            const unsigned char c = i >= 148 && i < 156 ? ' ' : h[i];
            sum += c;
            signedSum += static_cast<signed char>(c);
        }
        bool ok = true;
        const uint64_t stored = octal(h + 148, 8, ok);
        uint64_t size = octal(h + 124, 12, ok);
        if (!ok || (stored != sum && int64_t(stored) != signedSum))
            return first ? fail(Kind::damaged, {Say::fw_not_tar, {{"what", what}}},
                                "the first tar header's checksum does not match")
                         : damaged(what, "a tar header's checksum does not match");
        first = false;
        const char type = char(h[156]);
        std::string path = field(h, 100), linkTarget = field(h + 157, 100);
        if (!memcmp(h + 257, "ustar", 5) && h[345])
            path = field(h + 345, 155) + "/" + path;
        if (!longName.empty())
            path = longName;
        if (!paxPath.empty())
            path = paxPath;
        if (!longLink.empty())
            linkTarget = longLink;
        if (!paxLink.empty())
            linkTarget = paxLink;
        if (!paxSize.empty())
            size = strtoull(paxSize.c_str(), nullptr, 10);
        longName.clear(), longLink.clear(), paxPath.clear(), paxLink.clear(), paxSize.clear();
        const uint64_t padded = (size + 511) / 512 * 512;
        if (type == 'L' || type == 'K' || type == 'x') {
            // A long name or the extended header of the next member: small, read whole.
            if (size > (1u << 20))
                return damaged(what, "an extended tar header of " + std::to_string(size) + " bytes");
            // Kept as its bytes arrive: the size is only what the header claims.
            std::vector<unsigned char> record;
            if (take(stream, nullptr, size, &record) != 1 || take(stream, nullptr, padded - size) != 1)
                return ended("the archive ends inside a tar header");
            const std::string text(record.begin(), record.end());
            if (type == 'L')
                longName = text.c_str();
            else if (type == 'K')
                longLink = text.c_str();
            else {
                paxValue(text, "path", paxPath);
                paxValue(text, "linkpath", paxLink);
                paxValue(text, "size", paxSize);
            }
            continue;
        }
        const bool regular = type == '0' || type == 0 || type == '7';
        const bool hasData = type != '1' && type != '2' && type != '3' && type != '4' && type != '5' && type != '6';
        if (extracted(path) != wanted) {
            if (hasData && take(stream, nullptr, padded) != 1)
                return ended("the archive ends inside the member " + shown(path));
            continue;
        }
        found.where = where + shown(path);
        if (!regular) {
            last = type == '1' || type == '2' ? Last::link : Last::other;
            found.detail = type == '1' || type == '2' ? "a " + std::string(type == '1' ? "hard" : "symbolic") + " link to " + shown(linkTarget)
                                                      : "a member of tar type '" + shown(std::string(1, type)) + "'";
            if (hasData && take(stream, nullptr, padded) != 1)
                return ended("the archive ends inside the member " + shown(path));
            continue;
        }
        // Only the last copy counts: the one before goes before this one is read.
        std::vector<unsigned char>().swap(found.library);
        if (size > library_limit) {
            last = Last::too_big;
            found.detail = "a member of " + std::to_string(size) + " bytes at the library's path";
            if (take(stream, nullptr, padded) != 1)
                return ended("the archive ends inside the member " + shown(path));
            continue;
        }
        // Memory is taken as the bytes arrive: the size is only what the header claims.
        if (take(stream, nullptr, size, &found.library) != 1 || take(stream, nullptr, padded - size) != 1)
            return ended("the archive ends inside the library " + shown(path));
        last = Last::file;
        found.detail.clear();
    }
    // As tar's decompressor reads it: to the end of its last member, every check value compared.
    for (int got; (got = stream.more()) > 0;)
        stream.consume(stream.held());
    if (stream.failure != Failure::none)
        return stopped(false);
    switch (last) {
    case Last::file: found.kind = Kind::host_library; return found;
    case Last::none: {
        return fail(Kind::no_library, {Say::fw_no_library, {{"what", what}, {"path", wanted}}});
    }
    case Last::link:
        found.kind = Kind::link;
        found.answer = {{Say::fw_library_link, {{"what", what}, {"path", wanted}}}};
        return found;
    case Last::too_big:
        found.kind = Kind::too_big;
        found.answer = {{Say::fw_library_too_big, {{"what", what}, {"path", wanted}}}};
        return found;
    case Last::other:
        found.kind = Kind::no_library;
        found.answer = {{Say::fw_library_not_file, {{"what", what}, {"path", wanted}}}};
        return found;
    }
    return found;
}

Found find_in_zip(Source &source, Inflater &zipLayer, Inflater &gzipLayer, const std::string &name,
                  const Options &options)
{
    const uint64_t size = source.size();
    // The end record: within the last 64 KiB and 22 bytes (its comment is at most 65535 bytes).
    const uint64_t tailSize = std::min<uint64_t>(size, 65535 + 22);
    std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
    if (!source.read(size - tailSize, tail.data(), tail.size()))
        return fail(Kind::unreadable, {Say::fw_unreadable, {{"what", name}}});
    int64_t end = -1;
    for (int64_t i = int64_t(tailSize) - 22; i >= 0; i--)
        if (!memcmp(&tail[size_t(i)], "PK\5\6", 4)) {
            end = i;
            break;
        }
    if (end < 0)
        return damaged(name, "the zip's end record is missing");
    const unsigned char *e = &tail[size_t(end)];
    uint64_t entries = le(e + 10, 2), cdSize = le(e + 12, 4), cdAt = le(e + 16, 4);
    if ((entries == 0xffff || cdSize == 0xffffffff || cdAt == 0xffffffff) && end >= 20
        && !memcmp(e - 20, "PK\6\7", 4)) {
        unsigned char z[56];
        if (!source.read(le(e - 20 + 8, 8), z, sizeof z) || memcmp(z, "PK\6\6", 4))
            return damaged(name, "the zip64 end record is missing");
        entries = le(z + 32, 8), cdSize = le(z + 40, 8), cdAt = le(z + 48, 8);
    }
    if (cdAt > size || cdSize > size - cdAt)
        return damaged(name, "the zip's directory lies outside the file");
    struct Entry {
        bool found = false;
        uint64_t flags = 0, method = 0, csize = 0, usize = 0, local = 0, made = 0, attrs = 0;
    } top;
    std::string deeper;
    uint64_t at = cdAt;
    for (uint64_t i = 0; i < entries; i++) {
        unsigned char c[46];
        if (at + 46 > cdAt + cdSize || !source.read(at, c, sizeof c) || memcmp(c, "PK\1\2", 4))
            return damaged(name, "the zip's directory is damaged");
        const uint64_t nameLen = le(c + 28, 2), extraLen = le(c + 30, 2), commentLen = le(c + 32, 2);
        std::string entryName(static_cast<size_t>(nameLen), '\0');
        std::vector<unsigned char> extra(static_cast<size_t>(extraLen));
        if (!source.read(at + 46, &entryName[0], size_t(nameLen)) || !source.read(at + 46 + nameLen, extra.data(), extra.size()))
            return damaged(name, "the zip's directory is damaged");
        at += 46 + nameLen + extraLen + commentLen;
        if (entryName != "KoboRoot.tgz") {
            const size_t slash = entryName.rfind('/');
            if (deeper.empty() && slash != std::string::npos && entryName.substr(slash + 1) == "KoboRoot.tgz")
                deeper = entryName;
            continue;
        }
        // Of two entries of the same name, unzipping leaves the last.
        top = {true, le(c + 8, 2), le(c + 10, 2), le(c + 20, 4), le(c + 24, 4), le(c + 42, 4), le(c + 5, 1), le(c + 38, 4)};
        for (size_t x = 0; x + 4 <= extra.size();) {
            const uint64_t id = le(&extra[x], 2), len = le(&extra[x + 2], 2);
            if (id == 1) {
                size_t p = x + 4;
                auto wide = [&](uint64_t &value) {
                    if (value == 0xffffffff && p + 8 <= x + 4 + len && p + 8 <= extra.size())
                        value = le(&extra[p], 8), p += 8;
                };
                wide(top.usize), wide(top.csize), wide(top.local);
            }
            x += 4 + size_t(len);
        }
    }
    if (!top.found)
        return fail(Kind::no_library,
                    deeper.empty() ? Sentence{Say::fw_no_koboroot, {{"input", name}}}
                                   : Sentence{Say::fw_koboroot_deeper, {{"input", name}, {"path", shown(deeper)}}});
    const std::string what = name + ", KoboRoot.tgz";
    // Unix "made by" and a link's mode in the upper half of the external attributes.
    if (top.made == 3 && (top.attrs >> 16 & 0170000) == 0120000)
        return fail(Kind::link, {Say::fw_koboroot_link, {{"what", what}}});
    if ((top.flags & 1) || top.method == 99)
        return fail(Kind::encrypted, {Say::fw_encrypted, {{"what", what}}},
                    "zip entry flags " + std::to_string(top.flags) + ", method " + std::to_string(top.method));
    if (top.method != 0 && top.method != 8)
        return fail(Kind::unsupported_compression,
                    {Say::fw_compression, {{"what", what}}},
                    "zip compression method " + std::to_string(top.method));
    unsigned char l[30];
    if (top.local > size || !source.read(top.local, l, sizeof l) || memcmp(l, "PK\3\4", 4))
        return damaged(name, "the local header of KoboRoot.tgz is missing");
    const uint64_t data = top.local + 30 + le(l + 26, 2) + le(l + 28, 2);
    if (data > size || top.csize > size - data)
        return damaged(name, "KoboRoot.tgz's data reaches past the end of the zip");
    return find_in_tgz(source, zipLayer, gzipLayer, data, top.csize, top.method == 8, "KoboRoot.tgz, ", name, options);
}

} // namespace fwcheck
