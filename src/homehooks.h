// The Home page's side of the host: the host's Home functions that the hook table saves, their
// replacements, the Home views and controllers that are alive, the re-apply of a saved change to
// all of them, the capture for the settings page and the Tolino answer.
#pragma once
#include "gp.h"
#include "home.h"

#include <QList>
#include <QPointer>
#include <cstdint>

class QObject;
class QWidget;

// The host's HomePageWidgets: a one-word value, passed through unchanged.
using mwk_home_page_widgets = uintptr_t;

extern void *(*HomePageView_HomePageView)(void *view, QWidget *parent);
extern void (*HomePageView_configureTopRight)(void *view, mwk_home_page_widgets widgets);
extern void (*HomePageView_configureMiddleRight)(void *view, mwk_home_page_widgets widgets);
extern bool (*Device_isTolino)(const void *device);
extern void (*HomePageController_configureWidgets)(void *controller);

extern QList<QPointer<HomeVisibility>> homeViews;
extern QList<QPointer<QObject>> homeControllers;

// Re-applies the configuration to every live Home view; with reconfigure, the host first rebuilds
// its Home widgets (the master key and the Tolino layout key change what it builds).
void mwk_home_settings_changed(bool reconfigure);
// The newest Home view that can be captured, grabbed with every rule lifted.
HomePreviewImage mwk_home_preview();

// Finds the extents of the Home controller's two layout functions in `library` (the host library),
// for the isTolino() hook; called by mwk_init.
void mwk_resolve_controller_functions(void *library);

extern "C" {
GP_EXPORT void *_gp_homepageview_hook(void *view, QWidget *parent);
GP_EXPORT void _gp_configuretopright_hook(void *view, mwk_home_page_widgets widgets);
GP_EXPORT void _gp_configuremiddleright_hook(void *view, mwk_home_page_widgets widgets);
GP_EXPORT bool _gp_istolino_hook(const void *device);
GP_EXPORT void _gp_configurewidgets_hook(void *controller);
}
