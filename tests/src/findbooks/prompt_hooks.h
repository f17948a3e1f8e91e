// Puts the two reading-prompt replacements into the test host library's import slots, as the
// framework's start-up does, then lets the module resolve its host entry points.
#pragma once
#include "findbooks.h"
#include "gp.h"
#include "host.h"

#include <dlfcn.h>

inline bool installPromptHooks(void *nickel)
{
    mwk_find_read_configure = reinterpret_cast<void (*)(void *)>(gp_dlhook(
        nickel, mwk_host(mwk_host_row::find_read_configure).name, reinterpret_cast<void *>(_gp_find_read_configure_hook)));
    mwk_go_shopping = reinterpret_cast<void (*)(void *)>(gp_dlhook(
        nickel, mwk_host(mwk_host_row::go_shopping).name, reinterpret_cast<void *>(_gp_go_shopping_hook)));
    mwk_find_books_init();
    return mwk_find_read_configure && mwk_go_shopping;
}
