// nickel-host: the stand-in host program. Starts the application, loads the image-format plug-ins
// the way the host does when it first reads an image, then runs a script of host actions.
// The command line and the script are described in README.md.
#include "nickel.h"

#include <QApplication>
#include <QAbstractButton>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Set in a child of `fork`: its memory held only by the parent's other threads, which the child does
// not have, would look leaked to the leak checker of a sanitizer build, which asks this function.
// Set too before `exitlater` ends the host from another thread: the main thread still runs, and
// what it holds in use is no leak.
static bool skipLeakCheck = false;
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off()
{
    return skipLeakCheck;
}

namespace {

const char pluginDir[] = "/usr/local/Kobo";
// How long `await` waits for its file: long enough for a loaded machine under qemu-arm.
const int awaitLimitMs = 60000;

struct Line
{
    int number;
    QStringList words;
};

void say(const QString &text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr, "usage: nickel-host [--device kobo|tolino] [--scale N] [--window] [--verbose] "
                         "[--catch SIGNAL[:HOW]] [--block SIGNAL] [SCRIPT|-]\n");
    return 2;
}

// The requests to end and the kill that the scripts can send, by the names of `kill -l`.
const struct
{
    const char *name;
    int number;
} signalNames[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP}, {"INT", SIGINT}, {"KILL", SIGKILL}};

int signalNumber(const QString &name)
{
    for (const auto &known : signalNames)
        if (name == QLatin1String(known.name))
            return known.number;
    return 0;
}

const char *signalName(int number)
{
    for (const auto &known : signalNames)
        if (known.number == number)
            return known.name;
    return "?";
}

// The host's own handling of a request to end, as an application that quits cleanly does it: the
// handler only writes the signal's number into a pipe, and the main thread's event loop reads it,
// says so and quits (through exit(), as at the end of any script), at once or after a slow
// shutdown of `slowMs[sig]` milliseconds with the event loop running. A frozen main thread never
// reads it: the host then lives on until it is killed. Other hosts end in the handler itself.
enum class Catch { Quit, Slow, UnderscoreExit, Exit, Reraise };
int caughtPipe[2] = {-1, -1};
Catch catchHow[NSIG];
int slowMs[NSIG];
// The event loop has read the request (and said `caught`): its quit or slow shutdown has begun.
bool caughtRead[NSIG];

// In the handler: the pipe's reader is the event loop, which may be frozen.
void sayCaught(int sig)
{
    char line[32] = "caught ";
    std::strncat(line, signalName(sig), 8);
    std::strcat(line, "\n");
    [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, line, std::strlen(line));
}

void onCaught(int sig)
{
    switch (catchHow[sig]) {
    case Catch::Quit:
    case Catch::Slow: {
        const unsigned char number = static_cast<unsigned char>(sig);
        [[maybe_unused]] ssize_t written = write(caughtPipe[1], &number, 1);
        return;
    }
    case Catch::UnderscoreExit:
        sayCaught(sig);
        _exit(0);
    case Catch::Exit:
        sayCaught(sig);
        std::exit(0);
    case Catch::Reraise:
        sayCaught(sig);
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
}

// HOW: "quit" (the default), "slow=MS", "_exit", "exit" or "reraise".
bool parseCatch(const QString &how, Catch *to, int *ms)
{
    bool ok = true;
    if (how.isEmpty() || how == "quit")
        *to = Catch::Quit;
    else if (how.startsWith("slow=") && (*ms = how.mid(5).toInt(&ok)) >= 0 && ok)
        *to = Catch::Slow;
    else if (how == "_exit")
        *to = Catch::UnderscoreExit;
    else if (how == "exit")
        *to = Catch::Exit;
    else if (how == "reraise")
        *to = Catch::Reraise;
    else
        return false;
    return true;
}

bool catchSignal(int sig, Catch how, int ms)
{
    if (caughtPipe[0] < 0) {
        if (pipe(caughtPipe))
            return false;
        auto *notifier = new QSocketNotifier(caughtPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
            unsigned char number = 0;
            if (read(caughtPipe[0], &number, 1) != 1)
                return;
            say(QString("caught %1").arg(QLatin1String(signalName(number))));
            caughtRead[number] = true;
            if (catchHow[number] == Catch::Slow)
                QTimer::singleShot(slowMs[number], Qt::PreciseTimer, qApp, [] { QCoreApplication::exit(0); });
            else
                QCoreApplication::exit(0);
        });
    }
    catchHow[sig] = how;
    slowMs[sig] = ms;
    struct sigaction action = {};
    action.sa_handler = onCaught;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return !sigaction(sig, &action, nullptr);
}

