// The firmware check's command line: the core (check.h) on a file.
//   fwcheck [--details] [--as NAME] INPUT   the answer; exit status 0 Morwick would work fully,
//                                           1 partly, 2 not at all, 3 no answer (not the library)
//   fwcheck --library-name                  the host library's file name
// INPUT is the maker's firmware update archive (a zip that holds KoboRoot.tgz), a KoboRoot.tgz or
// the library file itself.
#include "check.h"
#include "inflate.h"

#include "host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
        fprintf(stderr, "check-firmware: %s: %s\n", fwcheck::shown(name).c_str(), errno == ENOENT ? "no such file" : strerror(errno));
        return 3;
    }
    fwcheck::CoreInflater zipLayer, gzipLayer;
    const fwcheck::Result result = fwcheck::check(source, zipLayer, gzipLayer, name);
    fputs(fwcheck::render(result, details).c_str(), stdout);
    return fwcheck::exit_status(result);
}
