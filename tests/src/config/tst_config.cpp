// The configuration file: parsing, the default copy, saving, and the mod log writer. Runs in the
// sandbox, on a fresh /mnt/onboard. The module's process-wide state (problem flag, verbose switch,
// shared configuration) lives for the process, so every case runs in a forked
// child that starts as the host does, and reports back through a pipe.
#include "config.h"
#include "fault.h"
#include "host.h"
#include "syslog_reader.h"
#include "modlog.h"
#include "version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

using Setup = std::function<void()>;
// A std::function can only be a column of a QTest data table once QVariant knows its type, so
// addColumn<Setup>() and QFETCH(Setup, ...) depend on this.
Q_DECLARE_METATYPE(Setup)

namespace {

// Root of everything a case may create; clearStorage() empties it around each case.
const QString storage = QStringLiteral("/mnt/onboard");
const QString folder = QStringLiteral(MWK_SUPPORT_DIR);
// The support folder as the log prints it, without the mount point's parent. Expected messages are
// built from it, and parse() also uses it as a prefix to tell which expected lines still need
// their "warning: ".
const QString shown = QStringLiteral("KOBOeReader/.adds/morwick");
// What the log says that a start without a readable configuration applies.
const QString asDefaults = QStringLiteral(
    "; using the defaults: nothing on Home is hidden, the Kobo reading prompt still says \"Go to your books\"");
// The UTF-8 byte-order mark.
const QByteArray bom("\xEF\xBB\xBF");

QString at(const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// The template as shipped with the build, not the copy that installTemplate() puts in the support
// folder, so expectations stay independent of what a case does on the storage.
QByteArray templateBytes()
{
    QFile file(QStringLiteral(MWK_DEFAULT_TEMPLATE));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so a case can write below .kobo or a removed support folder.
// Truncating means that empty bytes leave a file of 0 bytes, which the cases on empty files and
// temporaries need.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The marker keeps a missing file or a folder apart from an empty file. missingConfig() expects it
// for a folder in the temporary's place, and saveRefused() compares it before and after for files
// that do not exist.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool installTemplate()
{
    return writeFile(at(QStringLiteral("default")), templateBytes());
}

// Everything a case made on the storage; the storage itself is the sandbox's own fresh folder.
void clearStorage()
{
    // Hidden is needed for names such as .adds and .kobo, System for dangling links. Without them
    // a case's leftovers would reach the next one.
    for (const QString &name : QDir(storage).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                       QDir::NoDotAndDotDot)) {
        QFileInfo info(storage + QLatin1Char('/') + name);
        // isDir() follows links, so a link to a folder would pass for one. The second test makes
        // sure that only the link goes, not what it points to.
        if (info.isDir() && !info.isSymLink())
            QDir(info.filePath()).removeRecursively();
        else
            QFile::remove(info.filePath());
    }
}

// Lists hidden names and dangling links too, so nothing a writer leaves behind escapes a
// comparison. QDir sorts without regard to case by default; the explicit sort gives plain
// code-unit order, the same order that expected.sort() gives in startRemovesEmptyTemporaries().
QStringList folderEntries()
{
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                 QDir::NoDotAndDotDot);
    entries.sort();
    return entries;
}

QStringList temporaries()
{
    return folderEntries().filter(QRegularExpression(QStringLiteral("^config\\.")));
}

// The messages of the mod log, each line checked against the line format. A line that does not
// match comes back whole, marked, so that the comparison shows it.
QStringList logMessages(const QString &name = QStringLiteral("morwick.log"))
{
    // Captures version, message, source file and line number. The message part is greedy and the
    // file part takes no parentheses, so only the last pair is split off: "could not open x (No
    // such file or directory) (config.c:12)" gives the message up to and including "directory)".
    static const QRegularExpression format(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} Morwick (\\S+): (.*) \\(([^()]+):(\\d+)\\)$"));
    QStringList messages;
    QFile file(at(name));
    // A log that was never created reads as no messages, so a case that expects silence passes
    // whether or not the file exists.
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    const QByteArray bytes = file.readAll();
    // Each log line must end in a line feed. The marker becomes an extra message, so a cut last
    // line fails the comparison even if its text matches.
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        messages << QStringLiteral("<no final line feed>");
    for (const QString &line : QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QRegularExpressionMatch match = format.match(line);
        // The version must be the one built in, and the source line must be above 0; a line that
        // merely looks right is reported as malformed.
        if (match.hasMatch() && match.captured(1) == QLatin1String(mwk_version) && match.captured(4).toInt() > 0)
            messages << match.captured(2);
        else
            messages << QStringLiteral("<malformed> ") + line;
    }
    return messages;
}

void clearLog()
{
    QFile::remove(at(QStringLiteral("morwick.log")));
}

// Expected texts take the C library's own wording for an error number, so they hold for whichever
// library the tests run with.
QString error(int code)
{
    return QString::fromUtf8(strerror(code));
}

// Writes the entries in list order, repeated keys included. A null configuration gets its own
// marker, because an absent file is expected to yield an empty configuration and not a null one.
QByteArray dump(const mwk_config *config)
{
    QByteArray out;
    if (!config)
        return "<null>\n";
    for (const mwk_config_entry *entry = config->head; entry; entry = entry->next)
        out += QByteArray(entry->key) + '=' + entry->value + '\n';
    return out;
}

// Runs `body` in a forked child and returns what it wrote, or a marker if it did not end well.
QByteArray inChild(const std::function<QByteArray()> &body)
{
    // The body runs in a copy of this process, so what it assigns to captured variables is lost
    // and a QCOMPARE in it would not reach the test report. It has to return all that matters as
    // bytes, which the parent then compares.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return "<no pipe>";
    // Flushed before the fork, so that the child does not inherit pending output that could then
    // appear twice.
    fflush(nullptr);
    pid_t pid = fork();
    // The child leaves through _exit(), never by returning: otherwise it would run the parent's
    // exit handlers and go on with the remaining tests as a second test process.
    if (pid == 0) {
        close(pipe_fds[0]);
        const QByteArray out = body();
        // A write to a pipe may take only part of the bytes, hence the loop. A failed write ends
        // the child with status 3, which the parent turns into the failure marker.
        for (qsizetype done = 0; done < out.size();) {
            ssize_t n = write(pipe_fds[1], out.constData() + done, out.size() - done);
            if (n <= 0)
                _exit(3);
            done += n;
        }
        _exit(0);
    }
    // The parent's own copy of the write end must be closed, or the read loop below would never
    // see the end of the data.
    close(pipe_fds[1]);
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    // Reads up to the end before waiting for the child. The other way round, a child with more
    // output than the pipe holds would block in write() while the parent blocks in waitpid().
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    close(pipe_fds[0]);
    int status = 0;
    // Covers a failed fork, a signal and a non-zero exit status. After a failed fork the pipe has
    // no writer left, so the loop above has already ended. The marker goes in front of the partial
    // output, so the comparison fails but still shows how far the child came.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed> " + out;
    return out;
}

// A request written as "key=1,key=0".
std::vector<mwk_bool_setting> parseRequest(const QByteArray &text, std::vector<QByteArray> &keys)
{
    // The returned settings point into the bytes held by `keys`, so the caller must keep `keys`
    // alive and unchanged while it uses them. "mwk_log=1,mwk_enabled=0" gives {mwk_log, true} and
    // {mwk_enabled, false}; an empty text gives no settings at all.
    std::vector<mwk_bool_setting> settings;
    keys.clear();
    for (const QByteArray &item : text.split(','))
        if (!item.isEmpty())
            keys.push_back(item.left(item.indexOf('=')));
    // A second pass, so that `keys` is complete before the first pointer into it is taken. Both
    // passes skip the same empty items, which keeps the index in step.
    qsizetype i = 0;
    for (const QByteArray &item : text.split(','))
        if (!item.isEmpty())
            settings.push_back({keys[i++].constData(), item.endsWith("=1")});
    return settings;
}

// Asks for each key with the default -1, which no stored boolean can give: a key that is unset or
// holds an invalid value shows as -1 and cannot pass for 0 or 1.
QByteArray lookups(const std::vector<mwk_bool_setting> &settings)
{
    QByteArray out;
    for (const mwk_bool_setting &s : settings)
        out += QByteArray(s.key) + '=' + QByteArray::number(mwk_global_config_bool(s.key, -1)) + '\n';
    return out;
}

// The whole system log, one message a line.
QString syslogText()
{
    // The reader hands over an allocated buffer, which is freed here once its text has been copied
    // into the QString.
    char *text = mwk_log_all();
    const QString messages = QString::fromUtf8(text);
    free(text);
    return messages;
}

} // namespace

// QtTest runs each private slot as a test, once for every row that the slot of the same name plus
// _data adds, with init() before and cleanup() after each run. A new test has to be declared here
// to be run.
class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void parse_data();
    void parse();
    void problemFlagOutlivesTheFile();
    void missingConfig_data();
    void missingConfig();
    void defaultCopyFaults_data();
    void defaultCopyFaults();

    void save_data();
    void save();
    void saveSetting_data();
    void saveSetting();
    void saveKeepsPermissions_data();
    void saveKeepsPermissions();
    void saveMissingConfigFromTemplate_data();
    void saveMissingConfigFromTemplate();
    void startRemovesEmptyTemporaries();
    void startCannotRemoveEmptyTemporaries();
    void saveRefused_data();
    void saveRefused();
    void saveFaults_data();
    void saveFaults();
    void writersCloseOnExec();
    void saveOnFullStorage();

    void logLineFormat();
    void logRotation_data();
    void logRotation();
    void logRotationWhileRunning();
    void logLongMessage();
    void logRoomAhead_data();
    void logRoomAhead();
    void logRecreatesFolder();
    void logUnwritable();
    void firmware_data();
    void firmware();
};