bool blockSignal(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return !pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Waits for FILE to exist (or, with `gone`, to be gone), for at most awaitLimitMs; says so when it
// never did.
void awaitFromThread(const char *action, const QString &file, bool gone)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(awaitLimitMs);
    while (!file.isEmpty() && QFileInfo::exists(file) == gone && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!file.isEmpty() && QFileInfo::exists(file) == gone)
        say(QString("%1 %2%3: timed out").arg(action, gone ? "gone " : "", file));
}

// A request to end or a kill from outside the main thread, as from the system: after waiting for
// FILE (when given, for at most awaitLimitMs; with `gone`, until it is gone) and then MS
// milliseconds, whatever the main thread is doing by then (frozen included).
void signalLater(int sig, int ms, const QString &file, bool gone)
{
    std::thread([sig, ms, file, gone] {
        awaitFromThread("signal", file, gone);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        kill(getpid(), sig);
    }).detach();
}

// exit() from a thread of the host that is not the main thread, after FILE and MS as signalLater.
void exitLater(int ms, const QString &file)
{
    std::thread([ms, file] {
        awaitFromThread("exitlater", file, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        skipLeakCheck = true;
        std::fflush(stdout);
        std::exit(0);
    }).detach();
}

// A child that ends through exit() at once, as a helper program started by fork and exit would;
// the host waits for it (at most awaitLimitMs) and says how it ended. With a signal, the child
// first says what its action for that signal is.
QString forkChild(int sig)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        return "fork: failed";
    if (child == 0) {
        skipLeakCheck = true;
        // With a signal: what the child's own action for it is, as a program it executes would inherit it.
        struct sigaction action = {};
        if (sig && !sigaction(sig, nullptr, &action))
            say(QString("fork: child: %1 %2")
                    .arg(QLatin1String(signalName(sig)),
                         action.sa_handler == SIG_IGN   ? "ignored"
                         : action.sa_handler == SIG_DFL ? "default"
                                                        : "handled"));
        std::exit(0);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(awaitLimitMs);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= limit) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return "fork: child did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status))
        return QString("fork: child exited %1").arg(WEXITSTATUS(status));
    return QString("fork: child ended by signal %1").arg(WTERMSIG(status));
}

// The plug-in files found at start, by the path they were loaded from.
QStringList pluginFiles;

// Every plug-in file is opened and asked for its capabilities: no built-in handler knows these
// bytes, so Qt's loader instantiates each plug-in in turn.
void loadImagePlugins(bool verbose)
{
    QList<QPluginLoader *> loaders;
    const QDir dir(QString::fromLatin1(pluginDir) + "/imageformats");
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        pluginFiles.append(dir.filePath(name));
        loaders.append(new QPluginLoader(dir.filePath(name)));
    }
    QList<QJsonObject> metaData;
    for (QPluginLoader *loader : loaders)
        metaData.append(loader->metaData());

    QByteArray bytes("\x01MWK-PROBE\x02\x03\x04 not an image of any known format", 44);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    bool readable = reader.canRead();

    for (int i = 0; i < loaders.size(); ++i) {
        if (verbose) {
            const QJsonObject meta = metaData[i];
            QStringList keys;
            for (const QJsonValue &key : meta.value("MetaData").toObject().value("Keys").toArray())
                keys.append(key.toString());
            say(QString("plugin: %1 class=%2 keys=%3 loaded=%4")
                    .arg(QFileInfo(loaders[i]->fileName()).fileName(),
                         meta.value("className").toString(), keys.join(','))
                    .arg(loaders[i]->isLoaded() ? 1 : 0));
        }
        delete loaders[i];
    }
    if (verbose)
        say(QString("probe: readable=%1").arg(readable ? 1 : 0));
}

QWidget *findWidget(const QString &name)
{
    QList<QWidget *> roots{sim::currentView(), sim::mainWindow()};
    roots += QApplication::topLevelWidgets();
    for (QWidget *root : roots) {
        if (!root)
            continue;
        if (root->objectName() == name)
            return root;
        if (QWidget *found = root->findChild<QWidget *>(name))
            return found;
    }
    return nullptr;
}

