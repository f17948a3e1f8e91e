#include "home.h"
#include "config.h"
#include "gp.h"
#include "modlog.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QTimer>
#include <QWidget>

#include <cstring>

// Row 2 is never collapsed, so the middle row and its tiles keep their geometry whatever is hidden.
const Rule rules[mwk_rule_count] = {
    {"hide_home_row1col2_enabled", "row1", "row1col2", false},
    {"hide_home_row2col1_enabled", "row2", "row2col1", true},
    {"hide_home_row2col2_enabled", "row2", "row2col2", true},
    {"hide_home_row2_enabled", "row2", nullptr, true},
    {"hide_home_row3_enabled", "row3", nullptr, false},
};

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

void HomeVisibility::attach()
{
    view->installEventFilter(this);
    shown = view->isVisible();
    apply(false);
}

void HomeVisibility::liftForRebuild()
{
    apply(true);
    shown = view->isVisible();
}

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
        gp_home_shown();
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