void TestConfig::init()
{
    clearStorage();
    // Each case starts with an empty support folder: no configuration, no template and no log. A
    // case that needs the folder gone removes it itself.
    QVERIFY(QDir().mkpath(folder));
}

void TestConfig::cleanup()
{
    // Disarmed before clearing, so that no injected failure can hit the removal. Faults armed
    // inside a child end with that child.
    mwk_fault_disarm();
    clearStorage();
}

void TestConfig::parse_data()
{
    // `looked_up` holds a key and the default to ask with on each line. `expected` lists the
    // entries in file order and then one line per look-up: "hide_home_row3_enabled 0" on a file
    // that sets it to 1 gives "hide_home_row3_enabled 0 -> 1".
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("looked_up");  // "key default" lines
    QTest::addColumn<QByteArray>("expected");   // entries, then "key default -> result" lines
    // Messages that begin with the configuration's path are written without their "warning: ",
    // which parse() adds. The "config: key = value" lines appear when mwk_log is on or a problem
    // was seen by the end of the parse. An invalid boolean of another key is only noticed at a
    // look-up, after the parse, so it brings its own warning and no listing.
    QTest::addColumn<QStringList>("log");

    const QString u = shown;
    QTest::newRow("blanks around the colon and a trailing comment")
        << QByteArray("hide_home_row3_enabled : 1   # the footer\n") << QByteArray("hide_home_row3_enabled 0")
        << QByteArray("hide_home_row3_enabled=1\nhide_home_row3_enabled 0 -> 1\n") << QStringList();
    // The same key is looked up with both defaults, so a result that is fixed at 0 or 1 cannot
    // pass.
    QTest::newRow("an empty value reads as the default, silently")
        << QByteArray("hide_home_row3_enabled:\nmwk_enabled:   \n")
        << QByteArray("hide_home_row3_enabled 0\nhide_home_row3_enabled 1\nmwk_enabled 1")
        << QByteArray("hide_home_row3_enabled=\nmwk_enabled=\nhide_home_row3_enabled 0 -> 0\n"
                      "hide_home_row3_enabled 1 -> 1\nmwk_enabled 1 -> 1\n")
        << QStringList();
    // Each default is the opposite of what the word means, so a word that is not recognised shows
    // up as the default.
    QTest::newRow("boolean words in any letter case")
        << QByteArray("mwk_enabled:off\nmwk_log:OFF\nhide_home_row3_enabled:Yes\nhide_home_row2_enabled:TRUE\n"
                      "hide_home_row1col2_enabled:On\nhide_home_row2col1_enabled:No\nhide_home_row2col2_enabled:fAlSe\n")
        << QByteArray("mwk_enabled 1\nmwk_log 1\nhide_home_row3_enabled 0\nhide_home_row2_enabled 0\n"
                      "hide_home_row1col2_enabled 0\nhide_home_row2col1_enabled 1\nhide_home_row2col2_enabled 1")
        << QByteArray("mwk_enabled=off\nmwk_log=OFF\nhide_home_row3_enabled=Yes\nhide_home_row2_enabled=TRUE\n"
                      "hide_home_row1col2_enabled=On\nhide_home_row2col1_enabled=No\nhide_home_row2col2_enabled=fAlSe\n"
                      "mwk_enabled 1 -> 0\nmwk_log 1 -> 0\nhide_home_row3_enabled 0 -> 1\nhide_home_row2_enabled 0 -> 1\n"
                      "hide_home_row1col2_enabled 0 -> 1\nhide_home_row2col1_enabled 1 -> 0\n"
                      "hide_home_row2col2_enabled 1 -> 0\n")
        << QStringList();
    QTest::newRow("00 is not a boolean") << QByteArray("mwk_enabled:00\n") << QByteArray("mwk_enabled 1")
                                         << QByteArray("mwk_enabled=00\nmwk_enabled 1 -> 1\n")
                                         << QStringList{"warning: invalid boolean for 'mwk_enabled': '00'; using default 1"};
    // Both declarations stay in the list; the look-up stops at the first. The save relies on
    // neither and rewrites every declaration (save_data).
    QTest::newRow("the first declaration wins")
        << QByteArray("hide_home_row2_enabled:1\nhide_home_row2_enabled:0\n") << QByteArray("hide_home_row2_enabled 0")
        << QByteArray("hide_home_row2_enabled=1\nhide_home_row2_enabled=0\nhide_home_row2_enabled 0 -> 1\n")
        << QStringList();
    // The reported line is 3 because the comment and the blank line before it count. An unknown
    // key is a problem, so the entries are listed although mwk_log is not set.
    QTest::newRow("a misspelled key is kept, warned about and listed")
        << QByteArray("# comment\n\nhide_home_rwo3_enabled:1\nhide_home_row3_enabled:0\n")
        << QByteArray("hide_home_row3_enabled 0")
        << QByteArray("hide_home_rwo3_enabled=1\nhide_home_row3_enabled=0\nhide_home_row3_enabled 0 -> 0\n")
        << QStringList{u + "/config: line 3: unknown setting 'hide_home_rwo3_enabled' (it does nothing — likely a "
                           "typo; the doc file lists the valid settings)",
                       "config: hide_home_rwo3_enabled = 1", "config: hide_home_row3_enabled = 0"};
    QTest::newRow("key letter case matters")
        << QByteArray("MWK_ENABLED:0\n") << QByteArray("mwk_enabled 1")
        << QByteArray("MWK_ENABLED=0\nmwk_enabled 1 -> 1\n")
        << QStringList{u + "/config: line 1: unknown setting 'MWK_ENABLED' (it does nothing — likely a typo; the "
                           "doc file lists the valid settings)",
                       "config: MWK_ENABLED = 0"};
    QTest::newRow("only a colon and a value")
        << QByteArray(":1\nmwk_enabled:0\n") << QByteArray() << QByteArray("mwk_enabled=0\n")
        << QStringList{u + "/config: line 1: expected key, ignoring line", "config: mwk_enabled = 0"};
    // Without a colon the whole trimmed line is taken for the key, so the message names 'mwk_log
    // 1'. No entry results, so there is nothing to list.
    QTest::newRow("a blank instead of the colon")
        << QByteArray("mwk_log 1\n") << QByteArray() << QByteArray()
        << QStringList{u + "/config: line 1: expected ':' after key 'mwk_log 1', ignoring line"};
    QTest::newRow("line numbers count blank and comment lines")
        << QByteArray("\n# note\n   \n\tbogus line  \n") << QByteArray() << QByteArray()
        << QStringList{u + "/config: line 4: expected ':' after key 'bogus line', ignoring line"};
    // The line splits at its first colon, which leaves the value "1:2". That is no boolean, so the
    // default 1 is returned and not the 1 in front.
    QTest::newRow("a second colon stays in the value")
        << QByteArray("mwk_enabled:1:2\n") << QByteArray("mwk_enabled 1")
        << QByteArray("mwk_enabled=1:2\nmwk_enabled 1 -> 1\n")
        << QStringList{"warning: invalid boolean for 'mwk_enabled': '1:2'; using default 1"};
    // A carriage return counts as trailing blank space, both right after a value and after further
    // blanks. Were it kept, "0\r" would be an invalid boolean.
    QTest::newRow("carriage returns before the line feeds")
        << QByteArray("mwk_enabled:0\r\n# note\r\nhide_home_row3_enabled: 1 \r\n")
        << QByteArray("mwk_enabled 1\nhide_home_row3_enabled 0")
        << QByteArray("mwk_enabled=0\nhide_home_row3_enabled=1\nmwk_enabled 1 -> 0\nhide_home_row3_enabled 0 -> 1\n")
        << QStringList();
    // The comment is cut off before the colon is looked for. "mwk_enabled:0#1" therefore has the
    // value 0, and "mwk_log#:1" has lost its colon and is reported.
    QTest::newRow("a comment wherever the hash stands")
        << QByteArray("mwk_enabled:0#1\nmwk_log#:1\n") << QByteArray("mwk_enabled 1")
        << QByteArray("mwk_enabled=0\nmwk_enabled 1 -> 0\n")
        << QStringList{u + "/config: line 2: expected ':' after key 'mwk_log', ignoring line",
                       "config: mwk_enabled = 0"};
    QTest::newRow("the last line without a line feed")
        << QByteArray("mwk_log:0\nhide_home_row3_enabled:1") << QByteArray("hide_home_row3_enabled 0")
        << QByteArray("mwk_log=0\nhide_home_row3_enabled=1\nhide_home_row3_enabled 0 -> 1\n") << QStringList();
    // The line is over 20000 bytes long. If it were read in fixed pieces, the later pieces would
    // be taken for lines of their own and reported as keys without a colon; the empty log shows
    // that it is read whole.
    QTest::newRow("a line longer than any buffer")
        << QByteArray("hide_home_row3_enabled:1 #" + QByteArray(20000, 'x') + "\nmwk_enabled:0\n")
        << QByteArray("hide_home_row3_enabled 0")
        << QByteArray("hide_home_row3_enabled=1\nmwk_enabled=0\nhide_home_row3_enabled 0 -> 1\n") << QStringList();
    QTest::newRow("an invalid boolean is warned about at every look-up")
        << QByteArray("hide_home_row3_enabled:enabled\n") << QByteArray("hide_home_row3_enabled 0\nhide_home_row3_enabled 0")
        << QByteArray("hide_home_row3_enabled=enabled\nhide_home_row3_enabled 0 -> 0\nhide_home_row3_enabled 0 -> 0\n")
        << QStringList{"warning: invalid boolean for 'hide_home_row3_enabled': 'enabled'; using default 0",
                       "warning: invalid boolean for 'hide_home_row3_enabled': 'enabled'; using default 0"};
    // The look-up stops at the first declaration even when its value is invalid, so the result is
    // the default 1 and not the later 0.
    QTest::newRow("a valid later declaration does not rescue an invalid first one")
        << QByteArray("mwk_enabled:2\nmwk_enabled:0\n") << QByteArray("mwk_enabled 1")
        << QByteArray("mwk_enabled=2\nmwk_enabled=0\nmwk_enabled 1 -> 1\n")
        << QStringList{"warning: invalid boolean for 'mwk_enabled': '2'; using default 1"};
    QTest::newRow("verbose logging lists every entry")
        << QByteArray("mwk_log:1\nhide_home_row3_enabled:1\nhide_home_row3_enabled:0\n") << QByteArray()
        << QByteArray("mwk_log=1\nhide_home_row3_enabled=1\nhide_home_row3_enabled=0\n")
        << QStringList{"config: mwk_log = 1", "config: hide_home_row3_enabled = 1", "config: hide_home_row3_enabled = 0"};
    // mwk_log is looked up during the parse itself, so its invalid value is known in time for the
    // entries to be listed, unlike that of any other key.
    QTest::newRow("an invalid verbose switch is a problem too")
        << QByteArray("mwk_log:maybe\nmwk_enabled:1\n") << QByteArray() << QByteArray("mwk_log=maybe\nmwk_enabled=1\n")
        << QStringList{"warning: invalid boolean for 'mwk_log': 'maybe'; using default 0", "config: mwk_log = maybe",
                       "config: mwk_enabled = 1"};
    // Taken for a missing one (missingConfig); without a template it stays and reads as nothing.
    QTest::newRow("an empty file") << QByteArray() << QByteArray("mwk_enabled 1") << QByteArray("mwk_enabled 1 -> 1\n")
                                   << QStringList{"empty config file at " + u + "/config; writing a default one",
                                                  "warning: no default config template at " + u + "/default (" +
                                                      error(ENOENT) + "); leaving config absent"};
    // The four settings that the template turns on, then two look-ups of keys it leaves unset,
    // which return the defaults they were asked with. A change to the template's active lines has
    // to be made here and in missingConfig() too.
    const QByteArray defaultEntries("hide_home_row1col2_enabled=1\nhide_home_row2col2_enabled=1\nhide_home_row3_enabled=1\n"
                                    "tolino_home_books_enabled=1\nmwk_enabled 1 -> 1\nhide_home_row2col1_enabled 0 -> 0\n");
    QTest::newRow("the installed default") << templateBytes() << QByteArray("mwk_enabled 1\nhide_home_row2col1_enabled 0")
                                           << defaultEntries << QStringList();
    // As some editors save it: a UTF-8 byte-order mark at the very start of the file.
    QTest::newRow("the installed default after a byte-order mark")
        << bom + templateBytes() << QByteArray("mwk_enabled 1\nhide_home_row2col1_enabled 0") << defaultEntries
        << QStringList();
    // Only a mark at the very start of the file is skipped. Otherwise it would become part of the
    // first key, and that setting would be unknown and have no effect.
    QTest::newRow("a byte-order mark before the first key")
        << bom + "hide_home_row3_enabled:1\nmwk_enabled:0\n" << QByteArray("hide_home_row3_enabled 0")
        << QByteArray("hide_home_row3_enabled=1\nmwk_enabled=0\nhide_home_row3_enabled 0 -> 1\n") << QStringList();
    QTest::newRow("a byte-order mark past the start belongs to the key")
        << "mwk_enabled:0\n" + bom + "hide_home_row3_enabled:1\n" << QByteArray("hide_home_row3_enabled 0")
        << QByteArray("mwk_enabled=0\n" + bom + "hide_home_row3_enabled=1\nhide_home_row3_enabled 0 -> 0\n")
        << QStringList{u + "/config: line 2: unknown setting '" + QString(QChar(0xFEFF)) +
                           "hide_home_row3_enabled' (it does nothing — likely a typo; the doc file lists the valid "
                           "settings)",
                       "config: mwk_enabled = 0", "config: " + QString(QChar(0xFEFF)) + "hide_home_row3_enabled = 1"};
}