QString describe(const QString &name, QWidget *widget)
{
    if (!widget)
        return QString("widget %1: missing").arg(name);
    qreal opacity = 1;
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect()))
        opacity = effect->opacity();
    QString text;
    if (auto *label = qobject_cast<QLabel *>(widget))
        text = label->text();
    else if (auto *tile = qobject_cast<HomeTile *>(widget))
        text = tile->title;
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        text = button->text();
    const QRect g = widget->geometry();
    return QString("widget %1: class=%2 kind=%3 visible=%4 hidden=%5 enabled=%6 opacity=%7 "
                   "mousethrough=%8 geometry=%9,%10,%11x%12 text=%13")
        .arg(name, QString::fromLatin1(widget->metaObject()->className()),
             widget->property("simKind").toString().isEmpty()
                 ? (qobject_cast<HomeTile *>(widget) ? static_cast<HomeTile *>(widget)->kind : QString("-"))
                 : widget->property("simKind").toString())
        .arg(widget->isVisible() ? 1 : 0)
        .arg(widget->isHidden() ? 1 : 0)
        .arg(widget->isEnabled() ? 1 : 0)
        .arg(opacity)
        .arg(widget->testAttribute(Qt::WA_TransparentForMouseEvents) ? 1 : 0)
        .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())
        .arg(text);
}

// A tap at the widget's centre, delivered through its window like a real one by `press`, so that
// whatever is on top at that point (or transparent to input) decides who gets it.
QString deliver(const char *action, const QString &name, void (*press)(QWindow *window, QPoint at))
{
    QWidget *widget = findWidget(name);
    if (!widget)
        return QString("%1 %2: missing").arg(action, name);
    if (!widget->isVisible() || !widget->window()->windowHandle())
        return QString("%1 %2: not visible").arg(action, name);
    QWidget *window = widget->window();
    QPoint at = widget->mapTo(window, widget->rect().center());
    QWidget *receiver = window->childAt(at);
    // The tap may close what it lands on: name the receiver first.
    const QString receiverName = (receiver ? receiver : window)->objectName();
    press(window->windowHandle(), at);
    return QString("%1 %2: delivered to %3").arg(action, name, receiverName);
}

// The check box of a setting row (or the button itself), tapped where a finger would tap it.
QString toggle(const QString &name)
{
    QWidget *widget = findWidget(name);
    if (!widget)
        return QString("toggle %1: missing").arg(name);
    auto *button = qobject_cast<QAbstractButton *>(widget);
    if (!button)
        button = widget->findChild<QCheckBox *>();
    if (!button)
        return QString("toggle %1: no switch").arg(name);
    if (!button->isVisible() || !button->window()->windowHandle())
        return QString("toggle %1: not visible").arg(name);
    QWidget *window = button->window();
    const QPoint at = button->mapTo(window, button->rect().center());
    QWidget *receiver = window->childAt(at);
    const QString receiverName = (receiver ? receiver : window)->objectName();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    return QString("toggle %1: delivered to %2").arg(name, receiverName);
}

QString describeSwitch(const QString &name)
{
    QWidget *widget = findWidget(name);
    auto *button = qobject_cast<QAbstractButton *>(widget);
    if (widget && !button)
        button = widget->findChild<QCheckBox *>();
    if (!button)
        return QString("switch %1: missing").arg(name);
    return QString("switch %1: checked=%2 enabled=%3 visible=%4")
        .arg(name)
        .arg(button->isChecked() ? 1 : 0)
        .arg(widget->isEnabled() ? 1 : 0)
        .arg(widget->isVisible() ? 1 : 0);
}

// A left click.
QString tap(const QString &name)
{
    return deliver("tap", name, [](QWindow *window, QPoint at) {
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    });
}

// A single finger, as from the touch screen.
QString touch(const QString &name)
{
    return deliver("touch", name, [](QWindow *window, QPoint at) {
        static QPointingDevice *screen = QTest::createTouchDevice();
        QTest::touchEvent(window, screen).press(0, at);
        QTest::touchEvent(window, screen).release(0, at);
    });
}

