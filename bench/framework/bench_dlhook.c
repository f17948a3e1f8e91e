/* Instructions of one gp_dlhook call on a library with many imports; run under callgrind
 * (run.sh), which names the last import of the table so that the whole table is read. */
#include "gp.h"

#include <dlfcn.h>
#include <stdio.h>
#include <valgrind/callgrind.h>

static gp_info info = {"bench", NULL, NULL, NULL, 0};
gp_mod Grapnel = {NULL, &info, NULL, NULL, NULL};

static int replacement(void) { return -1; }

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bench_dlhook LIBRARY SYMBOL\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_LAZY);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    CALLGRIND_START_INSTRUMENTATION;
    void *orig = gp_dlhook(lib, argv[2], (void *)replacement);
    CALLGRIND_STOP_INSTRUMENTATION;
    return orig ? 0 : 1;
}
