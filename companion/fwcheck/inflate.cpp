/*
 * Decodes raw deflate as a state machine that can stop wherever input or output runs out and go on
 * at the next call. `run` finishes a pending copy first, then acts on `mode`: a header leads to
 * stored bytes or to codes, and the end of a block leads to the next header or to done. `build`
 * must fill `lengths` and `distances` before `decode` reads them. An element the input cuts short
 * is rewound whole, so the caller must offer the unused bytes again with more after them. Bit
 * buffer, window and pending counts live in the object, and `start` resets them for a new stream.
 */
#include "inflate.h"

#include <algorithm>
#include <cstring>

namespace fwcheck {

namespace {

// Indexed by symbol - 257, base plus that many extra bits: symbol 265 is index 8, base 11 with one
// extra bit, so a length of 11 or 12. The last entry is 258 with no extra bits.
const uint16_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Base plus extra bits again, indexed by the distance symbol: symbol 4 gives 5 or 6. Symbol 29
// reaches at most 24577 + 8191 = 32768, exactly the window's size, so no distance can ask for more
// than the window keeps.
const uint16_t distanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                   193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// One call's input, taken into the bit buffer a byte at a time as bits are needed.
struct Input {
    const unsigned char *in;
    size_t size, pos;
    // References to the decoder's own members, so bits left over from one call are there at the
    // next, and `finish` and `restore` can work on the members directly.
    uint32_t &bits;
    unsigned &count;