// A function exported by a loaded plug-in. The plug-ins are dlopen()ed by the path they were
// loaded from: that finds the loaded copy even while a failsafe has moved the file away.
void *pluginFunction(const QString &symbol)
{
    for (const QString &file : std::as_const(pluginFiles)) {
        void *handle = dlopen(QFile::encodeName(file).constData(), RTLD_LAZY | RTLD_NOLOAD);
        if (!handle)
            continue;
        void *function = dlsym(handle, symbol.toLatin1().constData());
        dlclose(handle);
        if (function)
            return function;
    }
    return nullptr;
}

// Called on the GUI thread; a view it returns is pushed.
QString call(const QString &symbol)
{
    void *function = pluginFunction(symbol);
    if (!function)
        return QString("call %1: missing").arg(symbol);
    QWidget *view = reinterpret_cast<QWidget *(*)()>(function)();
    if (!view)
        return QString("call %1: no view").arg(symbol);
    sim::pushView(view);
    return QString("call %1: view %2").arg(symbol, sim::viewName(view));
}

// Called on the GUI thread; the text it returns is printed.
QString ask(const QString &symbol)
{
    void *function = pluginFunction(symbol);
    if (!function)
        return QString("ask %1: missing").arg(symbol);
    const char *text = reinterpret_cast<const char *(*)()>(function)();
    return QString("ask %1: %2").arg(symbol, QString::fromUtf8(text ? text : ""));
}

bool parseWidgets(const QString &word, HomePageWidgets *widgets)
{
    static const QStringList names{"none", "recommendations", "findread", "stats", "collections"};
    int index = names.indexOf(word);
    if (index < 0)
        return false;
    *widgets = HomePageWidgets(index);
    return true;
}

class Script : public QObject
{
public:
    QList<Line> lines;
    int next = 0;

    void run() { QTimer::singleShot(0, this, [this] { step(); }); }

private:
    void fail(const Line &line, const QString &why)
    {
        std::fprintf(stderr, "nickel-host: line %d: %s\n", line.number, why.toUtf8().constData());
        QCoreApplication::exit(2);
    }

    void step()
    {
        while (next < lines.size()) {
            const Line &line = lines[next++];
            const QStringList &w = line.words;
            const QString &action = w[0];
            if (action == "wait") {
                bool ok = false;
                int ms = w.value(1).toInt(&ok);
                if (w.size() != 2 || !ok || ms < 0)
                    return fail(line, "wait needs a number of milliseconds");
                // Precise: a coarse timer of a few seconds may fire a few hundred milliseconds early.
                QTimer::singleShot(ms, Qt::PreciseTimer, this, [this] { step(); });
                return;
            }
            if (action == "await" || action == "gone") {
                if (action == "await" ? w.size() != 2 && w.size() != 3 : w.size() != 2)
                    return fail(line, action + " needs a file");
                awaitFile(w[1], action == "await", w.value(2), QDeadlineTimer(awaitLimitMs));
                return;
            }
            if (action == "awaitcaught" || action == "awaitpending") {
                const int sig = w.size() == 2 ? signalNumber(w[1]) : 0;
                if (!sig || sig == SIGKILL)
                    return fail(line, action + " needs a request to end");
                awaitRequest(action, sig, action == "awaitcaught" ? caught : pending, QDeadlineTimer(awaitLimitMs));
                return;
            }
            if (action == "awaitlog") {
                const QRegularExpression pattern(w.mid(1).join(' '), QRegularExpression::MultilineOption);
                if (w.size() < 2 || !pattern.isValid())
                    return fail(line, "awaitlog needs a regular expression");
                awaitLog(pattern, QDeadlineTimer(awaitLimitMs));
                return;
            }
            if (action == "freeze" && w.size() == 1) {
                // A hang of the main thread: its event loop never runs again; signals still arrive.
                std::fflush(stdout);
                for (;;)
                    pause();
            }
            if (action == "quit") {
                bool ok = true;
                int code = w.size() > 1 ? w[1].toInt(&ok) : 0;
                if (!ok)
                    return fail(line, "quit takes a number");
                QCoreApplication::exit(code);
                return;
            }
            if (action == "kill") {
                // Dies at once, as on a power cut: no clean-up, no exit handlers.
                std::fflush(stdout);
                std::raise(SIGKILL);
            }
            if (!perform(line))
                return;
            // Lets posted events (deferred deletions, queued calls, zero timers) run between actions.
            QTimer::singleShot(0, this, [this] { step(); });
            return;
        }
        QCoreApplication::exit(0);
    }

