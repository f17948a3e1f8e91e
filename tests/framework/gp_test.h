/* Checks and system log access for the framework's test programs, on the shared test support
 * (tests/support): the system log is the sandbox's, read through syslog_reader.h. */
#ifndef GP_TEST_H
#define GP_TEST_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "syslog_reader.h"

static int gp_test_failures;

#define CHECK(cond)                                                                     \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);    \
            gp_test_failures++;                                                         \
        }                                                                               \
    } while (0)

/* Starts a section of the log; returns its number for log_section(). */
__attribute__((unused)) static unsigned log_begin(void)
{
    return mwk_log_mark();
}

/* The system log messages written since log_begin(section), one a line. */
__attribute__((unused)) static char *log_section(unsigned section)
{
    return mwk_log_since(section);
}

/* True when the section holds the message `text` exactly. */
__attribute__((unused)) static int log_has(const char *log, const char *text)
{
    return mwk_log_has(log, text);
}

/* The system log messages written since log_begin(section), once they hold the message `text`:
 * for a line that another thread logs at a time of its own. */
__attribute__((unused)) static char *log_section_until(unsigned section, const char *text)
{
    return mwk_log_since_until(section, text);
}

#define CHECK_LOG(log, ...)                                                             \
    do {                                                                                \
        char expected_[1024];                                                           \
        snprintf(expected_, sizeof(expected_), __VA_ARGS__);                            \
        if (!log_has((log), expected_)) {                                               \
            fprintf(stderr, "%s:%d: missing log line: %s\n--- log:\n%s---\n", __FILE__, \
                    __LINE__, expected_, (log));                                        \
            gp_test_failures++;                                                         \
        }                                                                               \
    } while (0)

#define CHECK_NO_LOG(log, text)                                                         \
    do {                                                                                \
        if (strstr((log), (text))) {                                                    \
            fprintf(stderr, "%s:%d: unexpected log text: %s\n", __FILE__, __LINE__,     \
                    (text));                                                            \
            gp_test_failures++;                                                         \
        }                                                                               \
    } while (0)

static int gp_test_result(const char *name)
{
    if (gp_test_failures)
        fprintf(stderr, "%s: %d check(s) failed\n", name, gp_test_failures);
    else
        printf("%s: all checks passed\n", name);
    return gp_test_failures ? 1 : 0;
}

#endif
