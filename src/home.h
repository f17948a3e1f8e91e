// Home screen visibility: the hiding rules, the lookup of their widgets in a Home view, and
// HomeVisibility, which imposes and lifts them on one view and captures its layout.
#pragma once
#include "homepreview.h"

#include <QObject>
#include <QPointer>
#include <array>

class QEvent;
class QGraphicsOpacityEffect;
class QString;
class QWidget;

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

    // Watches the view and imposes the rules at once, as a new Home view needs it.
    void attach();
    void apply(bool restore);
    // Lifts every rule before the host rebuilds the view's widgets; a view that is not visible now
    // is captured again only once it has been shown.
    void liftForRebuild();
    HomePreviewImage preview();
    bool eventFilter(QObject *watched, QEvent *event) override;

    QWidget *homeView() const { return view; }
    const std::array<State, mwk_rule_count> &ruleStates() const { return states; }
    bool isBusy() const { return busy; }
    bool wasShown() const { return shown; }

private:
    void impose(const Rule &rule, State &state);
    void lift(const Rule &rule, State &state);

    QWidget *view;
    std::array<State, mwk_rule_count> states;
    bool busy = false;
    // Whether the view has been shown, so that lifting the rules for a capture cannot flash Home.
    bool shown = false;
};
