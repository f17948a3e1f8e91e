// Settings integration: the "Morwick settings" entry in the host's settings screen and its page.
#pragma once
#include "gp.h"

class QWidget;

extern void (*mwk_settings_add_widget)(void *pager, QWidget *widget);
extern void *(*mwk_settings_ctor)(void *view, QWidget *parent);

void mwk_settings_init();

extern "C" {
GP_EXPORT void _gp_settings_add_widget_hook(void *pager, QWidget *widget);
GP_EXPORT void *_gp_settings_hook(void *view, QWidget *parent);
}
