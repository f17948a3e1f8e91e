#include "morwick.h"
#include "config.h"
#include "findbooks.h"
#include "gp_arch.h"
#include "host.h"
#include "settingsui.h"
#include "util.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QImageIOPlugin>
#include <QLayout>
#include <QTimer>
#include <QWidget>

#include <cstring>

void *(*HomePageView_HomePageView)(void *view, QWidget *parent) = nullptr;
void (*HomePageView_configureTopRight)(void *view, HomePageWidgets widgets) = nullptr;
void (*HomePageView_configureMiddleRight)(void *view, HomePageWidgets widgets) = nullptr;
bool (*Device_isTolino)(const void *device) = nullptr;
void (*HomePageController_configureWidgets)(void *controller) = nullptr;

QList<QPointer<HomeVisibility>> homeViews;
QList<QPointer<QObject>> homeControllers;

// Row 2 is never collapsed, so the middle row and its tiles keep their geometry whatever is hidden.
const Rule rules[mwk_rule_count] = {
    {"hide_home_row1col2_enabled", "row1", "row1col2", false},
    {"hide_home_row2col1_enabled", "row2", "row2col1", true},
    {"hide_home_row2col2_enabled", "row2", "row2col2", true},
    {"hide_home_row2_enabled", "row2", nullptr, true},
    {"hide_home_row3_enabled", "row3", nullptr, false},
};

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

} // namespace

gp_mod Grapnel = {mwk_init, &Morwick, MorwickHook, nullptr, nullptr};

QWidget *mwk_find_direct_child_widget(QWidget *parent, const QString &name)
{
    // A copy of the list: the walk must not be disturbed if the host changes the children.
    const QObjectList children = parent->children();
    for (QObject *child : children) {
        if (!child || !child->isWidgetType())
            continue;
        if (child->objectName() == name)
            return static_cast<QWidget *>(child);
    }
    return nullptr;
}

namespace {

// Weak references: the calls that impose and lift rules send events to host code, which may
// rebuild the tree while one application is still walking these containers.
QList<QPointer<QWidget>> homeContainers(QWidget *view)
{
    QList<QPointer<QWidget>> containers;
    for (QWidget *container : view->findChildren<QWidget *>(QStringLiteral("mainContainer")))
        containers.append(container);
    return containers;
}

QWidget *findInContainers(const QList<QPointer<QWidget>> &containers, const char *row, const char *child)
{
    const QString rowName = QString::fromLatin1(row);
    if (!child) {
        for (QWidget *container : containers)
            if (container)
                if (QWidget *found = mwk_find_direct_child_widget(container, rowName))
                    return found;
        return nullptr;
    }
    const QString childName = QString::fromLatin1(child);
    for (QWidget *container : containers) {
        if (!container)
            continue;
        QWidget *rowWidget = mwk_find_direct_child_widget(container, rowName);
        if (!rowWidget)
            continue;
        if (QWidget *found = mwk_find_direct_child_widget(rowWidget, childName))
            return found;
    }
    return nullptr;
}

} // namespace

QWidget *mwk_find_home_widget(QWidget *view, const char *row, const char *child)
{
    return findInContainers(homeContainers(view), row, child);
}

HomeVisibility::HomeVisibility(QWidget *view) : QObject(view), view(view)
{
    setObjectName(QStringLiteral("mwkVisibility"));
}

HomeVisibility::~HomeVisibility() = default;

void HomeVisibility::apply(bool restore)
{
    if (busy)
        return;
    busy = true;
    const bool enabled = !restore && mwk_global_config_bool("mwk_enabled", 1);
    // One walk of the view's tree per application, not one per rule: the host's reconfiguration
    // runs several applications in a row. The rows are still looked up afresh every time.
    const QList<QPointer<QWidget>> containers = homeContainers(view);
    for (int i = 0; i < mwk_rule_count; i++) {
        const Rule &rule = rules[i];
        State &state = states[i];
        QWidget *widget = findInContainers(containers, rule.row, rule.child);
        if (!widget)
            continue;
        if (state.widget != widget) {
            // The host built a new widget: its state is native, and the old one is not ours to touch
            // (nor to watch: its show and hide calls are the host's business now).
            if (state.widget)
                state.widget->removeEventFilter(this);
            state = State();
            state.widget = widget;
            widget->installEventFilter(this);
        }
        if (enabled && mwk_global_config_bool(rule.key, 0))
            impose(rule, state);
        else
            lift(rule, state);
    }
    busy = false;
}

