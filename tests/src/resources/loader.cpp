// The installer as the mod ships it, in a library of its own: loading it runs the installer's
// constructor; the entry points below run it again for the situations that follow.
#include "gp.h"
#include "resources.h"

namespace {
gp_info info = {"Morwick", nullptr, nullptr, nullptr, 0};
}

gp_mod Grapnel = {nullptr, &info, nullptr, nullptr, nullptr};

extern "C" {
GP_EXPORT void tst_install_resources() { install_resources(); }
GP_EXPORT int tst_write_file(const char *path, const void *data, size_t size) { return write_file(path, data, size); }
GP_EXPORT void tst_resources_uninstalled() { gp_resources_uninstalled(); }
}
