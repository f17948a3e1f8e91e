// The soak build's probe, called by the soak scenario through the host's `ask` action: what the mod
// holds against what is alive, and a save as the settings page makes one. Never in the shipped
// library.
#include "config.h"
#include "morwick.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QWidget>

int mwk_soak_prompt_tiles();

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
    const int fds = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System |
                                                                       QDir::NoDotAndDotDot).size());
    text = QByteArray("homeViews=") + QByteArray::number(homeViews.size()) + " liveViews=" +
           QByteArray::number(liveWidgets("HomePageView")) + " homeControllers=" +
           QByteArray::number(homeControllers.size()) + " tiles=" +
           QByteArray::number(mwk_soak_prompt_tiles()) + " livePrompts=" +
           QByteArray::number(liveWidgets("FindReadHomeWidget")) + " fds=" + QByteArray::number(fds);
    return text.constData();
}

// Switches the reading prompt's hiding key and applies it, as a switch of the settings page does.
extern "C" __attribute__((visibility("default"))) const char *mwk_soak_save()
{
    const bool hide = !mwk_global_config_bool("hide_home_row2col2_enabled", 0);
    const int saved = mwk_global_config_set_bool("hide_home_row2col2_enabled", hide);
    mwk_home_settings_changed(false);
    text = QByteArray("saved=") + QByteArray::number(saved);
    return text.constData();
}
