#include "host.h"
#include "gp.h"
#include "modlog.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

const char *word(mwk_host_row row)
{
    return mwk_host_feature_words[size_t(mwk_host(row).feature)];
}

} // namespace

void *mwk_host_library()
{
    // Kept for the life of the process, like the host library itself; a miss is asked again, so
    // that a caller that runs before the host library is there does not spoil the later ones.
    static void *library = nullptr;
    if (!library)
        library = dlopen(MWK_HOST_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    return library;
}

void mwk_host_missing(mwk_host_row row)
{
    const mwk_host_symbol &symbol = mwk_host(row);
    MWK_LOG(mwk_host_missing_format(symbol.use, symbol.need), word(row), symbol.name);
}

void *mwk_host_widget_record(const char *className)
{
    char name[256];
    int length = snprintf(name, sizeof name, "%s%zu%s%s", mwk_host_widget_record_prefix, strlen(className),
                          className, mwk_host_widget_record_suffix);
    if (length < 0 || size_t(length) >= sizeof name)
        return nullptr;
    return dlsym(RTLD_DEFAULT, name);
}

void *mwk_host_resolve(mwk_host_row row)
{
    const mwk_host_symbol &symbol = mwk_host(row);
    void *address = nullptr;
    if (symbol.use == mwk_host_use::widget_type)
        address = mwk_host_widget_record(symbol.name);
    else if (void *library = mwk_host_library())
        address = dlsym(library, symbol.name);
    if (!address)
        mwk_host_missing(row);
    return address;
}

size_t mwk_host_extent(void *library, mwk_host_row row, void **start)
{
    *start = nullptr;
    size_t size = library ? gp_function_size(library, mwk_host(row).name, start) : 0;
    if (!size)
        mwk_host_missing(row);
    return size;
}
