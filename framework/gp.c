/* The system log line and the log dump. */
#include "gp.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <time.h>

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

int gp_dump_log(void)
{
    char cmd[4096];
    const char *name = gp_mod_name();
    time_t now = time(NULL);
    struct tm tm_buf;
    struct tm *tm = localtime_r(&now, &tm_buf);
    int n = -1;
    if (tm)
        n = snprintf(cmd, sizeof(cmd), "logread > '/mnt/onboard/%s_%d-%02d-%02d_%02d-%02d-%02d.log'",
                     name ? name : "Grapnel", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                     tm->tm_hour, tm->tm_min, tm->tm_sec);
    if (n < 0 || (size_t)n >= sizeof(cmd))
        snprintf(cmd, sizeof(cmd), "%s", "logread > '/mnt/onboard/Grapnel.log'");
    if (system(cmd))
        gp_log("(Grapnel) warning: could not dump the log with logread");
    return 0;
}
