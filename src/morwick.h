// Home screen visibility: the Home hooks, the mod's start and the plug-in shell.
#pragma once
#include "gp.h"
#include <cstdint>

class QWidget;

// HomePageWidgets is a one-word host value, passed through unchanged.
using HomePageWidgets = uintptr_t;

extern void *(*HomePageView_HomePageView)(void *view, QWidget *parent);
extern void (*HomePageView_configureTopRight)(void *view, HomePageWidgets widgets);
extern void (*HomePageView_configureMiddleRight)(void *view, HomePageWidgets widgets);
extern bool (*Device_isTolino)(const void *device);
extern void (*HomePageController_configureWidgets)(void *controller);

int mwk_init();

extern "C" {
GP_EXPORT void *_gp_homepageview_hook(void *view, QWidget *parent);
GP_EXPORT void _gp_configuretopright_hook(void *view, HomePageWidgets widgets);
GP_EXPORT void _gp_configuremiddleright_hook(void *view, HomePageWidgets widgets);
GP_EXPORT bool _gp_istolino_hook(const void *device);
GP_EXPORT void _gp_configurewidgets_hook(void *controller);
}
