// The Home widget lookup, HomeVisibility and the Home hooks, on small hand-built widget trees.
// Runs in the sandbox: settings come from the configuration file under /mnt/onboard.
#include "config.h"
#include "home.h"
#include "homehooks.h"
#include "mwk_fixture.h"

#include <QDir>
#include <QFile>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <dlfcn.h>
#include <memory>

namespace {

// The values index rules, Settings::hide and ruleStates() alike, so their order has to follow the
// rules table. Row2 stands for the whole row, Row2Col1 and Row2Col2 for its two slots.
enum RuleIndex { Row1Col2, Row2Col1, Row2Col2, Row2, Row3 };

// A default-constructed value is the neutral state: the mod is on, no rule hides anything and the
// Tolino layout is off.
struct Settings {
    bool enabled = true;
    std::array<bool, mwk_rule_count> hide{};
    bool tolinoBooks = false;
};

// Writes every setting in one request, so nothing from an earlier configuration survives. The
// master switch takes entry 0, rule i takes entry i + 1 (Row3, index 4, lands in entry 5) and the
// Tolino setting takes the last one. Tests that already have a view follow it with apply() or
// mwk_home_settings_changed().
bool configure(const Settings &settings)
{
    mwk_bool_setting request[mwk_rule_count + 2];
    request[0] = {"mwk_enabled", settings.enabled};
    for (int i = 0; i < mwk_rule_count; i++)
        request[i + 1] = {rules[i].key, settings.hide[i]};
    request[mwk_rule_count + 1] = {"tolino_home_books_enabled", settings.tolinoBooks};
    return mwk_global_config_set_bools(request, mwk_rule_count + 2) == 1;
}

Settings hiding(std::initializer_list<RuleIndex> indexes)
{
    Settings settings;
    for (RuleIndex index : indexes)
        settings.hide[index] = true;
    return settings;
}

QWidget *child(QWidget *parent, const char *name, const char *tag = nullptr)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    // The tag tells apart widgets that share an object name, which the lookup tests create on
    // purpose; without one it repeats the name.
    widget->setProperty("tag", QString::fromLatin1(tag ? tag : name));
    // A bare QWidget has no size hint of its own; the minimum gives each slot an area to lay out,
    // compare and grab.
    widget->setMinimumSize(40, 30);
    return widget;
}

// The Home tree as the host builds it: view > wrapper > mainContainer > rows > slots, laid out.
void buildHome(QWidget *view)
{
    // The unnamed level keeps mainContainer from being a direct child of the view, so the lookup
    // has to search deeper than one level for it.
    auto *wrapper = child(view, "", "wrapper");
    (new QVBoxLayout(view))->addWidget(wrapper);
    QWidget *container = child(wrapper, "mainContainer");
    (new QVBoxLayout(wrapper))->addWidget(container);
    auto *rows = new QVBoxLayout(container);
    // The third row has no columns: the row widget itself is what the Row3 rule hides.
    const char *const slotNames[3][2] = {{"row1col1", "row1col2"}, {"row2col1", "row2col2"}, {nullptr, nullptr}};
    const char *const rowNames[3] = {"row1", "row2", "row3"};
    for (int r = 0; r < 3; r++) {
        QWidget *row = child(container, rowNames[r]);
        rows->addWidget(row);
        auto *columns = new QHBoxLayout(row);
        for (const char *name : slotNames[r])
            if (name)
                columns->addWidget(child(row, name));
    }
    // Plain colours, so that a grab shows which slot is where.
    const std::pair<const char *, QColor> colours[] = {
        {"row1col1", Qt::red}, {"row1col2", Qt::green}, {"row2col1", Qt::blue},
        {"row2col2", Qt::yellow}, {"row3", Qt::magenta}};
    // A plain child widget does not paint its palette colour by itself, so autoFillBackground is
    // needed for the colour to reach a grab.
    for (const auto &[name, colour] : colours) {
        QWidget *widget = view->findChild<QWidget *>(QString::fromLatin1(name));
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, colour);
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
    }
}

std::unique_ptr<QWidget> makeHome()
{
    auto view = std::make_unique<QWidget>();
    view->resize(400, 600);
    buildHome(view.get());
    return view;
}

// Finds the name at any depth, unlike the mod's stricter lookup, and returns null when it is
// absent.
QWidget *slot(QWidget *view, const char *name)
{
    return view->findChild<QWidget *>(QString::fromLatin1(name));
}

// The host retires the slot widget NAME of ROW and builds a new one in its place.
QWidget *replaceSlot(QWidget *view, const char *row, const char *name)
{
    QWidget *rowWidget = slot(view, row);
    // The old widget is renamed first, so that a search by name reaches only the new one. It stays
    // alive in the row, as the tests for retired widgets need.
    slot(view, name)->setObjectName(QStringLiteral("retired"));
    QWidget *fresh = child(rowWidget, name, "fresh");
    rowWidget->layout()->addWidget(fresh);
    // A child created under a visible parent starts out hidden, so it is shown explicitly. Running
    // the events then gets posted work, such as the new layout, done before the caller looks.
    fresh->show();
    QCoreApplication::processEvents();
    return fresh;
}

using mwk_test::logCount;

// Host functions standing in for the saved ones.
int hostRefills = 0;
// Noted inside hostRefill(), because the hook has hidden the slot again by the time the test
// regains control.
bool slotVisibleDuringRefill = false;
bool hostHidesDuringRefill = false;
QWidget *refilledView = nullptr;

void hostRefill(void *view, mwk_home_page_widgets)
{
    hostRefills++;
    refilledView = static_cast<QWidget *>(view);
    QWidget *widget = slot(refilledView, "row1col2");
    slotVisibleDuringRefill = !widget->isHidden();
    // A hide made by the host while the rule is lifted is a native decision, which the mod has to
    // remember and give back later.
    if (hostHidesDuringRefill)
        widget->hide();
}

