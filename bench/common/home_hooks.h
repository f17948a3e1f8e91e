// The mod's Home hooks put into the stand-in host library's import slots, as the start-up puts
// them, so that the host's own calls reach them; for the benchmarks that run the stand-in Home.
#pragma once
#include "gp.h"
#include "homehooks.h"
#include "host.h"

#include <cstdio>
#include <dlfcn.h>

inline bool bench_install_home_hooks()
{
    const struct {
        mwk_host_row row;
        void *target;
        void **original;
    } hooks[] = {
        {mwk_host_row::home_page_view, reinterpret_cast<void *>(_gp_homepageview_hook),
         reinterpret_cast<void **>(&HomePageView_HomePageView)},
        {mwk_host_row::configure_top_right, reinterpret_cast<void *>(_gp_configuretopright_hook),
         reinterpret_cast<void **>(&HomePageView_configureTopRight)},
        {mwk_host_row::configure_middle_right, reinterpret_cast<void *>(_gp_configuremiddleright_hook),
         reinterpret_cast<void **>(&HomePageView_configureMiddleRight)},
        {mwk_host_row::is_tolino_hook, reinterpret_cast<void *>(_gp_istolino_hook),
         reinterpret_cast<void **>(&Device_isTolino)},
        {mwk_host_row::configure_widgets_hook, reinterpret_cast<void *>(_gp_configurewidgets_hook),
         reinterpret_cast<void **>(&HomePageController_configureWidgets)},
    };
    void *host = dlopen(MWK_HOST_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    if (!host) {
        fprintf(stderr, "bench: " MWK_HOST_LIBRARY " is not loaded\n");
        return false;
    }
    for (const auto &hook : hooks) {
        const char *symbol = mwk_host(hook.row).name;
        *hook.original = gp_dlhook(host, symbol, hook.target);
        if (!*hook.original) {
            fprintf(stderr, "bench: could not hook %s\n", symbol);
            return false;
        }
    }
    return true;
}
