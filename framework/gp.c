/* The system log line and the log dump. */
#include "gp.h"

#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

/* One buffer per logging thread: the start-up and the failsafe's restore thread log at once. */
static _Thread_local char gp_log_buf[256];

static const char *gp_mod_name(void)
{
    return Grapnel.info && Grapnel.info->name ? Grapnel.info->name : NULL;
}

void gp_log(const char *fmt, ...)
{
    const char *name = gp_mod_name();
    int n = snprintf(gp_log_buf, sizeof(gp_log_buf), "(%s) ", name ? name : "???");
    if (fmt && n >= 0 && (size_t)n < sizeof(gp_log_buf) - 1) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(gp_log_buf + n, sizeof(gp_log_buf) - n, fmt, ap);
        va_end(ap);
    }
    gp_log_buf[sizeof(gp_log_buf) - 1] = '\0';
    syslog(LOG_DEBUG, "%s", gp_log_buf);
}

/* syslogd may not have taken in the newest lines yet when the dump starts, the start-up's last
 * ones among them: the dump first sends `marker` and waits, at most 2 seconds, until logread
 * prints it; every line sent before it is then in the buffer too. */
static void gp_await_log_line(const char *marker)
{
    struct timespec now, deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 2;
    for (;;) {
        bool found = false;
        FILE *log = popen("logread", "re");
        if (log) {
            char line[512];
            while (fgets(line, sizeof(line), log))
                found = found || strstr(line, marker);
            pclose(log);
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (found || !log || now.tv_sec > deadline.tv_sec ||
            (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return;
        struct timespec pause = {0, 50000000};
        nanosleep(&pause, NULL);
    }
}

int gp_dump_log(void)
{
    char path[3072], cmd[4096];
    const char *name = gp_mod_name();
    time_t now = time(NULL);
    struct tm tm_buf;
    struct tm *tm = localtime_r(&now, &tm_buf);
    int n = -1;
    if (tm)
        n = snprintf(path, sizeof(path), "/mnt/onboard/%s_%d-%02d-%02d_%02d-%02d-%02d.log",
                     name ? name : "Grapnel", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                     tm->tm_hour, tm->tm_min, tm->tm_sec);
    if (n < 0 || (size_t)n >= sizeof(path))
        snprintf(path, sizeof(path), "%s", "/mnt/onboard/Grapnel.log");

    /* Unique in the buffer, and first in the line, so that a long path cut off at the end of the
     * line keeps it. */
    static int dumps;
    char marker[80];
    snprintf(marker, sizeof(marker), "(Grapnel) info: dumping the system log (process %d, dump %d)",
             (int)getpid(), __atomic_add_fetch(&dumps, 1, __ATOMIC_RELAXED));
    gp_log("%s to %s", marker, path);
    gp_await_log_line(marker);

    snprintf(cmd, sizeof(cmd), "logread > '%s'", path);
    if (system(cmd))
        gp_log("(Grapnel) warning: could not dump the log with logread");
    return 0;
}