// Fills a QWidget that the test has already constructed, in place of a real constructor, and
// returns the same pointer for the hook to pass on.
void *hostConstructor(void *view, QWidget *)
{
    buildHome(static_cast<QWidget *>(view));
    return view;
}

QList<void *> configuredControllers;
int liftedDuringConfigure = 0;

void hostConfigureWidgets(void *controller)
{
    configuredControllers.append(controller);
    // Starts from zero on each call, so the number describes the latest one only. It counts, over
    // the views still alive, the rules that have a widget bound but nothing imposed at the moment
    // the host lays out.
    liftedDuringConfigure = 0;
    for (const QPointer<HomeVisibility> &visibility : std::as_const(homeViews))
        if (visibility)
            for (const HomeVisibility::State &state : visibility->ruleStates())
                liftedDuringConfigure += state.widget && !state.applied;
}

// The device is just a bool in these tests; the hook hands its argument through to this function,
// so the pointer must lead to one.
bool hostIsTolino(const void *device)
{
    return *static_cast<const bool *>(device);
}

// Preset to the opposite of the expected answer before the call, so a hook that never ran cannot
// pass.
bool answerSeen = false;

} // namespace

// Named like the host's controller, so that the Tolino hook finds its two layout functions in this
// program as it finds the host's in the host library.
struct GP_EXPORT HomePageController {
    // All three functions pass the same device to the hook, yet the answer depends on which one
    // asked. Each therefore has to remain a function of its own, not inlined into the test.
    __attribute__((noinline)) void configureWidgets();
    __attribute__((noinline)) void configureHomeWidgets();
    __attribute__((noinline)) void configureFooter();
    const bool *device;
};

void HomePageController::configureWidgets()
{
    answerSeen = _gp_istolino_hook(device);
    // Leaves a step to do after the call, so the compiler cannot turn the call into a jump that
    // drops this function's frame and hides who asked.
    asm volatile("" ::: "memory");
}

void HomePageController::configureHomeWidgets()
{
    answerSeen = _gp_istolino_hook(device);
    asm volatile("" ::: "memory");
}

// Makes the same call from outside the two layout functions, so it must get the device's real
// answer even with the Tolino layout on.
void HomePageController::configureFooter()
{
    answerSeen = _gp_istolino_hook(device);
    asm volatile("" ::: "memory");
}

class tst_Home : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lookupWithoutContainer();
    void lookupPartialRow();
    void lookupSecondContainer();
    void lookupSkipsNonWidgets();
    void lookupExactNames_data();
    void lookupExactNames();
    void lookupDirectChildrenOnly();

    void collapseRestoresVisibility_data();
    void collapseRestoresVisibility();
    void transparentKeepsGeometry();
    void transparentOwnEffect();
    void transparentHostOpacityEffect();
    void transparentForeignEffect();
    void transparentEffectDeletedByHost();
    void nativeStateRestored_data();
    void nativeStateRestored();
    void masterSwitchLiftsAll();
    void restoreThenImposeIsStable();
    void rebindAfterHostReplacement();
    void retiredWidgetIsLeftAlone();
    void hostShowIsReimposedLater();
    void hostHideWhileImposedIsKept();
    void nestedApplyIgnored();
    void hostRebuildsDuringApply();

    void previewRefused_data();
    void previewRefused();
    void previewShowsNativeLayout();
    void previewPicksNewestCapturable();
    void previewSkipsViewWithoutRegions();

    void constructorHookHidesBeforeShow();
    void constructorHookWithMasterOff();
    void slotHookLiftsAroundRefill_data();
    void slotHookLiftsAroundRefill();
    void controllerHookTracksOnce();
    void reconfigureRebuildsAndPrunes();
    void isTolinoAnswer_data();
    void isTolinoAnswer();
};

void tst_Home::initTestCase()
{
    QVERIFY(mwk_test::writeConfig("mwk_enabled:1\n"));
}

void tst_Home::init()
{
    // Runs before each data row as well, so every case starts with the mod on and no rule active.
    QVERIFY(configure(Settings()));
}

void tst_Home::cleanup()
{
    // The saved host functions and their records are reset here, but homeViews and homeControllers
    // are not. Their entries turn null as the objects die, which is why tests look at last() or
    // compare sizes with an earlier count.
    HomePageView_HomePageView = nullptr;
    HomePageView_configureTopRight = nullptr;
    HomePageController_configureWidgets = nullptr;
    Device_isTolino = nullptr;
    hostHidesDuringRefill = false;
    hostRefills = 0;
    refilledView = nullptr;
    configuredControllers.clear();
}

void tst_Home::lookupWithoutContainer()
{
    QWidget view;
    QWidget *row = child(&view, "row1");
    child(row, "row1col2");
    // The row and slot names are right, but outside a mainContainer no rule may match them.
    for (const Rule &rule : rules)
        QCOMPARE(mwk_find_home_widget(&view, rule.row, rule.child), nullptr);
}

void tst_Home::lookupPartialRow()
{
    QWidget view;
    QWidget *container = child(&view, "mainContainer");
    QWidget *row2 = child(container, "row2");
    QWidget *myBooks = child(row2, "row2col1");
    QCOMPARE(mwk_find_home_widget(&view, rules[Row2Col1].row, rules[Row2Col1].child), myBooks);
    // A slot missing from its row gives null without disturbing its neighbour or the rule for the
    // row, which has no child name and yields the row itself.
    QCOMPARE(mwk_find_home_widget(&view, rules[Row2Col2].row, rules[Row2Col2].child), nullptr);
    QCOMPARE(mwk_find_home_widget(&view, rules[Row2].row, rules[Row2].child), row2);
}

