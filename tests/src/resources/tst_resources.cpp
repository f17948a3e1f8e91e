// The support-file installer against a real user storage: runs only inside sim/sandbox, where
// /mnt/onboard is a fresh folder.
#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault.h"
#include "host.h"
#include "syslog_reader.h"

namespace {

const QString storage = "/mnt/onboard";
const QString adds = "/mnt/onboard/.adds";
// The assertions list this folder as "morwick" directly under adds, so MWK_SUPPORT_DIR has to
// resolve to /mnt/onboard/.adds/morwick.
const QString folder = QStringLiteral(MWK_SUPPORT_DIR);
const QString receipt = "/mnt/onboard/.adds/.morwick.initialized";

// One instance serves the whole process. The handle stays null until the first load and is not
// closed afterwards, so the library's constructor runs once only.
struct Installer {
    void *handle = nullptr;
    void (*install)() = nullptr;
    int (*write)(const char *, const void *, size_t) = nullptr;
    void (*uninstalled)() = nullptr;
};
Installer installer;

// The first run is the library's own load, as in the host; later runs call the constructor again.
void runInstaller()
{
    if (installer.handle) {
        installer.install();
        return;
    }
    // The constructor runs inside dlopen, before any symbol is looked up, so storage and mounts
    // must be prepared before this call.
    installer.handle = dlopen(TST_RESOURCES_LIB, RTLD_NOW);
    QVERIFY2(installer.handle, dlerror());
    installer.install = reinterpret_cast<void (*)()>(dlsym(installer.handle, "tst_install_resources"));
    installer.write = reinterpret_cast<int (*)(const char *, const void *, size_t)>(
        dlsym(installer.handle, "tst_write_file"));
    installer.uninstalled = reinterpret_cast<void (*)()>(dlsym(installer.handle, "tst_resources_uninstalled"));
    QVERIFY(installer.install && installer.write && installer.uninstalled);
}

// The marker for a missing source differs from the "<absent>" of contents(), so a file missing on
// both sides cannot compare as equal.
QByteArray shipped(const QString &name)
{
    QFile f(QStringLiteral(MWK_RES_DIR "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing " + name.toUtf8() + ">");
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

void writeText(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly) && f.write(data) == data.size(), qPrintable(path));
}

// lstat reports a symlink itself, not its target. The mask keeps the setuid, setgid and sticky
// bits too, and -1 for a missing path equals no real mode.
int modeOf(const QString &path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Hidden is needed because ".adds" and the receipt start with a dot. The result is sorted by name,
// so expected lists must be in that order. A folder that does not exist also gives an empty list.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// Level 0 is the storage root, which has to survive as the mount point. A failed remove() returns
// non-zero and ends the walk, which the check at the end of cleanup() then reports.
int removeEntry(const char *path, const struct stat *, int, struct FTW *ftw)
{
    return ftw->level == 0 ? 0 : remove(path);
}

// The messages written to the system log since the previous call.
QStringList newLogLines()
{
    // The mark is set on the first call, which therefore leaves out everything logged earlier. The
    // returned text belongs to the caller and is released with free().
    static unsigned mark = mwk_log_mark();
    char *text = mwk_log_since(mark);
    mark = mwk_log_mark();
    const QStringList messages = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    free(text);
    return messages;
}

} // namespace

class tst_Resources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test runs the slots in declaration order, so in a full run this test is the one whose
    // load runs the constructor.
    void firstStartWithoutAdds();
    void existingFolderKeepsConfigAndDoc();
    void writeFailingBeforeUninstall();
    void directoryNamedUninstall();
    void uninstallNowWithoutReceipt();
    void receiptPresent();
    void receiptUnreadable();
    void folderCannotBeCreated();
    void writeFileReplacesTarget();
    void writeFileRefusals_data();
    void writeFileRefusals();
    void uninstalledClearsReceipt();
    void uninstalledCannotClearReceipt();

private:
    // Works as a stack: mountHere() pushes, cleanup() pops from the end, so stacked mounts come
    // off newest first. A remount changes an existing mount and adds no entry.
    QStringList mounted;
    void mountHere(const char *source, const QString &target, const char *type, unsigned long flags,
                   const char *options);
    void remount(const QString &target, unsigned long flags, const char *options);
    void ensureLoaded();
};

