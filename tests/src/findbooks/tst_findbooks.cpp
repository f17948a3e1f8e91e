// The Home reading prompt on widgets of the stand-in host library, with both replacements
// installed in the library's import slots as the start-up installs them; the host's calls come
// from the library's own code (sim::configurePrompt, sim::goShopping). Runs in the sandbox: the
// mod reads its configuration and writes its log under /mnt/onboard.
#include "config.h"
#include "findbooks.h"
#include "mwk_fixture.h"
#include "nickel.h"
#include "prompt_hooks.h"
#include "gp.h"

#include <QDir>
#include <QFile>
#include <QStackedWidget>
#include <QtTest>

#include <dlfcn.h>

namespace {

const QString redirected = QStringLiteral("Go to your books");
const QString native = QStringLiteral("Need something to read?");

int logLinesWith(const QByteArray &text)
{
    return mwk_test::logCount(text);
}

// The views the host has opened since init(), most recent last.
QStringList openedViews()
{
    auto *stack = static_cast<QStackedWidget *>(sim::mainWindow());
    QStringList views;
    for (int i = 0; i < stack->count(); i++)
        views << sim::viewName(stack->widget(i));
    return views;
}

QString openView()
{
    // With nothing opened the index is -1, and value() then returns the default "none" instead of
    // asserting.
    return openedViews().value(openedViews().size() - 1, QStringLiteral("none"));
}

int opened(const char *view)
{
    return int(openedViews().count(QLatin1String(view)));
}

// The DiscoverNavMixin whose goShopping() opened the current (store) view.
quintptr lastShopper()
{
    return sim::currentView() ? sim::currentView()->property("simOpenedBy").value<quintptr>() : 0;
}

// Taking a DiscoverNavMixin pointer makes the compiler convert a widget to its mixin part before
// the address is read, so the result can be compared with lastShopper().
quintptr address(DiscoverNavMixin *link)
{
    return quintptr(link);
}

// Searches the tree on every call, so the answer is null once the label has been deleted.
QLabel *metaLabel(FindReadHomeWidget &prompt)
{
    return prompt.findChild<QLabel *>(QStringLiteral("homeWidgetMetaLabel"));
}

int configured(const FindReadHomeWidget &prompt)
{
    return prompt.property("simConfigured").toInt();
}

void host_configure(FindReadHomeWidget *prompt)
{
    sim::configurePrompt(prompt);
}

void host_tap(DiscoverNavMixin *link)
{
    sim::goShopping(link);
}

} // namespace

class tst_FindBooks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void redirectsOnKobo();
    void otherStoreLinksOpenTheStore();
    void tolinoKeepsTheStore_data();
    void tolinoKeepsTheStore();
    void masterSwitchWhileRunning();
    void promptConfiguredTwice();
    void twoPrompts();
    void promptWithoutLabel();
    void destroyedPrompt();
    void destroyedPromptAtTheSameAddress();
    void destroyedLabel();

private:
    void setMasterSwitch(bool on);
};

