// The firmware check's command line: the core (check.h) on a file, with zlib for the archives.
//   fwcheck [--details] [--as NAME] INPUT   the answer; exit status 0 Morwick would work fully,
//                                           1 partly, 2 not at all, 3 no answer (not the library)
//   fwcheck --library-name                  the host library's file name
// INPUT is the maker's firmware update archive (a zip that holds KoboRoot.tgz), a KoboRoot.tgz or
// the library file itself.
#include "check.h"

#include "host.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileSource : public fwcheck::Source
{
public:
    ~FileSource() override
    {
        if (fd >= 0)
            close(fd);
    }
    bool open(const char *path)
    {
        struct stat st;
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &st))
            return false;
        if (!S_ISREG(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        bytes = uint64_t(st.st_size);
        return true;
    }
    uint64_t size() override { return bytes; }
    bool read(uint64_t offset, void *buf, size_t n) override
    {
        auto *p = static_cast<char *>(buf);
        while (n) {
            const ssize_t got = pread(fd, p, n, off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got, n -= size_t(got), offset += uint64_t(got);
        }
        return true;
    }

private:
    int fd = -1;
    uint64_t bytes = 0;
};

// Each layer a zlib stream that pulls its input from the one before; the first reads the source.
class ZlibInflater : public fwcheck::Inflater
{
public:
    ~ZlibInflater() override { stop(); }
    bool open(fwcheck::Source &source, uint64_t offset, uint64_t length, const std::vector<fwcheck::Layer> &layers) override
    {
        stop();
        src = &source, at = offset, end = offset + length;
        for (fwcheck::Layer layer : layers) {
            auto stage = std::make_unique<Stage>();
            if (inflateInit2(&stage->z, layer == fwcheck::Layer::gzip ? 16 + MAX_WBITS : -MAX_WBITS) != Z_OK)
                return false;
            stages.push_back(std::move(stage));
        }
        return true;
    }
    int64_t read(void *buf, size_t n) override { return pull(stages.size(), static_cast<unsigned char *>(buf), n); }

private:
    struct Stage {
        z_stream z{};
        unsigned char in[64 * 1024];
        bool done = false;
    };

    void stop()
    {
        for (auto &stage : stages)
            inflateEnd(&stage->z);
        stages.clear();
    }

    // Up to n bytes of layer `level`'s output (level 0: the source's bytes).
    int64_t pull(size_t level, unsigned char *buf, size_t n)
    {
        if (level == 0) {
            n = size_t(std::min<uint64_t>(n, end - at));
            if (n && !src->read(at, buf, n))
                return -1;
            at += n;
            return int64_t(n);
        }
        Stage &s = *stages[level - 1];
        if (s.done || !n)
            return 0;
        s.z.next_out = buf;
        s.z.avail_out = unsigned(std::min<size_t>(n, 1u << 30));
        const unsigned room = s.z.avail_out;
        while (s.z.avail_out == room) {
            if (s.z.avail_in == 0) {
                const int64_t got = pull(level - 1, s.in, sizeof s.in);
                if (got <= 0)
                    return -1; // damaged below, or cut short before the stream's end
                s.z.next_in = s.in;
                s.z.avail_in = unsigned(got);
            }
            const int rc = inflate(&s.z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                s.done = true;
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return -1;
        }
        return int64_t(room - s.z.avail_out);
    }

    fwcheck::Source *src = nullptr;
    uint64_t at = 0, end = 0;
    std::vector<std::unique_ptr<Stage>> stages;
};

int usage()
{
    fprintf(stderr, "usage: fwcheck [--details] [--as NAME] INPUT | fwcheck --library-name\n");
    return 3;
}

} // namespace

int main(int argc, char **argv)
{
    std::string as, path;
    bool details = false, havePath = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--library-name")) {
            puts(MWK_HOST_LIBRARY);
            return 0;
        }
        if (!strcmp(argv[i], "--details"))
            details = true;
        else if (!strcmp(argv[i], "--as") && i + 1 < argc)
            as = argv[++i];
        else if (!strcmp(argv[i], "--") && i + 2 == argc && !havePath)
            path = argv[++i], havePath = true;
        else if (!havePath && argv[i][0] != '-')
            path = argv[i], havePath = true;
        else
            return usage();
    }
    if (!havePath)
        return usage();
    const std::string name = as.empty() ? path : as;
    FileSource source;
    if (!source.open(path.c_str())) {
        fprintf(stderr, "check-firmware: %s: %s\n", name.c_str(), errno == ENOENT ? "no such file" : strerror(errno));
        return 3;
    }
    ZlibInflater inflater;
    const fwcheck::Result result = fwcheck::check(source, inflater, name);
    fputs(fwcheck::render(result, details).c_str(), stdout);
    return fwcheck::exit_status(result);
}
