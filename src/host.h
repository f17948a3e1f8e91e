// The host facts that the mod relies on: the host library's name, the support folder and every
// host symbol that the mod hooks or looks up, with the feature each one serves. The table part is
// plain C++17 (no Qt, no loader), so that a tool on the PC can read the same table as the start-up.
//
// Reading the table for one firmware: a row is present when the host library defines `name` (a
// hook: as a function reached through its import slots; `function`/`extent`: as a function of the
// library, `extent` also with its symbol size; `data`: as an object; `widget_type`: the library
// exports the meta-type record of class `name`, under mwk_host_widget_record_prefix, the length of
// `name` in decimal, `name` and mwk_host_widget_record_suffix). A missing row whose need is
// `fatal` fails the start (the library stays parked); a missing `feature` row turns its feature
// off and nothing else; a missing `extra` row leaves its feature on with less (the settings page
// takes the device for a Kobo). Rows of the same symbol in several features count for each.
#pragma once
#include <cstddef>

#include "gp_log_messages.h"

#define MWK_HOST_LIBRARY "libnickel.so.1.0.0"
#define MWK_SUPPORT_DIR "/mnt/onboard/.adds/morwick"

enum class mwk_host_use : unsigned char {
    hook,        // the start-up redirects its import slots to the mod's `replacement`
    function,    // a function called by name
    data,        // an object read by name (type information)
    widget_type, // the meta-type record of a host widget class, looked up in the whole process
    extent,      // a function whose start and size tell which calls come from it
};

enum class mwk_host_need : unsigned char {
    fatal,   // without it the start fails
    feature, // without it its feature is off
    extra,   // its feature works without it, with less
};

enum class mwk_host_feature : unsigned char {
    home_hiding,
    top_right_refill,
    middle_right_refill,
    tolino_books,
    live_home,
    settings,
    reading_prompt,
    count,
};

// The word for each feature in the mod log's lines, such as "settings unavailable: missing %s".
inline constexpr const char *mwk_host_feature_words[] = {
    "Home widget hiding",
    "row1col2 refill",
    "row2col2 refill",
    "Tolino books layout",
    "live Home configuration",
    "settings",
    "Home reading prompt",
};
static_assert(sizeof mwk_host_feature_words / sizeof *mwk_host_feature_words == size_t(mwk_host_feature::count));

// The start-up's line for a row that is missing, from the feature's word and the row's name. An
// `extra` row's feature stays on: its line says so, in the words of the one feature that has them.
constexpr const char *mwk_host_missing_format(mwk_host_use use, mwk_host_need need)
{
    return need == mwk_host_need::extra         ? MWK_MSG_FEATURE_MISSING_DEVICE
           : use == mwk_host_use::widget_type ? MWK_MSG_FEATURE_MISSING_WIDGET
           : use == mwk_host_use::extent      ? MWK_MSG_FEATURE_UNKNOWN_EXTENT
                                              : MWK_MSG_FEATURE_MISSING;
}

inline constexpr char mwk_host_widget_record_prefix[] = "_ZN9QtPrivate25QMetaTypeInterfaceWrapperI";
inline constexpr char mwk_host_widget_record_suffix[] = "E8metaTypeE";
// The fields of a meta-type record (Qt 6's QtPrivate::QMetaTypeInterface) that the record check
// reads, by their offsets: 16-bit revision and alignment, 32-bit size, then after the flags and the
// type id twelve pointers, the first the meta-object function. 64 bytes on the 32-bit device.
inline constexpr size_t mwk_host_record_revision = 0, mwk_host_record_alignment = 2, mwk_host_record_size = 4,
                        mwk_host_record_meta_object = 16;
constexpr size_t mwk_host_record_bytes(size_t pointerSize)
{
    return mwk_host_record_meta_object + 12 * pointerSize;
}

// One name per row, in table order; the hooks come first, in the order the start-up installs them.
enum class mwk_host_row : unsigned char {
    home_page_view,
    configure_top_right,
    configure_middle_right,
    is_tolino_hook,
    configure_widgets_hook,
    paging_add_widget,
    settings_view,
    find_read_configure,
    go_shopping,

    configure_widgets_extent,
    configure_home_widgets_extent,

    settings_paging_container,
    settings_insert_widget,
    settings_set_label,
    settings_set_text,
    settings_set_checked,
    settings_set_checkbox_visible,
    settings_set_title,
    settings_set_large_title,
    settings_set_content,
    settings_enable_back,
    settings_main_window,
    settings_push_view,
    settings_pop_view,
    settings_current_device,
    settings_is_tolino,
    settings_touch_label,
    settings_checkbox_item,
    settings_dialog,
    settings_container,
    settings_body_label,
    settings_heading_label,
    settings_reading_view,

    prompt_main_window,
    prompt_go_to_my_books,
    prompt_current_device,
    prompt_is_tolino,
    prompt_shopping_type,