    // A plug-in's own thread (the failsafe's restore) may be the one to put the file there, or to
    // take it away (`gone`): the event loop runs while it is polled for. With `text`, the file's
    // first line must also be exactly it.
    void awaitFile(const QString &path, bool present, const QString &text, QDeadlineTimer deadline)
    {
        const bool done = present ? QFileInfo::exists(path) && (text.isEmpty() || holds(path, text))
                                  : !QFileInfo::exists(path);
        if (!done && !deadline.hasExpired()) {
            QTimer::singleShot(10, this, [this, path, present, text, deadline] {
                awaitFile(path, present, text, deadline);
            });
            return;
        }
        if (!done)
            say(QString("%1 %2: timed out").arg(present ? "await" : "gone", path));
        QTimer::singleShot(0, this, [this] { step(); });
    }

    // A request to end as the host sees it: read by its own handling (`catch SIGNAL quit` or
    // `slow=MS`), or, blocked in every thread of the host, pending for it. A plug-in's handler may
    // come first and take a while, after the changes of files that could be awaited: the guard's
    // removes the count and forces that to the storage before the host's handler runs, and its
    // thread hands a blocked request back to the host only then.
    static bool caught(int sig) { return caughtRead[sig]; }
    static bool pending(int sig)
    {
        sigset_t set;
        return !sigpending(&set) && sigismember(&set, sig) == 1;
    }

    // The event loop runs until `reached` holds for the request.
    void awaitRequest(const QString &action, int sig, bool (*reached)(int), QDeadlineTimer deadline)
    {
        const bool done = reached(sig);
        if (!done && !deadline.hasExpired()) {
            QTimer::singleShot(10, this, [this, action, sig, reached, deadline] {
                awaitRequest(action, sig, reached, deadline);
            });
            return;
        }
        if (!done)
            say(QString("%1 %2: timed out").arg(action, QLatin1String(signalName(sig))));
        QTimer::singleShot(0, this, [this] { step(); });
    }

    // A line that a plug-in's thread logs (the guard's verdict) may come after the last change of a
    // file that could be awaited: the system log itself is polled, with the device's `logread`.
    // The event loop runs meanwhile.
    void awaitLog(const QRegularExpression &pattern, QDeadlineTimer deadline)
    {
        QByteArray log;
        if (!readSystemLog(&log)) {
            say("awaitlog: no logread");
            QTimer::singleShot(0, this, [this] { step(); });
            return;
        }
        const bool done = pattern.match(QString::fromUtf8(log)).hasMatch();
        if (!done && !deadline.hasExpired()) {
            QTimer::singleShot(50, this, [this, pattern, deadline] { awaitLog(pattern, deadline); });
            return;
        }
        if (!done)
            say(QString("awaitlog %1: timed out").arg(pattern.pattern()));
        QTimer::singleShot(0, this, [this] { step(); });
    }

