#include "savefile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void force(const char *path, int flags)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | flags);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Forces the target's folder to storage, failures ignored. On vfat this also writes every pending
// change of the allocation table, among them the clusters of a temporary just written: done before
// the temporary itself is forced, it keeps the temporary's directory entry from reaching the
// storage before its clusters are marked in use, which after a power cut would leave a file whose
// clusters the table calls free (deleting such a file sets the whole storage read-only).
void force_folder(const char *target)
{
    const char *slash = strrchr(target, '/');
    char folder[1024];
    int length = !slash ? 0 : slash == target ? 1 : int(slash - target);
    if (!length)
        snprintf(folder, sizeof folder, ".");
    else if (snprintf(folder, sizeof folder, "%.*s", length, target) >= int(sizeof folder))
        return;
    force(folder, O_DIRECTORY);
}

// Makes a rename durable. On vfat the rename marks the temporary's old entry deleted at once, but
// writes the renamed file's entry only when the file itself is forced: until then the stored entry
// of the target still names the old file's clusters. So the folder goes first (the temporary's
// entry gone, the target still the old file, whose clusters its caller keeps in use), then the
// file (the new entry): forced the other way round, a power cut in between leaves two entries
// naming the new clusters, and a disk check truncates one of them, possibly the target. A rename
// to a new name (the template's copy) stores the new entry empty until the file is forced: a power
// cut in between leaves an empty file, which is why the configuration's load takes an empty
// "config" for a missing one. Failures are ignored: the rename has already happened.
void force_rename(const char *target)
{
    force_folder(target);
    force(target, 0);
}

mwk_save_result fail(const char *temporary, mwk_save_result result, int error)
{
    unlink(temporary);
    errno = error;
    return result;
}

} // namespace

mwk_save_result mwk_save_file(int fd, const char *temporary, const char *target, mode_t mode, mwk_save_writer write,
                              void *context)
{
    FILE *out = fchmod(fd, mode) == 0 ? fdopen(fd, "w") : nullptr;
    if (!out) {
        int error = errno;
        close(fd);
        return fail(temporary, mwk_save_not_opened, error);
    }
    bool written = write(out, context) && fflush(out) == 0;
    if (written) {
        force_folder(target);
        written = fsync(fileno(out)) == 0;
    }
    int error = errno;
    if (fclose(out) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        return fail(temporary, mwk_save_not_written, error);
    if (rename(temporary, target) != 0)
        return fail(temporary, mwk_save_not_renamed, errno);
    force_rename(target);
    return mwk_saved;
}
