/* Preloaded: the local time is unavailable. */
#include <stddef.h>
#include <time.h>

struct tm *localtime(const time_t *t) { (void)t; return NULL; }
struct tm *localtime_r(const time_t *t, struct tm *out) { (void)t; (void)out; return NULL; }