    // What `busybox logread` prints, through a plain fork and exec: under qemu-arm, QProcess cannot
    // start a program while the host ignores a signal. Takes a few milliseconds.
    static bool readSystemLog(QByteArray *out)
    {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC))
            return false;
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            dup2(pipeFds[1], STDOUT_FILENO);
            execlp("busybox", "busybox", "logread", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        char bytes[4096];
        for (ssize_t n; child > 0 && ((n = read(pipeFds[0], bytes, sizeof(bytes))) > 0 || (n < 0 && errno == EINTR));)
            if (n > 0)
                out->append(bytes, n);
        close(pipeFds[0]);
        int status = 0;
        while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR)
            ;
        return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The file's first line (up to a line break or its end) is exactly `text`.
    static bool holds(const QString &path, const QString &text)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.readAll();
        const qsizetype end = bytes.indexOf('\n');
        return (end < 0 ? bytes : bytes.left(end)) == text.toUtf8();
    }

    bool perform(const Line &line)
    {
        const QStringList &w = line.words;
        const QString &action = w[0];
        HomePageWidgets widgets;
        int sig = 0;
        bool ok = true;
        if (action == "echo") {
            say(w.mid(1).join(' '));
        } else if (action == "signal" && w.size() == 2 && (sig = signalNumber(w[1]))) {
            // Process-directed, from the main thread: at once, with no time for anything else to run.
            std::fflush(stdout);
            kill(getpid(), sig);
        } else if (action == "signal" && (w.size() == 3 || w.size() == 4 || (w.size() == 5 && w[3] == "gone"))
                   && (sig = signalNumber(w[1])) && w[2].toInt(&ok) >= 0 && ok) {
            signalLater(sig, w[2].toInt(), w.value(w.size() - 1 > 2 ? w.size() - 1 : 3), w.size() == 5);
        } else if (action == "exitlater" && (w.size() == 2 || w.size() == 3) && w[1].toInt(&ok) >= 0 && ok) {
            exitLater(w[1].toInt(), w.value(2));
        } else if (action == "catch" && (w.size() == 2 || w.size() == 3) && (sig = signalNumber(w[1]))
                   && sig != SIGKILL) {
            Catch how;
            int ms = 0;
            if (!parseCatch(w.value(2), &how, &ms)) {
                fail(line, "catch: HOW is quit, slow=MS, _exit, exit or reraise");
                return false;
            }
            if (!catchSignal(sig, how, ms))
                say(QString("catch %1: failed").arg(w[1]));
        } else if ((action == "ignore" || action == "default") && w.size() == 2 && (sig = signalNumber(w[1]))
                   && sig != SIGKILL) {
            std::signal(sig, action == "ignore" ? SIG_IGN : SIG_DFL);
        } else if (action == "block" && w.size() == 2 && (sig = signalNumber(w[1])) && sig != SIGKILL) {
            if (!blockSignal(sig))
                say(QString("block %1: failed").arg(w[1]));
        } else if (action == "fork" && w.size() == 1) {
            say(forkChild(0));
        } else if (action == "fork" && w.size() == 2 && (sig = signalNumber(w[1])) && sig != SIGKILL) {
            say(forkChild(sig));
        } else if (action == "unblock" && w.size() == 2 && (sig = signalNumber(w[1])) && sig != SIGKILL) {
            // A pending one is delivered before this returns.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, sig);
            if (pthread_sigmask(SIG_UNBLOCK, &set, nullptr))
                say(QString("unblock %1: failed").arg(w[1]));
        } else if (action == "copy" && w.size() == 3) {
            if (!QFile::copy(w[1], w[2]))
                say(QString("copy %1 %2: failed").arg(w[1], w[2]));
        } else if (action == "remove" && w.size() == 2) {
            if (!QFile::remove(w[1]))
                say(QString("remove %1: failed").arg(w[1]));
        } else if (action == "isTolino" && w.size() == 1) {
            say(QString("isTolino: %1").arg(sim::askIsTolino() ? 1 : 0));
        } else if (action == "isTolino" && w.size() == 2 && w[1] == "beside") {
            say(QString("isTolino beside: %1").arg(sim::askIsTolinoBeside() ? 1 : 0));
        } else if (action == "home" && w.size() == 1) {
            sim::showHome();
        } else if (action == "cover" && w.size() == 1) {
            sim::coverHome();
        } else if (action == "uncover" && w.size() == 1) {
            sim::uncoverHome();
        } else if (action == "refill" && w.size() == 3 && (w[1] == "top" || w[1] == "middle")
                   && parseWidgets(w[2], &widgets)) {
            sim::refill(w[1] == "top", widgets);
        } else if (action == "reconfigure" && w.size() == 1) {
            sim::reconfigureHome();
        } else if (action == "slot" && w.size() == 3 && (w[2] == "show" || w[2] == "hide")) {
            if (!sim::setSlotVisible(w[1], w[2] == "show"))
                say(QString("slot %1: missing").arg(w[1]));
        } else if (action == "layout" && w.size() == 1) {
            say("layout: " + sim::homeLayout());
        } else if (action == "widget" && w.size() == 2) {
            say(describe(w[1], findWidget(w[1])));
        } else if (action == "view" && w.size() == 1) {
            say("view: " + sim::viewName(sim::currentView()));
        } else if (action == "settings" && w.size() == 1) {
            sim::openSettings();
        } else if (action == "entries" && w.size() == 1) {
            auto *pager = qobject_cast<PagingContainer *>(findWidget("settingsPager"));
            if (!pager)
                say("entries: no settings screen");
            else
                for (QWidget *entry : pager->entries()) {
                    auto *label = qobject_cast<QLabel *>(entry);
                    say(QString("entry: %1 %2").arg(entry->objectName(), label ? label->text() : QString()));
                }
        } else if (action == "tap" && w.size() == 2) {
            say(tap(w[1]));
        } else if (action == "touch" && w.size() == 2) {
            say(touch(w[1]));
        } else if (action == "call" && w.size() == 2) {
            say(call(w[1]));
        } else if (action == "toggle" && w.size() == 2) {
            say(toggle(w[1]));
        } else if (action == "switch" && w.size() == 2) {
            say(describeSwitch(w[1]));
        } else if (action == "ask" && w.size() == 2) {
            say(ask(w[1]));
        } else if (action == "back" && w.size() == 1) {
            sim::back();
        } else if (action == "screenshot" && (w.size() == 2 || w.size() == 3)) {
            QWidget *shown = w.size() == 3 ? findWidget(w[2]) : sim::mainWindow();
            if (!shown) {
                say(QString("screenshot %1: missing").arg(w[2]));
                return true;
            }
            QPixmap shot = shown->grab();
            if (!shot.save(w[1], "PNG")) {
                fail(line, "cannot write " + w[1]);
                return false;
            }
            say(QString("screenshot: %1 %2x%3").arg(w[1]).arg(shot.width()).arg(shot.height()));
        } else {
            fail(line, "unknown action or wrong arguments: " + w.join(' '));
            return false;
        }
        return true;
    }
};