void TestConfig::parse()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, looked_up);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, log);

    QVERIFY(writeFile(at("config"), file));
    // Parsing and look-ups share one child, because the problem flag and the verbose switch they
    // set last as long as the process.
    const QByteArray got = inChild([&] {
        mwk_config *config = mwk_config_parse();
        QByteArray out = dump(config);
        // Splitting an empty `looked_up` still gives one empty line, which is skipped; such a row
        // tests the parse alone.
        for (const QByteArray &line : looked_up.split('\n')) {
            if (line.isEmpty())
                continue;
            const QList<QByteArray> parts = line.split(' ');
            out += line + " -> " + QByteArray::number(mwk_config_bool(config, parts[0], parts[1].toInt())) + '\n';
        }
        mwk_config_free(config);
        return out;
    });
    QCOMPARE(got, expected);
    // Only messages that start with the configuration's path are given the prefix here; other
    // warnings in the rows are already written out in full.
    QStringList withWarnings = log;
    for (QString &line : withWarnings)
        if (line.startsWith(shown))
            line.prepend(QStringLiteral("warning: "));
    QCOMPARE(logMessages(), withWarnings);
    // Loading must leave the user's file byte for byte as it was, whatever is wrong with it.
    QCOMPARE(readFile(at("config")), file);
}

// The digits are the flag after a clean file (0), after a look-up of "sometimes" (1) and after a
// clean file again (still 1), then the verbose switch (0). The flag alone makes the third parse
// list its entry, although mwk_log is off.
void TestConfig::problemFlagOutlivesTheFile()
{
    QVERIFY(writeFile(at("config"), "mwk_enabled:0\n"));
    const QByteArray got = inChild([] {
        mwk_config_free(mwk_config_parse());
        QByteArray before = QByteArray::number(mwk_config_problem_seen());
        writeFile(at("config"), "mwk_enabled:0\nhide_home_row3_enabled:sometimes\n");
        mwk_config *config = mwk_config_parse();
        // The look-up, not the parse before it, finds the invalid value and raises the flag. That
        // is why the second file's entries are missing from the expected log.
        mwk_config_bool(config, "hide_home_row3_enabled", 0);
        mwk_config_free(config);
        QByteArray after = QByteArray::number(mwk_config_problem_seen());
        writeFile(at("config"), "mwk_enabled:0\n");
        mwk_config_free(mwk_config_parse());
        return before + after + QByteArray::number(mwk_config_problem_seen()) +
               QByteArray::number(mwk_log_verbose);
    });
    QCOMPARE(got, QByteArray("0110"));
    QCOMPARE(logMessages(),
             (QStringList{"warning: invalid boolean for 'hide_home_row3_enabled': 'sometimes'; using default 0",
                          "config: mwk_enabled = 0"}));
}

