/* The system log line and the log dump. Runs in the sandbox: logread and /mnt/onboard. */
#include "gp.h"
#include "gp_test.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

static gp_info named = {"LogTest", NULL, NULL, NULL, 0};
static gp_info nameless = {NULL, NULL, NULL, NULL, 0};
gp_mod Grapnel = {NULL, &named, NULL, NULL, NULL};

static void test_line_is_cut_at_255(void)
{
    char message[301];
    memset(message, 'x', 300);
    message[300] = '\0';
    unsigned s = log_begin();
    gp_log("%s", message);
    char *log = log_section(s);
    char expected[256] = "(LogTest) ";
    size_t prefix = strlen(expected);
    memcpy(expected + prefix, message, 255 - prefix);
    expected[255] = '\0';
    CHECK_LOG(log, "%s", expected);
    free(log);
}

static void test_prefix_and_conversions(void)
{
    unsigned s = log_begin();
    gp_log(NULL);
    errno = ENOENT;
    gp_log("(Grapnel) open: %m (%d)", 7);
    Grapnel.info = &nameless;
    gp_log("(Grapnel) nameless");
    Grapnel.info = NULL;
    gp_log("(Grapnel) no info");
    Grapnel.info = &named;
    char *log = log_section(s);
    CHECK_LOG(log, "(LogTest) ");
    CHECK_LOG(log, "(LogTest) (Grapnel) open: %s (7)", strerror(ENOENT));
    CHECK_LOG(log, "(\?\?\?) (Grapnel) nameless");
    CHECK_LOG(log, "(\?\?\?) (Grapnel) no info");
    free(log);
}

