// A host library that does not export the type information of DiscoverNavMixin: the prompt's
// own configure() still runs, nothing is tracked and every tap opens the store.
#include "config.h"
#include "findbooks.h"
#include "nickel.h"
#include "prompt_hooks.h"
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
    void *nickel = dlopen(MWK_HOST_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    QVERIFY(nickel);
    QVERIFY(!dlsym(nickel, "_ZTI16DiscoverNavMixin"));
    QVERIFY(dlsym(nickel, "_ZN20MainWindowController11goToMyBooksEv"));
    QVERIFY(installPromptHooks(nickel));
}

void tst_FindBooksNoType::promptKeepsTheStore()
{
    QCOMPARE(mwk_global_config_bool("mwk_enabled", 1), 1);
    FindReadHomeWidget prompt;
    sim::configurePrompt(&prompt);
    QCOMPARE(prompt.property("simConfigured").toInt(), 1);
    QLabel *label = prompt.findChild<QLabel *>(QStringLiteral("homeWidgetMetaLabel"));
    QCOMPARE(label->text(), QStringLiteral("Need something to read?"));
    mwk_find_books_update();
    QCOMPARE(label->text(), QStringLiteral("Need something to read?"));

    sim::goShopping(&prompt);
    QCOMPARE(sim::viewName(sim::currentView()), QStringLiteral("store"));
}

QTEST_MAIN(tst_FindBooksNoType)
#include "tst_findbooks_notype.moc"
