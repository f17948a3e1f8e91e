/* Checks and system log access for the framework's test programs. The system log is the one of
 * the sandbox (busybox syslogd); datagrams reach it asynchronously, so every read first waits for
 * a marker logged after the lines it wants. */
#ifndef GP_TEST_H
#define GP_TEST_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

static int gp_test_failures;

#define CHECK(cond)                                                                     \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);    \
            gp_test_failures++;                                                         \
        }                                                                               \
    } while (0)

static char *gp_test_logread(void)
{
    FILE *p = popen("logread", "r");
    char *text = NULL;
    size_t len = 0;
    if (!p)
        return NULL;
    FILE *mem = open_memstream(&text, &len);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0)
        fwrite(chunk, 1, n, mem);
    pclose(p);
    fclose(mem);
    return text;
}

static unsigned gp_test_marker;

/* Starts a section of the log; returns its number for log_section(). */
static unsigned log_begin(void)
{
    syslog(LOG_DEBUG, "gp-test-begin-%u", ++gp_test_marker);
    return gp_test_marker;
}

/* The system log lines written since log_begin(section), as one text ending in a newline. Waits
 * (boundedly) for an end marker, so that every line logged before the call is there. */
static char *log_section(unsigned section)
{
    char begin[64], end[64];
    snprintf(begin, sizeof(begin), "gp-test-begin-%u\n", section);
    snprintf(end, sizeof(end), "gp-test-end-%u\n", section);
    syslog(LOG_DEBUG, "gp-test-end-%u", section);
    for (int tries = 0; tries < 1000; tries++) {
        char *text = gp_test_logread();
        char *b = text ? strstr(text, begin) : NULL;
        char *e = b ? strstr(b, end) : NULL;
        if (e) {
            b += strlen(begin);
            char *section_text = strndup(b, e - b);
            free(text);
            return section_text;
        }
        free(text);
        usleep(10000);
    }
    fprintf(stderr, "log_section: end marker of section %u never reached the system log\n", section);
    return strdup("");
}

/* True when the section holds the line `text` exactly (after syslogd's date, host and ident). */
static int log_has(const char *log, const char *text)
{
    size_t len = strlen(text);
    for (const char *p = log; (p = strstr(p, text)); p++)
        if ((p == log || p[-1] == ' ') && p[len] == '\n')
            return 1;
    return 0;
}

/* The system log lines written since log_begin(section), once they hold the line `text`: for a
 * line that another thread logs at a time of its own, after any end marker. Waits boundedly;
 * returns what the section holds by then. */
__attribute__((unused)) static char *log_section_until(unsigned section, const char *text)
{
    char begin[64];
    snprintf(begin, sizeof(begin), "gp-test-begin-%u\n", section);
    char *section_text = NULL;
    for (int tries = 0; tries < 1000; tries++) {
        char *log = gp_test_logread();
        char *b = log ? strstr(log, begin) : NULL;
        free(section_text);
        section_text = strdup(b ? b + strlen(begin) : "");
        free(log);
        if (log_has(section_text, text))
            return section_text;
        usleep(10000);
    }
    fprintf(stderr, "log_section_until: \"%s\" never reached the system log\n", text);
    return section_text;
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
