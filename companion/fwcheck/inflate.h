// The check's own decoder of raw deflate data (a zip member's, a gzip member's), for where no zlib
// is at hand: the page's WebAssembly. It accepts and refuses what zlib's raw inflate does, and
// tells where the data ends in its input, which the gzip framing needs to find the next member.
#pragma once

#include "check.h"

namespace fwcheck {

class CoreInflater : public Inflater
{
public:
    void start() override;
    Status run(const unsigned char *in, size_t inSize, size_t &inUsed, unsigned char *out, size_t outSize,
               size_t &outMade) override;

    // A Huffman code: the count of codes of each length and the symbols in code order, with a
    // table of the codes up to `fastBits` long indexed by their next bits (read first bit first).
    struct Code {
        static constexpr unsigned fastBits = 9;
        uint16_t count[16] = {};
        uint16_t symbol[320] = {};
        uint16_t fast[1 << fastBits] = {}; // symbol << 4 | length, 0 where the code is longer
    };

private:
    enum class Mode { header, stored, codes, done, damaged };
    Mode mode = Mode::header;
    bool last = false;
    uint32_t storedLeft = 0;
    uint32_t copyLeft = 0, copyDistance = 0; // a match not yet written out
    Code lengths, distances;
    uint64_t made = 0; // bytes written since start, for the distances' reach
    unsigned char window[32768];
    uint32_t windowAt = 0;
    uint32_t bits = 0;     // bits taken from the input, not yet used (fewer than 8 between calls)
    unsigned bitCount = 0;
};

} // namespace fwcheck