void tst_Resources::initTestCase()
{
    // cleanup() deletes everything below the storage. When this check fails, Qt Test runs no test
    // function and so no cleanup(), and files already there are kept.
    QVERIFY2(entries(storage).isEmpty(), "the sandbox storage should start empty");
}

void tst_Resources::init()
{
    newLogLines();
}

void tst_Resources::cleanup()
{
    // Mounts go first: a read-only one would block the deletion, and one left in place would hide
    // the files beneath it. MNT_DETACH succeeds even while something still uses the mount.
    while (!mounted.isEmpty())
        umount2(QFile::encodeName(mounted.takeLast()).constData(), MNT_DETACH);
    // FTW_MOUNT: never descend into anything mounted below the storage.
    nftw("/mnt/onboard", removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    QCOMPARE(entries(storage), QStringList());
}

void tst_Resources::mountHere(const char *source, const QString &target, const char *type,
                              unsigned long flags, const char *options)
{
    QVERIFY2(mount(source, QFile::encodeName(target).constData(), type, flags, options) == 0,
             qPrintable(QString("mount %1: %2").arg(target, strerror(errno))));
    // Reached only after a successful mount, since QVERIFY2 returns on failure; cleanup() thus
    // unmounts nothing that was not mounted here.
    mounted << target;
}

void tst_Resources::remount(const QString &target, unsigned long flags, const char *options)
{
    QVERIFY2(mount(nullptr, QFile::encodeName(target).constData(), nullptr, MS_REMOUNT | flags, options) == 0,
             qPrintable(QString("remount %1: %2").arg(target, strerror(errno))));
}

// For the cases that call the installer's functions directly: the load's own run is undone.
void tst_Resources::ensureLoaded()
{
    // Once the library is loaded, the previous test's cleanup() has already emptied the storage.
    // Call this before creating files or mounts, because the first load's path through cleanup()
    // removes both.
    if (installer.handle)
        return;
    runInstaller();
    cleanup();
    newLogLines();
}

void tst_Resources::firstStartWithoutAdds()
{
    runInstaller();
    QCOMPARE(newLogLines(), QStringList{"(Morwick) installed embedded support files on user storage"});
    QCOMPARE(entries(adds), (QStringList{".morwick.initialized", "morwick"}));
    QCOMPARE(entries(folder), (QStringList{"default", "doc", "uninstall"}));
    for (const char *name : {"default", "doc", "uninstall"}) {
        QCOMPARE(contents(folder + "/" + name), shipped(name));
        QCOMPARE(modeOf(folder + "/" + name), 0644);
    }
    QCOMPARE(contents(receipt), QByteArray("1\n"));
    QCOMPARE(modeOf(receipt), 0644);
    QCOMPARE(modeOf(adds), 0755);
    QCOMPARE(modeOf(folder), 0755);
    // No descriptor of the installer outlives an exec of the host's.
    const char *inheritable = mwk_fault_inheritable_synced();
    // A null result counts as "none"; any other text appears in the failure message.
    QCOMPARE(QString::fromUtf8(inheritable ? inheritable : "none"), QStringLiteral("none"));

    // A later start with the folder intact changes nothing.
    writeText(folder + "/doc", "# edited\n");
    runInstaller();
    QCOMPARE(newLogLines(), QStringList());
    QCOMPARE(contents(folder + "/doc"), QByteArray("# edited\n"));
}

void tst_Resources::existingFolderKeepsConfigAndDoc()
{
    QVERIFY(QDir().mkpath(folder));
    writeText(folder + "/config", "hide_home_row3_enabled:0\n");
    writeText(folder + "/doc", "# an older doc\n");
    runInstaller();
    QCOMPARE(newLogLines(), QStringList{"(Morwick) installed embedded support files on user storage"});
    QCOMPARE(entries(folder), (QStringList{"config", "default", "doc", "uninstall"}));
    QCOMPARE(contents(folder + "/config"), QByteArray("hide_home_row3_enabled:0\n"));
    // The differing old doc proves that an existing one is kept, while the absent "default" and
    // "uninstall" are filled in.
    QCOMPARE(contents(folder + "/doc"), QByteArray("# an older doc\n"));
    QCOMPARE(contents(folder + "/default"), shipped("default"));
    QCOMPARE(contents(folder + "/uninstall"), shipped("uninstall"));
    QCOMPARE(contents(receipt), QByteArray("1\n"));
}

// One tmpfs page holds "default" but not "doc": the storage fills up mid-installation.
void tst_Resources::writeFailingBeforeUninstall()
{
    QVERIFY(QDir().mkpath(adds));
    mountHere("tmpfs", adds, "tmpfs", 0, "size=4k,mode=0755");
    // Guards the premise: with 4096-byte pages, "default" must fit the single page and "doc" must
    // need at least two. If the shipped sizes change, adjust the tmpfs size above.
    QVERIFY(shipped("default").size() <= 4096 && shipped("doc").size() > 4096);
    runInstaller();
    QCOMPARE(newLogLines(), QStringList{"(Morwick) resource installation failed; retrying on next load"});
    // No receipt is left after a failure, which is what lets the next run try again. The folder
    // listing also shows that no partial "doc" or temporary stays behind.
    QCOMPARE(entries(adds), QStringList{"morwick"});
    QCOMPARE(entries(folder), QStringList{"default"});
    QCOMPARE(contents(folder + "/default"), shipped("default"));

    // The next load retries: with room on the storage it completes and keeps what is there.
    remount(adds, 0, "size=1m");
    runInstaller();
    QCOMPARE(newLogLines(), QStringList{"(Morwick) installed embedded support files on user storage"});
    QCOMPARE(entries(folder), (QStringList{"default", "doc", "uninstall"}));
    QCOMPARE(contents(folder + "/doc"), shipped("doc"));
    QCOMPARE(contents(receipt), QByteArray("1\n"));
}

void tst_Resources::directoryNamedUninstall()
{
    QVERIFY(QDir().mkpath(folder + "/uninstall"));
    runInstaller();
    QCOMPARE(newLogLines(), QStringList{"(Morwick) resource installation: target is not a regular file"});
    QCOMPARE(entries(adds), QStringList{"morwick"});
    // "default" and "doc" are present although the run failed, so "uninstall" is handled after
    // them; the receipt is still withheld.
    QCOMPARE(entries(folder), (QStringList{"default", "doc", "uninstall"}));
    QVERIFY(QFileInfo(folder + "/uninstall").isDir());
    QCOMPARE(entries(folder + "/uninstall"), QStringList());
}

void tst_Resources::uninstallNowWithoutReceipt()
{
    QVERIFY(QDir().mkpath(folder));
    // The marker is an empty file, so its presence alone stops the installation. The installer
    // leaves it in place and writes no receipt.
    writeText(folder + "/uninstall-now", "");
    runInstaller();
    QCOMPARE(newLogLines(), QStringList());
    QCOMPARE(entries(adds), QStringList{"morwick"});
    QCOMPARE(entries(folder), QStringList{"uninstall-now"});
}

// The user deleted the whole folder after an installation: nothing comes back.
void tst_Resources::receiptPresent()
{
    QVERIFY(QDir().mkpath(adds));
    writeText(receipt, "1\n");
    runInstaller();
    QCOMPARE(newLogLines(), QStringList());
    QCOMPARE(entries(adds), QStringList{".morwick.initialized"});
}

// ".adds" as a plain file: the receipt test fails with ENOTDIR, which is not "no receipt".
void tst_Resources::receiptUnreadable()
{
    writeText(adds, "not a folder\n");
    runInstaller();
    // Nothing is logged here, unlike a folder that cannot be created: the run ends at the receipt
    // test.
    QCOMPARE(newLogLines(), QStringList());
    QCOMPARE(entries(storage), QStringList{".adds"});
    QCOMPARE(contents(adds), QByteArray("not a folder\n"));
}

void tst_Resources::folderCannotBeCreated()
{
    // Binding the storage onto itself yields a separate mount that can be made read-only without
    // touching the file system below. Linux ignores MS_RDONLY on the initial bind, hence the
    // second step.
    mountHere("/mnt/onboard", storage, nullptr, MS_BIND, nullptr);
    remount(storage, MS_BIND | MS_RDONLY, nullptr);
    runInstaller();
    QCOMPARE(newLogLines(), QStringList{"(Morwick) resource installation: cannot create config directory"});
    QCOMPARE(entries(storage), QStringList());
}

void tst_Resources::writeFileReplacesTarget()
{
    ensureLoaded();
    QVERIFY(QDir().mkpath(adds));
    const QString target = adds + "/target";
    // The old text has 29 bytes and the new data 9, so a leftover tail would show. Mode 0600 shows
    // that the result gets 0644 and does not inherit the old mode.
    writeText(target, "old contents that are longer\n");
    QVERIFY(chmod(QFile::encodeName(target).constData(), 0600) == 0);
    // The explicit length keeps the bytes after the embedded NUL; without it the array would end
    // at "new".
    const QByteArray data("new\0bytes", 9);
    QCOMPARE(installer.write(QFile::encodeName(target).constData(), data.constData(), data.size()), 1);
    QCOMPARE(contents(target), data);
    QCOMPARE(modeOf(target), 0644);
    QCOMPARE(installer.write(QFile::encodeName(target).constData(), "", 0), 1);
    QCOMPARE(contents(target), QByteArray());
    QCOMPARE(entries(adds), QStringList{"target"});
}

void tst_Resources::writeFileRefusals_data()
{
    // The string selects a branch in writeFileRefusals(). Each row gets its own init() and
    // cleanup(), so its mounts do not reach the next row.
    QTest::addColumn<QString>("refusal");
    QTest::newRow("folder missing") << "missing";
    QTest::newRow("target is a non-empty folder") << "folder";
    QTest::newRow("storage full") << "full";
    QTest::newRow("storage read-only") << "readonly";
}

// A refused write leaves the target as it was and no temporary beside it.
void tst_Resources::writeFileRefusals()
{
    QFETCH(QString, refusal);
    ensureLoaded();
    QVERIFY(QDir().mkpath(adds));
    QString target = adds + "/target";
    QStringList before;
    if (refusal == "missing") {
        target = adds + "/missing/target";
    } else if (refusal == "folder") {
        QVERIFY(QDir().mkpath(target));
        writeText(target + "/inside", "x");
    } else {
        // Two pages: "target" takes one and, in the "full" row, "filler" the other. The 6000 bytes
        // written below would need two more.
        mountHere("tmpfs", adds, "tmpfs", 0, "size=8k,mode=0755");
        writeText(target, "kept\n");
        if (refusal == "full")
            writeText(adds + "/filler", "f");
        else
            remount(adds, MS_RDONLY, nullptr);
    }
    // Taken after the setup, so any extra entry later comes from the refused write. In the
    // "missing" row the list is empty, which also shows that the parent folder is not created.
    before = entries(adds);
    const QByteArray data(6000, 'x');
    QCOMPARE(installer.write(QFile::encodeName(target).constData(), data.constData(), data.size()), 0);
    QCOMPARE(entries(adds), before);
    if (refusal == "folder")
        QCOMPARE(entries(target), QStringList{"inside"});
    else if (refusal != "missing")
        QCOMPARE(contents(target), QByteArray("kept\n"));
}

// After an uninstallation the library behaves as on its very first start.
void tst_Resources::uninstalledClearsReceipt()
{
    ensureLoaded();
    QVERIFY(QDir().mkpath(adds));
    writeText(receipt, "1\n");
    installer.uninstalled();
    QCOMPARE(entries(adds), QStringList());
    // A second call finds no receipt and must stay silent: a missing receipt is no error.
    installer.uninstalled();
    QCOMPARE(newLogLines(), QStringList());

    runInstaller();
    QCOMPARE(newLogLines(), QStringList{"(Morwick) installed embedded support files on user storage"});
    QCOMPARE(entries(folder), (QStringList{"default", "doc", "uninstall"}));
}

void tst_Resources::uninstalledCannotClearReceipt()
{
    ensureLoaded();
    // An empty directory stands in for the receipt. remove() would delete it, so the final check
    // shows that only a file is cleared.
    QVERIFY(QDir().mkpath(receipt));
    installer.uninstalled();
    QCOMPARE(newLogLines(), QStringList{"(Morwick) resource uninstall: cannot clear initialization receipt"});
    QVERIFY(QFileInfo(receipt).isDir());
}

// Q_OBJECT is used in a .cpp file, so the moc output is included below; Qt Test finds the slots
// through it.
QTEST_GUILESS_MAIN(tst_Resources)
#include "tst_resources.moc"