void tst_Home::lookupSecondContainer()
{
    QWidget view;
    QWidget *first = child(&view, "mainContainer", "first");
    // This container has the row but not the wanted slot, so a lookup that stopped at the first
    // container would return null instead of going on to the second.
    child(child(first, "row1", "first row1"), "row1col1");
    QWidget *second = child(child(&view, ""), "mainContainer", "second");
    QWidget *wanted = child(child(second, "row1", "second row1"), "row1col2", "second slot");
    QCOMPARE(mwk_find_home_widget(&view, "row1", "row1col2"), wanted);
    // Asked for the row alone, the first container already answers, so its row wins.
    QCOMPARE(mwk_find_home_widget(&view, "row1", nullptr)->property("tag").toString(), QStringLiteral("first row1"));
}

void tst_Home::lookupSkipsNonWidgets()
{
    QWidget view;
    QWidget *container = child(&view, "mainContainer");
    // Created before the real row, so it comes first among the container's children. A search by
    // name that did not check for a widget would stop at it.
    auto *impostor = new QObject(container);
    impostor->setObjectName(QStringLiteral("row1"));
    QWidget *row = child(container, "row1");
    QCOMPARE(mwk_find_direct_child_widget(container, QStringLiteral("row1")), row);
    QCOMPARE(mwk_find_home_widget(&view, "row1", nullptr), row);
}

void tst_Home::lookupExactNames_data()
{
    // Each name would slip through a looser comparison: one that ignores case, trims blanks or
    // accepts a prefix in either direction.
    QTest::addColumn<QString>("name");
    QTest::newRow("letter case") << QStringLiteral("Row1");
    QTest::newRow("trailing blank") << QStringLiteral("row1 ");
    QTest::newRow("prefix") << QStringLiteral("row");
    QTest::newRow("longer") << QStringLiteral("row10");
}

void tst_Home::lookupExactNames()
{
    QFETCH(QString, name);
    QWidget view;
    QWidget *container = child(&view, "mainContainer");
    auto *row = new QWidget(container);
    row->setObjectName(name);
    QCOMPARE(mwk_find_home_widget(&view, "row1", nullptr), nullptr);
}

void tst_Home::lookupDirectChildrenOnly()
{
    QWidget view;
    QWidget *row = child(child(&view, "mainContainer"), "row1");
    // The container may sit at any depth, but a row must be its direct child and a slot a direct
    // child of the row; one widget in between breaks the match.
    child(child(row, "", "wrapper"), "row1col2");
    QCOMPARE(mwk_find_home_widget(&view, "row1", "row1col2"), nullptr);
    QCOMPARE(mwk_find_direct_child_widget(row, QStringLiteral("row1col2")), nullptr);
}

void tst_Home::collapseRestoresVisibility_data()
{
    QTest::addColumn<bool>("hostHidden");
    QTest::newRow("shown by the host") << false;
    QTest::newRow("hidden by the host") << true;
}

void tst_Home::collapseRestoresVisibility()
{
    QFETCH(bool, hostHidden);
    auto view = makeHome();
    view->show();
    QWidget *topRight = slot(view.get(), "row1col2");
    QWidget *current = slot(view.get(), "row1col1");
    // Set before the rule is imposed, so the saved state differs between the two data rows. A slot
    // that the host had hidden must stay hidden when its rule is switched off.
    topRight->setHidden(hostHidden);
    QVERIFY(configure(hiding({Row1Col2, Row3})));
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    QVERIFY(topRight->isHidden());
    QVERIFY(slot(view.get(), "row3")->isHidden());
    QVERIFY(!current->isHidden());
    QVERIFY(visibility.ruleStates()[Row1Col2].applied);
    QCOMPARE(visibility.ruleStates()[Row1Col2].wasHidden, hostHidden);

    // Only one of the two rules is dropped: the top right slot goes back to its native state while
    // the third row stays hidden.
    QVERIFY(configure(hiding({Row3})));
    visibility.apply(false);
    QCOMPARE(topRight->isHidden(), hostHidden);
    QVERIFY(!visibility.ruleStates()[Row1Col2].applied);
    QVERIFY(slot(view.get(), "row3")->isHidden());
}

