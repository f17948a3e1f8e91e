#include "resources.h"
#include "gp.h"

extern "C" const gp_resources_t gp_resources = {
    "/mnt/onboard/.adds/morwick",
    "/mnt/onboard/.adds/morwick/uninstall-now",
    gp_embedded_resources,
};

__attribute__((constructor(101))) void install_resources(void) {}
int write_file(const char *, const void *, size_t) { return 0; }
void gp_resources_uninstalled(void) {}