void HomeVisibility::impose(const Rule &rule, State &state)
{
    QWidget *widget = state.widget;
    if (!state.applied) {
        state.wasHidden = widget->isHidden();
        state.wasDisabled = widget->testAttribute(Qt::WA_ForceDisabled);
        state.wasTransparent = widget->testAttribute(Qt::WA_TransparentForMouseEvents);
        if (rule.transparent) {
            QGraphicsEffect *current = widget->graphicsEffect();
            state.effect = qobject_cast<QGraphicsOpacityEffect *>(current);
            if (current && !state.effect) {
                // Replacing the host's own effect could not be undone faithfully.
                MWK_LOG("leaving '%s' unchanged: native graphics effect", rule.key);
                return;
            }
            state.ownsEffect = !state.effect;
            if (state.ownsEffect) {
                auto *effect = new QGraphicsOpacityEffect(widget);
                effect->setObjectName(QStringLiteral("mwkOpacity"));
                effect->setOpacity(1.0);
                widget->setGraphicsEffect(effect);
                state.effect = effect;
            }
            state.savedOpacity = state.effect->opacity();
        }
        state.applied = true;
    }
    if (!rule.transparent) {
        widget->hide();
        return;
    }
    if (state.effect)
        state.effect->setOpacity(0.0);
    widget->setEnabled(false);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void HomeVisibility::lift(const Rule &rule, State &state)
{
    if (!state.applied)
        return;
    state.applied = false;
    QWidget *widget = state.widget;
    if (!rule.transparent) {
        widget->setVisible(!state.wasHidden);
        return;
    }
    // An effect the host has replaced or deleted meanwhile is the host's business now.
    if (state.effect && widget->graphicsEffect() == state.effect) {
        if (state.ownsEffect)
            widget->setGraphicsEffect(nullptr);
        else
            state.effect->setOpacity(state.savedOpacity);
    }
    widget->setEnabled(!state.wasDisabled);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents, state.wasTransparent);
}

bool HomeVisibility::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view && event->type() == QEvent::Show) {
        shown = true;
        return false;
    }
    // apply's own show and hide calls come back here synchronously.
    if (busy)
        return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::ShowToParent && type != QEvent::HideToParent)
        return false;
    bool bound = false;
    for (State &state : states) {
        if (!state.widget || state.widget != watched)
            continue;
        bound = true;
        if (state.applied)
            state.wasHidden = type == QEvent::HideToParent;
    }
    // Only the view and the widgets bound now are watched; anything else is not ours to re-apply for.
    if (!bound && watched != view)
        return false;
    // Not inside the host's setVisible: re-impose once the event loop has finished this event.
    QTimer::singleShot(0, Qt::PreciseTimer, this, [this] { apply(false); });
    return false;
}

