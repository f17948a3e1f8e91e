/* Preloaded into the stand-in host: when the import-slot installer logs that it has written the
 * slot of Device::isTolino(), the host library asks for the device kind at once, through that
 * slot, before the installer has returned; the answer goes to standard error as
 * "ask_in_log: isTolino: 0" or "1". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>

#define PATCHED "dlhook: info: successfully patched symbol _ZNK6Device8isTolinoEv "

static void forward(int priority, const char *fmt, va_list ap)
{
    static void (*next)(int, const char *, va_list);
    static __thread bool asking;
    char line[512];
    va_list copy;
    va_copy(copy, ap);
    vsnprintf(line, sizeof(line), fmt, copy);
    va_end(copy);
    if (!next)
        next = (void (*)(int, const char *, va_list))dlsym(RTLD_NEXT, "vsyslog");
    next(priority, fmt, ap);
    if (asking || !strstr(line, PATCHED))
        return;
    bool (*ask)(void) = (bool (*)(void))dlsym(RTLD_DEFAULT, "_ZN3sim11askIsTolinoEv");
    if (!ask) {
        fprintf(stderr, "ask_in_log: the host library has no sim::askIsTolino()\n");
        return;
    }
    asking = true; /* the replacement may log itself */
    fprintf(stderr, "ask_in_log: isTolino: %d\n", ask() ? 1 : 0);
    asking = false;
}

void syslog(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    forward(priority, fmt, ap);
    va_end(ap);
}

void __syslog_chk(int priority, int flag, const char *fmt, ...)
{
    va_list ap;
    (void)flag;
    va_start(ap, fmt);
    forward(priority, fmt, ap);
    va_end(ap);
}
