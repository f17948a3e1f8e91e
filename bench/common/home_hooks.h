// The mod's Home hooks put into the stand-in host library's import slots, as the start-up puts
// them, so that the host's own calls reach them; for the benchmarks that run the stand-in Home.
#pragma once
#include "morwick.h"

#include <cstdio>
#include <dlfcn.h>

inline bool bench_install_home_hooks()
{
    const struct {
        const char *symbol;
        void *target;
        void **original;
    } hooks[] = {
        {"_ZN12HomePageViewC1EP7QWidget", reinterpret_cast<void *>(_gp_homepageview_hook),
         reinterpret_cast<void **>(&HomePageView_HomePageView)},
        {"_ZN12HomePageView17configureTopRightE15HomePageWidgets",
         reinterpret_cast<void *>(_gp_configuretopright_hook), reinterpret_cast<void **>(&HomePageView_configureTopRight)},
        {"_ZN12HomePageView20configureMiddleRightE15HomePageWidgets",
         reinterpret_cast<void *>(_gp_configuremiddleright_hook),
         reinterpret_cast<void **>(&HomePageView_configureMiddleRight)},
        {"_ZNK6Device8isTolinoEv", reinterpret_cast<void *>(_gp_istolino_hook), reinterpret_cast<void **>(&Device_isTolino)},
        {"_ZN18HomePageController16configureWidgetsEv", reinterpret_cast<void *>(_gp_configurewidgets_hook),
         reinterpret_cast<void **>(&HomePageController_configureWidgets)},
    };
    void *host = dlopen("libnickel.so.1.0.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!host) {
        fprintf(stderr, "bench: libnickel.so.1.0.0 is not loaded\n");
        return false;
    }
    for (const auto &hook : hooks) {
        *hook.original = gp_dlhook(host, hook.symbol, hook.target);
        if (!*hook.original) {
            fprintf(stderr, "bench: could not hook %s\n", hook.symbol);
            return false;
        }
    }
    return true;
}
