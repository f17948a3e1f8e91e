#include "homehooks.h"
#include "config.h"
#include "findbooks.h"
#include "gp.h"
#include "gp_arch.h"
#include "host.h"
#include "modlog.h"

#include <QWidget>

void *(*HomePageView_HomePageView)(void *view, QWidget *parent) = nullptr;
void (*HomePageView_configureTopRight)(void *view, mwk_home_page_widgets widgets) = nullptr;
void (*HomePageView_configureMiddleRight)(void *view, mwk_home_page_widgets widgets) = nullptr;
bool (*Device_isTolino)(const void *device) = nullptr;
void (*HomePageController_configureWidgets)(void *controller) = nullptr;

QList<QPointer<HomeVisibility>> homeViews;
QList<QPointer<QObject>> homeControllers;

namespace {

void applyHome(QWidget *view, bool restore)
{
    for (const QPointer<HomeVisibility> &visibility : std::as_const(homeViews)) {
        if (visibility && visibility->parent() == view) {
            visibility->apply(restore);
            return;
        }
    }
}

} // namespace

void mwk_home_settings_changed(bool reconfigure)
{
    homeControllers.removeIf([](const QPointer<QObject> &controller) { return controller.isNull(); });
    if (reconfigure && HomePageController_configureWidgets) {
        for (const QPointer<HomeVisibility> &visibility : std::as_const(homeViews))
            if (visibility)
                visibility->liftForRebuild();
        // The host may create or destroy controllers while it rebuilds.
        const QList<QPointer<QObject>> controllers = homeControllers;
        for (const QPointer<QObject> &controller : controllers)
            if (controller)
                HomePageController_configureWidgets(controller.data());
    }
    mwk_find_books_update();
    homeViews.removeIf([](const QPointer<HomeVisibility> &visibility) { return visibility.isNull(); });
    for (const QPointer<HomeVisibility> &visibility : std::as_const(homeViews))
        if (visibility)
            visibility->apply(false);
}

HomePreviewImage mwk_home_preview()
{
    for (qsizetype i = homeViews.size() - 1; i >= 0; i--) {
        HomeVisibility *visibility = homeViews[i];
        if (!visibility)
            continue;
        HomePreviewImage image = visibility->preview();
        if (!image.pixmap.isNull() && !image.regions.isEmpty())
            return image;
    }
    return {};
}

namespace {

// The Home controller's two layout functions, the only callers that the isTolino() hook tells "not
// a Tolino": resolved once at start-up, so that a call asks no loader lookup.
struct CodeRange {
    uintptr_t start;
    size_t size;
};
CodeRange controllerFunctions[2];

// 32-bit ARM marks Thumb code with a bit of its addresses (gp_arch.h); the code starts lower.
uintptr_t codeAddress(const void *address)
{
    return reinterpret_cast<uintptr_t>(address) & ~uintptr_t(GP_CODE_ADDR_BITS);
}

} // namespace

void mwk_resolve_controller_functions(void *library)
{
    static const mwk_host_row rows[] = {mwk_host_row::configure_widgets_extent,
                                        mwk_host_row::configure_home_widgets_extent};
    for (int i = 0; i < 2; i++) {
        void *start = nullptr;
        size_t size = mwk_host_extent(library, rows[i], &start);
        controllerFunctions[i] = {codeAddress(start), size};
    }
}

namespace {

// The function's own bytes only: a return address in the function placed after it, with or without
// an exported name of its own, is not a call from this one.
bool calledFrom(const CodeRange &function, uintptr_t returnAddress)
{
    return returnAddress - function.start < function.size;
}

} // namespace

// The ARM C++ ABI has constructors return `this`; a host compiled to rely on it reads the result.
extern "C" void *_gp_homepageview_hook(void *view, QWidget *parent)
{
    MWK_LOG("HomePageView::HomePageView(%p, %p)", view, static_cast<void *>(parent));
    if (HomePageView_HomePageView)
        HomePageView_HomePageView(view, parent);
    // A HomePageView is a QWidget at offset 0.
    auto *widget = static_cast<QWidget *>(view);
    auto *visibility = new HomeVisibility(widget);
    homeViews.append(visibility);
    visibility->attach();
    return view;
}

extern "C" void _gp_configuretopright_hook(void *view, mwk_home_page_widgets widgets)
{
    applyHome(static_cast<QWidget *>(view), true);
    if (HomePageView_configureTopRight)
        HomePageView_configureTopRight(view, widgets);
    applyHome(static_cast<QWidget *>(view), false);
}

extern "C" void _gp_configuremiddleright_hook(void *view, mwk_home_page_widgets widgets)
{
    applyHome(static_cast<QWidget *>(view), true);
    if (HomePageView_configureMiddleRight)
        HomePageView_configureMiddleRight(view, widgets);
    applyHome(static_cast<QWidget *>(view), false);
}

// Only the Home controller's two layout functions are told "not a Tolino", so that they build the
// Kobo current-read and My Books layout; every other caller sees the real device.
extern "C" __attribute__((noinline)) bool _gp_istolino_hook(const void *device)
{
    uintptr_t caller = codeAddress(__builtin_extract_return_addr(__builtin_return_address(0)));
    if (!Device_isTolino || !Device_isTolino(device))
        return false;
    if (!mwk_global_config_bool("mwk_enabled", 1) || !mwk_global_config_bool("tolino_home_books_enabled", 0))
        return true;
    if (!calledFrom(controllerFunctions[0], caller) && !calledFrom(controllerFunctions[1], caller))
        return true;
    if (mwk_log_verbose || mwk_config_problem_seen())
        MWK_LOG("using My Books in Tolino Home");
    return false;
}

extern "C" void _gp_configurewidgets_hook(void *controller)
{
    auto *object = static_cast<QObject *>(controller);
    bool known = false;
    for (const QPointer<QObject> &entry : std::as_const(homeControllers))
        known = known || entry == object;
    if (!known)
        homeControllers.append(object);
    for (const QPointer<HomeVisibility> &visibility : std::as_const(homeViews))
        if (visibility)
            visibility->apply(true);
    if (HomePageController_configureWidgets)
        HomePageController_configureWidgets(controller);
    mwk_home_settings_changed(false);
}