    // Makes at least `n` bits available. The callers ask for 16 at most, so a byte is added only
    // while fewer than 16 bits are held and the 32-bit buffer cannot overflow. On false the bytes
    // taken so far stay in the buffer; the caller rewinds or lets `finish` sort it out.
    bool need(unsigned n)
    {
        while (count < n) {
            if (pos == size)
                return false;
            bits |= uint32_t(in[pos++]) << count;
            count += 8;
        }
        return true;
    }
    // The lowest bits are the oldest. `need(n)` must have succeeded first, or `count` would wrap
    // below zero. Zero bits give 0 and change nothing, which the table entries without extra bits
    // rely on.
    uint32_t take(unsigned n)
    {
        const uint32_t v = bits & ((uint32_t(1) << n) - 1);
        bits >>= n;
        count -= n;
        return v;
    }
};

// The code of `n` lengths; false where zlib refuses it: over-subscribed, or incomplete unless it is
// a literal or distance code of one code of one bit (or none at all).
bool build(CoreInflater::Code &c, const uint8_t *length, unsigned n, bool codeLengths)
{
    memset(c.count, 0, sizeof c.count);
    memset(c.fast, 0, sizeof c.fast);
    for (unsigned i = 0; i < n; i++)
        c.count[length[i]]++;
    // Length 0 marks a symbol without a code; counting those would shift the first codes worked
    // out below.
    c.count[0] = 0;
    unsigned max = 0;
    for (unsigned l = 1; l < 16; l++)
        if (c.count[l])
            max = l;
    // No code at all passes for literals or distances; `decode` then finds no symbol in such a
    // set.
    if (max == 0)
        return !codeLengths;
    // `left` is the number of codes still free at each length. Lengths 1, 2, 2 give 2 - 1 = 1,
    // then 2 - 2 = 0: complete. Three codes of one bit give 2 - 3 = -1: over-subscribed.
    int left = 1;
    for (unsigned l = 1; l < 16; l++) {
        left = left * 2 - c.count[l];
        if (left < 0)
            return false;
    }
    if (left > 0 && (codeLengths || max != 1))
        return false;
    // Where each length's symbols begin in `symbol`, which ends up sorted by length and, within a
    // length, by symbol.
    uint16_t offset[16] = {};
    for (unsigned l = 1; l < 15; l++)
        offset[l + 1] = uint16_t(offset[l] + c.count[l]);
    // The first code of each length. Symbols 0, 1, 2 with lengths 2, 1, 2 give first codes 0 for
    // one bit and (0 + 1) << 1 = 2 for two bits, so symbol 1 is 0, symbol 0 is 10 and symbol 2 is
    // 11.
    uint32_t next[16] = {};
    for (unsigned l = 1, code = 0; l < 16; l++) {
        code = (code + c.count[l - 1]) << 1;
        next[l] = code;
    }
    for (unsigned s = 0; s < n; s++) {
        const unsigned l = length[s];
        if (!l)
            continue;
        c.symbol[offset[l]++] = uint16_t(s);
        const uint32_t code = next[l]++;
        if (l > CoreInflater::Code::fastBits)
            continue;
        // A code arrives with its first bit lowest in the buffer, so the table index is the code
        // reversed. Code 10 of two bits becomes index 1.
        uint32_t reversed = 0;
        for (unsigned b = 0; b < l; b++)
            reversed |= (code >> b & 1) << (l - 1 - b);
        // The bits above the code belong to whatever follows, so each value of them gets the same
        // entry: index 1 with length 2 fills 1, 5, 9 and so on. The length is at least 1, so a
        // filled entry is never 0, even for symbol 0.
        for (uint32_t fill = reversed; fill < (1u << CoreInflater::Code::fastBits); fill += 1u << l)
            c.fast[fill] = uint16_t(s << 4 | l);
    }
    return true;
}

// The next symbol: -1 for a code that is not in the set, -2 when the input ends first.
int decode(Input &r, const CoreInflater::Code &c)
{
    // Near the end of the input nine bits may not be there although a shorter code is; that case,
    // like an empty table entry, goes to the bit by bit search. Nothing has been taken by then, so
    // the search starts at the code's first bit.
    if (r.need(CoreInflater::Code::fastBits)) {
        const uint16_t e = c.fast[r.bits & ((1u << CoreInflater::Code::fastBits) - 1)];
        if (e) {
            r.take(e & 15);
            return e >> 4;
        }
    }
    // `first` is the first code of the current length and `index` the place of its symbol. With
    // lengths 2, 1, 2 and the bits 1, 1: at one bit, code 1 is past the only code, so `index`
    // becomes 1 and `first` 2; at two bits, code 3 gives symbol[1 + (3 - 2)], which is symbol 2.
    // Bits already taken are not put back on -2, so the callers restore.
    int code = 0, first = 0, index = 0;
    for (unsigned l = 1; l < 16; l++) {
        if (!r.need(1))
            return -2;
        code |= int(r.take(1));
        const int count = c.count[l];
        if (code - count < first)
            return c.symbol[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

} // namespace

// Neither the window nor the codes need clearing: with `made` at 0 no distance can reach old
// window bytes, and `mode` becomes `codes` only after both codes are built anew.
void CoreInflater::start()
{
    mode = Mode::header;
    last = false;
    storedLeft = copyLeft = copyDistance = 0;
    made = 0;
    windowAt = 0;
    bits = 0;
    bitCount = 0;
}

// `Status::more` stands for a lack of input or of room in `out`, and progress is kept either way.
// Once done or damaged, further calls give the same status and take nothing until `start`.
Inflater::Status CoreInflater::run(const unsigned char *in, size_t inSize, size_t &inUsed, unsigned char *out,
                                   size_t outSize, size_t &outMade)
{
    Input r{in, inSize, 0, bits, bitCount};
    size_t o = 0;
    // The output goes to `out`; the window takes its last 32 KiB when the call ends, and serves
    // the distances that reach back past this call's output.
    auto put = [&](unsigned char c) { out[o++] = c; };
    // `windowAt` is the place of the next byte and stays put during the call, so `distance - o`
    // counts back from this call's start. With `windowAt` 10, `o` 0 and distance 12 the index is
    // -2 & 32767 = 32766, the wrap to the window's end.
    auto back = [&](uint32_t distance) -> unsigned char {
        return distance <= o ? out[o - distance] : window[(windowAt - (distance - o)) & 32767];
    };
    // Whole bytes taken for bits not used go back to the caller.
    auto finish = [&](Status status) {
        if (o >= 32768) {
            memcpy(window, out + o - 32768, 32768);
            windowAt = 0;
        } else {
            // The output may wrap around the window's end: 1000 bytes at 32000 put 768 at the end
            // and 232 at the start, and `windowAt` becomes 232.
            const size_t first = std::min<size_t>(o, 32768 - windowAt);
            memcpy(window + windowAt, out, first);
            memcpy(window, out + first, o - first);
            windowAt = uint32_t((windowAt + o) & 32767);
        }
        made += o;
        // Fewer than 8 bits were held when the call began, so these whole bytes came from this
        // call's input and `r.pos` cannot go below zero.
        const unsigned whole = bitCount / 8;
        r.pos -= whole;
        bitCount -= whole * 8;
        bits &= (uint32_t(1) << bitCount) - 1;
        inUsed = r.pos;
        outMade = o;
        return status;
    };
    // Position and bit buffer must go back together, or bits would be lost or read twice. Output
    // is not part of it, so a save point is taken before an element that has written nothing yet.
    struct Saved {
        size_t pos;
        uint32_t bits;
        unsigned count;
    };
    auto save = [&] { return Saved{r.pos, bits, bitCount}; };
    auto restore = [&](const Saved &s) { r.pos = s.pos, bits = s.bits, bitCount = s.count; };
    auto broken = [&] {
        mode = Mode::damaged;
        return finish(Status::damaged);
    };

    for (;;) {
        // Runs before `mode` is looked at, so a match cut off by a full `out` goes on at the next
        // call even without new input.
        while (copyLeft && o < outSize) {
            size_t n = std::min<size_t>(copyLeft, outSize - o);
            // The source still lies in the window. One byte at a time moves `o` forward until the
            // distance falls inside `out`, where the faster copies take over.
            if (copyDistance > o) {
                put(back(copyDistance));
                copyLeft--;
                continue;
            }
            // Inside this call's output: a run of one byte, a copy that does not overlap, or
            // byte by byte.
            unsigned char *to = out + o;
            const unsigned char *from = to - copyDistance;
            if (copyDistance == 1)
                memset(to, *from, n);
            else if (copyDistance >= n)
                memcpy(to, from, n);
            else
                for (size_t i = 0; i < n; i++)
                    to[i] = from[i];
            o += n;
            copyLeft -= uint32_t(n);
        }
        if (copyLeft)
            return finish(Status::more);
        switch (mode) {
        case Mode::done: return finish(Status::end);
        case Mode::damaged: return finish(Status::damaged);
        case Mode::header: {
            const Saved s = save();
            // No restore is needed here: on failure fewer than 3 bits are held and none has been
            // used.
            if (!r.need(3))
                return finish(Status::more);
            last = r.take(1);
            const unsigned type = r.take(2);
            if (type == 0) {
                // Stored data begins at a byte boundary. After this the buffer holds at most two
                // whole bytes, and the two 16-bit fields use them up, so the buffer is empty when
                // `mode` becomes `stored` and the bytes can be copied straight from the input.
                r.take(bitCount % 8);
                if (!r.need(16)) {
                    restore(s);
                    return finish(Status::more);
                }
                const uint32_t length = r.take(16);
                if (!r.need(16)) {
                    restore(s);
                    return finish(Status::more);
                }
                // The second field is the complement of the first: length 5 must be followed by
                // 0xfffa. The mask drops the upper bits that `~` sets in 32 bits.
                if (length != (~r.take(16) & 0xffff))
                    return broken();
                storedLeft = length;
                mode = Mode::stored;
            } else if (type == 1) {
                uint8_t fixed[288];
                memset(fixed, 8, 144);
                memset(fixed + 144, 9, 112);
                memset(fixed + 256, 7, 24);
                memset(fixed + 280, 8, 8);
                // The result needs no test: 24 codes of 7 bits, 152 of 8 and 112 of 9 fill the
                // code exactly, as do 32 of 5 bits for distances. Symbols 286 and 287 and
                // distances 30 and 31 thus have codes, and are refused when they are decoded.
                build(lengths, fixed, 288, false);
                memset(fixed, 5, 32);
                build(distances, fixed, 32, false);
                mode = Mode::codes;
            } else if (type == 2) {
                if (!r.need(14)) {
                    restore(s);
                    return finish(Status::more);
                }
                const unsigned nLengths = r.take(5) + 257, nDistances = r.take(5) + 1, nCodes = r.take(4) + 4;
                if (nLengths > 286 || nDistances > 30)
                    return broken();
                // The order in which the lengths are sent; those past `nCodes` are not sent and
                // stay 0.
                static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
                uint8_t codeLengths[19] = {};
                for (unsigned i = 0; i < nCodes; i++) {
                    if (!r.need(3)) {
                        restore(s);
                        return finish(Status::more);
                    }
                    codeLengths[order[i]] = uint8_t(r.take(3));
                }
                Code lengthCode;
                if (!build(lengthCode, codeLengths, 19, true))
                    return broken();
                // Literal and distance lengths are read as one sequence of at most 286 + 30 = 316,
                // because a repeat may run from the first set into the second.
                uint8_t all[320] = {};
                for (unsigned n = 0; n < nLengths + nDistances;) {
                    const int sym = decode(r, lengthCode);
                    if (sym == -2) {
                        restore(s);
                        return finish(Status::more);
                    }
                    if (sym < 0)
                        return broken();
                    if (sym < 16) {
                        all[n++] = uint8_t(sym);
                        continue;
                    }
                    // 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and 18
                    // gives 11 to 138.
                    const unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
                    if (sym == 16 && n == 0)
                        return broken();
                    if (!r.need(extra)) {
                        restore(s);
                        return finish(Status::more);
                    }
                    const unsigned repeat = r.take(extra) + (sym == 18 ? 11 : 3);
                    const uint8_t value = sym == 16 ? all[n - 1] : 0;
                    // Checked before writing, which keeps `n` inside `all`: at 280 of 290, a
                    // repeat of 16 is refused.
                    if (n + repeat > nLengths + nDistances)
                        return broken();
                    for (unsigned i = 0; i < repeat; i++)
                        all[n++] = value;
                }
                // Symbol 256 ends the block, so a set without a code for it is refused.
                if (!all[256] || !build(lengths, all, nLengths, false) || !build(distances, all + nLengths, nDistances, false))
                    return broken();
                mode = Mode::codes;
            } else {
                return broken();
            }
            break;
        }
        case Mode::stored: {
            // Comes before the test for room, so an empty block, or one that exactly fills `out`,
            // still moves on to the next header or the end.
            if (!storedLeft) {
                mode = last ? Mode::done : Mode::header;
                break;
            }
            if (o == outSize || r.pos == r.size)
                return finish(Status::more);
            size_t n = storedLeft;
            n = n < outSize - o ? n : outSize - o;
            n = n < r.size - r.pos ? n : r.size - r.pos;
            memcpy(out + o, r.in + r.pos, n);
            o += n, r.pos += n;
            storedLeft -= uint32_t(n);
            break;
        }
        case Mode::codes: {
            for (;;) {
                // Tested before decoding, since a literal needs room at once. When the data
                // exactly fills `out`, the end symbol is still unread and the caller must call
                // again with room to get `Status::end`.
                if (o == outSize)
                    return finish(Status::more);
                // Saved anew for each symbol: a match's length, distance and their extra bits are
                // taken together or not at all, while literals already written stay.
                const Saved s = save();
                int sym = decode(r, lengths);
                if (sym == -2) {
                    restore(s);
                    return finish(Status::more);
                }
                if (sym < 0)
                    return broken();
                if (sym < 256) {
                    put(uint8_t(sym));
                    continue;
                }
                if (sym == 256) {
                    mode = last ? Mode::done : Mode::header;
                    break;
                }
                sym -= 257;
                if (sym >= 29)
                    return broken();
                if (!r.need(lengthExtra[sym])) {
                    restore(s);
                    return finish(Status::more);
                }
                const uint32_t length = lengthBase[sym] + r.take(lengthExtra[sym]);
                const int d = decode(r, distances);
                if (d == -2) {
                    restore(s);
                    return finish(Status::more);
                }
                if (d < 0 || d >= 30)
                    return broken();
                if (!r.need(distanceExtra[d])) {
                    restore(s);
                    return finish(Status::more);
                }
                const uint32_t distance = distanceBase[d] + r.take(distanceExtra[d]);
                // A distance may not reach before the stream's first byte: with two bytes written
                // so far, distance 3 is refused. This also keeps unwritten window bytes from being
                // read.
                if (distance > made + o)
                    return broken();
                copyLeft = length;
                copyDistance = distance;
                // Leaves only the symbol loop; `mode` stays `codes`, and the outer loop writes the
                // match before the next symbol is decoded.
                break;
            }
            break;
        }
        }
    }
}

} // namespace fwcheck