void TestConfig::missingConfig_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("installed");  // "config" ends up a copy of the template
    QTest::addColumn<QStringList>("log");
    // What the one temporary left afterwards reads as; empty: none is left.
    QTest::addColumn<QByteArray>("leftover");

    const QString u = shown;
    const QString noFile = "no config file at " + u + "/config; writing a default one";
    const QString wrote = "wrote default config to " + u + "/config from template";
    const QString notOpened = "could not open " + u + "/config (" + error(ENOENT) + ")" + asDefaults;
    // A function and not a string, because the name holds the id of the process that makes the
    // copy. It has to be called in the child; here, in the parent, getpid() would give another
    // number.
    const auto stale = [] { return at(QStringLiteral("config.tmp.%1").arg(getpid())); };
    // Left by a power cut, it may name clusters that the storage calls free: never deleted.
    const QString leftAlone = "warning: " + u + "/config.tmp.%1 is left from an interrupted copy; not touching it";

    QTest::newRow("copied from the template") << Setup([] { installTemplate(); }) << true << QStringList{noFile, wrote}
                                               << QByteArray();
    // What a power cut in the template's copy leaves on vfat.
    const QString empty = "empty config file at " + u + "/config; writing a default one";
    QTest::newRow("an empty configuration is copied from the template again")
        << Setup([] { installTemplate(); writeFile(at("config"), QByteArray()); }) << true
        << QStringList{empty, wrote} << QByteArray();
    // The empty file stays and can be opened, so the "could not open" line that follows a missing
    // configuration does not appear here.
    QTest::newRow("an empty configuration and no template")
        << Setup([] { writeFile(at("config"), QByteArray()); }) << false
        << QStringList{empty, "warning: no default config template at " + u + "/default (" + error(ENOENT) +
                                  "); leaving config absent"}
        << QByteArray();
    // One line feed is enough content to count as the user's file: it is neither replaced nor
    // reported.
    QTest::newRow("a configuration of one blank line is the user's")
        << Setup([] { installTemplate(); writeFile(at("config"), "\n"); }) << false << QStringList() << QByteArray();
    QTest::newRow("no support folder and no template")
        << Setup([] { QDir(folder).removeRecursively(); }) << false
        << QStringList{noFile, "warning: no default config template at " + u + "/default (" + error(ENOENT) +
                                   "); leaving config absent",
                       notOpened}
        << QByteArray();
    // A folder can be opened for reading and fails only at the first read. The error therefore
    // surfaces when the copy is checked at its end, with the "could not flush" warning, and
    // nothing is installed.
    QTest::newRow("a folder in place of the template")
        << Setup([] { QDir().mkpath(at("default")); }) << false
        << QStringList{noFile, "warning: could not flush default config to " + u + "/config (" + error(EISDIR) + ")",
                       notOpened}
        << QByteArray();
    // The copy must succeed without opening, truncating or removing the file that already has its
    // name. Afterwards the leftover still holds "half a cop" and the configuration is complete.
    QTest::newRow("a stale temporary of this process id")
        << Setup([stale] { installTemplate(); writeFile(stale(), "half a cop"); }) << true
        << QStringList{noFile, leftAlone, wrote} << QByteArray("half a cop");
    // Writing through the link would overwrite the file it points to. The leftover reads as "keep"
    // because readFile() follows the link to the untouched target.
    QTest::newRow("a stale temporary that is a link")
        << Setup([stale] {
               installTemplate();
               QFile::link(storage + "/target", stale());
           })
        << true << QStringList{noFile, leftAlone, wrote} << QByteArray("keep");
    QTest::newRow("a folder in place of the temporary")
        << Setup([stale] { installTemplate(); QDir().mkpath(stale()); }) << true
        << QStringList{noFile, leftAlone, wrote} << QByteArray("<unreadable>");
    // A dangling link opens as "no such file", so it counts as a missing configuration. The copy
    // replaces the link itself; the place it points to must stay empty, which missingConfig()
    // checks.
    QTest::newRow("a dangling link in place of the configuration")
        << Setup([] { installTemplate(); QFile::link(storage + "/nowhere", at("config")); }) << true
        << QStringList{noFile, wrote} << QByteArray();
    // The error is not "no such file", so the configuration does not count as missing: the
    // template is left unused and the defaults apply. The folder in the next row is treated the
    // same way.
    QTest::newRow("a link loop in place of the configuration")
        << Setup([] { installTemplate(); QFile::link(at("config"), at("config")); }) << false
        << QStringList{"could not open " + u + "/config (" + error(ELOOP) + ")" + asDefaults}
        << QByteArray();
    QTest::newRow("a folder in place of the configuration")
        << Setup([] { installTemplate(); QDir().mkpath(at("config")); }) << false
        << QStringList{"could not open " + u + "/config (" + error(EISDIR) + ")" + asDefaults}
        << QByteArray();
}

void TestConfig::missingConfig()
{
    QFETCH(Setup, setup);
    QFETCH(bool, installed);
    QFETCH(QStringList, log);
    QFETCH(QByteArray, leftover);

    // Every row gets this file, so the final check can show that nothing was written through a
    // link.
    QVERIFY(writeFile(storage + "/target", "keep"));
    const QByteArray got = inChild([&] {
        // The setup runs in the child and not before the fork, because the stale temporary has to
        // carry the id of the very process that then parses.
        setup();
        mwk_config *config = mwk_config_parse();
        // Asked with default 0, so the last digit is 1 only if the template's value was really
        // loaded. When nothing is installed the dump is empty and the output is just "0".
        QByteArray out = dump(config) + QByteArray::number(mwk_config_bool(config, "hide_home_row3_enabled", 0));
        mwk_config_free(config);
        return out;
    });
    if (installed) {
        QCOMPARE(got, QByteArray("hide_home_row1col2_enabled=1\nhide_home_row2col2_enabled=1\n"
                                 "hide_home_row3_enabled=1\ntolino_home_books_enabled=1\n1"));
        QCOMPARE(readFile(at("config")), templateBytes());
        // The rename must have put a regular file in place of a link. The mode checked below is
        // exact: readable by all and writable by the owner only.
        QVERIFY(!QFileInfo(at("config")).isSymLink());
        struct stat st;
        QCOMPARE(stat(at("config").toUtf8(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0644);
    } else {
        QCOMPARE(got, QByteArray("0"));
    }
    // The stale temporary carries the child's process id, which the warning names.
    const QStringList left = temporaries();
    if (leftover.isEmpty()) {
        QCOMPARE(left, QStringList());
    } else {
        QCOMPARE(left.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^config\\.tmp\\.\\d+$")).match(left.first()).hasMatch(),
                 qPrintable(left.first()));
        QCOMPARE(readFile(at(left.first())), leftover);
        // "config.tmp." is 11 characters long, so what remains is the process id: "config.tmp.812"
        // puts 812 in place of the %1 in the expected warning.
        log.replaceInStrings(QStringLiteral("%1"), left.first().mid(11));
    }
    QCOMPARE(logMessages(), log);
    QCOMPARE(readFile(storage + "/target"), QByteArray("keep"));
    QVERIFY(!QFile::exists(storage + "/nowhere"));
}

// Each row makes one call fail on one path. "/config.tmp." picks the temporary, while the patterns
// ending in "$" pick the configuration or the folder itself, so the same function can be failed
// before or after the rename.
void TestConfig::defaultCopyFaults_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("warning");  // empty: the copy succeeds regardless

    const QString u = shown;
    const QString created = "warning: could not write default config to " + u + "/config (%1)";
    const QString flushed = "warning: could not flush default config to " + u + "/config (%1)";
    QTest::newRow("template not openable") << "fopen" << "/morwick/default$" << EACCES
        << "warning: no default config template at " + u + "/default (" + error(EACCES) + "); leaving config absent";
    QTest::newRow("temporary not creatable") << "open" << "/config.tmp." << EACCES << created.arg(error(EACCES));
    QTest::newRow("temporary not a stream") << "fdopen" << "/config.tmp." << ENOMEM << created.arg(error(ENOMEM));
    // A failed fwrite, fflush, fsync or fclose ends in the same warning: the temporary must be
    // completely on storage before the rename, or a cut of the power could leave an installed but
    // incomplete configuration.
    QTest::newRow("short write") << "fwrite" << "/config.tmp." << ENOSPC << flushed.arg(error(ENOSPC));
    QTest::newRow("flush") << "fflush" << "/config.tmp." << EIO << flushed.arg(error(EIO));
    QTest::newRow("force to storage") << "fsync" << "/config.tmp." << EIO << flushed.arg(error(EIO));
    QTest::newRow("close") << "fclose" << "/config.tmp." << EIO << flushed.arg(error(EIO));
    QTest::newRow("rename") << "rename" << "/config.tmp." << EIO
                            << "warning: could not install default config at " + u + "/config (" + error(EIO) + ")";
    // By now the rename has put a complete file in place, so a failure to force it or the folder
    // changes neither the result nor the log.
    QTest::newRow("forcing the renamed file (ignored)") << "fsync" << "/morwick/config$" << EIO << QString();
    QTest::newRow("forcing the folder (ignored)") << "fsync" << "/.adds/morwick$" << EIO << QString();
}

void TestConfig::defaultCopyFaults()
{
    QFETCH(QString, function);
    QFETCH(QString, path);
    QFETCH(int, error);
    QFETCH(QString, warning);

    QVERIFY(installTemplate());
    const QByteArray got = inChild([&] {
        // Armed in the child and right before the parse, so the files the test itself writes are
        // not affected.
        mwk_fault_arm(function.toUtf8(), path.toUtf8(), 1, error);
        mwk_config *config = mwk_config_parse();
        QByteArray out = QByteArray::number(mwk_fault_injected()) + dump(config);
        mwk_config_free(config);
        return out;
    });
    // The first digit tells that the fault was really hit. Without this check a pattern that
    // matches no call would let the rows that expect success pass unnoticed.
    QVERIFY2(got.startsWith('1'), got);
    const QString noFile = "no config file at " + shown + "/config; writing a default one";
    if (warning.isEmpty()) {
        QCOMPARE(logMessages(), (QStringList{noFile, "wrote default config to " + shown + "/config from template"}));
        QCOMPARE(readFile(at("config")), templateBytes());
    } else {
        // `::error` is the helper above; the fetched number of the same name hides it in this
        // function. After any failed copy the load goes on, finds no file and says that the
        // defaults apply.
        QCOMPARE(logMessages(),
                 (QStringList{noFile, warning,
                              "could not open " + shown + "/config (" + ::error(ENOENT) + ")" + asDefaults}));
        // Only the fault digit is left, so the configuration had no entries. The folder then holds
        // just the template and the log: no temporary and no partly written configuration.
        QCOMPARE(got, QByteArray("1"));
        QCOMPARE(folderEntries(), (QStringList{"default", "morwick.log"}));
    }
    QCOMPARE(temporaries(), QStringList());
}

void TestConfig::save_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("after");

    const QByteArray def = templateBytes();
    QByteArray defSaved = def;
    // The line feeds on both sides restrict the replacement to a whole active line, so a mention
    // of the setting inside a comment stays as it is.
    defSaved.replace("\nhide_home_row3_enabled:1\n", "\nhide_home_row3_enabled:0\n");
    QTest::newRow("a commented-out setting stays, the key is appended")
        << def << QByteArray("hide_home_row2col1_enabled=1") << def + "hide_home_row2col1_enabled:1\n";
    QTest::newRow("a line of the default set in place")
        << def << QByteArray("hide_home_row3_enabled=0") << defSaved;
    // Everything up to the colon is copied, then come the new value, one blank and the comment.
    // Thus "  \thide_home_row3_enabled  :  1    # the footer" becomes "  \thide_home_row3_enabled
    // :0 # the footer".
    QTest::newRow("blanks before the colon and the comment are kept, one blank before the comment")
        << QByteArray("# head\n  \thide_home_row3_enabled  :  1    # the footer\n# tail\n")
        << QByteArray("hide_home_row3_enabled=0")
        << QByteArray("# head\n  \thide_home_row3_enabled  :0 # the footer\n# tail\n");
    QTest::newRow("a line feed before the appended key when the last line has none")
        << QByteArray("mwk_enabled:1") << QByteArray("mwk_log=1") << QByteArray("mwk_enabled:1\nmwk_log:1\n");
    QTest::newRow("a rewritten last line gets a line feed")
        << QByteArray("mwk_log:0") << QByteArray("mwk_log=1") << QByteArray("mwk_log:1\n");
    // The last line is rewritten with a line feed although it had none, so the appended key starts
    // a line of its own and does not end up in the comment.
    QTest::newRow("a rewritten last line with a comment and no line feed")
        << QByteArray("mwk_log:0 #verbose") << QByteArray("mwk_log=1,mwk_enabled=0")
        << QByteArray("mwk_log:1 #verbose\nmwk_enabled:0\n");
    // A look-up takes the first declaration, but all of them are set, so that no line is left in
    // the file that contradicts the saved value.
    QTest::newRow("every declaration of a key is rewritten")
        << QByteArray("hide_home_row2_enabled:1\nmwk_enabled:1\nhide_home_row2_enabled : yes # again\n")
        << QByteArray("hide_home_row2_enabled=0")
        << QByteArray("hide_home_row2_enabled:0\nmwk_enabled:1\nhide_home_row2_enabled :0 # again\n");
    // Keys already in the file keep their lines and their order, whatever the order of the
    // request. Only those not found are appended.
    QTest::newRow("three keys, two in place and one appended")
        << QByteArray("mwk_enabled:0\n\nhide_home_row3_enabled:0\n")
        << QByteArray("hide_home_row3_enabled=1,tolino_home_books_enabled=1,mwk_enabled=1")
        << QByteArray("mwk_enabled:1\n\nhide_home_row3_enabled:1\ntolino_home_books_enabled:1\n");
    QTest::newRow("appended keys in request order")
        << QByteArray("# nothing set\n") << QByteArray("mwk_log=0,hide_home_row3_enabled=1,mwk_enabled=0")
        << QByteArray("# nothing set\nmwk_log:0\nhide_home_row3_enabled:1\nmwk_enabled:0\n");
    QTest::newRow("an empty file") << QByteArray() << QByteArray("mwk_log=1") << QByteArray("mwk_log:1\n");
    // In both lines the hash comes before the colon, so there is no setting to change. They are
    // copied as they are and the key is appended.
    QTest::newRow("a hash before the colon is a comment, not a key line")
        << QByteArray("# mwk_log:1\nnote # mwk_log: 1\n") << QByteArray("mwk_log=0")
        << QByteArray("# mwk_log:1\nnote # mwk_log: 1\nmwk_log:0\n");
    QTest::newRow("other keys and other letter cases are copied")
        << QByteArray("MWK_LOG:1\nmwk_logs:1\nmwk_log_x:1\n") << QByteArray("mwk_log=0")
        << QByteArray("MWK_LOG:1\nmwk_logs:1\nmwk_log_x:1\nmwk_log:0\n");
    // The old value runs from the first colon to the end of the line, so the carriage return goes
    // with it. The line that is not asked for keeps its own.
    QTest::newRow("the old value goes whole, colons and carriage return included")
        << QByteArray("mwk_log:1:2\r\nmwk_enabled:1\r\n") << QByteArray("mwk_log=0")
        << QByteArray("mwk_log:0\nmwk_enabled:1\r\n");
    QTest::newRow("the default after a byte-order mark keeps the mark, a key appended")
        << bom + def << QByteArray("hide_home_row2col1_enabled=1") << bom + def + "hide_home_row2col1_enabled:1\n";
    QTest::newRow("the default after a byte-order mark keeps the mark, a line set in place")
        << bom + def << QByteArray("hide_home_row3_enabled=0") << bom + defSaved;
    // The mark is copied and the key is compared without it, as the parser does. If the two
    // disagreed here, the save would append a second declaration that the first one overrides.
    QTest::newRow("a key right after the byte-order mark is set in place")
        << bom + "hide_home_row3_enabled : 1 # footer\nmwk_log:0\n" << QByteArray("hide_home_row3_enabled=0,mwk_log=1")
        << bom + "hide_home_row3_enabled :0 # footer\nmwk_log:1\n";
    QTest::newRow("a byte-order mark past the start is not skipped")
        << "mwk_log:0\n" + bom + "mwk_log:0\n" << QByteArray("mwk_log=1") << "mwk_log:1\n" + bom + "mwk_log:0\n";
    // Holds control bytes, a line of 9000 characters and a zero byte. The length 13 is given
    // because the constructor would otherwise stop at the zero byte; a writer that copies lines as
    // C strings would lose the rest of that line in the same way.
    const QByteArray odd = QByteArray("\xef\xbb\xbf# caf\xc3\xa9\n\t \n\x01\x02 stray\r\nno colon here\n") +
                           QByteArray(9000, 'z') + QByteArray("\nnul\0byte: 1\n", 13);
    QTest::newRow("other lines are copied byte for byte")
        << odd + "mwk_log:0\n" << QByteArray("mwk_log=1") << odd + "mwk_log:1\n";
}