/* The dump file is named after the second that gp_dump_log read: one of the two around the call. */
static void test_dump_file_name(void)
{
    unsigned s = log_begin();
    gp_log("before the dump");
    free(log_section(s));

    time_t before = time(NULL);
    CHECK(gp_dump_log() == 0);
    time_t after = time(NULL);

    int found = 0;
    for (time_t t = before; t <= after && !found; t++) {
        struct tm tm;
        localtime_r(&t, &tm);
        char path[256];
        snprintf(path, sizeof(path), "/mnt/onboard/LogTest_%d-%02d-%02d_%02d-%02d-%02d.log", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        FILE *f = fopen(path, "r");
        if (!f)
            continue;
        found = 1;
        char line[512];
        int has_line = 0;
        while (fgets(line, sizeof(line), f))
            has_line |= strstr(line, "(LogTest) before the dump\n") != NULL;
        fclose(f);
        CHECK(has_line);
    }
    CHECK(found);
    struct stat st;
    CHECK(stat("/mnt/onboard/Grapnel.log", &st) && errno == ENOENT);
}

/* The sandbox's syslogd: the busybox syslogd that the sandbox started beside this test, as a
 * child of the same process (other tests run sandboxes of their own). 0 when there is none. */
static pid_t sandbox_syslogd(void)
{
    char path[64], stat[512], cmdline[256];
    DIR *proc = opendir("/proc");
    struct dirent *entry;
    pid_t found = 0;
    while (proc && !found && (entry = readdir(proc))) {
        pid_t pid = (pid_t)atoi(entry->d_name);
        if (pid <= 0)
            continue;
        snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
        FILE *f = fopen(path, "r");
        size_t len = f ? fread(stat, 1, sizeof(stat) - 1, f) : 0;
        if (f)
            fclose(f);
        stat[len] = '\0';
        /* "pid (comm) state ppid ..." */
        const char *close = strrchr(stat, ')');
        int ppid = 0;
        if (!close || sscanf(close + 1, " %*c %d", &ppid) != 1 || ppid != (int)getppid())
            continue;
        snprintf(path, sizeof(path), "/proc/%d/cmdline", (int)pid);
        f = fopen(path, "r");
        len = f ? fread(cmdline, 1, sizeof(cmdline) - 1, f) : 0;
        if (f)
            fclose(f);
        cmdline[len] = '\0';
        /* "busybox\0syslogd\0..." */
        if (!strcmp(cmdline, "busybox") && len > 8 && !strcmp(cmdline + 8, "syslogd"))
            found = pid;
    }
    if (proc)
        closedir(proc);
    return found;
}

/* Each run of the plain logread below adds a line here once it has printed the buffer. */
#define LOGREAD_RUNS "/mnt/onboard/plain-logread/runs"

/* Resumes syslogd once the dump has read the log and not found its marker, which syslogd, stopped,
 * cannot have taken in: from then on the dump can only be waiting for it. The dump waits 2 seconds
 * at most; this leaves it nearly all of them for its next read, on any machine. */
static void *resume_after_first_read(void *pid)
{
    struct stat st;
    for (int tries = 0; tries < 6000 && (stat(LOGREAD_RUNS, &st) || st.st_size == 0); tries++) {
        struct timespec pause = {0, 10000000};
        nanosleep(&pause, NULL);
    }
    kill(*(pid_t *)pid, SIGCONT);
    return NULL;
}

/* The dump file named after a second from `from` to `to` holds `text`. The folder is not listed:
 * on a 64-bit host, a 32-bit readdir can fail on its large inode numbers. */
static int dump_has(time_t from, time_t to, const char *text)
{
    int has = 0;
    for (time_t t = from; t <= to; t++) {
        struct tm tm;
        localtime_r(&t, &tm);
        char path[256], line[512];
        snprintf(path, sizeof(path), "/mnt/onboard/LogTest_%d-%02d-%02d_%02d-%02d-%02d.log", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        FILE *f = fopen(path, "r");
        while (f && fgets(line, sizeof(line), f))
            has |= strstr(line, text) != NULL;
        if (f)
            fclose(f);
    }
    return has;
}

/* syslogd lags behind (stopped here until the dump has read the log once), and logread is the
 * device's plain one, which prints the buffer as it is: the dump still holds the line logged right
 * before it. With syslogd stopped for good, the dump gives up waiting and is written all the same. */
static void test_dump_waits_for_syslogd(void)
{
    pid_t syslogd = sandbox_syslogd();
    CHECK(syslogd > 0);
    if (syslogd <= 0)
        return;
    const char *bin = "/mnt/onboard/plain-logread";
    CHECK(mkdir(bin, 0755) == 0);
    FILE *script = fopen("/mnt/onboard/plain-logread/logread", "w");
    CHECK(script);
    if (!script)
        return;
    fputs("#!/bin/sh\nbusybox logread \"$@\"\nstatus=$?\necho >> " LOGREAD_RUNS "\nexit $status\n", script);
    fclose(script);
    CHECK(chmod("/mnt/onboard/plain-logread/logread", 0755) == 0);
    const char *path = getenv("PATH");
    char *saved = strdup(path ? path : "/usr/bin:/bin");
    char plain[4096];
    snprintf(plain, sizeof(plain), "%s:%s", bin, saved);
    setenv("PATH", plain, 1);

    free(log_section(log_begin())); /* syslogd has taken in everything so far, and is idle */
    CHECK(kill(syslogd, SIGSTOP) == 0);
    char newest[64];
    snprintf(newest, sizeof(newest), "the newest line before the dump (%d)", (int)getpid());
    gp_log("%s", newest);
    pthread_t resumer;
    unlink(LOGREAD_RUNS); /* the reads so far are not the dump's */
    CHECK(pthread_create(&resumer, NULL, resume_after_first_read, &syslogd) == 0);
    time_t before = time(NULL);
    CHECK(gp_dump_log() == 0);
    time_t after = time(NULL);
    pthread_join(resumer, NULL);
    CHECK(dump_has(before, after, newest));

    /* Never taken in: the wait ends after its 2 seconds and the dump is written. */
    sleep(1); /* the next dump gets a file of its own */
    CHECK(kill(syslogd, SIGSTOP) == 0);
    gp_log("a line that syslogd never takes in before the dump");
    before = time(NULL);
    CHECK(gp_dump_log() == 0);
    after = time(NULL);
    CHECK(kill(syslogd, SIGCONT) == 0);
    CHECK(after - before >= 1);
    CHECK(dump_has(before, after, newest));
    CHECK(!dump_has(before, after, "a line that syslogd never takes in before the dump"));

    setenv("PATH", saved, 1);
    free(saved);
}

/* Run with localtime and localtime_r failing (tests/framework/shims/no_localtime.c). */
static void test_dump_without_local_time(void)
{
    time_t now = time(NULL);
    struct tm tm;
    CHECK(localtime_r(&now, &tm) == NULL); /* the shim is in place */
    CHECK(gp_dump_log() == 0);
    struct stat st;
    CHECK(stat("/mnt/onboard/Grapnel.log", &st) == 0);
}

int main(int argc, char **argv)
{
    if (argc > 1 && !strcmp(argv[1], "--no-localtime")) {
        test_dump_without_local_time();
        return gp_test_result("tst_log --no-localtime");
    }
    test_line_is_cut_at_255();
    test_prefix_and_conversions();
    test_dump_file_name();
    test_dump_waits_for_syslogd();
    return gp_test_result("tst_log");
}
