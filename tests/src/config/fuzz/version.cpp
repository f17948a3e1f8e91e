// The fuzz harness names no commit.
#include "version.h"

const char mwk_version[] = "fuzz";
