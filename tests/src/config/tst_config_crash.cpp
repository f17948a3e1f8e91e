// Saving killed at random moments: a child saves in a loop and is killed with SIGKILL, many times.
// After every kill "config" must hold the old or the new bytes exactly, never a mix or nothing.
// Runs in the sandbox; the number of kills bounds the run, not a clock.
#include "config.h"
#include "host.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString folder = QStringLiteral(MWK_SUPPORT_DIR);
const QString config = folder + QStringLiteral("/config");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestConfigCrash : public QObject
{
    Q_OBJECT

private slots:
    void killedWhileSaving();
};

void TestConfigCrash::killedWhileSaving()
{
    // Large enough that the copy takes several writes.
    QByteArray common;
    for (int i = 0; i < 400; ++i)
        common += "# line " + QByteArray::number(i) + " of a long hand-written comment block\n";
    const QByteArray off = common + "hide_home_row3_enabled:0\n";
    const QByteArray on = common + "hide_home_row3_enabled:1\n";
    QVERIFY(QDir().mkpath(folder));
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(off), off.size());
    }

    // The seed of the waits before the kills: 1, so that every run waits the same times, unless
    // MWK_CONFIG_CRASH_SEED sets another ("random": one at random). Where a kill lands still
    // depends on the machine's speed; every moment must leave the old or the new file.
    const QByteArray asked = qEnvironmentVariable("MWK_CONFIG_CRASH_SEED").toLatin1();
    bool valid = true;
    const quint32 seed = asked.isEmpty()     ? 1
                         : asked == "random" ? QRandomGenerator::global()->generate()
                                             : asked.toUInt(&valid);
    QVERIFY2(valid, "MWK_CONFIG_CRASH_SEED is a number or \"random\"");
    qInfo("seed %u (MWK_CONFIG_CRASH_SEED=%u repeats the waits)", seed, seed);
    QRandomGenerator random(seed);
    const int kills = 300;
    int midSave = 0;
    for (int kill = 0; kill < kills; ++kill) {
        int ready[2];
        QCOMPARE(pipe(ready), 0);
        pid_t pid = fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            close(ready[0]);
            bool value = readFile(config) == off;
            mwk_global_config_get("");
            if (write(ready[1], "r", 1) != 1)
                _exit(2);
            for (;;) {
                if (!mwk_global_config_set_bool("hide_home_row3_enabled", value))
                    _exit(3);
                value = !value;
            }
        }
        close(ready[1]);
        char byte;
        QCOMPARE(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        usleep(random.bounded(20000));
        QCOMPARE(::kill(pid, SIGKILL), 0);
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the saving child stopped on its own");

        const QByteArray now = readFile(config);
        QVERIFY2(now == off || now == on, qPrintable(QStringLiteral("kill %1: config is neither the old nor the "
                                                                   "new file (%2 bytes)")
                                                         .arg(kill)
                                                         .arg(now.size())));
        // A killed save leaves its temporary behind; it is the proof that the kill hit a save.
        const QStringList left = QDir(folder).entryList({QStringLiteral("config.*")}, QDir::Files);
        if (!left.isEmpty())
            ++midSave;
        for (const QString &name : left)
            QFile::remove(folder + QLatin1Char('/') + name);
        QFile::remove(folder + QStringLiteral("/morwick.log"));
    }
    qInfo("%d of %d kills landed inside a save", midSave, kills);
    QVERIFY(midSave > 0);

    mwk_config *parsed = mwk_config_parse();
    const int value = mwk_config_bool(parsed, "hide_home_row3_enabled", -1);
    mwk_config_free(parsed);
    QVERIFY(value == 0 || value == 1);
}

QTEST_GUILESS_MAIN(TestConfigCrash)
#include "tst_config_crash.moc"
