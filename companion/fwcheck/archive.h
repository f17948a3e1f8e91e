// The host library inside a firmware archive, found as the device finds it: the updater takes the
// KoboRoot.tgz at the top of the maker's zip and unpacks it with tar, so of several members at the
// library's path the last one is what the device ends up with. Read in one pass, in pieces: only the
// library's bytes are kept.
#pragma once

#include "check.h"

#include <string>
#include <vector>

namespace fwcheck {

// The library's path in a KoboRoot.tgz, as tar stores it without a leading "/" or "./".
std::string library_path();

struct Found {
    Kind kind = Kind::host_library; // host_library: `library` holds the bytes (of some ELF file)
    std::string where;              // the member's name(s): "KoboRoot.tgz, usr/local/Kobo/..."
    std::vector<Sentence> answer;   // for other kinds: the one plain sentence
    std::string detail;             // technical
    std::vector<unsigned char> library;
};

// A firmware zip (the Source starts with "PK\3\4").
Found find_in_zip(Source &source, Inflater &zipLayer, Inflater &gzipLayer, const std::string &name,
                  const Options &options);
// A KoboRoot.tgz: the `length` bytes at `offset` of the source, deflated (a zip's member) when
// `deflated`; `where` names it ("KoboRoot.tgz, " inside a zip, empty for the file itself); `name`
// is the input's.
Found find_in_tgz(Source &source, Inflater &zipLayer, Inflater &gzipLayer, uint64_t offset, uint64_t length,
                  bool deflated, const std::string &where, const std::string &name, const Options &options);

} // namespace fwcheck
