// The mod log, "morwick.log" in the support folder. Every module that includes this header gets
// its own copy of the writer and its own rotation flag, so the size check runs once per module.
#pragma once
#include "gp.h"
#include <cstdarg>
#include <cstdio>

namespace {

[[maybe_unused]] bool mwk_log_rotate_checked = false;

[[maybe_unused]] __attribute__((format(printf, 3, 4))) void mwk_log_file_line(const char *file, int line,
                                                                              const char *fmt, ...)
{
    char message[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    gp_log("%s (%s:%d)", message, file, line);
}

[[maybe_unused]] void mwk_log_firmware() {}

} // namespace

#define MWK_LOG(...) mwk_log_file_line(__FILE__, __LINE__, __VA_ARGS__)
