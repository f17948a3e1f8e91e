// The Home reading prompt inside a host library of its own, with both replacements installed in
// the library's import slots as the start-up installs them. Runs in the sandbox: the mod reads
// its configuration and writes its log under /mnt/onboard.
#include "config.h"
#include "fake_nickel.h"
#include "findbooks.h"
#include "prompt_hooks.h"
#include "gp.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <dlfcn.h>

namespace {

const QString supportFolder = QStringLiteral("/mnt/onboard/.adds/morwick");
const QString redirected = QStringLiteral("Go to your books");
const QString native = QStringLiteral("Need something to read?");

int logLinesWith(const QByteArray &text)
{
    QFile log(supportFolder + QStringLiteral("/morwick.log"));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return log.readAll().count(text);
}

MainWindowController *window()
{
    return MainWindowController::sharedInstance();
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
    QVERIFY(QDir().mkpath(supportFolder));
    QFile config(supportFolder + QStringLiteral("/config"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    QVERIFY(config.write("# reading prompt test\nmwk_enabled:1\n") > 0);
    config.close();

    void *nickel = dlopen("libnickel.so.1.0.0", RTLD_LAZY | RTLD_NOLOAD);
    QVERIFY(nickel);
    QVERIFY(installPromptHooks(nickel));
}

void tst_FindBooks::init()
{
    *window() = MainWindowController();
    Device::getCurrentDevice()->tolino = false;
}

void tst_FindBooks::cleanup()
{
    setMasterSwitch(true);
}

void tst_FindBooks::setMasterSwitch(bool on)
{
    if (mwk_global_config_bool("mwk_enabled", 1) == on)
        return;
    QVERIFY(mwk_global_config_set_bool("mwk_enabled", on));
    mwk_find_books_update();
}

void tst_FindBooks::redirectsOnKobo()
{
    FindReadHomeWidget prompt;
    host_configure(&prompt);
    QCOMPARE(prompt.configureCount, 1);
    QCOMPARE(prompt.metaLabel->text(), redirected);

    const int logged = logLinesWith("Home reading prompt: opening My Books");
    host_tap(&prompt);
    QCOMPARE(window()->openView, QStringLiteral("mybooks"));
    QCOMPARE(window()->myBooksOpened, 1);
    QCOMPARE(window()->storeOpened, 0);
    QCOMPARE(logLinesWith("Home reading prompt: opening My Books"), logged + 1);
}

void tst_FindBooks::otherStoreLinksOpenTheStore()
{
    FindReadHomeWidget prompt;
    host_configure(&prompt);
    StoreLinkWidget link;
    FindReadHomeWidget neverConfigured;

    host_tap(&link);
    QCOMPARE(window()->openView, QStringLiteral("store"));
    QCOMPARE(window()->lastShopper, static_cast<const void *>(static_cast<DiscoverNavMixin *>(&link)));
    host_tap(&neverConfigured);
    QCOMPARE(window()->storeOpened, 2);
    QCOMPARE(window()->myBooksOpened, 0);
    QCOMPARE(neverConfigured.metaLabel->text(), QString());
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
    QCOMPARE(prompt.configureCount, 1);
    QCOMPARE(prompt.metaLabel->text(), native);
    mwk_find_books_update();
    QCOMPARE(prompt.metaLabel->text(), native);
    host_tap(&prompt);
    QCOMPARE(window()->openView, QStringLiteral("store"));
    QCOMPARE(window()->myBooksOpened, 0);
}

void tst_FindBooks::masterSwitchWhileRunning()
{
    FindReadHomeWidget first, second;
    second.metaText = QStringLiteral("Find your next read");
    host_configure(&first);
    host_configure(&second);
    QCOMPARE(first.metaLabel->text(), redirected);
    QCOMPARE(second.metaLabel->text(), redirected);

    setMasterSwitch(false);
    QCOMPARE(first.metaLabel->text(), native);
    QCOMPARE(second.metaLabel->text(), QStringLiteral("Find your next read"));
    host_tap(&first);
    QCOMPARE(window()->openView, QStringLiteral("store"));
    QCOMPARE(window()->lastShopper, static_cast<const void *>(static_cast<DiscoverNavMixin *>(&first)));

    // Configured while off: tracked all the same, so switching on reaches it too.
    FindReadHomeWidget third;
    host_configure(&third);
    QCOMPARE(third.metaLabel->text(), native);

    setMasterSwitch(true);
    QCOMPARE(first.metaLabel->text(), redirected);
    QCOMPARE(second.metaLabel->text(), redirected);
    QCOMPARE(third.metaLabel->text(), redirected);
    host_tap(&third);
    QCOMPARE(window()->openView, QStringLiteral("mybooks"));
    QCOMPARE(window()->storeOpened, 1);
}

void tst_FindBooks::promptConfiguredTwice()
{
    FindReadHomeWidget prompt;
    host_configure(&prompt);
    prompt.metaText = QStringLiteral("Browse the store");
    host_configure(&prompt);
    QCOMPARE(prompt.configureCount, 2);
    QCOMPARE(prompt.metaLabel->text(), redirected);

    setMasterSwitch(false);
    QCOMPARE(prompt.metaLabel->text(), QStringLiteral("Browse the store"));
    setMasterSwitch(true);
    QCOMPARE(prompt.metaLabel->text(), redirected);
    host_tap(&prompt);
    QCOMPARE(window()->myBooksOpened, 1);
    QCOMPARE(window()->storeOpened, 0);
}

void tst_FindBooks::twoPrompts()
{
    FindReadHomeWidget first, second;
    StoreLinkWidget link;
    host_configure(&first);
    host_configure(&second);

    host_tap(&second);
    QCOMPARE(window()->myBooksOpened, 1);
    host_tap(&first);
    QCOMPARE(window()->myBooksOpened, 2);
    host_tap(&link);
    QCOMPARE(window()->openView, QStringLiteral("store"));
    QCOMPARE(window()->storeOpened, 1);
}

void tst_FindBooks::promptWithoutLabel()
{
    FindReadHomeWidget prompt(nullptr, false);
    host_configure(&prompt);
    QCOMPARE(prompt.configureCount, 1);
    host_tap(&prompt);
    QCOMPARE(window()->openView, QStringLiteral("store"));
}

void tst_FindBooks::destroyedPrompt()
{
    auto *gone = new FindReadHomeWidget;
    FindReadHomeWidget kept;
    host_configure(gone);
    host_configure(&kept);
    delete gone;

    mwk_find_books_update();
    setMasterSwitch(false);
    QCOMPARE(kept.metaLabel->text(), native);
    setMasterSwitch(true);
    QCOMPARE(kept.metaLabel->text(), redirected);
    host_tap(&kept);
    QCOMPARE(window()->myBooksOpened, 1);
}

// A new object where a configured prompt used to be has its DiscoverNavMixin part at the old
// address; until the host configures it, it is not a prompt that the mod has seen.
void tst_FindBooks::destroyedPromptAtTheSameAddress()
{
    void *storage = ::operator new(sizeof(FindReadHomeWidget));
    auto *old = new (storage) FindReadHomeWidget;
    host_configure(old);
    old->~FindReadHomeWidget();

    auto *successor = new (storage) FindReadHomeWidget;
    host_tap(successor);
    QCOMPARE(window()->openView, QStringLiteral("store"));
    QCOMPARE(window()->lastShopper, static_cast<const void *>(static_cast<DiscoverNavMixin *>(successor)));

    host_configure(successor);
    QCOMPARE(successor->metaLabel->text(), redirected);
    host_tap(successor);
    QCOMPARE(window()->openView, QStringLiteral("mybooks"));
    successor->~FindReadHomeWidget();
    ::operator delete(storage);
}

void tst_FindBooks::destroyedLabel()
{
    FindReadHomeWidget prompt;
    host_configure(&prompt);
    delete prompt.metaLabel.data();
    QVERIFY(!prompt.metaLabel);

    setMasterSwitch(false);
    setMasterSwitch(true);
    mwk_find_books_update();
    host_tap(&prompt);
    QCOMPARE(window()->openView, QStringLiteral("store"));
    QCOMPARE(window()->myBooksOpened, 0);
}

QTEST_MAIN(tst_FindBooks)
#include "tst_findbooks.moc"
