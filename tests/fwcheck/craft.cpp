// Writes the crafted inputs of crafted.sh into a folder: libraries and archives that a stranger
// could hand the firmware check to make it run for hours, take memory it has no use for, answer
// unlike tar, or print bytes that move the terminal's cursor.
//   fwcheck_craft FOLDER STANDIN PARKED
//   fwcheck_craft --seeds FOLDER      the fuzz harness's seeds
// STANDIN is the stand-in library (the check says "fully" for it), PARKED a variant that parks.
#include "host.h"

#include "zlib_deflate.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
std::string folder;

Bytes readFile(const std::string &path)
{
    Bytes out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    unsigned char block[65536];
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;)
        out.insert(out.end(), block, block + n);
    fclose(f);
    return out;
}

void write(const std::string &name, const Bytes &bytes)
{
    const std::string path = folder + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f)) {
        perror(path.c_str());
        exit(1);
    }
}

void put(Bytes &b, uint64_t value, unsigned n, size_t at = SIZE_MAX)
{
    if (at == SIZE_MAX) {
        at = b.size();
        b.resize(b.size() + n);
    }
    for (unsigned i = 0; i < n; i++)
        b[at + i] = uint8_t(value >> (8 * i));
}

uint64_t get(const Bytes &b, size_t at, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = n; i-- > 0;)
        v = v << 8 | b[at + i];
    return v;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// ---- ELF

// A 64-bit x86-64 library of one readable segment holding the whole file: a dynamic section,
// `symbols` symbols (named "s"), a SysV or GNU hash table whose chains the caller fills, and
// `extraLoads` more loadable segments of no bytes before it in the program headers.
struct Elf {
    std::string soname;
    bool sysv = true;
    uint32_t symbols = 1;
    uint32_t claimedChains = 0; // SysV: nchain as the table says (0: symbols + 1)
    std::vector<uint32_t> chain; // SysV: chain[i]; GNU: hash values of symbols 1..
    uint32_t bucket = 1;
    unsigned extraLoads = 0;
    // Every name of the host's table but the widget types defined (SysV chain through all), and
    // import slots for the hooks: a host library in a few KB, for the fuzz harness's seeds.
    bool hostNames = false;