void tst_FindBooks::initTestCase()
{
    QVERIFY(mwk_test::writeConfig("# reading prompt test\nmwk_enabled:1\n"));

    // RTLD_NOLOAD returns a handle only if the library is already in the process, so the hooks go
    // into the copy whose code the tests call and never into a freshly loaded one.
    void *nickel = dlopen(MWK_HOST_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    QVERIFY(nickel);
    QVERIFY(installPromptHooks(nickel));
}

void tst_FindBooks::init()
{
    auto *stack = static_cast<QStackedWidget *>(sim::mainWindow());
    // The main window outlives a single test, so views left by the previous one are popped from
    // the end. The loop ends only because popView() takes the widget out of the stack.
    while (stack->count() > 0)
        MainWindowController::sharedInstance()->popView(stack->widget(stack->count() - 1));
    Device::getCurrentDevice()->tolino = false;
}

void tst_FindBooks::cleanup()
{
    // QtTest runs this after a failed test too, so a test that stops while the switch is off does
    // not spoil the next one.
    setMasterSwitch(true);
}

void tst_FindBooks::setMasterSwitch(bool on)
{
    // An unchanged value returns before mwk_find_books_update(); a test that wants an update
    // without a change of the switch calls it itself.
    if (mwk_global_config_bool("mwk_enabled", 1) == on)
        return;
    QVERIFY(mwk_global_config_set_bool("mwk_enabled", on));
    mwk_find_books_update();
}

void tst_FindBooks::redirectsOnKobo()
{
    FindReadHomeWidget prompt;
    host_configure(&prompt);
    QCOMPARE(configured(prompt), 1);
    QCOMPARE(metaLabel(prompt)->text(), redirected);

    // The log keeps lines from earlier tests, so the check is on the difference: one tap, one more
    // line.
    const int logged = logLinesWith("Home reading prompt: opening My Books");
    host_tap(&prompt);
    QCOMPARE(openView(), QStringLiteral("mybooks"));
    QCOMPARE(opened("mybooks"), 1);
    QCOMPARE(opened("store"), 0);
    QCOMPARE(logLinesWith("Home reading prompt: opening My Books"), logged + 1);
}

void tst_FindBooks::otherStoreLinksOpenTheStore()
{
    FindReadHomeWidget prompt;
    host_configure(&prompt);
    StoreLinkNotice link;
    // Has the right type but never goes through configure(): it shows that the redirect depends on
    // having been configured, not on the class. Its label stays empty for the same reason.
    FindReadHomeWidget neverConfigured;

    host_tap(&link);
    QCOMPARE(openView(), QStringLiteral("store"));
    QCOMPARE(lastShopper(), address(&link));
    host_tap(&neverConfigured);
    QCOMPARE(opened("store"), 2);
    QCOMPARE(opened("mybooks"), 0);
    QCOMPARE(metaLabel(neverConfigured)->text(), QString());
}

void tst_FindBooks::tolinoKeepsTheStore_data()
{
    QTest::addColumn<bool>("masterSwitch");
    QTest::newRow("mod enabled") << true;
    QTest::newRow("mod disabled") << false;
}

void tst_FindBooks::tolinoKeepsTheStore()
{
    QFETCH(bool, masterSwitch);
    setMasterSwitch(masterSwitch);
    Device::getCurrentDevice()->tolino = true;

    FindReadHomeWidget prompt;
    host_configure(&prompt);
    QCOMPARE(configured(prompt), 1);
    QCOMPARE(metaLabel(prompt)->text(), native);
    // An update with no change of settings must leave the native text alone on a Tolino, whichever
    // way the master switch stands.
    mwk_find_books_update();
    QCOMPARE(metaLabel(prompt)->text(), native);
    host_tap(&prompt);
    QCOMPARE(openView(), QStringLiteral("store"));
    QCOMPARE(opened("mybooks"), 0);
}

void tst_FindBooks::masterSwitchWhileRunning()
{
    FindReadHomeWidget first, second;
    // A text of its own for the second prompt shows that switching off gives back what each label
    // held, not one shared constant.
    second.setProperty("simPromptText", QStringLiteral("Find your next read"));
    host_configure(&first);
    host_configure(&second);
    QCOMPARE(metaLabel(first)->text(), redirected);
    QCOMPARE(metaLabel(second)->text(), redirected);

    setMasterSwitch(false);
    QCOMPARE(metaLabel(first)->text(), native);
    QCOMPARE(metaLabel(second)->text(), QStringLiteral("Find your next read"));
    host_tap(&first);
    QCOMPARE(openView(), QStringLiteral("store"));
    QCOMPARE(lastShopper(), address(&first));

    // Configured while off: tracked all the same, so switching on reaches it too.
    FindReadHomeWidget third;
    host_configure(&third);
    QCOMPARE(metaLabel(third)->text(), native);

    setMasterSwitch(true);
    QCOMPARE(metaLabel(first)->text(), redirected);
    QCOMPARE(metaLabel(second)->text(), redirected);
    QCOMPARE(metaLabel(third)->text(), redirected);
    host_tap(&third);
    QCOMPARE(openView(), QStringLiteral("mybooks"));
    // The only store view is the one from the tap on the first prompt while the switch was off;
    // the last tap added a My Books view.
    QCOMPARE(opened("store"), 1);
}

void tst_FindBooks::promptConfiguredTwice()
{
    FindReadHomeWidget prompt;
    host_configure(&prompt);
    // The second configure writes a new native text over the redirected one. That later text is
    // what has to come back when the switch goes off, not the first text and not the replacement.
    prompt.setProperty("simPromptText", QStringLiteral("Browse the store"));
    host_configure(&prompt);
    QCOMPARE(configured(prompt), 2);
    QCOMPARE(metaLabel(prompt)->text(), redirected);

    setMasterSwitch(false);
    QCOMPARE(metaLabel(prompt)->text(), QStringLiteral("Browse the store"));
    setMasterSwitch(true);
    QCOMPARE(metaLabel(prompt)->text(), redirected);
    host_tap(&prompt);
    QCOMPARE(opened("mybooks"), 1);
    QCOMPARE(opened("store"), 0);
}

void tst_FindBooks::twoPrompts()
{
    FindReadHomeWidget first, second;
    StoreLinkNotice link;
    host_configure(&first);
    host_configure(&second);

    host_tap(&second);
    QCOMPARE(opened("mybooks"), 1);
    host_tap(&first);
    QCOMPARE(opened("mybooks"), 2);
    host_tap(&link);
    QCOMPARE(openView(), QStringLiteral("store"));
    QCOMPARE(opened("store"), 1);
}

void tst_FindBooks::promptWithoutLabel()
{
    FindReadHomeWidget prompt;
    // Deleted before the first configure, so there is no text to replace. The host's own configure
    // still runs, and the tap keeps its native target.
    delete metaLabel(prompt);
    host_configure(&prompt);
    QCOMPARE(configured(prompt), 1);
    host_tap(&prompt);
    QCOMPARE(openView(), QStringLiteral("store"));
}

void tst_FindBooks::destroyedPrompt()
{
    auto *gone = new FindReadHomeWidget;
    FindReadHomeWidget kept;
    host_configure(gone);
    host_configure(&kept);
    // Goes away while it is tracked; the update and both switch changes below then walk the
    // tracked prompts and must pass over it while still serving the other one.
    delete gone;

    mwk_find_books_update();
    setMasterSwitch(false);
    QCOMPARE(metaLabel(kept)->text(), native);
    setMasterSwitch(true);
    QCOMPARE(metaLabel(kept)->text(), redirected);
    host_tap(&kept);
    QCOMPARE(opened("mybooks"), 1);
}

// A new object where a configured prompt used to be has its DiscoverNavMixin part at the old
// address; until the host configures it, it is not a prompt that the mod has seen.
void tst_FindBooks::destroyedPromptAtTheSameAddress()
{
    // Raw storage with placement new puts the second prompt at exactly the address of the first,
    // which two ordinary allocations would not guarantee. The destructors therefore run by hand,
    // and the memory is released once at the end.
    void *storage = ::operator new(sizeof(FindReadHomeWidget));
    auto *old = new (storage) FindReadHomeWidget;
    host_configure(old);
    old->~FindReadHomeWidget();

    auto *successor = new (storage) FindReadHomeWidget;
    // A lookup by address alone would take this for the destroyed prompt and open My Books.
    host_tap(successor);
    QCOMPARE(openView(), QStringLiteral("store"));
    QCOMPARE(lastShopper(), address(successor));

    host_configure(successor);
    QCOMPARE(metaLabel(*successor)->text(), redirected);
    host_tap(successor);
    QCOMPARE(openView(), QStringLiteral("mybooks"));
    successor->~FindReadHomeWidget();
    ::operator delete(storage);
}

void tst_FindBooks::destroyedLabel()
{
    FindReadHomeWidget prompt;
    host_configure(&prompt);
    delete metaLabel(prompt);
    QVERIFY(!metaLabel(prompt));

    // Off, on and a plain update all run with the label gone. The prompt itself is alive and was
    // configured, yet without the redirected text on show its tap goes to the store.
    setMasterSwitch(false);
    setMasterSwitch(true);
    mwk_find_books_update();
    host_tap(&prompt);
    QCOMPARE(openView(), QStringLiteral("store"));
    QCOMPARE(opened("mybooks"), 0);
}

QTEST_MAIN(tst_FindBooks)
#include "tst_findbooks.moc"