void TestConfig::save()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, after);

    QVERIFY(writeFile(at("config"), before));
    const QByteArray got = inChild([&] {
        std::vector<QByteArray> keys;
        auto settings = parseRequest(request, keys);
        int saved = mwk_global_config_set_bools(settings.data(), settings.size());
        // The look-ups go through the shared configuration after the save, so they also show that
        // a successful save is in force in the running process and not only in the file.
        return QByteArray::number(saved) + '\n' + lookups(settings);
    });
    QByteArray expected = "1\n";
    std::vector<QByteArray> keys;
    for (const mwk_bool_setting &s : parseRequest(request, keys))
        expected += QByteArray(s.key) + '=' + (s.value ? "1" : "0") + '\n';
    QCOMPARE(got, expected);
    QCOMPARE(readFile(at("config")), after);
    QCOMPARE(temporaries(), QStringList());
}

// The settings page's save of one switch (the device's and the companion page's): the older key
// that hid the whole middle row gives way to the two column keys, in one write.
void TestConfig::saveSetting_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("value");
    QTest::addColumn<QByteArray>("after");
    // Showing one column while the older key hides the whole row must leave the other column
    // hidden. So the older key goes to 0, the requested key to 0 and the other column's key to 1;
    // in the appended lines the requested key comes first.
    QTest::newRow("older key on, My Books shown: the column keys take over")
        << QByteArray("hide_home_row2_enabled:1\n") << QByteArray("hide_home_row2col1_enabled") << false
        << QByteArray("hide_home_row2_enabled:0\nhide_home_row2col1_enabled:0\nhide_home_row2col2_enabled:1\n");
    QTest::newRow("older key on, the other column shown")
        << QByteArray("# mine\nhide_home_row2_enabled: yes # row\n") << QByteArray("hide_home_row2col2_enabled") << false
        << QByteArray("# mine\nhide_home_row2_enabled:0 # row\nhide_home_row2col2_enabled:0\nhide_home_row2col1_enabled:1\n");
    // With the older key at 0 the other column is not hidden by it, so there is no state to carry
    // over and only the requested key is added.
    QTest::newRow("older key off: only the key")
        << QByteArray("hide_home_row2_enabled:0\n") << QByteArray("hide_home_row2col1_enabled") << true
        << QByteArray("hide_home_row2_enabled:0\nhide_home_row2col1_enabled:1\n");
    QTest::newRow("older key on, another key: only that key")
        << QByteArray("hide_home_row2_enabled:1\n") << QByteArray("hide_home_row3_enabled") << true
        << QByteArray("hide_home_row2_enabled:1\nhide_home_row3_enabled:1\n");
}

void TestConfig::saveSetting()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, key);
    QFETCH(bool, value);
    QFETCH(QByteArray, after);

    QVERIFY(writeFile(at("config"), before));
    const QByteArray saved = inChild([&] { return QByteArray::number(mwk_global_config_save_setting(key.constData(), value)); });
    // Several keys may change in one call, but it still reports a single success, and the file is
    // then compared whole.
    QCOMPARE(saved, QByteArray("1"));
    QCOMPARE(readFile(at("config")), after);
    QCOMPARE(temporaries(), QStringList());
}

// The saved mode is the old one with read permission for all added: 0600 | 0444 = 0644, 0660 |
// 0444 = 0664 and 0200 | 0444 = 0644. Write and execute bits are carried over.
void TestConfig::saveKeepsPermissions_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("saved");
    QTest::newRow("0644") << 0644 << 0644;
    QTest::newRow("0600 gets read for all") << 0600 << 0644;
    QTest::newRow("0660 gets read for all") << 0660 << 0664;
    QTest::newRow("0755 stays") << 0755 << 0755;
    QTest::newRow("0200 gets read for all") << 0200 << 0644;
}

