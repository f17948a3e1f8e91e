/* The system log as the tests read it, inside sim/sandbox: through tests/support/logmessages,
 * the one reader of syslogd's lines. Datagrams reach syslogd asynchronously, so a read waits
 * (boundedly) for a marker this process logs after the lines it wants. Texts are malloc'ed, one
 * message a line, each ending in "\n", their "(Name) " prefix kept; the markers are left out. */
#ifndef MWK_SYSLOG_READER_H
#define MWK_SYSLOG_READER_H
#ifdef __cplusplus
extern "C" {
#endif

/* Logs a marker and returns it, for the calls below. */
unsigned mwk_log_mark(void);

/* The messages logged after marker `mark`, up to a marker logged now. */
char *mwk_log_since(unsigned mark);

/* The messages logged after marker `mark`, once they hold the line `message` (a line another
 * thread logs at a time of its own); what they hold by the time limit otherwise. */
char *mwk_log_since_until(unsigned mark, const char *message);

/* The whole log, markers left out. */
char *mwk_log_all(void);

/* True when a line of `messages` is exactly `message`. */
int mwk_log_has(const char *messages, const char *message);

#ifdef __cplusplus
}
#endif
#endif
