#include "modlog.h"
#include "gp.h"
#include "gp_log_messages.h"
#include "host.h"
#include "version.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#define MWK_LOG_FILE MWK_SUPPORT_DIR "/morwick.log"
#define MWK_LOG_OLD_FILE MWK_SUPPORT_DIR "/morwick.log.old"
#define MWK_FIRMWARE_FILE "/mnt/onboard/.kobo/version"

constexpr off_t mwk_log_size_cap = 262144;
// The file system type that statfs gives for vfat (MSDOS_SUPER_MAGIC).
constexpr long mwk_vfat_type = 0x4d44;
// Room taken ahead of the log's end: one forcing of the storage per 16 KiB of lines.
constexpr off_t mwk_log_room_ahead = 16384;

// The storage is vfat, and a power cut must never leave a file whose stored size reaches past its
// cluster chain: the kernel sets the whole storage read-only at the first read or write there
// ("request beyond EOF"). The chain is in the allocation table and the size in the folder's entry,
// two writes that reach the storage in any order when a line takes the log into a new cluster; so
// no line does. The clusters a line needs are taken before it is written: allocated ahead of the
// size (fallocate, which vfat has from Linux 4.5) and forced to storage by forcing the folder,
// which writes the allocation table but not the log's entry. Where vfat cannot allocate ahead, the
// line allocates as it is written and the folder is forced right after it, before the kernel
// writes the entry back (it waits 30 seconds). Either way a power cut can leave the chain longer
// than the size, never shorter. The kernel counts a file's clusters from its size when it reads
// the entry and refuses to extend a chain longer than that ("clusters badly computed"), so before
// taking clusters the log is cut to its size, which frees any left past it (all lines come from
// one thread at a time, so the size looked at is the file's). Clusters allocated ahead that the
// kernel counts are its own from this mount; it frees the unused ones when it drops the file.
static void mwk_log_force_folder()
{
    int folder = open(MWK_SUPPORT_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
}

// True when clusters were taken ahead for `length` more bytes, or were there already, or the
// storage is not vfat (where the log is only appended to); false when the line will allocate as
// it is written, and the folder is to be forced after it.
static bool mwk_log_make_room(int log, off_t length)
{
    struct statfs storage;
    struct stat st;
    if (fstatfs(log, &storage) != 0 || storage.f_type != mwk_vfat_type || fstat(log, &st) != 0 ||
        st.st_blksize <= 0)
        return true;
    const off_t held = static_cast<off_t>(st.st_blocks) * 512;
    if (st.st_size + length <= held)
        return true;
    const off_t cluster = st.st_blksize;  // vfat gives its cluster size as the block size
    if (held <= (st.st_size + cluster - 1) / cluster * cluster)
        ftruncate(log, st.st_size);
#ifdef __EMSCRIPTEN__
    // The page's build, whose C library has no fallocate; its file system is not vfat anyway.
    return false;
#else
    if (fallocate(log, FALLOC_FL_KEEP_SIZE, st.st_size, length + mwk_log_room_ahead) != 0)
        return false;
#endif
    mwk_log_force_folder();
    return true;
}

// Past the cap the log becomes the old log. The old log is removed first and the folder forced,
// because a rename over it frees its chain while its entry keeps pointing there until the renamed
// log is written back; the rename is forced too, before the log's entry can be written to its new
// place, so that no moment leaves two names on one chain. Clusters the log holds ahead are given
// back first.
static void mwk_log_rotate(int log, off_t size)
{
    ftruncate(log, size);
    unlink(MWK_LOG_OLD_FILE);
    mwk_log_force_folder();
    if (rename(MWK_LOG_FILE, MWK_LOG_OLD_FILE) == 0) {
        mwk_log_force_folder();
        fsync(log);
    }
}

void mwk_log_file_line(const char *file, int line, const char *fmt, ...)
{
    // Callers often log right before reporting errno themselves.
    int saved_errno = errno;
    char message[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    gp_log("%s (%s:%d)", message, file, line);

    // The whole line, so that it is written with one call.
    char text[2048];
    int length = 0;
    time_t now = time(nullptr);
    struct tm local;
    if (now != static_cast<time_t>(-1) && localtime_r(&now, &local))
        length = snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    length += snprintf(text + length, sizeof text - length, "Morwick %s: %s (%s:%d)\n", mwk_version, message,
                       file, line);
    if (length >= static_cast<int>(sizeof text)) {
        length = sizeof text - 1;
        text[length - 1] = '\n';
    }

    // The user may delete the support folder while the host runs; the next line brings it back.
    mkdir(MWK_SUPPORT_DIR, 0755);
    // Opened and closed per line, so that a line is in the file, complete, when the call returns,
    // and a host that dies right after it loses nothing. It reaches the storage when the kernel
    // writes it back: a power cut can lose the last seconds of lines. Not forced, as a rule: on
    // vfat forcing costs about three writes and a cache flush of the storage, and the log can get
    // many lines. The size is looked at on every line: the host runs for weeks, and a setting
    // that warns at each look-up writes lines at every Home refill. A failed rename appends to
    // the large log.
    int log = open(MWK_LOG_FILE, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    struct stat st;
    if (log >= 0 && fstat(log, &st) == 0 && st.st_size > mwk_log_size_cap) {
        mwk_log_rotate(log, st.st_size);
        close(log);
        log = open(MWK_LOG_FILE, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
    if (log >= 0) {
        const bool room = mwk_log_make_room(log, length);
        if (write(log, text, length) == length && !room)
            mwk_log_force_folder();
        close(log);
    }
    errno = saved_errno;
}

void mwk_log_firmware()
{
    FILE *version = fopen(MWK_FIRMWARE_FILE, "re");
    if (!version) {
        MWK_LOG(MWK_MSG_FIRMWARE_UNAVAILABLE);
        return;
    }
    char text[512];
    bool read = fgets(text, sizeof text, version) != nullptr;
    fclose(version);
    if (!read)
        return;
    text[strcspn(text, "\r\n")] = '\0';
    const char *comma = strchr(text, ',');
    MWK_LOG(MWK_MSG_FIRMWARE, comma ? comma + 1 : text);
}
