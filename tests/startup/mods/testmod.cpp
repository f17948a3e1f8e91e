// A small mod built on the framework, for the start-up cases that Morwick's own descriptor cannot
// produce. TM_VARIANT picks the descriptor:
//   TM_CHAIN     "MwkChain": one required row on Device::isTolino, whose replacement inverts
//                the answer; it lives beside Morwick in one host.
//   TM_FAILINIT  "MwkFailInit": three rows, then an init callback that fails.
//   TM_MISSING   "MwkMissing": a required row whose symbol the host library does not have.
//   TM_EDGE      no name, no description: a row without description, an optional row that
//                cannot be hooked.
//   TM_TABLES    "MwkTables": a symbol table, optional rows skipped at each of their steps
//                between two installed rows, then an init callback that fails.
#include "gp.h"

#include <QImageIOPlugin>

#include <cstring>
#include <dlfcn.h>

namespace {

bool (*Device_isTolino)(const void *device) = nullptr;
void (*HomePageView_configureTopRight)(void *view, int widgets) = nullptr;
void (*DiscoverNavMixin_goShopping)(void *mixin) = nullptr;
[[maybe_unused]] void *not_in_host = nullptr;
[[maybe_unused]] void *no_library = nullptr;
[[maybe_unused]] void *no_replacement = nullptr;
[[maybe_unused]] void *isTolino_address = nullptr;
[[maybe_unused]] void *not_anywhere = nullptr;

#define NICKEL "libnickel.so.1.0.0"
#define OUT(variable) reinterpret_cast<void **>(&variable)

// Which function a replacement hands over to: the host's own, or another mod's replacement.
void logNext(const char *hook, void *next)
{
    Dl_info info;
    if (next && dladdr(next, &info) && info.dli_sname && info.dli_fname) {
        const char *file = strrchr(info.dli_fname, '/');
        gp_log("%s replacement ran, next: %s in %s", hook, info.dli_sname, file ? file + 1 : info.dli_fname);
    } else {
        gp_log("%s replacement ran, next: %p", hook, next);
    }
}

[[maybe_unused]] const char *state(void *out)
{
    return out ? "set" : "null";
}

#if TM_VARIANT == TM_CHAIN
gp_info info = {"MwkChain", "test mod living beside Morwick", nullptr, nullptr, 1};
gp_hook hooks[] = {
    {"_ZNK6Device8isTolinoEv", "_tm_istolino_hook", NICKEL, OUT(Device_isTolino), "inverted isTolino", false},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};
int init() { return 0; }
#elif TM_VARIANT == TM_FAILINIT
gp_info info = {"MwkFailInit", nullptr, nullptr, nullptr, 1};
gp_hook hooks[] = {
    {"_ZNK6Device8isTolinoEv", "_tm_istolino_hook", NICKEL, OUT(Device_isTolino), "row 1", false},
    {"_ZN12HomePageView17configureTopRightE15HomePageWidgets", "_tm_configuretopright_hook", NICKEL,
     OUT(HomePageView_configureTopRight), "row 2", true},
    {"_ZN16DiscoverNavMixin10goShoppingEv", "_tm_goshopping_hook", NICKEL,
     OUT(DiscoverNavMixin_goShopping), "row 3", true},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};
int init()
{
    gp_log("init: failing on purpose");
    return 1;
}
#elif TM_VARIANT == TM_MISSING
gp_info info = {"MwkMissing", nullptr, nullptr, nullptr, 1};
gp_hook hooks[] = {
    {"_ZN12HomePageView14notInThisHostEv", "_tm_not_in_host_hook", NICKEL, OUT(not_in_host), "required", false},
    {"_ZNK6Device8isTolinoEv", "_tm_istolino_hook", NICKEL, OUT(Device_isTolino), "never reached", true},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};
int init() { return 0; }
#elif TM_VARIANT == TM_EDGE
gp_info info = {nullptr, nullptr, nullptr, nullptr, 0};
gp_hook hooks[] = {
    {"_ZNK6Device8isTolinoEv", "_tm_istolino_hook", NICKEL, OUT(Device_isTolino), nullptr, false},
    {"_ZN12HomePageView14notInThisHostEv", "_tm_not_in_host_hook", NICKEL, OUT(not_in_host),
     "not in this host", true},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};
int init()
{
    gp_log("init: isTolino %s, not_in_host %s", state(reinterpret_cast<void *>(Device_isTolino)),
           state(not_in_host));
    return 0;
}
#elif TM_VARIANT == TM_TABLES
gp_info info = {"MwkTables", nullptr, nullptr, nullptr, 1};
gp_dlsym symbols[] = {
    {"_ZNK6Device8isTolinoEv", &isTolino_address, "the host's isTolino", false},
    {"_tm_defined_nowhere", &not_anywhere, nullptr, true},
    {nullptr, nullptr, nullptr, false},
};
gp_hook hooks[] = {
    {"_ZNK6Device8isTolinoEv", "_tm_istolino_hook", NICKEL, OUT(Device_isTolino), "row 1", false},
    {"_ZN12HomePageView17configureTopRightE15HomePageWidgets", "_tm_configuretopright_hook",
     "libtm_no_such_library.so", &no_library, "row 2", true},
    {"_ZN12HomePageView17configureTopRightE15HomePageWidgets", "_tm_not_exported_hook", NICKEL,
     &no_replacement, nullptr, true},
    {"_ZN16DiscoverNavMixin10goShoppingEv", "_tm_goshopping_hook", NICKEL,
     OUT(DiscoverNavMixin_goShopping), "row 4", true},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};
int init()
{
    gp_log("init: isTolino %s, defined nowhere %s", state(isTolino_address), state(not_anywhere));
    return 1;
}
#else
#error "TM_VARIANT names no test mod"
#endif

} // namespace

#if TM_VARIANT == TM_TABLES
gp_mod Grapnel = {init, &info, hooks, symbols, nullptr};
#else
gp_mod Grapnel = {init, &info, hooks, nullptr, nullptr};
#endif

extern "C" {
GP_EXPORT bool _tm_istolino_hook(const void *device)
{
    logNext("isTolino", reinterpret_cast<void *>(Device_isTolino));
    return Device_isTolino ? !Device_isTolino(device) : false;
}

GP_EXPORT void _tm_configuretopright_hook(void *view, int widgets)
{
    logNext("configureTopRight", reinterpret_cast<void *>(HomePageView_configureTopRight));
    if (HomePageView_configureTopRight)
        HomePageView_configureTopRight(view, widgets);
}

GP_EXPORT void _tm_goshopping_hook(void *mixin)
{
    logNext("goShopping", reinterpret_cast<void *>(DiscoverNavMixin_goShopping));
    if (DiscoverNavMixin_goShopping)
        DiscoverNavMixin_goShopping(mixin);
}

GP_EXPORT void _tm_not_in_host_hook() {}
}

// The shell that makes the host's plug-in loader load the library; it never handles an image.
class TestModPlugin : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "testmod.json")

public:
    Capabilities capabilities(QIODevice *, const QByteArray &) const override { return {}; }
    QImageIOHandler *create(QIODevice *, const QByteArray & = QByteArray()) const override { return nullptr; }
};

#include "testmod.moc"
