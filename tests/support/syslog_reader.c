/*
 * Reads the system log by running the MWK_LOGMESSAGES command and cutting out the lines between
 * marker lines. A test takes a mark, does its work, then passes the mark to a reading call, which
 * polls until the wanted line shows up or the tries run out. The caller frees the returned texts.
 */
#define _GNU_SOURCE
#include "syslog_reader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

static const char marker_prefix[] = "mwk-log-mark-";
static unsigned last_mark;

static void marker_text(unsigned mark, char *text, size_t size)
{
    /* The process id keeps marks of different processes apart: process 1234's first mark reads
       mwk-log-mark-1234-1. */
    snprintf(text, size, "%s%ld-%u", marker_prefix, (long)getpid(), mark);
}

unsigned mwk_log_mark(void)
{
    char text[64];
    marker_text(++last_mark, text, sizeof text);
    syslog(LOG_DEBUG, "%s", text);
    return last_mark;
}

/* Through the shell: Qt's process spawning does not work under qemu-arm. */
static char *read_messages(void)
{
    FILE *pipe = popen("'" MWK_LOGMESSAGES "'", "r");
    char *text = NULL;
    size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    if (pipe && out) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            fwrite(chunk, 1, n, out);
    }
    if (pipe)
        pclose(pipe);
    /* Closing the memory stream is what makes text final, so it must come before text is used. */
    if (out)
        fclose(out);
    return text ? text : strdup("");
}

/* The lines after the line `from` (all when NULL) up to the line `to` (the end when NULL),
 * markers left out; NULL when `from` or `to` is not there. */
static char *between(const char *messages, const char *from, const char *to)
{
    const char *line = messages;
    if (from) {
        size_t length = strlen(from);
        for (;; line++) {
            line = strstr(line, from);
            if (!line)
                return NULL;
            /* Only a whole line counts: a search for mark 1 also finds the start of mark 12, but
               the next byte is "2", not a newline. */
            if ((line == messages || line[-1] == '\n') && line[length] == '\n')
                break;
        }
        line += length + 1;
    }
    char *text = NULL;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    int reached = to == NULL;
    while (*line) {
        const char *end = strchr(line, '\n');
        size_t length = end ? (size_t)(end - line) : strlen(line);
        if (to && length == strlen(to) && !memcmp(line, to, length)) {
            reached = 1;
            break;
        }
        if (strncmp(line, marker_prefix, strlen(marker_prefix)) != 0) {
            fwrite(line, 1, length, out);
            fputc('\n', out);
        }
        line += length + (end ? 1 : 0);
    }
    fclose(out);
    /* NULL means the end marker has not arrived yet, which callers must tell apart from an empty
       section. */
    if (!reached) {
        free(text);
        return NULL;
    }
    return text;
}

char *mwk_log_since(unsigned mark)
{
    char from[64], to[64];
    marker_text(mark, from, sizeof from);
    /* The end marker is logged once, before polling; 500 tries with 10 ms pauses give about 5
       seconds plus reading time. */
    marker_text(mwk_log_mark(), to, sizeof to);
    for (int tries = 0; tries < 500; tries++) {
        char *messages = read_messages();
        char *section = between(messages, from, to);
        free(messages);
        if (section)
            return section;
        usleep(10000);
    }
    fprintf(stderr, "mwk_log_since: marker %s never reached the system log\n", to);
    return strdup("");
}

char *mwk_log_since_until(unsigned mark, const char *message)
{
    char from[64];
    marker_text(mark, from, sizeof from);
    char *section = NULL;
    for (int tries = 0; tries < 500; tries++) {
        char *messages = read_messages();
        /* The previous section is freed only when a new one replaces it, so the last survives for
           the timeout return. */
        free(section);
        section = between(messages, from, NULL);
        free(messages);
        if (section && mwk_log_has(section, message))
            return section;
        usleep(10000);
    }
    fprintf(stderr, "mwk_log_since_until: \"%s\" never reached the system log\n", message);
    return section ? section : strdup("");
}

char *mwk_log_all(void)
{
    char *messages = read_messages();
    /* With no end marker there is nothing to wait for, so lines logged just before may still be
       absent. */
    char *text = between(messages, NULL, NULL);
    free(messages);
    return text;
}

int mwk_log_has(const char *messages, const char *message)
{
    size_t length = strlen(message);
    /* "ready" matches the line "ready" but neither "not ready" nor "ready now". */
    for (const char *p = messages; (p = strstr(p, message)); p++)
        if ((p == messages || p[-1] == '\n') && p[length] == '\n')
            return 1;
    return 0;
}
