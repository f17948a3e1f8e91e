// The configuration file (/mnt/onboard/.adds/morwick/config): parser, the shared configuration
// that every module reads, and the in-place saving used by the settings page.
#pragma once
#include <cstddef>

struct mwk_config_entry {
    char *key;
    char *value;
    mwk_config_entry *next;
};

struct mwk_config {
    mwk_config_entry *head;
    mwk_config_entry *tail;
};

struct mwk_bool_setting {
    const char *key;
    bool value;
};

extern const char *const mwk_known_keys[];  // null-terminated
extern bool mwk_log_verbose;

mwk_config *mwk_config_parse();
const char *mwk_config_get(const mwk_config *config, const char *key);
int mwk_config_bool(const mwk_config *config, const char *key, int default_value);
void mwk_config_free(mwk_config *config);
int mwk_config_problem_seen();
void mwk_config_write_default();

const char *mwk_global_config_get(const char *key);
int mwk_global_config_bool(const char *key, int default_value);
int mwk_global_config_set_bools(const mwk_bool_setting *settings, size_t count);
int mwk_global_config_set_bool(const char *key, bool value);
// One switch of a settings page (the device's, and the companion page's through the same code):
// the key's save, with the older middle-row key turned into the two column keys.
int mwk_global_config_save_setting(const char *key, bool value);