bool readScript(const QString &path, QList<Line> *lines)
{
    QFile file;
    bool opened = path == "-" ? file.open(stdin, QIODevice::ReadOnly | QIODevice::Text)
                              : (file.setFileName(path), file.open(QIODevice::ReadOnly | QIODevice::Text));
    if (!opened) {
        std::fprintf(stderr, "nickel-host: cannot read %s\n", path.toLocal8Bit().constData());
        return false;
    }
    QTextStream in(&file);
    for (int number = 1; !in.atEnd(); ++number) {
        QString text = in.readLine();
        text.truncate(text.indexOf('#') < 0 ? text.size() : text.indexOf('#'));
        QStringList words = text.split(' ', Qt::SkipEmptyParts);
        if (!words.isEmpty())
            lines->append({number, words});
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    bool tolino = false, window = false, verbose = false;
    const char *scriptPath = "-";
    struct Caught
    {
        int sig;
        Catch how;
        int ms;
    };
    QList<Caught> caught;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--device") && i + 1 < argc) {
            ++i;
            if (!std::strcmp(argv[i], "tolino"))
                tolino = true;
            else if (std::strcmp(argv[i], "kobo"))
                return usage();
        } else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) {
            // Qt's own high-DPI scaling: every window reports this device pixel ratio.
            char *end = nullptr;
            const double factor = std::strtod(argv[++i], &end);
            if (*end || !(factor >= 1 && factor <= 4))
                return usage();
            qputenv("QT_SCALE_FACTOR", argv[i]);
        } else if (!std::strcmp(argv[i], "--window")) {
            window = true;
        } else if (!std::strcmp(argv[i], "--verbose")) {
            verbose = true;
        } else if (!std::strcmp(argv[i], "--catch") && i + 1 < argc) {
            const QString arg = QString::fromLatin1(argv[++i]);
            const int sig = signalNumber(arg.section(':', 0, 0));
            Caught c{sig, Catch::Quit, 0};
            if (!sig || sig == SIGKILL || !parseCatch(arg.section(':', 1), &c.how, &c.ms))
                return usage();
            caught.append(c);
        } else if (!std::strcmp(argv[i], "--block") && i + 1 < argc) {
            // Before anything else: every thread the host starts from now on has it blocked.
            const int sig = signalNumber(QString::fromLatin1(argv[++i]));
            if (!sig || sig == SIGKILL || !blockSignal(sig))
                return usage();
        } else if (argv[i][0] == '-' && argv[i][1]) {
            return usage();
        } else {
            scriptPath = argv[i];
        }
    }
    if (!window)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    Script script;
    if (!readScript(QString::fromLocal8Bit(scriptPath), &script.lines))
        return 2;
    // The host's own handlers come before the plug-ins, which find them in place.
    for (const Caught &c : std::as_const(caught))
        if (!catchSignal(c.sig, c.how, c.ms))
            return 2;
    QCoreApplication::setLibraryPaths({QString::fromLatin1(pluginDir)});
    sim::start(tolino);
    loadImagePlugins(verbose);
    script.run();
    return app.exec();
}
