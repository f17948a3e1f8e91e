// A host library that does not export the type information of DiscoverNavMixin: the prompt's
// own configure() still runs, nothing is tracked and every tap opens the store.
#include "config.h"
#include "fake_nickel.h"
#include "findbooks.h"
#include "gp.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <dlfcn.h>

class tst_FindBooksNoType : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void promptKeepsTheStore();
};

void tst_FindBooksNoType::initTestCase()
{
    void *nickel = dlopen("libnickel.so.1.0.0", RTLD_LAZY | RTLD_NOLOAD);
    QVERIFY(nickel);
    QVERIFY(!dlsym(nickel, "_ZTI16DiscoverNavMixin"));
    QVERIFY(dlsym(nickel, "_ZN20MainWindowController11goToMyBooksEv"));
    mwk_find_read_configure = reinterpret_cast<void (*)(void *)>(gp_dlhook(
        nickel, "_ZN18FindReadHomeWidget9configureEv", reinterpret_cast<void *>(_gp_find_read_configure_hook)));
    mwk_go_shopping = reinterpret_cast<void (*)(void *)>(gp_dlhook(
        nickel, "_ZN16DiscoverNavMixin10goShoppingEv", reinterpret_cast<void *>(_gp_go_shopping_hook)));
    QVERIFY(mwk_find_read_configure);
    QVERIFY(mwk_go_shopping);
    mwk_find_books_init();
}

void tst_FindBooksNoType::promptKeepsTheStore()
{
    QCOMPARE(mwk_global_config_bool("mwk_enabled", 1), 1);
    FindReadHomeWidget prompt;
    host_configure(&prompt);
    QCOMPARE(prompt.configureCount, 1);
    QCOMPARE(prompt.metaLabel->text(), QStringLiteral("Need something to read?"));
    mwk_find_books_update();
    QCOMPARE(prompt.metaLabel->text(), QStringLiteral("Need something to read?"));

    host_tap(&prompt);
    QCOMPARE(MainWindowController::sharedInstance()->openView, QStringLiteral("store"));
    QCOMPARE(MainWindowController::sharedInstance()->myBooksOpened, 0);
}

QTEST_MAIN(tst_FindBooksNoType)
#include "tst_findbooks_notype.moc"
