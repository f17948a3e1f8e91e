// The soak build's probe, called by the soak scenario through the host's `ask` action: what the mod
// holds against what is alive. Never in the shipped library.
#include "findbooks.h"
#include "homehooks.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QWidget>

namespace {

int liveWidgets(const char *className)
{
    int count = 0;
    for (QWidget *widget : QApplication::allWidgets())
        count += widget->inherits(className);
    return count;
}

QByteArray text;

} // namespace

extern "C" __attribute__((visibility("default"))) const char *mwk_soak_counts()
{
    // Every descriptor but the wake-up eventfds of the threads that Qt's thread pool starts and
    // retires by itself (the settings page's image scaling uses it).
    int fds = 0;
    const QDir table(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : table.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        fds += !QFile::symLinkTarget(table.filePath(fd)).endsWith(QLatin1String("anon_inode:[eventfd]"));
    text = QByteArray("homeViews=") + QByteArray::number(homeViews.size()) + " liveViews=" +
           QByteArray::number(liveWidgets("HomePageView")) + " homeControllers=" +
           QByteArray::number(homeControllers.size()) + " tiles=" +
           QByteArray::number(mwk_soak_prompt_tiles()) + " livePrompts=" +
           QByteArray::number(liveWidgets("FindReadHomeWidget")) + " fds=" + QByteArray::number(fds);
    return text.constData();
}
