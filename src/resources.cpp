#include "resources.h"
#include "gp.h"
#include "host.h"
#include "savefile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" const gp_resources_t gp_resources = {
    MWK_SUPPORT_DIR,
    MWK_SUPPORT_DIR "/uninstall-now",
    gp_embedded_resources,
};

namespace {

constexpr size_t path_size = 1024;

__attribute__((format(printf, 2, 3))) bool format_path(char (&out)[path_size], const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(out, sizeof(out), fmt, args);
    va_end(args);
    return n >= 0 && size_t(n) < sizeof(out);
}

// The receipt lies beside the folder, not in it, so that deleting the folder keeps it.
bool support_paths(char (&parent)[path_size], char (&receipt)[path_size])
{
    const char *dir = gp_resources.dir;
    const char *slash = strrchr(dir, '/');
    if (!slash || slash == dir || !slash[1])
        return false;
    int parent_length = int(slash - dir);
    return format_path(parent, "%.*s", parent_length, dir)
        && format_path(receipt, "%.*s/.%s.initialized", parent_length, dir, slash + 1);
}

struct Bytes {
    const void *data;
    size_t size;
};

bool write_bytes(FILE *out, void *context)
{
    auto *bytes = static_cast<const Bytes *>(context);
    return fwrite(bytes->data, 1, bytes->size, out) == bytes->size;
}

bool make_dir(const char *path)
{
    return mkdir(path, 0755) == 0 || errno == EEXIST;
}

// The first start's work; `again` also when the receipt says it was done (an install over a
// parked copy).
void install(bool again)
{
    char parent[path_size], receipt[path_size];
    if (!support_paths(parent, receipt))
        return;
    if (access(gp_resources.uninstall_flag, F_OK) == 0)
        return;
    struct stat st;
    if (!again && (lstat(receipt, &st) == 0 || errno != ENOENT))
        return;

    if (!make_dir(parent) || !make_dir(gp_resources.dir)) {
        gp_log("resource installation: cannot create config directory");
        return;
    }
    for (const gp_resource *r = gp_resources.resources; r->name; r++) {
        char path[path_size];
        if (!format_path(path, "%s/%s", gp_resources.dir, r->name))
            return;
        if (lstat(path, &st) == 0) {
            // An edited default or doc is the user's and stays.
            if (S_ISREG(st.st_mode))
                continue;
            gp_log("resource installation: target is not a regular file");
            return;
        }
        if (errno != ENOENT || !write_file(path, r->data, r->size)) {
            gp_log("resource installation failed; retrying on next load");
            return;
        }
    }

    sync();
    static const char done[] = "1\n";
    if (!write_file(receipt, done, sizeof(done) - 1)) {
        gp_log("resource installation: cannot record completion");
        return;
    }
    sync();
    gp_log("installed embedded support files on user storage");
}

} // namespace

// Runs before every other constructor: the start-up's keep-installed check relies on "uninstall"
// having been written on the first start.
__attribute__((constructor(101))) void install_resources(void)
{
    install(false);
}

void gp_resources_reinstalled(void)
{
    install(true);
}

// The target is replaced only by a complete file, as the configuration is.
int write_file(const char *path, const void *data, size_t size)
{
    char tmp[path_size];
    if (!format_path(tmp, "%s.install.XXXXXX", path))
        return 0;
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0)
        return 0;
    Bytes bytes = {data, size};
    return mwk_save_file(fd, tmp, path, 0644, write_bytes, &bytes) == mwk_saved;
}

void gp_resources_uninstalled(void)
{
    char parent[path_size], receipt[path_size];
    if (!support_paths(parent, receipt))
        return;
    if (unlink(receipt) != 0 && errno != ENOENT)
        gp_log("resource uninstall: cannot clear initialization receipt");
}
