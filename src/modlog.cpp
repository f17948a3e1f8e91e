#include "modlog.h"
#include "gp.h"
#include "host.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#define MWK_LOG_FILE MWK_SUPPORT_DIR "/morwick.log"
#define MWK_LOG_OLD_FILE MWK_SUPPORT_DIR "/morwick.log.old"
#define MWK_FIRMWARE_FILE "/mnt/onboard/.kobo/version"

constexpr off_t mwk_log_size_cap = 262144;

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

    // The user may delete the support folder while the host runs; the next line brings it back.
    mkdir(MWK_SUPPORT_DIR, 0755);

    // Opened and closed per line, so that a line is in the file, complete, when the call returns,
    // and a host that dies right after it loses nothing. It reaches the storage when the kernel
    // writes it back: a power cut can lose the last seconds of lines. Not forced, as a rule: on vfat
    // forcing costs about three writes and a cache flush of the storage per line, against a few
    // writes for hundreds of lines left to the kernel, and the log can get many lines. A line that
    // takes the log into a new cluster is forced, though: any forcing on the storage (a save, the
    // host's own) writes the allocation table with the log's longer chain, while the log's entry
    // keeps the old size until the log itself is written. After a power cut in between, the next
    // line that needs a cluster finds the chain longer than the size, and the kernel sets the whole
    // storage read-only. vfat gives its cluster size as the block size.
    FILE *log = fopen(MWK_LOG_FILE, "ae");
    // The size is looked at on every line: the host runs for weeks, and a setting that warns at
    // each look-up writes lines at every Home refill. A failed rename appends to the large log.
    struct stat st;
    bool sized = log && fstat(fileno(log), &st) == 0;
    if (sized && st.st_size > mwk_log_size_cap) {
        fclose(log);
        rename(MWK_LOG_FILE, MWK_LOG_OLD_FILE);
        log = fopen(MWK_LOG_FILE, "ae");
        sized = log && fstat(fileno(log), &st) == 0;
    }
    if (log) {
        time_t now = time(nullptr);
        struct tm local;
        if (now != static_cast<time_t>(-1) && localtime_r(&now, &local))
            fprintf(log, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        fprintf(log, "Morwick %s: %s (%s:%d)\n", MWK_VERSION, message, file, line);
        struct stat after;
        if (sized && st.st_blksize > 0 && fflush(log) == 0 && fstat(fileno(log), &after) == 0) {
            const off_t cluster = st.st_blksize;
            if ((after.st_size + cluster - 1) / cluster > (st.st_size + cluster - 1) / cluster)
                fsync(fileno(log));
        }
        fclose(log);
    }
    errno = saved_errno;
}

void mwk_log_firmware()
{
    FILE *version = fopen(MWK_FIRMWARE_FILE, "re");
    if (!version) {
        MWK_LOG("startup: firmware version unavailable");
        return;
    }
    char text[512];
    bool read = fgets(text, sizeof text, version) != nullptr;
    fclose(version);
    if (!read)
        return;
    text[strcspn(text, "\r\n")] = '\0';
    const char *comma = strchr(text, ',');
    MWK_LOG("startup: firmware %s", comma ? comma + 1 : text);
}
