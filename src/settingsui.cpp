#include "settingsui.h"

void (*mwk_settings_add_widget)(void *pager, QWidget *widget) = nullptr;
void *(*mwk_settings_ctor)(void *view, QWidget *parent) = nullptr;

void mwk_settings_init() {}

extern "C" void _gp_settings_add_widget_hook(void *pager, QWidget *widget)
{
    if (mwk_settings_add_widget)
        mwk_settings_add_widget(pager, widget);
}

// Returns the object like a constructor on ARM, which returns `this`.
extern "C" void *_gp_settings_hook(void *view, QWidget *parent)
{
    if (mwk_settings_ctor)
        mwk_settings_ctor(view, parent);
    return view;
}
