// The mod log, "morwick.log" in the support folder, rotated to "morwick.log.old" once it is past
// its cap. Every line also goes to the system log.
#pragma once

// Appends one line, with the source location, to the mod log and the system log; errno stays as
// it was, for callers that log right before reporting it themselves.
__attribute__((format(printf, 3, 4))) void mwk_log_file_line(const char *file, int line, const char *fmt, ...);

#define MWK_LOG(...) mwk_log_file_line(__FILE__, __LINE__, __VA_ARGS__)

// The start-up's line with the firmware version, from the device's version file.
void mwk_log_firmware();
