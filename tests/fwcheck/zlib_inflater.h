// Raw deflate through zlib: what the check's own decoder (companion/fwcheck/inflate.cpp) is
// compared with by the fuzz harness and the tests.
#pragma once

#include "check.h"

#include <zlib.h>

namespace fwcheck {

class ZlibInflater : public Inflater
{
public:
    ZlibInflater() { ready = inflateInit2(&z, -MAX_WBITS) == Z_OK; }
    ~ZlibInflater() override
    {
        if (ready)
            inflateEnd(&z);
    }
    ZlibInflater(const ZlibInflater &) = delete;
    ZlibInflater &operator=(const ZlibInflater &) = delete;

    void start() override { failed = !ready || inflateReset(&z) != Z_OK; }
    Status run(const unsigned char *in, size_t inSize, size_t &inUsed, unsigned char *out, size_t outSize,
               size_t &outMade) override
    {
        inUsed = outMade = 0;
        if (failed)
            return Status::damaged;
        // zlib counts in unsigned int: a piece of at most 1 GiB at a time.
        z.next_in = const_cast<unsigned char *>(in);
        z.avail_in = unsigned(inSize < (1u << 30) ? inSize : 1u << 30);
        z.next_out = out;
        z.avail_out = unsigned(outSize < (1u << 30) ? outSize : 1u << 30);
        const unsigned inBefore = z.avail_in, outBefore = z.avail_out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        inUsed = inBefore - z.avail_in;
        outMade = outBefore - z.avail_out;
        if (rc == Z_STREAM_END)
            return Status::end;
        if (rc == Z_OK || rc == Z_BUF_ERROR)
            return Status::more;
        failed = true;
        return Status::damaged;
    }

private:
    z_stream z{};
    bool ready = false, failed = false;
};

} // namespace fwcheck
