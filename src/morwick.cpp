#include "morwick.h"
#include "findbooks.h"
#include "settingsui.h"

#include <QImageIOPlugin>

void *(*HomePageView_HomePageView)(void *view, QWidget *parent) = nullptr;
void (*HomePageView_configureTopRight)(void *view, HomePageWidgets widgets) = nullptr;
void (*HomePageView_configureMiddleRight)(void *view, HomePageWidgets widgets) = nullptr;
bool (*Device_isTolino)(const void *device) = nullptr;
void (*HomePageController_configureWidgets)(void *controller) = nullptr;

namespace {

#define NICKEL "libnickel.so.1.0.0"
#define OUT(variable) reinterpret_cast<void **>(&variable)

gp_info Morwick = {
    "Morwick",
    "Kobo and Tolino home-screen tweaks for Nickel.",
    "/mnt/onboard/.adds/morwick/uninstall-now",
    "/mnt/onboard/.adds/morwick/uninstall",
    3,
};

gp_hook MorwickHook[] = {
    {"_ZN12HomePageViewC1EP7QWidget", "_gp_homepageview_hook", NICKEL,
     OUT(HomePageView_HomePageView), "home page widget hiding (15505+)", false},
    {"_ZN12HomePageView17configureTopRightE15HomePageWidgets", "_gp_configuretopright_hook", NICKEL,
     OUT(HomePageView_configureTopRight), "dynamic slot visibility (row1col2)", true},
    {"_ZN12HomePageView20configureMiddleRightE15HomePageWidgets", "_gp_configuremiddleright_hook", NICKEL,
     OUT(HomePageView_configureMiddleRight), "dynamic slot visibility (row2col2)", true},
    {"_ZNK6Device8isTolinoEv", "_gp_istolino_hook", NICKEL,
     OUT(Device_isTolino), "My Books on Tolino Home", true},
    {"_ZN18HomePageController16configureWidgetsEv", "_gp_configurewidgets_hook", NICKEL,
     OUT(HomePageController_configureWidgets), "live Home configuration", true},
    {"_ZN15PagingContainer9addWidgetEP7QWidget", "_gp_settings_add_widget_hook", NICKEL,
     OUT(mwk_settings_add_widget), "Settings menu entry order", true},
    {"_ZN14N3SettingsViewC1EP7QWidget", "_gp_settings_hook", NICKEL,
     OUT(mwk_settings_ctor), "Home Screen settings entry", true},
    {"_ZN18FindReadHomeWidget9configureEv", "_gp_find_read_configure_hook", NICKEL,
     OUT(mwk_find_read_configure), "Home reading prompt text", true},
    {"_ZN16DiscoverNavMixin10goShoppingEv", "_gp_go_shopping_hook", NICKEL,
     OUT(mwk_go_shopping), "Home reading prompt opens My Books", true},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

} // namespace

gp_mod Grapnel = {mwk_init, &Morwick, MorwickHook, nullptr, nullptr};

int mwk_init()
{
    return 0;
}

// The ARM C++ ABI has constructors return `this`; a host compiled to rely on it reads the result.
extern "C" void *_gp_homepageview_hook(void *view, QWidget *parent)
{
    if (HomePageView_HomePageView)
        HomePageView_HomePageView(view, parent);
    return view;
}

extern "C" void _gp_configuretopright_hook(void *view, HomePageWidgets widgets)
{
    if (HomePageView_configureTopRight)
        HomePageView_configureTopRight(view, widgets);
}

extern "C" void _gp_configuremiddleright_hook(void *view, HomePageWidgets widgets)
{
    if (HomePageView_configureMiddleRight)
        HomePageView_configureMiddleRight(view, widgets);
}

extern "C" bool _gp_istolino_hook(const void *device)
{
    return Device_isTolino && Device_isTolino(device);
}

extern "C" void _gp_configurewidgets_hook(void *controller)
{
    if (HomePageController_configureWidgets)
        HomePageController_configureWidgets(controller);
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