void TestConfig::saveKeepsPermissions()
{
    QFETCH(int, mode);
    QFETCH(int, saved);
    QVERIFY(writeFile(at("config"), "mwk_log:0\n"));
    // Set after the file exists, because the mode given at creation depends on the process's
    // umask.
    QCOMPARE(chmod(at("config").toUtf8(), mode), 0);
    QCOMPARE(inChild([] { return QByteArray::number(mwk_global_config_set_bool("mwk_log", true)); }),
             QByteArray("1"));
    struct stat st;
    QCOMPARE(stat(at("config").toUtf8(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), saved);
    QCOMPARE(readFile(at("config")), QByteArray("mwk_log:1\n"));
}

void TestConfig::saveMissingConfigFromTemplate_data()
{
    QTest::addColumn<bool>("empty");  // an empty "config" instead of none
    QTest::addColumn<QString>("first");
    QTest::newRow("no configuration") << false << "no config file at " + shown + "/config; writing a default one";
    QTest::newRow("an empty configuration") << true << "empty config file at " + shown + "/config; writing a default one";
}

void TestConfig::saveMissingConfigFromTemplate()
{
    QFETCH(bool, empty);
    QFETCH(QString, first);
    QVERIFY(installTemplate());
    if (empty)
        QVERIFY(writeFile(at("config"), QByteArray()));
    const QByteArray got = inChild([] {
        // The save is the first use of the shared configuration in this child. It has to load it,
        // which installs the template, and then edit that new file, so the key ends up behind the
        // complete default and not alone in a new file.
        const QByteArray saved = QByteArray::number(mwk_global_config_set_bool("hide_home_row2col1_enabled", true));
        return saved + QByteArray::number(mwk_global_config_bool("hide_home_row2col1_enabled", 0));
    });
    QCOMPARE(got, QByteArray("11"));
    QCOMPARE(readFile(at("config")), templateBytes() + "hide_home_row2col1_enabled:1\n");
    QCOMPARE(logMessages(), (QStringList{first, "wrote default config to " + shown + "/config from template"}));
}

// What power cuts leave in the folder: the first load removes the writers' temporaries of 0 bytes,
// and nothing else.
void TestConfig::startRemovesEmptyTemporaries()
{
    // The names that may go: "config." and six letters or digits, or "config.tmp." and a number,
    // optionally followed by a dot and six more. The names below each miss that form in one
    // respect, such as five or seven characters, a hyphen or a missing number.
    const QStringList removed{"config.AbC123", "config.zzzzzz", "config.tmp.42", "config.tmp.7.Xy9ZzQ"};
    const QStringList otherNames{"config.AbC12",       "config.AbC1234", "config.Ab-123", "config.old",
                                 "config.tmp.",        "config.tmp.x1",  "config.tmp.42.XyZ",
                                 "configXAbC123",      "default.AbC123", "morwick.log.AbC123"};
    // Their names have the right form, but they hold data, and so they must stay.
    const QMap<QString, QByteArray> withContent{{"config.Full12", "half a save"}, {"config.tmp.9", "half a cop"}};
    QVERIFY(installTemplate());
    QVERIFY(writeFile(at("config"), templateBytes()));
    // Target of the link made below. The link's name fits and its target has 0 bytes, so it is
    // kept only if the sweep looks at the link itself.
    QVERIFY(writeFile(storage + "/empty", QByteArray()));
    for (const QString &name : removed + otherNames)
        QVERIFY(writeFile(at(name), QByteArray()));
    for (auto i = withContent.begin(); i != withContent.end(); ++i)
        QVERIFY(writeFile(at(i.key()), i.value()));
    QVERIFY(QDir().mkpath(at("config.Dir123")));
    QVERIFY(QFile::link(storage + "/empty", at("config.Lnk123")));
    // Taken before the child runs. The log does not exist yet, so it is added to the expected
    // names further down, together with the file the child makes.
    const QStringList before = folderEntries();

    const QByteArray got = inChild([] {
        // This first load does the sweep. The empty file is created after it, and the save that
        // follows must leave that file alone.
        mwk_global_config_get("");
        // Only the start sweeps: a temporary of this process is never taken for a leftover.
        writeFile(at("config.Now123"), QByteArray());
        const QByteArray saved = QByteArray::number(mwk_global_config_set_bool("mwk_log", false));
        return saved + QByteArray::number(mwk_global_config_bool("hide_home_row3_enabled", 0));
    });
    QCOMPARE(got, QByteArray("11"));
    QStringList expected = before;
    for (const QString &name : removed)
        expected.removeOne(name);
    expected << "config.Now123" << "morwick.log";
    expected.sort();
    QCOMPARE(folderEntries(), expected);
    for (auto i = withContent.begin(); i != withContent.end(); ++i)
        QCOMPARE(readFile(at(i.key())), i.value());
    QVERIFY(QFileInfo(at("config.Lnk123")).isSymLink());
    QVERIFY(QFileInfo::exists(storage + "/empty"));
    QCOMPARE(logMessages(), QStringList{"removed 4 empty temporary files left by interrupted writes in " + shown});
}

// A folder where nothing can be deleted: one line says how many stayed, and the start goes on.
void TestConfig::startCannotRemoveEmptyTemporaries()
{
    // A file system of its own on the support folder, so that it can be made read-only without
    // touching the rest of the storage.
    QCOMPARE(mount("tmpfs", folder.toUtf8(), "tmpfs", 0, "size=64k"), 0);
    const bool written = writeFile(at("config"), "hide_home_row3_enabled:1\n") &&
                         writeFile(at("config.AbC123"), QByteArray()) && writeFile(at("config.tmp.3"), QByteArray());
    const bool readOnly = written && mount(nullptr, folder.toUtf8(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    // The child runs only if the files were written and the remount worked; otherwise the check of
    // `readOnly` further down fails.
    const QByteArray got = readOnly ? inChild([] {
        return QByteArray::number(mwk_global_config_bool("hide_home_row3_enabled", 0));
    })
                                    : QByteArray();
    const QStringList entries = folderEntries();
    // Unmounted before the results are checked: a failing QCOMPARE or QVERIFY leaves the function
    // at once, and the mount would stay in the way of every later case. The entries are therefore
    // read beforehand.
    QCOMPARE(umount(folder.toUtf8()), 0);
    QVERIFY(readOnly);
    QCOMPARE(got, QByteArray("1"));
    QCOMPARE(entries, (QStringList{"config", "config.AbC123", "config.tmp.3"}));
    // The mod log cannot be written on the read-only folder, so the message is looked for in the
    // system log. It may arrive with a delay, hence the repeated check.
    QTRY_VERIFY(syslogText().contains("(Morwick) warning: could not remove 2 empty temporary files in " + shown + " (" +
                                      error(EROFS) + ")"));
}

void TestConfig::saveRefused_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("request");

    // A request is refused as a whole: in the rows with a repeated or an unknown key, mwk_log=1
    // alone would be acceptable, yet nothing of it may be saved.
    const auto plain = [] { writeFile(at("config"), templateBytes()); };
    QTest::newRow("a repeated key") << Setup(plain) << QByteArray("mwk_log=1,hide_home_row3_enabled=0,mwk_log=0");
    QTest::newRow("an unknown key") << Setup(plain) << QByteArray("mwk_log=1,hide_home_rwo3_enabled=0");
    QTest::newRow("no key") << Setup(plain) << QByteArray();
    // A save ends in a rename, which would replace the link by a file and leave its target as it
    // was. It is refused instead, and both stay the same.
    QTest::newRow("a link in place of the configuration")
        << Setup([] {
               writeFile(storage + "/elsewhere", templateBytes());
               QFile::link(storage + "/elsewhere", at("config"));
           })
        << QByteArray("hide_home_row3_enabled=0");
    // Loaded first: the load itself says that the folder cannot be opened (missingConfig).
    QTest::newRow("a folder in place of the configuration")
        << Setup([] { QDir().mkpath(at("config")); mwk_global_config_get(""); clearLog(); })
        << QByteArray("hide_home_row3_enabled=0");
    // With the shared configuration already loaded, the save does not try the default copy again.
    // The log is cleared after the load, because the messages from the start are not what is
    // tested here.
    QTest::newRow("no configuration, shared configuration already loaded, no template")
        << Setup([] { mwk_global_config_get(""); clearLog(); }) << QByteArray("hide_home_row3_enabled=0");
}

void TestConfig::saveRefused()
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, request);

    const QByteArray got = inChild([&] {
        setup();
        // Recorded after the setup and before the request, so the comparison sees only what the
        // save changed. A file that does not exist reads as the same marker both times.
        const QStringList entries = folderEntries();
        const QByteArray target = readFile(storage + "/elsewhere");
        const QByteArray config = readFile(at("config"));
        std::vector<QByteArray> keys;
        auto settings = parseRequest(request, keys);
        QByteArray out = QByteArray::number(mwk_global_config_set_bools(settings.data(), settings.size()));
        out += folderEntries() == entries ? " same entries" : " entries changed";
        out += readFile(at("config")) == config ? " same config" : " config changed";
        out += readFile(storage + "/elsewhere") == target ? " same target" : " target changed";
        return out;
    });
    QCOMPARE(got, QByteArray("0 same entries same config same target"));
    // A refused save writes nothing to the log either, not even the reason.
    QCOMPARE(logMessages(), QStringList());
    if (QFileInfo::exists(storage + "/elsewhere"))
        QVERIFY(QFileInfo(at("config")).isSymLink());
}

