// Raw deflate through zlib, as the makers' tools pack archives: the tests, the crafted files and the
// fuzz harness pack with it.
#pragma once

#include <zlib.h>

#include <vector>

inline std::vector<unsigned char> zlibDeflateRaw(const std::vector<unsigned char> &data, int level, int strategy,
                                                 int memLevel)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, memLevel, strategy);
    std::vector<unsigned char> out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<unsigned char *>(data.data()), z.avail_in = unsigned(data.size());
    z.next_out = out.data(), z.avail_out = unsigned(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
