// The guest side of the power-cut test: a static program built from the mod's own configuration
// code, run as the only program of a small virtual machine whose FAT32 storage is mounted at
// /mnt/onboard. It loads the configuration (which copies the template when "config" is missing)
// and then saves over and over until the machine is reset under it, by sysrq at a random moment
// or by the program itself right after its Nth call of fsync or rename (the kernel command line's
// mwk_cut=N, which the guest's init passes on in the environment): the moments between two
// forcings, which a random moment rarely hits, are each hit as often as any other. Save N writes the number
// N % 16 into four keys, bit i into keys[i], so that the host can tell the versions apart. Each
// completed step is reported on the console, so that the host knows which version "config" must
// hold at least:
//   start PID         the program's process id, which is the same at every boot
//   loaded            the load returned
//   saved N           the Nth save returned
//   failed N          the Nth save returned 0
// With mwk_start set (mwk_start=1 on the kernel command line) it only loads, as the next start of
// the device after a power cut does, and exits. mwk_lines=N then writes N lines to the mod log
// after the load ("powercut: line I of N"); mwk_mark=1 writes a marker sector (1, then 2) to the
// storage's unused reserved sector 20, bypassing every cache, right before and right after the
// first of them, so that the host can tell which of the storage's recorded writes the line made.
// mwk_fallocate=refused makes fallocate fail as on a kernel whose vfat lacks it.
#include "config.h"
#include "gp.h"
#include "modlog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/reboot.h>
#include <unistd.h>

// gp_log needs the mod's descriptor for its line prefix; only the name is used here.
static gp_info info = {"Morwick", nullptr, nullptr, nullptr, 3};
gp_mod Grapnel = {nullptr, &info, nullptr, nullptr, nullptr};

namespace {

// Straight to the console with one write, so that a line is either out or not.
void report(const char *line)
{
    if (write(STDOUT_FILENO, line, strlen(line)) < 0)
        _exit(2);
}

const long cut_after = getenv("mwk_cut") ? atol(getenv("mwk_cut")) : 0;
long calls = 0;

// Restarts the machine at once, without writing anything back, as sysrq does.
void cut_point()
{
    if (cut_after > 0 && ++calls == cut_after)
        reboot(RB_AUTOBOOT);
}

// Sector 20 lies in the 32 reserved sectors in front of the FAT that mkfs.fat leaves unused.
void mark(char number)
{
    static char block[512] __attribute__((aligned(4096)));
    memset(block, 0, sizeof block);
    snprintf(block, sizeof block, "mwk-mark-%c", number);
    int disk = open("/dev/vda", O_WRONLY | O_DIRECT | O_SYNC);
    if (disk < 0 || pwrite(disk, block, sizeof block, 20 * 512) != static_cast<ssize_t>(sizeof block))
        _exit(3);
    close(disk);
}

} // namespace

// The configuration code's calls, through the linker's --wrap.
extern "C" int __real_fsync(int fd);
extern "C" int __real_rename(const char *from, const char *to);

extern "C" int __wrap_fsync(int fd)
{
    int result = __real_fsync(fd);
    cut_point();
    return result;
}

extern "C" int __wrap_rename(const char *from, const char *to)
{
    int result = __real_rename(from, to);
    cut_point();
    return result;
}

extern "C" int __real_fallocate(int fd, int mode, off_t offset, off_t length);
extern "C" int __wrap_fallocate(int fd, int mode, off_t offset, off_t length)
{
    const char *fallocate = getenv("mwk_fallocate");
    if (fallocate && strcmp(fallocate, "refused") == 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_fallocate(fd, mode, offset, length);
}

int main()
{
    // The storage paths are the device's: on any other machine than the test's guest they are the
    // machine's own. The guest's initramfs carries this file at its root.
    if (access("/mwk-powercut-guest", F_OK) != 0) {
        fprintf(stderr, "saver: runs only inside the power-cut test's virtual machine (tests/powercut/run.sh)\n");
        return 2;
    }
    // Every one of them is set to 1 in the template.
    const char *const keys[] = {"hide_home_row1col2_enabled", "hide_home_row2col2_enabled",
                                "hide_home_row3_enabled", "tolino_home_books_enabled"};
    char line[64];
    snprintf(line, sizeof line, "start %ld\n", static_cast<long>(getpid()));
    report(line);
    mwk_global_config_get("");
    report("loaded\n");
    if (getenv("mwk_start")) {
        const long lines = getenv("mwk_lines") ? atol(getenv("mwk_lines")) : 0;
        const bool marked = getenv("mwk_mark") != nullptr;
        for (long i = 1; i <= lines; ++i) {
            if (marked && i == 1)
                mark('1');
            MWK_LOG("powercut: line %ld of %ld", i, lines);
            if (marked && i == 1)
                mark('2');
        }
        return 0;
    }
    for (unsigned n = 1;; ++n) {
        mwk_bool_setting settings[4];
        for (unsigned i = 0; i < 4; ++i)
            settings[i] = {keys[i], ((n % 16) >> i & 1) != 0};
        const bool saved = mwk_global_config_set_bools(settings, 4);
        snprintf(line, sizeof line, "%s %u\n", saved ? "saved" : "failed", n);
        report(line);
        if (!saved)
            return 1;
    }
}