void TestConfig::saveFaults_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");  // "-": refused silently; empty: the save succeeds regardless

    const QString failed = "could not save " + shown + "/config (%1)";
    // The first four rows fail while the files are still being opened, which is refused without a
    // message. From the first read on, a failure is logged with the error's text.
    QTest::newRow("configuration not openable") << "open" << "/morwick/config$" << EACCES << "-";
    QTest::newRow("configuration not a stream") << "fdopen" << "/morwick/config$" << ENOMEM << "-";
    QTest::newRow("temporary not creatable") << "mkostemp" << "/config." << ENOSPC << "-";
    QTest::newRow("temporary not a stream") << "fdopen" << "/config." << ENOMEM << "-";
    QTest::newRow("read error") << "getline" << "/morwick/config$" << EIO << failed.arg(error(EIO));
    QTest::newRow("no memory for a line") << "getline" << "/morwick/config$" << ENOMEM << failed.arg(error(ENOMEM));
    QTest::newRow("short write") << "fwrite" << "/config." << ENOSPC << failed.arg(error(ENOSPC));
    QTest::newRow("flush") << "fflush" << "/config." << EIO << failed.arg(error(EIO));
    QTest::newRow("force to storage") << "fsync" << "/config." << EIO << failed.arg(error(EIO));
    QTest::newRow("close") << "fclose" << "/config." << EIO << failed.arg(error(EIO));
    QTest::newRow("rename") << "rename" << "/config." << EXDEV << failed.arg(error(EXDEV));
    // The rename has already made the new file the configuration, so the save counts as done and
    // the shared configuration is read again.
    QTest::newRow("forcing the renamed file (ignored)") << "fsync" << "/morwick/config$" << EIO << QString();
    QTest::newRow("forcing the folder (ignored)") << "fsync" << "/.adds/morwick$" << EIO << QString();
}

void TestConfig::saveFaults()
{
    QFETCH(QString, function);
    QFETCH(QString, path);
    QFETCH(int, error);
    QFETCH(QString, message);

    const QByteArray before = templateBytes() + "mwk_log:0 # no detail\n";
    const QByteArray edited = before + "mwk_enabled:0\n";
    QVERIFY(writeFile(at("config"), before));
    // The output is the fault digit, the save's result, a blank, the look-ups of mwk_enabled and
    // hide_home_row3_enabled, and the verbose switch.
    const QByteArray got = inChild([&] {
        mwk_global_config_get("");
        // A hand edit after the load: only a save that succeeds re-reads the file.
        writeFile(at("config"), edited);
        // Armed after the hand edit is written, so the fault can only hit calls of the save or of
        // what follows it.
        mwk_fault_arm(function.toUtf8(), path.toUtf8(), 1, error);
        const mwk_bool_setting settings[] = {{"hide_home_row3_enabled", false}, {"mwk_log", true}};
        int saved = mwk_global_config_set_bools(settings, 2);
        return QByteArray::number(mwk_fault_injected()) + QByteArray::number(saved) + ' ' +
               QByteArray::number(mwk_global_config_bool("mwk_enabled", -1)) +
               QByteArray::number(mwk_global_config_bool("hide_home_row3_enabled", -1)) +
               QByteArray::number(mwk_log_verbose);
    });
    QCOMPARE(temporaries(), QStringList());
    if (message.isEmpty()) {
        // "11 001" means fault hit and saved; then mwk_enabled is 0 from the hand edit, the footer
        // setting 0 as requested, and verbose logging on.
        QCOMPARE(got, QByteArray("11 001"));
        QByteArray after = edited;
        after.replace("\nhide_home_row3_enabled:1\n", "\nhide_home_row3_enabled:0\n");
        after.replace("mwk_log:0 # no detail\n", "mwk_log:1 # no detail\n");
        QCOMPARE(readFile(at("config")), after);
        return;
    }
    // "10 -110" means fault hit and not saved. mwk_enabled is still unset (-1), the footer setting
    // keeps the template's 1 and verbose logging stays off, so a failed save changes nothing in
    // memory. The file still holds the hand edit.
    QCOMPARE(got, QByteArray("10 -110"));
    QCOMPARE(readFile(at("config")), edited);
    QCOMPARE(logMessages(), message == QLatin1String("-") ? QStringList() : QStringList{message});
}

// No descriptor of the default copy or of a save outlives an exec of the host's.
void TestConfig::writersCloseOnExec()
{
    QVERIFY(installTemplate());
    const QByteArray got = inChild([] {
        mwk_global_config_get("");
        // Both writers must have run before the question is asked: the load makes the default copy
        // and the call here saves. Otherwise "none" would only mean that there was nothing to look
        // at.
        if (!QFileInfo::exists(at("config")) || !mwk_global_config_set_bool("mwk_log", true))
            return QByteArray("not saved");
        const char *inheritable = mwk_fault_inheritable_synced();
        return inheritable ? QByteArray("inheritable: ") + inheritable : QByteArray("none");
    });
    QCOMPARE(got, QByteArray("none"));
}

void TestConfig::saveOnFullStorage()
{
    // A storage of four pages: the configuration takes three, so its copy cannot be written.
    QCOMPARE(mount("tmpfs", folder.toUtf8(), "tmpfs", 0, "size=16k"), 0);
    QByteArray before;
    // The loop stops at 156 lines of 58 bytes, 9048 in all, and the setting brings it to 9073.
    // With pages of 4096 bytes that is three of the four, and the one left cannot hold a second
    // copy.
    while (before.size() < 9000)
        before += "# a long comment line to fill the storage with some bytes\n";
    before += "hide_home_row3_enabled:1\n";
    const bool written = writeFile(at("config"), before);
    const QByteArray got = written ? inChild([] {
        mwk_global_config_get("");
        const QByteArray saved = QByteArray::number(mwk_global_config_set_bool("hide_home_row3_enabled", false));
        return saved + QByteArray::number(mwk_global_config_bool("hide_home_row3_enabled", 0));
    })
                                   : QByteArray();
    // All results are collected first and the folder is unmounted before any of them is checked,
    // since a failed check would return and leave the mount in place.
    const QByteArray after = readFile(at("config"));
    const QStringList entries = folderEntries();
    const QStringList log = logMessages();
    QCOMPARE(umount(folder.toUtf8()), 0);
    QVERIFY(written);
    // The save reports 0 and the look-up still gives 1. The failed copy must be gone as well,
    // which also frees its page for the log line.
    QCOMPARE(got, QByteArray("01"));
    QCOMPARE(after, before);
    QCOMPARE(entries, (QStringList{"config", "morwick.log"}));
    QCOMPARE(log, QStringList{"could not save " + shown + "/config (" + error(ENOSPC) + ")"});
}

void TestConfig::logLineFormat()
{
    int line = 0;
    const QByteArray got = inChild([&] {
        // The log call has to stay on the line right after this one, or the recorded number is
        // wrong.
        line = __LINE__ + 1;
        MWK_LOG("hello %d %s", 42, "world");
        return QByteArray::number(line);
    });
    // The child's assignment does not reach the parent, so the number comes back as text.
    line = got.toInt();
    QVERIFY(line > 0);
    const QByteArray bytes = readFile(at("morwick.log"));
    // The version and the source path are escaped, because a dot in them would otherwise match any
    // character. The source position must be exactly that of the call, not merely well formed.
    const QRegularExpression format(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) Morwick %1: "
                                                   "hello 42 world \\(%2:%3\\)\n$")
                                        .arg(QRegularExpression::escape(QLatin1String(mwk_version)),
                                             QRegularExpression::escape(QStringLiteral(__FILE__)))
                                        .arg(line));
    const QRegularExpressionMatch match = format.match(QString::fromUtf8(bytes));
    QVERIFY2(match.hasMatch(), bytes);
    // The first 19 characters are the time stamp. It is read as local time and has to lie within
    // an hour of now, which leaves room for a slow run but not for a stamp in a distant time zone.
    const QDateTime stamp = QDateTime::fromString(match.captured(0).left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(stamp.isValid());
    QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 3600);
    // The system log gets the message and the source position, but not the mod log's own time
    // stamp and version.
    const QString mirrored = QStringLiteral("(Morwick) hello 42 world (%1:%2)").arg(QStringLiteral(__FILE__)).arg(line);
    QTRY_VERIFY(syslogText().contains(mirrored));
}

void TestConfig::logRotation_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("rotated");
    // The cap is 256 * 1024 = 262144 bytes. A log of exactly that size is still appended to;
    // 262145 bytes are one too many.
    QTest::newRow("300 KiB") << 300 * 1024 << true;
    QTest::newRow("one byte over the cap") << 262145 << true;
    QTest::newRow("exactly the cap") << 262144 << false;
    QTest::newRow("small") << 100 << false;
}

void TestConfig::logRotation()
{
    QFETCH(int, size);
    QFETCH(bool, rotated);
    // One byte is left for the line feed, so the file has exactly `size` bytes, which matters for
    // the two rows at the cap.
    QByteArray old(size - 1, 'o');
    old += '\n';
    QVERIFY(writeFile(at("morwick.log"), old));
    QVERIFY(writeFile(at("morwick.log.old"), "an older log\n"));
    QCOMPARE(inChild([] {
                 MWK_LOG("first line");
                 return QByteArray("done");
             }),
             QByteArray("done"));
    const QByteArray log = readFile(at("morwick.log"));
    if (rotated) {
        // Only one older log is kept: the full one replaces "an older log", and the new line
        // starts an empty file.
        QCOMPARE(readFile(at("morwick.log.old")), old);
        QCOMPARE(logMessages(), QStringList{"first line"});
    } else {
        QCOMPARE(readFile(at("morwick.log.old")), QByteArray("an older log\n"));
        QVERIFY(log.startsWith(old));
        // One line feed ends the old content and one the new line, so exactly one line was added.
        QCOMPARE(log.count('\n'), 2);
        QVERIFY(log.endsWith(")\n") && log.contains("first line"));
    }
}

