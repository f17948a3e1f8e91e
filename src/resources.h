// Support files embedded in the library and written to the support folder on the first start.
#pragma once
#include <cstddef>

extern "C" {

struct gp_resource {
    const char *name;  // file name inside the support folder; null ends the table
    const void *data;
    size_t size;
};

struct gp_resources_t {
    const char *dir;
    const char *uninstall_flag;
    const gp_resource *resources;
};

extern const gp_resource gp_embedded_resources[];
extern const gp_resources_t gp_resources;

void install_resources(void);
int write_file(const char *path, const void *data, size_t size);
void gp_resources_uninstalled(void);
void gp_resources_reinstalled(void);
}