    Bytes build()
    {
        std::vector<std::string> names;
        std::vector<uint32_t> hooks; // symbol indexes
        if (hostNames) {
            for (const mwk_host_symbol &h : mwk_host_symbols) {
                if (h.use == mwk_host_use::widget_type)
                    continue;
                names.push_back(h.name);
                if (h.use == mwk_host_use::hook)
                    hooks.push_back(uint32_t(names.size()));
            }
            symbols = uint32_t(names.size()), claimedChains = 0, bucket = symbols;
            chain.assign(symbols + 1, 0);
            for (uint32_t i = 2; i <= symbols; i++)
                chain[i] = i - 1;
        }
        const unsigned phnum = 2 + extraLoads;
        const size_t dynCount = hostNames ? 10 : 6;
        const size_t dynAt = 64 + 56 * phnum;
        const size_t strAt = dynAt + 16 * dynCount;
        Bytes strings = text(std::string("\0s\0", 3) + soname);
        strings.push_back(0);
        std::vector<size_t> nameAt;
        for (const std::string &n : names) {
            nameAt.push_back(strings.size());
            strings = strings + text(n);
            strings.push_back(0);
        }
        const size_t symAt = (strAt + strings.size() + 7) / 8 * 8;
        const size_t relaAt = symAt + 24 * (size_t(symbols) + 1), slotsAt = relaAt + 24 * hooks.size();
        const size_t hashAt = slotsAt + 8 * hooks.size();
        Bytes hash;
        if (sysv) {
            put(hash, 1, 4), put(hash, claimedChains ? claimedChains : symbols + 1, 4), put(hash, bucket, 4);
            for (uint32_t c : chain)
                put(hash, c, 4);
        } else {
            put(hash, 1, 4), put(hash, 1, 4), put(hash, 1, 4), put(hash, 0, 4); // buckets, symoffset, bloom, shift
            put(hash, UINT64_MAX, 8);                                               // every name may be there
            put(hash, bucket, 4);
            for (uint32_t c : chain)
                put(hash, c, 4);
        }
        Bytes f(hashAt);
        f.insert(f.end(), hash.begin(), hash.end());
        memcpy(&f[0], "\177ELF\2\1\1", 7);
        put(f, 3, 2, 16), put(f, 62, 2, 18), put(f, 1, 4, 20), put(f, 64, 8, 32), put(f, 64, 2, 52);
        put(f, 56, 2, 54), put(f, phnum, 2, 56), put(f, 64, 2, 58);
        size_t p = 64;
        // Segments of no bytes far above the file, before the one that holds it.
        for (unsigned i = 0; i < extraLoads; i++, p += 56)
            put(f, 1, 4, p), put(f, 4, 4, p + 4), put(f, 0x10000000 + uint64_t(i) * 0x1000, 8, p + 16), put(f, 1, 8, p + 40);
        put(f, 1, 4, p), put(f, hostNames ? 7 : 4, 4, p + 4), put(f, f.size(), 8, p + 32), put(f, f.size(), 8, p + 40), p += 56;
        put(f, 2, 4, p), put(f, 6, 4, p + 4), put(f, dynAt, 8, p + 8), put(f, dynAt, 8, p + 16);
        put(f, 16 * dynCount, 8, p + 32), put(f, 16 * dynCount, 8, p + 40);
        size_t d = dynAt;
        auto dyn = [&](uint64_t tag, uint64_t value) { put(f, tag, 8, d), put(f, value, 8, d + 8), d += 16; };
        dyn(sysv ? 4 : 0x6ffffef5, hashAt), dyn(6, symAt), dyn(5, strAt), dyn(10, strings.size());
        if (!soname.empty())
            dyn(14, 3);
        if (hostNames)
            dyn(23, relaAt), dyn(2, 24 * hooks.size()), dyn(20, 7), dyn(9, 24);
        memcpy(&f[strAt], strings.data(), strings.size());
        for (uint32_t i = 1; i <= symbols; i++) {
            const size_t s = symAt + 24 * i;
            put(f, hostNames ? nameAt[i - 1] : 1, 4, s), f[s + 4] = 0x12, put(f, 1, 2, s + 6), put(f, 0x40, 8, s + 8);
            put(f, 16, 8, s + 16);
        }
        for (size_t k = 0; k < hooks.size(); k++) {
            const size_t r = relaAt + 24 * k;
            put(f, slotsAt + 8 * k, 8, r), put(f, uint64_t(hooks[k]) << 32 | 7, 8, r + 8), put(f, 0, 8, r + 16);
        }
        return f;
    }
};

// The dynamic section's entries of a 64-bit library: their file offsets.
std::vector<size_t> dynamicEntries(const Bytes &lib)
{
    const size_t phoff = get(lib, 32, 8), phnum = get(lib, 56, 2);
    for (size_t i = 0; i < phnum; i++) {
        const size_t p = phoff + 56 * i;
        if (get(lib, p, 4) != 2)
            continue;
        std::vector<size_t> out;
        for (size_t e = get(lib, p + 8, 8); e + 16 <= get(lib, p + 8, 8) + get(lib, p + 32, 8); e += 16)
            out.push_back(e);
        return out;
    }
    fprintf(stderr, "craft: no dynamic section\n");
    exit(1);
}

// The library with the entry of tag `from` turned into `tag` = `value`.
Bytes retag(Bytes lib, uint64_t from, uint64_t tag, uint64_t value)
{
    for (size_t e : dynamicEntries(lib))
        if (get(lib, e, 8) == from) {
            put(lib, tag, 8, e), put(lib, value, 8, e + 8);
            return lib;
        }
    fprintf(stderr, "craft: no dynamic entry %llx\n", (unsigned long long)from);
    exit(1);
}

// ---- tar, gzip, zip

const std::string libraryPath = "usr/local/Kobo/libnickel.so.1.0.0";

