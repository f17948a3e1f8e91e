// Home screen visibility: the Home hooks, the mod's start and the plug-in shell.
#pragma once
#include "gp.h"
#include "homepreview.h"
#include <QList>
#include <QObject>
#include <QPointer>
#include <array>
#include <cstdint>

class QEvent;
class QGraphicsOpacityEffect;
class QString;
class QWidget;

// HomePageWidgets is a one-word host value, passed through unchanged.
using HomePageWidgets = uintptr_t;

extern void *(*HomePageView_HomePageView)(void *view, QWidget *parent);
extern void (*HomePageView_configureTopRight)(void *view, HomePageWidgets widgets);
extern void (*HomePageView_configureMiddleRight)(void *view, HomePageWidgets widgets);
extern bool (*Device_isTolino)(const void *device);
extern void (*HomePageController_configureWidgets)(void *controller);

// One hiding rule: the configuration key, the row below "mainContainer", the slot in that row
// (null: the row itself) and whether the widget keeps its space (transparent) or collapses.
struct Rule {
    const char *key;
    const char *row;
    const char *child;
    bool transparent;
};
constexpr int mwk_rule_count = 5;
extern const Rule rules[mwk_rule_count];

// Widget lookups in the host's Home tree; never cached, so a replaced host widget is noticed.
QWidget *mwk_find_direct_child_widget(QWidget *parent, const QString &name);
QWidget *mwk_find_home_widget(QWidget *view, const char *row, const char *child);

// Imposes the hiding rules on one Home view and gives every widget its native state back when a
// rule is lifted. A child of the view, so it lives exactly as long as the view.
class HomeVisibility : public QObject
{
public:
    struct State {
        QPointer<QWidget> widget;
        QPointer<QGraphicsOpacityEffect> effect;
        bool applied = false;
        bool wasHidden = false;
        bool wasDisabled = false;
        bool wasTransparent = false;
        bool ownsEffect = false;
        double savedOpacity = 1.0;
    };

    explicit HomeVisibility(QWidget *view);
    ~HomeVisibility() override;

    void apply(bool restore);
    HomePreviewImage preview();
    bool eventFilter(QObject *watched, QEvent *event) override;

    QWidget *view;
    std::array<State, mwk_rule_count> states;
    bool busy = false;
    bool shown = false;

private:
    void impose(const Rule &rule, State &state);
    void lift(const Rule &rule, State &state);
};

extern QList<QPointer<HomeVisibility>> homeViews;
extern QList<QPointer<QObject>> homeControllers;

// Re-applies the configuration to every live Home view; with reconfigure, the host first rebuilds
// its Home widgets (the master key and the Tolino layout key change what it builds).
void mwk_home_settings_changed(bool reconfigure);
// The newest Home view that can be captured, grabbed with every rule lifted.
HomePreviewImage mwk_home_preview();

int mwk_init();
// Finds the extents of the Home controller's two layout functions in `library` (the host library),
// for the isTolino() hook; called by mwk_init.
void mwk_resolve_controller_functions(void *library);

extern "C" {
GP_EXPORT void *_gp_homepageview_hook(void *view, QWidget *parent);
GP_EXPORT void _gp_configuretopright_hook(void *view, HomePageWidgets widgets);
GP_EXPORT void _gp_configuremiddleright_hook(void *view, HomePageWidgets widgets);
GP_EXPORT bool _gp_istolino_hook(const void *device);
GP_EXPORT void _gp_configurewidgets_hook(void *controller);
}