// A log that passes the cap while the host runs is rotated at the next line, whichever module
// writes it.
void TestConfig::logRotationWhileRunning()
{
    QVERIFY(writeFile(at("morwick.log"), "start\n"));
    const QByteArray big(300 * 1024, 'b');
    const QByteArray got = inChild([&] {
        MWK_LOG("small log");
        // Appends through a handle of its own, as another writer of the same log would. The size
        // has to be checked at each line and not only at the first one, or the growth would go
        // unnoticed.
        QFile log(at("morwick.log"));
        log.open(QIODevice::Append);
        log.write(big);
        log.close();
        const QByteArray before = readFile(at("morwick.log"));
        MWK_LOG("past the cap");
        return QByteArray(readFile(at("morwick.log.old")) == before ? "rotated" : "not rotated");
    });
    QCOMPARE(got, QByteArray("rotated"));
    QCOMPARE(logMessages(), QStringList{"past the cap"});
    const QByteArray old = readFile(at("morwick.log.old"));
    QVERIFY(old.startsWith("start\n"));
    QVERIFY(old.contains("small log"));
    QVERIFY(old.endsWith(big));
}

void TestConfig::logLongMessage()
{
    const QByteArray got = inChild([] {
        const QByteArray text(2000, 'x');
        MWK_LOG("%s", text.constData());
        return QByteArray("done");
    });
    QCOMPARE(got, QByteArray("done"));
    const QStringList messages = logMessages();
    QCOMPARE(messages.size(), 1);
    // The message is cut at 1023 characters, but the source position after it must survive:
    // logMessages() would mark the line as malformed without it.
    QCOMPARE(messages[0], QString(1023, QLatin1Char('x')));
    // The system log keeps 255 characters: the mod's name, a blank and the start of the message.
    const QString mirrored = "(Morwick) " + QString(255 - 10, QLatin1Char('x'));
    QTRY_VERIFY(syslogText().contains(mirrored));
    // Checked only after the shorter text has arrived, when its absence means something: 245
    // characters of the message are there, and a 246th is not.
    QVERIFY(!syslogText().contains(mirrored + QLatin1Char('x')));
}

void TestConfig::logRoomAhead_data()
{
    QTest::addColumn<bool>("exists");
    // With blocks of 4096 bytes, -20 makes a log of 4076 bytes. The time stamp and the name alone
    // take 28, so the next line crosses the block's end. With -400 there are 400 bytes left and
    // the line fits.
    QTest::addColumn<int>("before");  // the log's bytes before the first line, less the block size
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("function");  // the call that fails, at the last line
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("called");  // whether the last line made that call on vfat
    // These are patterns for the fault injection; the local `folder` hides the path of the same
    // name.
    const QString folder = QStringLiteral("/morwick$"), log = QStringLiteral("/morwick.log$");
    QTest::newRow("the first line of a new log") << false << 0 << 1 << "fsync" << folder << true;
    QTest::newRow("a line within the last cluster") << true << -400 << 1 << "fsync" << folder << false;
    QTest::newRow("a line into the next cluster") << true << -20 << 1 << "fsync" << folder << true;
    QTest::newRow("a line after a full cluster") << true << 0 << 1 << "fsync" << folder << true;
    QTest::newRow("the log itself is not forced") << true << -20 << 1 << "fsync" << log << false;
    QTest::newRow("room is taken ahead, or the line written without") << true << -20 << 1 << "fallocate" << log << true;
    // The first line crosses the block's end and takes room ahead. The fault is armed for the
    // second, which finds that room and needs no further call.
    QTest::newRow("a line in the room taken by the one before") << true << -20 << 2 << "fsync" << folder << false;
}

// On vfat a line that needs a new cluster takes it, and more, before it is written, and forces the
// folder, which writes the allocation table without the log's entry; other lines are left to the
// kernel. Where room cannot be taken ahead the line is still written. On any other file system
// (the page's, where the test runs unless it is vfat) lines are only appended; powercut_fat32
// runs the writer on vfat.
void TestConfig::logRoomAhead()
{
    QFETCH(bool, exists);
    QFETCH(int, before);
    QFETCH(int, lines);
    QFETCH(QString, function);
    QFETCH(QString, path);
    QFETCH(bool, called);
    struct stat st;
    QCOMPARE(stat(folder.toUtf8(), &st), 0);
    struct statfs storage;
    QCOMPARE(statfs(folder.toUtf8(), &storage), 0);
    // On any other file system none of these calls is expected, so every row then expects no
    // injected fault. The local `storage` hides the path constant here.
    called = called && storage.f_type == MSDOS_SUPER_MAGIC;
    // The filler is one line that ends in a line feed and has exactly the block size plus `before`
    // bytes.
    if (exists)
        QVERIFY(writeFile(at("morwick.log"), QByteArray(int(st.st_blksize) + before - 1, 'l') + '\n'));
    const QByteArray got = inChild([&] {
        for (int i = 1; i <= lines; ++i) {
            // Armed only before the last line, so calls made for earlier lines do not count. The
            // error is the one a file system without support for fallocate returns.
            if (i == lines)
                mwk_fault_arm(function.toUtf8().constData(), path.toUtf8().constData(), 1, EOPNOTSUPP);
            MWK_LOG("line %d", i);
        }
        return QByteArray::number(mwk_fault_injected());
    });
    QCOMPARE(got, QByteArray::number(called));
    QStringList expected;
    // The filler has no time stamp, so logMessages() returns it marked. Comparing it too shows
    // that taking room ahead neither changes the old content nor leaves extra bytes behind the
    // lines.
    if (exists)
        expected << "<malformed> " + QString(int(st.st_blksize) + before - 1, QLatin1Char('l'));
    for (int i = 1; i <= lines; ++i)
        expected << QStringLiteral("line %1").arg(i);
    QCOMPARE(logMessages(), expected);
}

void TestConfig::logRecreatesFolder()
{
    QVERIFY(writeFile(at("keep"), "x"));
    QVERIFY(writeFile(at("morwick.log"), "earlier\n"));
    const QByteArray got = inChild([] {
        MWK_LOG("before");
        // Takes away the log and its folder while the process has already logged. A writer that
        // kept its file open would go on writing to a file that no longer has a name; the second
        // message must land in a new folder and a new file instead.
        QDir(folder).removeRecursively();
        MWK_LOG("after");
        return QByteArray("done");
    });
    QCOMPARE(got, QByteArray("done"));
    // "keep" and the first message are gone with the old folder; only the new log is there.
    QCOMPARE(folderEntries(), QStringList{"morwick.log"});
    QCOMPARE(logMessages(), QStringList{"after"});
}

void TestConfig::logUnwritable()
{
    // A folder with the log's name makes every attempt to open the log fail.
    QVERIFY(QDir().mkpath(at("morwick.log")));
    const QByteArray got = inChild([] {
        // Logging must give errno back as it found it, even when its own file calls fail, so that
        // a caller can log first and look at errno afterwards.
        errno = EXDEV;
        MWK_LOG("only in the system log");
        return QByteArray::number(errno == EXDEV);
    });
    QCOMPARE(got, QByteArray("1"));
    QVERIFY(QFileInfo(at("morwick.log")).isDir());
    QTRY_VERIFY(syslogText().contains("(Morwick) only in the system log ("));
}

void TestConfig::firmware_data()
{
    QTest::addColumn<QByteArray>("version");  // "-": no version file
    QTest::addColumn<QStringList>("log");
    // Everything after the first comma is logged, further commas included; without a comma it is
    // the whole first line. Later lines are ignored, and a carriage return before the line feed is
    // dropped.
    QTest::newRow("three fields") << QByteArray("N418170000001,4.38.21908,5.0.1\n")
                                  << QStringList{"startup: firmware 4.38.21908,5.0.1"};
    QTest::newRow("no comma") << QByteArray("4.38.21908\n") << QStringList{"startup: firmware 4.38.21908"};
    QTest::newRow("carriage return") << QByteArray("a,4.1\r\nsecond,line\n") << QStringList{"startup: firmware 4.1"};
    QTest::newRow("no line feed") << QByteArray("a,b") << QStringList{"startup: firmware b"};
    // An empty file gives no message at all, while a missing one, in the next row, is reported as
    // unavailable.
    QTest::newRow("empty file") << QByteArray() << QStringList();
    QTest::newRow("no version file") << QByteArray("-") << QStringList{"startup: firmware version unavailable"};
    // The first 511 characters of the line are used. Two of them are "s,", which leaves 509 of the
    // 600.
    QTest::newRow("a first line longer than 511 characters")
        << QByteArray("s," + QByteArray(600, 'v') + "\n") << QStringList{"startup: firmware " + QString(509, 'v')};
}

void TestConfig::firmware()
{
    QFETCH(QByteArray, version);
    QFETCH(QStringList, log);
    // "-" leaves the file out altogether. In the other rows writeFile() also makes the .kobo
    // folder.
    if (version != "-")
        QVERIFY(writeFile(storage + "/.kobo/version", version));
    QCOMPARE(inChild([] {
                 mwk_log_firmware();
                 return QByteArray("done");
             }),
             QByteArray("done"));
    QCOMPARE(logMessages(), log);
}

// Runs the tests with an application object but no display. The .moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