    count,
};

struct mwk_host_symbol {
    mwk_host_row row;
    const char *name; // as the host spells it: a mangled symbol, or a class for a widget type
    mwk_host_use use;
    mwk_host_feature feature;
    mwk_host_need need;
    const char *replacement; // hook: the mod's exported replacement
    const char *desc;        // hook: what the start-up's line says it is for
};

namespace mwk_host_names {
inline constexpr char configure_widgets[] = "_ZN18HomePageController16configureWidgetsEv";
inline constexpr char is_tolino[] = "_ZNK6Device8isTolinoEv";
inline constexpr char current_device[] = "_ZN6Device16getCurrentDeviceEv";
inline constexpr char main_window[] = "_ZN20MainWindowController14sharedInstanceEv";
} // namespace mwk_host_names

#define MWK_HOST_HOOK(row, name, replacement, feature, need, desc)                                           \
    {mwk_host_row::row, name, mwk_host_use::hook, mwk_host_feature::feature, mwk_host_need::need, replacement, desc}
#define MWK_HOST_ROW(row, name, use, feature, need)                                                           \
    {mwk_host_row::row, name, mwk_host_use::use, mwk_host_feature::feature, mwk_host_need::need, nullptr, nullptr}

inline constexpr mwk_host_symbol mwk_host_symbols[] = {
    MWK_HOST_HOOK(home_page_view, "_ZN12HomePageViewC1EP7QWidget", "_gp_homepageview_hook", home_hiding, fatal,
                  "home page widget hiding (15505+)"),
    MWK_HOST_HOOK(configure_top_right, "_ZN12HomePageView17configureTopRightE15HomePageWidgets",
                  "_gp_configuretopright_hook", top_right_refill, feature, "dynamic slot visibility (row1col2)"),
    MWK_HOST_HOOK(configure_middle_right, "_ZN12HomePageView20configureMiddleRightE15HomePageWidgets",
                  "_gp_configuremiddleright_hook", middle_right_refill, feature,
                  "dynamic slot visibility (row2col2)"),
    MWK_HOST_HOOK(is_tolino_hook, mwk_host_names::is_tolino, "_gp_istolino_hook", tolino_books, feature,
                  "My Books on Tolino Home"),
    MWK_HOST_HOOK(configure_widgets_hook, mwk_host_names::configure_widgets, "_gp_configurewidgets_hook", live_home,
                  feature, "live Home configuration"),
    MWK_HOST_HOOK(paging_add_widget, "_ZN15PagingContainer9addWidgetEP7QWidget", "_gp_settings_add_widget_hook",
                  settings, feature, "Settings menu entry order"),
    MWK_HOST_HOOK(settings_view, "_ZN14N3SettingsViewC1EP7QWidget", "_gp_settings_hook", settings, feature,
                  "Home Screen settings entry"),
    MWK_HOST_HOOK(find_read_configure, "_ZN18FindReadHomeWidget9configureEv", "_gp_find_read_configure_hook",
                  reading_prompt, feature, "Home reading prompt text"),
    MWK_HOST_HOOK(go_shopping, "_ZN16DiscoverNavMixin10goShoppingEv", "_gp_go_shopping_hook", reading_prompt,
                  feature, "Home reading prompt opens My Books"),

    // The Home controller's two layout functions, the only callers told "not a Tolino".
    MWK_HOST_ROW(configure_widgets_extent, mwk_host_names::configure_widgets, extent, tolino_books, feature),
    MWK_HOST_ROW(configure_home_widgets_extent, "_ZN18HomePageController20configureHomeWidgetsEv", extent,
                 tolino_books, feature),

    MWK_HOST_ROW(settings_paging_container, "_ZNK14N3SettingsView15pagingContainerEv", function, settings, feature),
    MWK_HOST_ROW(settings_insert_widget, "_ZN15PagingContainer12insertWidgetEiP7QWidget", function, settings,
                 feature),
    MWK_HOST_ROW(settings_set_label, "_ZN15SettingItemBase8setLabelERK7QString", function, settings, feature),
    MWK_HOST_ROW(settings_set_text, "_ZN23SettingItemWithCheckBox7setTextERK7QString", function, settings, feature),
    MWK_HOST_ROW(settings_set_checked, "_ZN23SettingItemWithCheckBox10setCheckedEb", function, settings, feature),
    MWK_HOST_ROW(settings_set_checkbox_visible, "_ZN23SettingItemWithCheckBox18setCheckBoxVisibleEb", function,
                 settings, feature),
    MWK_HOST_ROW(settings_set_title, "_ZN8N3Dialog8setTitleERK7QString", function, settings, feature),
    MWK_HOST_ROW(settings_set_large_title, "_ZN8N3Dialog13setLargeTitleERK7QStringS2_", function, settings, feature),
    MWK_HOST_ROW(settings_set_content, "_ZN8N3Dialog10setContentEP7QWidget", function, settings, feature),
    MWK_HOST_ROW(settings_enable_back, "_ZN8N3Dialog16enableBackButtonEb", function, settings, feature),
    MWK_HOST_ROW(settings_main_window, mwk_host_names::main_window, function, settings, feature),
    MWK_HOST_ROW(settings_push_view, "_ZN20MainWindowController8pushViewEP7QWidget", function, settings, feature),
    MWK_HOST_ROW(settings_pop_view, "_ZN20MainWindowController7popViewEP7QWidget", function, settings, feature),
    MWK_HOST_ROW(settings_current_device, mwk_host_names::current_device, function, settings, extra),
    MWK_HOST_ROW(settings_is_tolino, mwk_host_names::is_tolino, function, settings, extra),
    MWK_HOST_ROW(settings_touch_label, "RegularTouchLabelVPadded", widget_type, settings, feature),
    MWK_HOST_ROW(settings_checkbox_item, "SettingItemWithCheckBox", widget_type, settings, feature),
    MWK_HOST_ROW(settings_dialog, "N3Dialog", widget_type, settings, feature),
    MWK_HOST_ROW(settings_container, "LargeHorizMediumTopMarginContainer", widget_type, settings, feature),
    MWK_HOST_ROW(settings_body_label, "RegularLabelVPadded", widget_type, settings, feature),
    MWK_HOST_ROW(settings_heading_label, "MetaDataHeaderLabel", widget_type, settings, feature),
    MWK_HOST_ROW(settings_reading_view, "N3SettingsReadingView", widget_type, settings, feature),

    MWK_HOST_ROW(prompt_main_window, mwk_host_names::main_window, function, reading_prompt, feature),
    MWK_HOST_ROW(prompt_go_to_my_books, "_ZN20MainWindowController11goToMyBooksEv", function, reading_prompt,
                 feature),
    MWK_HOST_ROW(prompt_current_device, mwk_host_names::current_device, function, reading_prompt, feature),
    MWK_HOST_ROW(prompt_is_tolino, mwk_host_names::is_tolino, function, reading_prompt, feature),
    MWK_HOST_ROW(prompt_shopping_type, "_ZTI16DiscoverNavMixin", data, reading_prompt, feature),
};

