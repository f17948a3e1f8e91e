/* The system log line and the log dump. Runs in the sandbox: logread and /mnt/onboard. */
#include "gp.h"
#include "gp_test.h"

#include <errno.h>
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
    return gp_test_result("tst_log");
}