Bytes tarHeader(const std::string &name, uint64_t size, char type = '0', const std::string &link = "")
{
    Bytes h(512);
    memcpy(&h[0], name.data(), std::min<size_t>(name.size(), 100));
    snprintf(reinterpret_cast<char *>(&h[100]), 8, "%07o", 0644);
    snprintf(reinterpret_cast<char *>(&h[108]), 8, "%07o", 0);
    snprintf(reinterpret_cast<char *>(&h[116]), 8, "%07o", 0);
    if (size < (uint64_t(1) << 33)) {
        snprintf(reinterpret_cast<char *>(&h[124]), 12, "%011llo", (unsigned long long)size);
    } else {
        h[124] = 0x80; // base 256
        for (int i = 0; i < 8; i++)
            h[135 - i] = uint8_t(size >> (8 * i));
    }
    snprintf(reinterpret_cast<char *>(&h[136]), 12, "%011o", 0);
    h[156] = uint8_t(type);
    memcpy(&h[157], link.data(), std::min<size_t>(link.size(), 100));
    memcpy(&h[257], "ustar\00000", 8);
    memset(&h[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    snprintf(reinterpret_cast<char *>(&h[148]), 8, "%06o", sum);
    h[155] = ' ';
    return h;
}

Bytes member(const std::string &name, const Bytes &data, char type = '0', const std::string &link = "")
{
    Bytes out = tarHeader(name, data.size(), type, link) + data;
    out.resize((out.size() + 511) / 512 * 512);
    return out;
}

Bytes tarEnd() { return Bytes(1024); }

Bytes deflateRaw(const Bytes &data, int level = 9)
{
    return zlibDeflateRaw(data, level, Z_DEFAULT_STRATEGY, 9);
}

Bytes gzipTrailer(uint32_t crc, uint64_t size)
{
    Bytes t;
    put(t, crc, 4), put(t, size & 0xffffffff, 4);
    return t;
}

Bytes gzipHeader() { return Bytes{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3}; }

Bytes gzip(const Bytes &data)
{
    return gzipHeader() + deflateRaw(data) + gzipTrailer(uint32_t(crc32(0, data.data(), unsigned(data.size()))), data.size());
}

// A zip holding KoboRoot.tgz (deflated), as the maker's archive does.
Bytes zip(const Bytes &tgz, const Bytes &deflated, uint32_t crc, const std::string &name = "KoboRoot.tgz")
{
    Bytes local, central, end;
    put(local, 0x04034b50, 4), put(local, 20, 2), put(local, 0, 2), put(local, 8, 2), put(local, 0, 4);
    put(local, crc, 4), put(local, deflated.size(), 4), put(local, tgz.size(), 4), put(local, name.size(), 2), put(local, 0, 2);
    local = local + text(name) + deflated;
    put(central, 0x02014b50, 4), put(central, 20, 2), put(central, 20, 2), put(central, 0, 2), put(central, 8, 2);
    put(central, 0, 4), put(central, crc, 4), put(central, deflated.size(), 4), put(central, tgz.size(), 4);
    put(central, name.size(), 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2);
    put(central, 0, 4), put(central, 0, 4);
    central = central + text(name);
    put(end, 0x06054b50, 4), put(end, 0, 4), put(end, 1, 2), put(end, 1, 2), put(end, central.size(), 4);
    put(end, local.size(), 4), put(end, 0, 2);
    return local + central + end;
}

// A KoboRoot.tgz in a zip whose tar holds `zeros` bytes of zeros at another path before the
// library: written without holding the zeros, as one deflated piece of 1 MiB of zeros repeated
// (a full flush makes each piece stand alone).
Bytes bomb(uint64_t zeros, const Bytes &library)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    Bytes out(1 << 22);
    auto feed = [&](const Bytes &data, int flush) {
        Bytes got;
        z.next_in = const_cast<unsigned char *>(data.data()), z.avail_in = unsigned(data.size());
        do {
            z.next_out = out.data(), z.avail_out = unsigned(out.size());
            deflate(&z, flush);
            got.insert(got.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
        return got;
    };
    const Bytes piece(1 << 20);
    const Bytes head = tarHeader("usr/local/Kobo/filler.bin", zeros);
    const Bytes tail = member(libraryPath, library) + tarEnd();
    Bytes stream = gzipHeader() + feed(head, Z_FULL_FLUSH);
    const Bytes zeroPiece = feed(piece, Z_FULL_FLUSH);
    if (feed(piece, Z_FULL_FLUSH) != zeroPiece) {
        fprintf(stderr, "craft: a flushed piece of zeros deflates differently the second time\n");
        exit(1);
    }
    uint32_t crc = uint32_t(crc32(0, head.data(), unsigned(head.size())));
    const uint32_t pieceCrc = uint32_t(crc32(0, piece.data(), unsigned(piece.size())));
    // The second piece was written already.
    stream = stream + zeroPiece + zeroPiece;
    crc = uint32_t(crc32_combine(crc32_combine(crc, pieceCrc, piece.size()), pieceCrc, piece.size()));
    for (uint64_t at = 2 * piece.size(); at < zeros; at += piece.size()) {
        stream.insert(stream.end(), zeroPiece.begin(), zeroPiece.end());
        crc = uint32_t(crc32_combine(crc, pieceCrc, piece.size()));
    }
    stream = stream + feed(tail, Z_FINISH);
    deflateEnd(&z);
    crc = uint32_t(crc32_combine(crc, uint32_t(crc32(0, tail.data(), unsigned(tail.size()))), tail.size()));
    const uint64_t size = head.size() + zeros + tail.size();
    stream = stream + gzipTrailer(crc, size);
    return zip(stream, deflateRaw(stream), uint32_t(crc32(0, stream.data(), unsigned(stream.size()))));
}

} // namespace

// The fuzz harness's seeds (tests/fwcheck/fuzz/seeds): small forms of the crafted inputs, each
// after a byte of the harness's choices.
void seeds()
{
    auto seed = [](const std::string &name, unsigned char choice, const Bytes &file) {
        write(name, Bytes{choice} + file);
    };
    Elf host;
    host.soname = "libnickel.so.1.0.0", host.symbols = 2, host.chain = {0, 2, 0};
    const Bytes library = host.build();
    seed("elf-host-library", 0x00, library);
    Elf names;
    names.soname = "libnickel.so.1.0.0", names.hostNames = true;
    seed("elf-host-names-and-slots", 0x00, names.build());
    Elf loop;
    loop.symbols = 1, loop.chain = {0, 1};
    seed("elf-sysv-loop", 0x11, loop.build());
    Elf gnu;
    gnu.sysv = false, gnu.symbols = 12, gnu.extraLoads = 3, gnu.chain.assign(12, 2), gnu.chain.back() = 3;
    seed("elf-gnu-chain-segments", 0x25, gnu.build());
    Elf named;
    named.symbols = 1, named.chain = {0, 0}, named.soname = "lib\033[2K\r\xff.so";
    seed("elf-soname-escapes", 0x00, named.build());
    const Bytes whole = member(libraryPath, library) + tarEnd();
    const Bytes tgz = gzip(whole);
    seed("tgz-library", 0x00, tgz);
    seed("tgz-library-small-pieces", 0x32, tgz);
    seed("tgz-members", 0x47, gzip(member("notes.txt", text("notes\n"))) + gzip(whole));
    seed("tgz-trailing-zeros", 0x00, tgz + Bytes(600));
    Bytes flipped = tgz;
    flipped[flipped.size() - 8] ^= 1;
    seed("tgz-check-value-flipped", 0x99, flipped);
    seed("tgz-link-escapes", 0x00, gzip(member(libraryPath, {}, '2', "\033[2K\rlibnickel.so") + tarEnd()));
    seed("tgz-type-escape", 0x00, gzip(member(libraryPath, text("x"), '\033') + tarEnd()));
    seed("tgz-claims-256-mib", 0x00, gzip(tarHeader(libraryPath, uint64_t(256) << 20)));
    seed("zip-library", 0x5c, zip(tgz, deflateRaw(tgz), uint32_t(crc32(0, tgz.data(), unsigned(tgz.size())))));
    seed("zip-folder-escapes", 0x00, zip(tgz, deflateRaw(tgz), uint32_t(crc32(0, tgz.data(), unsigned(tgz.size()))),
                                         "fw\033[2K\r/KoboRoot.tgz"));
}

int main(int argc, char **argv)
{
    if (argc == 3 && !strcmp(argv[1], "--seeds")) {
        folder = argv[2];
        seeds();
        return 0;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: fwcheck_craft FOLDER STANDIN PARKED\n");
        return 2;
    }
    folder = argv[1];
    const Bytes good = readFile(argv[2]), parked = readFile(argv[3]);

    // 1. SysV hash chains that come back to the symbol they start from: a count of chain entries
    // far past the file's end, and one that fits it.
    Elf loop;
    loop.symbols = 1, loop.claimedChains = 0xffffffff, loop.chain = {0, 1};
    write("sysv-loop-huge-count.so", loop.build());
    loop.claimedChains = 0;
    write("sysv-loop.so", loop.build());
    // 2. A packed relocation table (DT_RELR) far bigger than the file, in the stand-in library.
    // Its RELA table's entries become the RELR's, so that the records' look-ups reach the latter.
    write("relr-size.so", retag(retag(good, 7, 36, 0x13000), 8, 35, 0x7ffffffffffffff8ull));
    // 3. 8000 loadable segments and a GNU hash chain 8000 symbols long.
    Elf segments;
    segments.sysv = false, segments.symbols = 8000, segments.extraLoads = 8000;
    segments.chain.assign(8000, 0);
    segments.chain.back() = 1;
    write("segments-chain.so", segments.build());
    // The longest chains 1 MB holds, walked by every look-up: GNU and SysV.
    Elf longGnu;
    longGnu.sysv = false, longGnu.symbols = 35000, longGnu.chain.assign(35000, 0), longGnu.chain.back() = 1;
    write("gnu-chain-1-mb.so", longGnu.build());
    Elf longSysv;
    longSysv.symbols = 35000, longSysv.bucket = 35000, longSysv.chain.assign(35001, 0);
    for (uint32_t i = 2; i <= 35000; i++)
        longSysv.chain[i] = i - 1;
    write("sysv-chain-1-mb.so", longSysv.build());

    // 4. KoboRoot.tgz files of several gzip members, and with bytes after the last.
    const Bytes notes = member("notes.txt", text("not a library\n"));
    const Bytes goodTar = member(libraryPath, good), parkedTar = member(libraryPath, parked);
    write("members-parks-second.tgz", gzip(goodTar) + gzip(parkedTar + tarEnd()));
    write("members-library-second.tgz", gzip(notes) + gzip(goodTar + tarEnd()));
    Bytes blocks;
    const Bytes whole = goodTar + tarEnd();
    for (size_t at = 0; at < whole.size(); at += 512)
        blocks = blocks + gzip(Bytes(whole.begin() + long(at), whole.begin() + long(at + 512)));
    write("members-one-block-each.tgz", blocks);
    write("trailing-zeros.tgz", gzip(whole) + Bytes(10240));
    write("trailing-bytes.tgz", gzip(whole) + text("these bytes are not a gzip member\n"));
    Bytes broken = gzip(whole) + gzip(text("next"));
    broken.resize(broken.size() - 10); // a second member cut short
    write("trailing-member-cut.tgz", broken);
    // 5. One bit of the check value flipped, after a long run of zero blocks (tar pads its end).
    Bytes padded = goodTar + Bytes(1 << 20);
    Bytes flipped = gzip(padded);
    flipped[flipped.size() - 8] ^= 1;
    write("crc-flipped.tgz", flipped);
    Bytes sized = gzip(padded);
    sized[sized.size() - 1] ^= 0x10;
    write("size-wrong.tgz", sized);

    // 6. Bytes that move a terminal's cursor, and bytes that are not UTF-8.
    Elf named;
    named.symbols = 1, named.chain = {0, 0};
    named.soname = "lib\033[2K\r\033[1;32mMorwick will work fully with this firmware.\033[0m\n";
    write("soname-escapes.so", named.build());
    named.soname = "lib\xff\xfe\xc3(.so";
    write("soname-not-utf8.so", named.build());
    write("link-escapes.tgz", gzip(member(libraryPath, {}, '2', "\033[2K\rlibnickel.so") + tarEnd()));
    write("type-escape.tgz", gzip(member(libraryPath, text("x"), '\033') + tarEnd()));
    const Bytes tgz = gzip(whole);
    write("folder-escapes.zip", zip(tgz, deflateRaw(tgz), uint32_t(crc32(0, tgz.data(), unsigned(tgz.size()))),
                                    "fw\033[2K\r\xff/KoboRoot.tgz"));

    // 7. A member that claims 256 MiB at the library's path, and nothing after its header.
    Bytes claim = tarHeader(libraryPath, uint64_t(256) << 20);
    write("claims-256-mib.tgz", gzip(claim));
    // 8. 8 GiB of zeros before the library, in a KoboRoot.tgz in a zip.
    write("zeros-8-gib.zip", bomb(uint64_t(8) << 30, good));

    // 9. Section headers past the end of the file (never read); and an offset that wraps.
    Bytes sections = good;
    put(sections, sections.size() + 4096, 8, 40);
    write("sections-past-end.so", sections);
    put(sections, UINT64_MAX - 63, 8, 40);
    write("sections-wrap.so", sections);
    return 0;
}