#undef MWK_HOST_HOOK
#undef MWK_HOST_ROW

inline constexpr size_t mwk_host_symbol_count = sizeof mwk_host_symbols / sizeof *mwk_host_symbols;

// The `extra` line speaks of the settings page: only its rows may be `extra`.
constexpr bool mwk_host_extras_are_settings()
{
    for (const mwk_host_symbol &symbol : mwk_host_symbols)
        if (symbol.need == mwk_host_need::extra && symbol.feature != mwk_host_feature::settings)
            return false;
    return true;
}
static_assert(mwk_host_extras_are_settings(), "mwk_host_missing_format's extra line is the settings page's");

constexpr const mwk_host_symbol &mwk_host(mwk_host_row row)
{
    return mwk_host_symbols[size_t(row)];
}

constexpr bool mwk_host_table_in_order()
{
    for (size_t i = 0; i < mwk_host_symbol_count; i++)
        if (size_t(mwk_host_symbols[i].row) != i)
            return false;
    return mwk_host_symbol_count == size_t(mwk_host_row::count);
}
static_assert(mwk_host_table_in_order(), "mwk_host_symbols must list every mwk_host_row once, in its order");

constexpr size_t mwk_host_hook_count()
{
    size_t count = 0;
    for (const mwk_host_symbol &symbol : mwk_host_symbols)
        count += symbol.use == mwk_host_use::hook;
    return count;
}

// The calls into the running host, outside the table part (host.cpp; they use the loader and log).
// The host library as the host already holds it, or null: it is never loaded here.
void *mwk_host_library();
// The address of a `function` or `data` row in the host library, of a `widget_type` row's record
// anywhere in the process; null, with the row's line (mwk_host_missing_format), when it is missing.
void *mwk_host_resolve(mwk_host_row row);
// The meta-type record that the process exports for class `className`, unchecked; null, silently,
// when there is none.
void *mwk_host_widget_record(const char *className);
// The line of `row` (mwk_host_missing_format), for a row that is there but refused.
void mwk_host_missing(mwk_host_row row);
// The start (as the loader resolves it) and size of an `extent` row's function; 0, with the
// feature's "unavailable" line, when its extent is unknown.
size_t mwk_host_extent(void *library, mwk_host_row row, void **start);

template<typename Function>
bool mwk_host_resolve(Function &slot, mwk_host_row row)
{
    slot = reinterpret_cast<Function>(mwk_host_resolve(row));
    return slot != nullptr;
}