void tst_Home::transparentKeepsGeometry()
{
    auto view = makeHome();
    view->show();
    QWidget *myBooks = slot(view.get(), "row2col1");
    QWidget *next = slot(view.get(), "row2col2");
    const QRect before = myBooks->geometry();
    const QRect nextBefore = next->geometry();
    QVERIFY(configure(hiding({Row2Col1})));
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    // Hiding a widget would only post a layout request. Forcing the layout now makes any lost
    // space show up in the geometry checks instead of after them.
    view->layout()->activate();
    QVERIFY(!myBooks->isHidden());
    QCOMPARE(myBooks->geometry(), before);
    QCOMPARE(next->geometry(), nextBefore);
    // The slot keeps its place and is merely invisible, so it also has to be disabled and let the
    // mouse through, or an unseen tile would still take taps.
    QVERIFY(!myBooks->isEnabled());
    QVERIFY(myBooks->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(next->isEnabled());
}

void tst_Home::transparentOwnEffect()
{
    auto view = makeHome();
    QWidget *myBooks = slot(view.get(), "row2col1");
    QVERIFY(configure(hiding({Row2Col1})));
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(myBooks->graphicsEffect());
    QVERIFY(effect);
    QCOMPARE(effect->parent(), myBooks);
    QCOMPARE(effect->objectName(), QStringLiteral("mwkOpacity"));
    QCOMPARE(effect->opacity(), 0.0);
    QVERIFY(visibility.ruleStates()[Row2Col1].ownsEffect);
    QCOMPARE(visibility.ruleStates()[Row2Col1].savedOpacity, 1.0);

    // Tells a deleted effect from a detached one: the widget having no effect would not prove that
    // the object is gone.
    QPointer<QGraphicsOpacityEffect> watch(effect);
    QVERIFY(configure(Settings()));
    visibility.apply(false);
    QCOMPARE(myBooks->graphicsEffect(), nullptr);
    QVERIFY(watch.isNull());
    QVERIFY(myBooks->isEnabled());
    QVERIFY(!myBooks->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void tst_Home::transparentHostOpacityEffect()
{
    auto view = makeHome();
    QWidget *next = slot(view.get(), "row2col2");
    auto *hostEffect = new QGraphicsOpacityEffect(next);
    // A value other than 0 and 1 shows that the host's own opacity comes back, not a default.
    hostEffect->setOpacity(0.6);
    next->setGraphicsEffect(hostEffect);
    QVERIFY(configure(hiding({Row2Col2})));
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    QCOMPARE(next->graphicsEffect(), hostEffect);
    QCOMPARE(hostEffect->opacity(), 0.0);
    QVERIFY(!visibility.ruleStates()[Row2Col2].ownsEffect);

    QVERIFY(configure(Settings()));
    visibility.apply(false);
    QCOMPARE(next->graphicsEffect(), hostEffect);
    QCOMPARE(hostEffect->opacity(), 0.6);
}

void tst_Home::transparentForeignEffect()
{
    auto view = makeHome();
    QWidget *next = slot(view.get(), "row2col2");
    // A widget holds a single graphics effect, and installing another deletes it. Imposing
    // transparency here would destroy the host's blur, so the rule has to stand back and leave the
    // input state alone too.
    auto *blur = new QGraphicsBlurEffect(next);
    next->setGraphicsEffect(blur);
    QVERIFY(configure(hiding({Row2Col2})));
    const QByteArray message = "leaving 'hide_home_row2col2_enabled' unchanged: native graphics effect";
    const int before = logCount(message);
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    visibility.apply(false);
    // The rule never counts as applied, so each pass tries again and logs again: two passes, two
    // lines.
    QCOMPARE(logCount(message), before + 2);
    QCOMPARE(next->graphicsEffect(), blur);
    QVERIFY(next->isEnabled());
    QVERIFY(!next->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(!visibility.ruleStates()[Row2Col2].applied);
}

void tst_Home::transparentEffectDeletedByHost()
{
    auto view = makeHome();
    QWidget *myBooks = slot(view.get(), "row2col1");
    QVERIFY(configure(hiding({Row2Col1})));
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    myBooks->setGraphicsEffect(nullptr); // deletes the installed effect
    QVERIFY(visibility.ruleStates()[Row2Col1].effect.isNull());
    // The rule still counts as applied here, yet the host has undone parts of it. A further apply
    // must impose them again instead of trusting its own record.
    myBooks->setEnabled(true);
    visibility.apply(false);
    QVERIFY(!myBooks->isEnabled());
    QVERIFY(myBooks->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Replaces whatever effect is installed with one of the host's. Lifting the rule must neither
    // delete it nor write a saved opacity into it, so 0.3 has to survive.
    auto *hostEffect = new QGraphicsOpacityEffect(myBooks);
    hostEffect->setOpacity(0.3);
    myBooks->setGraphicsEffect(hostEffect);
    QVERIFY(configure(Settings()));
    visibility.apply(false);
    QCOMPARE(myBooks->graphicsEffect(), hostEffect);
    QCOMPARE(hostEffect->opacity(), 0.3);
    QVERIFY(myBooks->isEnabled());
    QVERIFY(!myBooks->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void tst_Home::nativeStateRestored_data()
{
    QTest::addColumn<bool>("explicitlyDisabled");
    QTest::addColumn<bool>("parentDisabled");
    QTest::addColumn<bool>("mouseTransparent");
    QTest::newRow("plain") << false << false << false;
    QTest::newRow("explicitly disabled") << true << false << false;
    QTest::newRow("disabled through its row") << false << true << false;
    QTest::newRow("transparent for the mouse") << false << false << true;
}

void tst_Home::nativeStateRestored()
{
    QFETCH(bool, explicitlyDisabled);
    QFETCH(bool, parentDisabled);
    QFETCH(bool, mouseTransparent);
    auto view = makeHome();
    QWidget *myBooks = slot(view.get(), "row2col1");
    QWidget *row2 = slot(view.get(), "row2");
    myBooks->setEnabled(!explicitlyDisabled);
    row2->setEnabled(!parentDisabled);
    myBooks->setAttribute(Qt::WA_TransparentForMouseEvents, mouseTransparent);
    QVERIFY(configure(hiding({Row2Col1})));
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    QVERIFY(!myBooks->isEnabled());
    QVERIFY(myBooks->testAttribute(Qt::WA_TransparentForMouseEvents));

    QVERIFY(configure(Settings()));
    visibility.apply(false);
    // isEnabled() is also false when only the row is disabled, whereas WA_ForceDisabled marks the
    // widget's own state. In the row case the attribute must end up clear, so that enabling the
    // row brings the slot back with it.
    QCOMPARE(myBooks->testAttribute(Qt::WA_ForceDisabled), explicitlyDisabled);
    QCOMPARE(myBooks->testAttribute(Qt::WA_TransparentForMouseEvents), mouseTransparent);
    row2->setEnabled(true);
    QCOMPARE(myBooks->isEnabled(), !explicitlyDisabled);
}

void tst_Home::masterSwitchLiftsAll()
{
    auto view = makeHome();
    view->show();
    Settings settings = hiding({Row1Col2, Row2Col1, Row2Col2, Row3});
    QVERIFY(configure(settings));
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    QVERIFY(slot(view.get(), "row1col2")->isHidden());
    // The hide flags stay set; the master switch alone has to lift both the collapsed and the
    // transparent slots.
    settings.enabled = false;
    QVERIFY(configure(settings));
    visibility.apply(false);
    for (const HomeVisibility::State &state : visibility.ruleStates())
        QVERIFY(!state.applied);
    QVERIFY(!slot(view.get(), "row1col2")->isHidden());
    QVERIFY(!slot(view.get(), "row3")->isHidden());
    QVERIFY(slot(view.get(), "row2col1")->isEnabled());
    QCOMPARE(slot(view.get(), "row2col2")->graphicsEffect(), nullptr);
}

void tst_Home::restoreThenImposeIsStable()
{
    auto view = makeHome();
    view->show();
    QVERIFY(configure(hiding({Row1Col2, Row3, Row2})));
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    const QList<QWidget *> all = view->findChildren<QWidget *>();
    QList<bool> hidden;
    for (QWidget *widget : all)
        hidden.append(widget->isHidden());
    // With true, apply lifts everything although the settings still ask for hiding; with false it
    // follows the settings again. The round trip has to end in exactly the recorded state.
    visibility.apply(true);
    QVERIFY(!slot(view.get(), "row1col2")->isHidden());
    QVERIFY(slot(view.get(), "row2")->isEnabled());
    visibility.apply(false);
    for (int i = 0; i < all.size(); i++)
        QCOMPARE(all[i]->isHidden(), hidden[i]);
    QVERIFY(!slot(view.get(), "row2")->isEnabled());
}

void tst_Home::rebindAfterHostReplacement()
{
    auto view = makeHome();
    view->show();
    QVERIFY(configure(hiding({Row1Col2})));
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    QWidget *old = slot(view.get(), "row1col2");
    QVERIFY(old->isHidden());

    QWidget *fresh = replaceSlot(view.get(), "row1", "row1col2");
    visibility.apply(false);
    QCOMPARE(visibility.ruleStates()[Row1Col2].widget.data(), fresh);
    QVERIFY(fresh->isHidden());
    // The saved state belongs to the new widget, which was shown, and is not carried over from the
    // old one.
    QVERIFY(!visibility.ruleStates()[Row1Col2].wasHidden);

    QVERIFY(configure(Settings()));
    visibility.apply(false);
    QVERIFY(!fresh->isHidden());
    // Lifting a rule touches only the widget bound to it at that time, so the retired one keeps
    // its last state.
    QVERIFY(old->isHidden());
}

// A widget the host has retired is no longer watched: what the host does with it later re-applies
// nothing. (The rule's new widget is changed behind the mod's back, so a re-apply would show.)
void tst_Home::retiredWidgetIsLeftAlone()
{
    auto view = makeHome();
    view->show();
    QVERIFY(configure(hiding({Row2Col1})));
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    QWidget *old = slot(view.get(), "row2col1");
    QVERIFY(old->testAttribute(Qt::WA_TransparentForMouseEvents));

    QWidget *fresh = replaceSlot(view.get(), "row2", "row2col1");
    visibility.apply(false);
    QCOMPARE(visibility.ruleStates()[Row2Col1].widget.data(), fresh);
    QVERIFY(fresh->testAttribute(Qt::WA_TransparentForMouseEvents));

    fresh->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    old->hide();
    old->show();
    // A re-apply comes through the event loop, so proving that none happens takes some time for a
    // wrongly scheduled one to run.
    QTest::qWait(20);
    QVERIFY(!fresh->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(!old->isHidden());

    // The new widget is watched: the host's show of it re-applies.
    fresh->hide();
    fresh->show();
    QTRY_VERIFY(fresh->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void tst_Home::hostShowIsReimposedLater()
{
    auto view = makeHome();
    view->show();
    QWidget *topRight = slot(view.get(), "row1col2");
    topRight->hide();
    QVERIFY(configure(hiding({Row1Col2})));
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    QVERIFY(visibility.ruleStates()[Row1Col2].wasHidden);

    // The host's show takes effect at once and is recorded at once as the native state. Only the
    // hiding waits for the event loop, hence the polling check, and lifting the rule then leaves
    // the slot shown although it was hidden at the start.
    topRight->show();
    QVERIFY(!topRight->isHidden());
    QVERIFY(!visibility.ruleStates()[Row1Col2].wasHidden);
    QTRY_VERIFY(topRight->isHidden());

    QVERIFY(configure(Settings()));
    visibility.apply(false);
    QVERIFY(!topRight->isHidden());
}

void tst_Home::hostHideWhileImposedIsKept()
{
    auto view = makeHome();
    view->show();
    QWidget *myBooks = slot(view.get(), "row2col1");
    QVERIFY(configure(hiding({Row2Col1})));
    HomeVisibility visibility(view.get());
    visibility.apply(false);
    // The transparent rule does not hide the widget, so this hide is the host's own. It is saved
    // as the native state, and the later pass must not show the slot again.
    myBooks->hide();
    QVERIFY(visibility.ruleStates()[Row2Col1].wasHidden);
    QCoreApplication::processEvents();
    QVERIFY(myBooks->isHidden());
    QVERIFY(!myBooks->isEnabled());
}

namespace {

// Stands for host code that runs inside apply's own hide calls and calls back into the mod.
class Reentry : public QObject
{
public:
    HomeVisibility *visibility = nullptr;
    int nested = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt sends HideToParent for an explicit hide even while the parents are not visible. The
        // view in these tests is never shown, so an ordinary hide event would not come.
        if (event->type() == QEvent::HideToParent) {
            nested++;
            // If this call were obeyed, it would lift the very rule that the outer apply is
            // imposing.
            visibility->apply(true);
            QShowEvent show;
            // Delivered straight to the view, on which the HomeVisibility is an event filter: a
            // show that arrives during an apply must still be noted in wasShown().
            QCoreApplication::sendEvent(visibility->homeView(), &show);
        }
        return false;
    }
};

} // namespace

void tst_Home::nestedApplyIgnored()
{
    auto view = makeHome();
    QWidget *topRight = slot(view.get(), "row1col2");
    QVERIFY(configure(hiding({Row1Col2, Row2Col2})));
    HomeVisibility visibility(view.get());
    view->installEventFilter(&visibility);
    Reentry reentry;
    reentry.visibility = &visibility;
    topRight->installEventFilter(&reentry);
    visibility.apply(false);
    // The slot was hidden exactly once, and both rules ended up applied, so the nested call
    // changed nothing.
    QCOMPARE(reentry.nested, 1);
    QVERIFY(topRight->isHidden());
    QVERIFY(visibility.ruleStates()[Row1Col2].applied);
    QVERIFY(visibility.ruleStates()[Row2Col2].applied);
    QVERIFY(visibility.wasShown());
    QVERIFY(!visibility.isBusy());
}

// While a slot collapses, the host throws another Home container away.
class Rebuild : public QObject
{
public:
    QPointer<QWidget> container;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The QPointer clears itself, so a further hide event would delete null, which does
        // nothing.
        if (event->type() == QEvent::HideToParent)
            delete container.data();
        return false;
    }
};

void tst_Home::hostRebuildsDuringApply()
{
    QWidget view;
    QWidget *first = child(&view, "mainContainer");
    QWidget *topRight = child(child(first, "row1"), "row1col2");
    // Holds the widgets of the later rules only. The slot whose collapse triggers the deletion
    // lives in the first container and survives, so apply goes on with widgets that have just
    // vanished.
    QWidget *second = child(&view, "mainContainer");
    child(child(second, "row2"), "row2col2");
    child(second, "row3");
    QVERIFY(configure(hiding({Row1Col2, Row2Col2, Row3})));
    HomeVisibility visibility(&view);
    Rebuild rebuild;
    rebuild.container = second;
    topRight->installEventFilter(&rebuild);
    visibility.apply(false);
    QVERIFY(!rebuild.container);
    QVERIFY(topRight->isHidden());
    // The later rules' widgets went with the container: nothing is left to bind.
    QVERIFY(!visibility.ruleStates()[Row2Col2].widget);
    QVERIFY(!visibility.ruleStates()[Row3].widget);
    QVERIFY(!visibility.isBusy());
}

void tst_Home::previewRefused_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("never shown") << QStringLiteral("never shown");
    QTest::newRow("visible") << QStringLiteral("visible");
    QTest::newRow("two containers") << QStringLiteral("two containers");
    QTest::newRow("no container") << QStringLiteral("no container");
}

void tst_Home::previewRefused()
{
    QFETCH(QString, state);
    QVERIFY(configure(hiding({Row1Col2})));
    auto view = makeHome();
    if (state == QLatin1String("two containers"))
        child(view.get(), "mainContainer", "second");
    // Renamed before any rule is applied, so nothing can be bound, and the slot stays shown in
    // this case alone.
    if (state == QLatin1String("no container"))
        slot(view.get(), "mainContainer")->setObjectName(QStringLiteral("container"));
    HomeVisibility visibility(view.get());
    view->installEventFilter(&visibility);
    visibility.apply(false);
    // The first state never sees a show, and the visible one stays on screen. The two container
    // cases are shown and then hidden, so that the number of containers is all that stands in the
    // way of a preview.
    if (state != QLatin1String("never shown")) {
        view->show();
        if (state != QLatin1String("visible"))
            view->hide();
    }
    QCOMPARE(visibility.wasShown(), state != QLatin1String("never shown"));
    const HomePreviewImage image = visibility.preview();
    QVERIFY(image.pixmap.isNull());
    QVERIFY(image.regions.isEmpty());
    QCOMPARE(slot(view.get(), "row1col2")->isHidden(), state != QLatin1String("no container"));
}

void tst_Home::previewShowsNativeLayout()
{
    QVERIFY(configure(hiding({Row1Col2, Row2Col2, Row3})));
    auto view = makeHome();
    HomeVisibility visibility(view.get());
    view->installEventFilter(&visibility);
    visibility.apply(false);
    view->show();
    view->hide(); // covered by the settings page
    // isVisibleTo() asks whether a widget would show if the view did, which still works with the
    // view hidden. Slots that the rules collapse are left out, since they may be laid out for the
    // grab.
    QList<std::pair<QWidget *, QRect>> placed;
    for (QWidget *widget : view->findChildren<QWidget *>())
        if (widget->isVisibleTo(view.get()))
            placed.append({widget, widget->geometry()});
    const HomePreviewImage image = visibility.preview();
    QVERIFY(!image.pixmap.isNull());
    QCOMPARE(image.pixmap.devicePixelRatio(), 1.0);
    // Nothing that the covered Home shows has moved: its layouts are those of the imposed rules.
    for (const auto &[widget, geometry] : placed)
        QCOMPARE(widget->geometry(), geometry);
    // Row2Col1 has a region although no rule hides it, while the rule for the whole second row has
    // none: five rules give four regions, in the order of the table.
    const QStringList expectedKeys = {QStringLiteral("hide_home_row1col2_enabled"), QStringLiteral("hide_home_row2col1_enabled"),
                                      QStringLiteral("hide_home_row2col2_enabled"), QStringLiteral("hide_home_row3_enabled")};
    QStringList keys;
    for (const HomePreviewRegion &region : image.regions)
        keys.append(region.key);
    QCOMPARE(keys, expectedKeys);

    // Every slot is in the picture in its native state, hidden ones included.
    const QImage pixels = image.pixmap.toImage();
    // Listed in the order of the regions, with the colours buildHome() gave to those slots.
    const QColor colours[] = {Qt::green, Qt::blue, Qt::yellow, Qt::magenta};
    QRect all;
    for (int i = 0; i < image.regions.size(); i++) {
        const QRect rect = image.regions[i].rect;
        QVERIFY2(QRect(QPoint(0, 0), image.pixmap.size()).contains(rect), qPrintable(keys[i]));
        QCOMPARE(pixels.pixelColor(rect.center()), colours[i]);
        all = all.united(rect);
    }
    const QRect topRight = image.regions.first().rect;
    // Twenty pixels to the left of the top right slot lies its red neighbour: a part of the
    // picture that belongs to no region.
    QCOMPARE(pixels.pixelColor(QPoint(topRight.left() - 20, topRight.center().y())), QColor(Qt::red));
    // The crop is the slots' union: the view's margins are gone.
    QCOMPARE(image.pixmap.size(), all.size());

    // The rules are back in force, on the same widgets.
    QVERIFY(slot(view.get(), "row1col2")->isHidden());
    QVERIFY(slot(view.get(), "row3")->isHidden());
    QVERIFY(!slot(view.get(), "row2col2")->isEnabled());
}

void tst_Home::previewPicksNewestCapturable()
{
    QVERIFY(configure(hiding({Row3})));
    HomePageView_HomePageView = hostConstructor;
    QWidget older, newer;
    older.resize(300, 400);
    newer.resize(300, 400);
    _gp_homepageview_hook(&older, nullptr);
    _gp_homepageview_hook(&newer, nullptr);
    older.show();
    older.hide();
    // The newest view is on screen and so refuses a preview, which leaves the older, covered one
    // to supply the four regions.
    newer.show();
    const HomePreviewImage image = mwk_home_preview();
    QVERIFY(!image.pixmap.isNull());
    QCOMPARE(image.regions.size(), 4);
    QVERIFY(slot(&older, "row3")->isHidden());
    QVERIFY(slot(&newer, "row3")->isHidden());

    newer.hide();
    slot(&newer, "row3")->setObjectName(QStringLiteral("footer")); // tells the two grabs apart
    const HomePreviewImage fromNewer = mwk_home_preview();
    // The renamed row no longer yields a region, so three instead of four means that the newer
    // view was used once it was hidden.
    QCOMPARE(fromNewer.regions.size(), 3);
}

void tst_Home::previewSkipsViewWithoutRegions()
{
    QVERIFY(configure(Settings()));
    HomePageView_HomePageView = hostConstructor;
    QWidget view;
    view.resize(300, 400);
    _gp_homepageview_hook(&view, nullptr);
    // Hidden by the host itself with no rule active. Their native state is hidden, so none of them
    // gets a region and the view is passed over.
    for (const char *name : {"row1col2", "row2col1", "row2col2", "row3"})
        slot(&view, name)->hide();
    view.show();
    view.hide();
    QVERIFY(homeViews.last()->preview().regions.isEmpty());
    for (qsizetype i = 0; i + 1 < homeViews.size(); i++)
        QVERIFY(homeViews[i].isNull()); // earlier test views are gone: nothing else to capture
    const HomePreviewImage image = mwk_home_preview();
    QVERIFY(image.pixmap.isNull());
    QVERIFY(image.regions.isEmpty());
}

void tst_Home::constructorHookHidesBeforeShow()
{
    QVERIFY(configure(hiding({Row1Col2, Row2Col2, Row3})));
    HomePageView_HomePageView = hostConstructor;
    QWidget view;
    char line[128];
    // Both pointers go through the same printf format as the expected log line, so the text does
    // not depend on how the platform prints a null pointer.
    snprintf(line, sizeof line, "HomePageView::HomePageView(%p, %p)", static_cast<void *>(&view), nullptr);
    const int before = logCount(line);
    QCOMPARE(_gp_homepageview_hook(&view, nullptr), static_cast<void *>(&view));
    QCOMPARE(logCount(line), before + 1);
    QVERIFY(!homeViews.isEmpty());
    HomeVisibility *visibility = homeViews.last();
    QVERIFY(visibility);
    // Being a child of the view, the object dies with it, and its entry in homeViews then turns
    // null.
    QCOMPARE(visibility->parent(), &view);
    QCOMPARE(visibility->objectName(), QStringLiteral("mwkVisibility"));
    QVERIFY(!visibility->wasShown());
    view.show();
    QVERIFY(visibility->wasShown());
    QVERIFY(slot(&view, "row1col2")->isHidden());
    QVERIFY(slot(&view, "row3")->isHidden());
    QVERIFY(!slot(&view, "row2col2")->isEnabled());
    QVERIFY(!slot(&view, "row1col1")->isHidden());
    QVERIFY(slot(&view, "row2col1")->isEnabled());
}

void tst_Home::constructorHookWithMasterOff()
{
    Settings settings = hiding({Row1Col2, Row2Col1});
    settings.enabled = false;
    QVERIFY(configure(settings));
    HomePageView_HomePageView = hostConstructor;
    QWidget view;
    _gp_homepageview_hook(&view, nullptr);
    view.show();
    HomeVisibility *visibility = homeViews.last();
    QCOMPARE(visibility->parent(), &view);
    // The widgets are bound even with the mod off, though nothing is imposed on them.
    QCOMPARE(visibility->ruleStates()[Row1Col2].widget.data(), slot(&view, "row1col2"));
    QCOMPARE(visibility->ruleStates()[Row3].widget.data(), slot(&view, "row3"));
    QVERIFY(!slot(&view, "row1col2")->isHidden());
    QVERIFY(slot(&view, "row2col1")->isEnabled());
    QCOMPARE(slot(&view, "row2col1")->graphicsEffect(), nullptr);

    settings.enabled = true;
    QVERIFY(configure(settings));
    // Reaches the existing view without a new constructor call, so the switch works while Home is
    // open.
    mwk_home_settings_changed(false);
    QVERIFY(slot(&view, "row1col2")->isHidden());
    QVERIFY(!slot(&view, "row2col1")->isEnabled());
}

void tst_Home::slotHookLiftsAroundRefill_data()
{
    QTest::addColumn<bool>("hostHides");
    QTest::newRow("host keeps the slot") << false;
    QTest::newRow("host hides the slot") << true;
}

void tst_Home::slotHookLiftsAroundRefill()
{
    QFETCH(bool, hostHides);
    QVERIFY(configure(hiding({Row1Col2})));
    HomePageView_HomePageView = hostConstructor;
    HomePageView_configureTopRight = hostRefill;
    QWidget first, second;
    _gp_homepageview_hook(&first, nullptr);
    _gp_homepageview_hook(&second, nullptr);
    first.show();
    second.show();
    hostHidesDuringRefill = hostHides;
    // Refills only the second view; the 7 is an arbitrary value that hostRefill() ignores. The
    // slot has to be shown while the host works on it and hidden again afterwards, and the first
    // view must stay as it was.
    _gp_configuretopright_hook(&second, 7);
    QCOMPARE(hostRefills, 1);
    QCOMPARE(refilledView, &second);
    QVERIFY(slotVisibleDuringRefill);
    QVERIFY(slot(&second, "row1col2")->isHidden());
    QVERIFY(slot(&first, "row1col2")->isHidden());

    QVERIFY(configure(Settings()));
    mwk_home_settings_changed(false);
    // With the rule gone the host's last decision counts: hidden if it hid the slot during the
    // refill, shown otherwise.
    QCOMPARE(slot(&second, "row1col2")->isHidden(), hostHides);
    QVERIFY(!slot(&first, "row1col2")->isHidden());
}

void tst_Home::controllerHookTracksOnce()
{
    QVERIFY(configure(hiding({Row3})));
    HomePageView_HomePageView = hostConstructor;
    HomePageController_configureWidgets = hostConfigureWidgets;
    QWidget view;
    _gp_homepageview_hook(&view, nullptr);
    QObject controller;
    // Controllers of earlier tests may still have entries, so growth is measured from here. Three
    // calls with one controller reach the host three times but add a single entry.
    const qsizetype known = homeControllers.size();
    for (int i = 0; i < 3; i++)
        _gp_configurewidgets_hook(&controller);
    QCOMPARE(homeControllers.size(), known + 1);
    QCOMPARE(homeControllers.last().data(), &controller);
    QCOMPARE(configuredControllers.size(), 3);
    QVERIFY(liftedDuringConfigure > 0);
    QVERIFY(slot(&view, "row3")->isHidden());
}

void tst_Home::reconfigureRebuildsAndPrunes()
{
    HomePageView_HomePageView = hostConstructor;
    HomePageController_configureWidgets = hostConfigureWidgets;
    QVERIFY(configure(hiding({Row3})));
    auto gone = std::make_unique<QWidget>();
    _gp_homepageview_hook(gone.get(), nullptr);
    QWidget view;
    _gp_homepageview_hook(&view, nullptr);
    view.show();
    auto dying = std::make_unique<QObject>();
    QObject controller;
    _gp_configurewidgets_hook(dying.get());
    _gp_configurewidgets_hook(&controller);
    // One controller and one view die while they are tracked, each next to a live one, so the
    // change of settings below meets dead entries in both lists.
    dying.reset();
    gone.reset();
    // Drops the calls made by the hooks above; what is recorded from here on comes from the change
    // of settings alone.
    configuredControllers.clear();

    QVERIFY(configure(Settings()));
    // With true the host's configureWidgets() runs again, once for each controller still alive,
    // and with the rules lifted around it.
    mwk_home_settings_changed(true);
    QCOMPARE(configuredControllers, QList<void *>{&controller});
    QVERIFY(liftedDuringConfigure > 0);
    // The dead entries must be removed from both lists, not merely skipped.
    for (const QPointer<QObject> &entry : std::as_const(homeControllers))
        QVERIFY(entry);
    for (const QPointer<HomeVisibility> &entry : std::as_const(homeViews))
        QVERIFY(entry);
    QVERIFY(!slot(&view, "row3")->isHidden());
    HomeVisibility *visibility = homeViews.last();
    QVERIFY(visibility->wasShown());

    view.hide();
    QVERIFY(configure(hiding({Row3})));
    mwk_home_settings_changed(true);
    // A rebuild while the view is hidden makes its earlier showing out of date, so it counts as
    // not shown again, and previewRefused() shows that such a view gives no preview. The visible
    // view above kept its mark through the same call.
    QVERIFY(!visibility->wasShown());
    QVERIFY(slot(&view, "row3")->isHidden());
}

void tst_Home::isTolinoAnswer_data()
{
    QTest::addColumn<bool>("tolino");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("books");
    QTest::addColumn<int>("caller");
    QTest::addColumn<bool>("expected");
    // The caller column picks the function that asks: 0 is configureWidgets, 1 is
    // configureHomeWidgets and 2 is configureFooter. A Tolino is denied only when the mod and the
    // layout are both on and one of the first two asks; otherwise the device's own answer comes
    // through.
    QTest::newRow("kobo") << false << true << true << 0 << false;
    QTest::newRow("tolino, layout off") << true << true << false << 0 << true;
    QTest::newRow("tolino, master off") << true << false << true << 0 << true;
    QTest::newRow("tolino, configureWidgets") << true << true << true << 0 << false;
    QTest::newRow("tolino, configureHomeWidgets") << true << true << true << 1 << false;
    QTest::newRow("tolino, other controller function") << true << true << true << 2 << true;
}

void tst_Home::isTolinoAnswer()
{
    QFETCH(bool, tolino);
    QFETCH(bool, enabled);
    QFETCH(bool, books);
    QFETCH(int, caller);
    QFETCH(bool, expected);
    Settings settings;
    settings.enabled = enabled;
    settings.tolinoBooks = books;
    QVERIFY(configure(settings));
    Device_isTolino = hostIsTolino;
    // A null name gives a handle to the running program, where the exported HomePageController
    // above stands in for the host's.
    void *self = dlopen(nullptr, RTLD_LAZY);
    mwk_resolve_controller_functions(self);
    // Drops only the reference; the main program stays mapped, so the resolved addresses remain
    // valid.
    dlclose(self);
    HomePageController controller{&tolino};
    const int before = logCount("using My Books in Tolino Home");
    answerSeen = !expected;
    if (caller == 0)
        controller.configureWidgets();
    else if (caller == 1)
        controller.configureHomeWidgets();
    else
        controller.configureFooter();
    QCOMPARE(answerSeen, expected);
    // Verbose logging is off and the configuration is clean: the detail line stays out.
    QCOMPARE(logCount("using My Books in Tolino Home"), before);
}

QTEST_MAIN(tst_Home)
#include "tst_home.moc"
