// The mod's wiring: its descriptor and hook table, its start and the plug-in class that makes the
// host load it. What each module does lives in the module.
#include "morwick.h"
#include "config.h"
#include "findbooks.h"
#include "home.h"
#include "homehooks.h"
#include "gp.h"
#include "host.h"
#include "settingsui.h"
#include "modlog.h"
#include "gp_log_messages.h"
#include "version.h"

#include <QCoreApplication>
#include <QImageIOPlugin>
#include <QTimer>

namespace {

#define OUT(variable) reinterpret_cast<void **>(&variable)

gp_info Morwick = {
    "Morwick",
    "Kobo and Tolino home-screen tweaks for Nickel.",
    MWK_SUPPORT_DIR "/uninstall-now",
    MWK_SUPPORT_DIR "/uninstall",
    3,
};

// A row of the host table that the start-up installs; only a fatal row is required.
#define HOOK(row, variable)                                                                                   \
    {mwk_host(mwk_host_row::row).name, mwk_host(mwk_host_row::row).replacement, MWK_HOST_LIBRARY, OUT(variable), \
     mwk_host(mwk_host_row::row).desc, mwk_host(mwk_host_row::row).need != mwk_host_need::fatal}

// In the host table's order, which is the order of installing.
gp_hook MorwickHook[] = {
    HOOK(home_page_view, HomePageView_HomePageView),
    HOOK(configure_top_right, HomePageView_configureTopRight),
    HOOK(configure_middle_right, HomePageView_configureMiddleRight),
    HOOK(is_tolino_hook, Device_isTolino),
    HOOK(configure_widgets_hook, HomePageController_configureWidgets),
    HOOK(paging_add_widget, mwk_settings_add_widget),
    HOOK(settings_view, mwk_settings_ctor),
    HOOK(find_read_configure, mwk_find_read_configure),
    HOOK(go_shopping, mwk_go_shopping),
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};
static_assert(sizeof MorwickHook / sizeof *MorwickHook == mwk_host_hook_count() + 1,
              "every hook row of the host table is installed");

// The boot-loop guard's proof that the host is not frozen: a call from the host's main thread, made
// by its own event loop, at once and then every second for as long as the guard wants it (until
// the start counts as good). The application object lives on that thread.
void proveHostAlive()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        MWK_LOG("startup: no application object; the boot-loop guard counts this start as good only when "
                "the host ends normally");
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [] {
            if (!gp_host_alive())
                return;
            auto *timer = new QTimer(QCoreApplication::instance());
            timer->setInterval(1000);
            QObject::connect(timer, &QTimer::timeout, timer, [timer] {
                if (!gp_host_alive())
                    timer->deleteLater();
            });
            timer->start();
        },
        Qt::QueuedConnection);
}

} // namespace

gp_mod Grapnel = {mwk_init, &Morwick, MorwickHook, nullptr, nullptr};
// The framework's lines for the user (the boot-loop guard's) go to the mod log too.
extern "C" void gp_mod_log(const char *message) { MWK_LOG("%s", message); }

int mwk_init()
{
    // Parse the configuration before the first line, so that the verbose and problem flags hold.
    mwk_global_config_get("");
    MWK_LOG(MWK_MSG_STARTUP, mwk_version);
    mwk_log_firmware();
    // Read in this order, so that warnings about invalid values come in it too.
    const int enabled = mwk_global_config_bool("mwk_enabled", 1);
    int hide[mwk_rule_count];
    for (int i = 0; i < mwk_rule_count; i++)
        hide[i] = mwk_global_config_bool(rules[i].key, 0);
    MWK_LOG(MWK_MSG_STARTUP_SETTINGS,
            enabled, hide[0], hide[1], hide[2], hide[3], hide[4],
            mwk_log_verbose ? 1 : 0, reinterpret_cast<void *>(HomePageView_HomePageView),
            reinterpret_cast<void *>(HomePageView_configureTopRight),
            reinterpret_cast<void *>(HomePageView_configureMiddleRight));
    mwk_settings_init();
    mwk_find_books_init();
    mwk_resolve_controller_functions(mwk_host_library());
    proveHostAlive();
    return 0;
}

// Only here so that the host's plug-in loader loads the library; it never handles an image.
class GPPlugin : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "plugin.json")

public:
    Capabilities capabilities(QIODevice *, const QByteArray &) const override { return {}; }
    QImageIOHandler *create(QIODevice *, const QByteArray & = QByteArray()) const override { return nullptr; }
};

#include "morwick.moc"
