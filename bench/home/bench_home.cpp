// Instruction-count benchmark of the Home rules (run under callgrind by run.sh): one application
// of all rules on a Home tree shaped like the host's, and one host reconfiguration of the Home
// widgets with and without the mod around it. Only bench_measure is counted.
#include "config.h"
#include "morwick.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

namespace {

QWidget *named(QWidget *parent, const char *name)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

void fill(QWidget *slot, const QStringList &lines)
{
    for (QObject *old : slot->children())
        if (old->isWidgetType())
            delete old;
    delete slot->layout();
    auto *layout = new QVBoxLayout(slot);
    for (const QString &line : lines)
        layout->addWidget(new QLabel(line, slot));
}

// The Home layout: a current read with a cover and progress, a recommendation column, My Books,
// a dynamic slot beside it and a footer of notices.
void buildHome(QWidget *view)
{
    auto *outer = new QVBoxLayout(view);
    QWidget *container = named(view, "mainContainer");
    outer->addWidget(container);
    auto *rows = new QVBoxLayout(container);
    QWidget *row1 = named(container, "row1"), *row2 = named(container, "row2"), *row3 = named(container, "row3");
    for (QWidget *row : {row1, row2, row3})
        rows->addWidget(row);
    auto *top = new QHBoxLayout(row1);
    QWidget *current = named(row1, "row1col1");
    auto *currentLayout = new QVBoxLayout(current);
    currentLayout->addWidget(new QLabel(QStringLiteral("cover"), current));
    auto *progress = new QProgressBar(current);
    progress->setValue(42);
    currentLayout->addWidget(progress);
    top->addWidget(current);
    QWidget *topRight = named(row1, "row1col2");
    fill(topRight, {QStringLiteral("Recommended"), QStringLiteral("Title one"), QStringLiteral("Title two")});
    top->addWidget(topRight);
    auto *middle = new QHBoxLayout(row2);
    QWidget *myBooks = named(row2, "row2col1");
    fill(myBooks, {QStringLiteral("My Books"), QStringLiteral("312 books")});
    middle->addWidget(myBooks);
    QWidget *middleRight = named(row2, "row2col2");
    fill(middleRight, {QStringLiteral("Store"), QStringLiteral("New releases")});
    middle->addWidget(middleRight);
    fill(row3, {QStringLiteral("Notice one"), QStringLiteral("Notice two")});
}

QWidget *homeView = nullptr;
int reconfigurations = 0;

// Stands for the host's reconfiguration: the dynamic slots and the footer get new content.
void hostConfigureWidgets(void *)
{
    const QString n = QString::number(++reconfigurations);
    fill(homeView->findChild<QWidget *>(QStringLiteral("row1col2")), {QStringLiteral("Recommended ") + n});
    fill(homeView->findChild<QWidget *>(QStringLiteral("row2col2")), {QStringLiteral("Store ") + n});
    fill(homeView->findChild<QWidget *>(QStringLiteral("row3")), {QStringLiteral("Notice ") + n});
}

void *hostConstructor(void *view, QWidget *)
{
    buildHome(static_cast<QWidget *>(view));
    return view;
}

QObject controller;

void run(const char *mode)
{
    if (!strcmp(mode, "apply"))
        homeViews.first()->apply(false);
    else if (!strcmp(mode, "reconfigure-mod"))
        _gp_configurewidgets_hook(&controller);
    else
        hostConfigureWidgets(&controller);
}

} // namespace

extern "C" __attribute__((noinline)) void bench_measure(const char *mode)
{
    run(mode);
    asm volatile("" ::: "memory");
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: bench_home apply|reconfigure-mod|reconfigure-host\n");
        return 2;
    }
    // The default configuration's rules, written before the first read.
    QDir().mkpath(QStringLiteral("/mnt/onboard/.adds/morwick"));
    QFile config(QStringLiteral("/mnt/onboard/.adds/morwick/config"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    config.write("hide_home_row1col2_enabled:1\nhide_home_row2col2_enabled:1\nhide_home_row3_enabled:1\n");
    config.close();

    HomePageView_HomePageView = hostConstructor;
    HomePageController_configureWidgets = hostConfigureWidgets;
    homeView = new QWidget;
    homeView->resize(1072, 1448);
    _gp_homepageview_hook(homeView, nullptr);
    homeView->show();
    app.processEvents();
    // Warm up: the first run pays for lazy set-up (configuration load, fonts, style).
    run(argv[1]);
    app.processEvents();
    bench_measure(argv[1]);
    app.processEvents();
    delete homeView;
    return 0;
}
