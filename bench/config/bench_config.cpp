// One parse or one save of the configuration at its installed path, with callgrind counting only
// that call. Run in the sandbox by run.sh.
//   bench_config parse|save
#include "config.h"

#include <cstdio>
#include <cstring>
#include <valgrind/callgrind.h>

int main(int argc, char **argv)
{
    if (argc != 2 || (strcmp(argv[1], "parse") && strcmp(argv[1], "save"))) {
        fprintf(stderr, "usage: bench_config parse|save\n");
        return 2;
    }
    if (!strcmp(argv[1], "parse")) {
        CALLGRIND_START_INSTRUMENTATION;
        mwk_config *config = mwk_config_parse();
        CALLGRIND_STOP_INSTRUMENTATION;
        mwk_config_free(config);
        return config ? 0 : 1;
    }
    mwk_global_config_get("");  // the shared configuration is loaded at start-up, before any save
    const mwk_bool_setting settings[] = {{"hide_home_row3_enabled", false}, {"mwk_enabled", true}};
    CALLGRIND_START_INSTRUMENTATION;
    int saved = mwk_global_config_set_bools(settings, 2);
    CALLGRIND_STOP_INSTRUMENTATION;
    return saved ? 0 : 1;
}
