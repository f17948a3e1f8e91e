// The page's way into the mod's configuration code, compiled to WebAssembly with it: the page puts
// the user's file at the shipped path of emscripten's in-memory file system, and these calls make
// the same reads and saves as a start and the settings page on the device, so that morwick.log
// there holds what the device's would. One instance of the module is one start: the
// configuration's process-wide state (the loaded file, the problem flag) starts fresh with it.
#include "config.h"
#include "gp.h"

#include <emscripten.h>

namespace {

gp_info Morwick = {"Morwick", nullptr, nullptr, nullptr, 3};

// The hiding keys in the order of the Home rule table, which is the order in which a start reads
// them (src/home.cpp: rules).
const char *const rule_keys[] = {
    "hide_home_row1col2_enabled", "hide_home_row2col1_enabled", "hide_home_row2col2_enabled",
    "hide_home_row2_enabled",     "hide_home_row3_enabled",
};

} // namespace

extern "C" {

// The framework's log line needs the descriptor for the mod's name.
gp_mod Grapnel = {nullptr, &Morwick, nullptr, nullptr, nullptr};

// What a start on a Kobo reads, in its order (src/morwick.cpp: mwk_init): the load, the master
// switch, then every rule. Bit 0 the master switch, bits 1 to 5 the rules, bit 6 verbose logging.
EMSCRIPTEN_KEEPALIVE int mwk_web_start()
{
    mwk_global_config_get("");
    int state = mwk_global_config_bool("mwk_enabled", 1) ? 1 : 0;
    for (int i = 0; i < 5; i++)
        state |= mwk_global_config_bool(rule_keys[i], 0) << (i + 1);
    return state | (mwk_log_verbose ? 1 << 6 : 0);
}

// What a Tolino's Home controller asks besides (src/homehooks.cpp: _gp_istolino_hook): whether it
// builds the Kobo books layout. The books key is read only while the master switch is on.
EMSCRIPTEN_KEEPALIVE int mwk_web_tolino_books()
{
    return mwk_global_config_bool("mwk_enabled", 1) && mwk_global_config_bool("tolino_home_books_enabled", 0);
}

// One key as the settings page reads it for its switch.
EMSCRIPTEN_KEEPALIVE int mwk_web_bool(const char *key, int default_value)
{
    return mwk_global_config_bool(key, default_value);
}

// A switch of the settings page: the device settings page's own save. 1 when the file was rewritten.
EMSCRIPTEN_KEEPALIVE int mwk_web_save(const char *key, int value)
{
    return mwk_global_config_save_setting(key, value != 0);
}

} // extern "C"