HomePreviewImage HomeVisibility::preview()
{
    // Only a Home view that has been shown and is now covered (by the settings page) is grabbed:
    // lifting the rules on a visible Home would flash the hidden slots.
    if (!shown || view->isVisible() || view->width() < 1 || view->height() < 1)
        return {};
    const QList<QWidget *> containers = view->findChildren<QWidget *>(QStringLiteral("mainContainer"));
    if (containers.size() != 1)
        return {};
    QWidget *container = containers.first();
    if (container->width() < 1 || container->height() < 1)
        return {};

    apply(true);
    // Not visible, so nothing lays the tree out by itself.
    if (view->layout())
        view->layout()->activate();
    if (container->layout())
        container->layout()->activate();
    HomePreviewImage image;
    image.pixmap = container->grab();
    if (image.pixmap.devicePixelRatio() != 1.0) {
        image.pixmap = image.pixmap.scaled(container->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        image.pixmap.setDevicePixelRatio(1.0);
    }
    auto shown = [&](QWidget *widget) { return widget && widget->isVisibleTo(view); };
    auto placed = [&](QWidget *widget) { return QRect(widget->mapTo(container, QPoint(0, 0)), widget->size()); };
    QRect crop;
    for (const Rule &rule : rules) {
        if (!strcmp(rule.key, "hide_home_row2_enabled"))
            continue;
        QWidget *widget = mwk_find_home_widget(view, rule.row, rule.child);
        if (shown(widget) && widget->width() >= 1 && widget->height() >= 1) {
            image.regions.append({QString::fromLatin1(rule.key), placed(widget)});
            crop = crop.united(image.regions.last().rect);
        }
    }
    // The current read never becomes a region; it only stays inside the picture.
    QWidget *current = mwk_find_home_widget(view, "row1", "row1col1");
    if (shown(current))
        crop = crop.united(placed(current));
    crop = crop.intersected(image.pixmap.rect());
    if (crop.isValid()) {
        image.pixmap = image.pixmap.copy(crop);
        for (HomePreviewRegion &region : image.regions)
            region.rect = region.rect.intersected(crop).translated(-crop.left(), -crop.top());
    }
    apply(false);
    // The grab laid out the whole hidden tree for the lifted rules, and a hidden widget hears of
    // neither layout requests nor resizes: every layout, parents first, is redone for the rules.
    QList<QWidget *> tree = view->findChildren<QWidget *>();
    tree.prepend(view);
    for (QWidget *widget : std::as_const(tree)) {
        if (QLayout *layout = widget->layout()) {
            layout->invalidate();
            layout->activate();
        }
    }
    return image;
}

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
        for (const QPointer<HomeVisibility> &visibility : std::as_const(homeViews)) {
            if (!visibility)
                continue;
            visibility->apply(true);
            visibility->shown = visibility->view->isVisible();
        }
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

int mwk_init()
{
    // Parse the configuration before the first line, so that the verbose and problem flags hold.
    mwk_global_config_get("");
    MWK_LOG("startup: Morwick %s", MWK_VERSION);
    mwk_log_firmware();
    // Read in this order, so that warnings about invalid values come in it too.
    const int enabled = mwk_global_config_bool("mwk_enabled", 1);
    int hide[mwk_rule_count];
    for (int i = 0; i < mwk_rule_count; i++)
        hide[i] = mwk_global_config_bool(rules[i].key, 0);
    MWK_LOG("startup: enabled=%d hide(row1col2/row2col1/row2col2/row2/row3)=%d/%d/%d/%d/%d verbose=%d "
            "hook=%p slothooks=%p/%p",
            enabled, hide[0], hide[1], hide[2], hide[3], hide[4],
            mwk_log_verbose ? 1 : 0, reinterpret_cast<void *>(HomePageView_HomePageView),
            reinterpret_cast<void *>(HomePageView_configureTopRight),
            reinterpret_cast<void *>(HomePageView_configureMiddleRight));
    mwk_settings_init();
    mwk_find_books_init();
    mwk_resolve_controller_functions(mwk_host_library());
    return 0;
}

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
    widget->installEventFilter(visibility);
    visibility->shown = widget->isVisible();
    visibility->apply(false);
    return view;
}

extern "C" void _gp_configuretopright_hook(void *view, HomePageWidgets widgets)
{
    applyHome(static_cast<QWidget *>(view), true);
    if (HomePageView_configureTopRight)
        HomePageView_configureTopRight(view, widgets);
    applyHome(static_cast<QWidget *>(view), false);
}

extern "C" void _gp_configuremiddleright_hook(void *view, HomePageWidgets widgets)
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
