/*
 * Plays the host with calls that leave countable traces: configuring a prompt bumps its counter
 * and rewrites its label, while opening the store or My Books updates the one shared window
 * controller. The controller and the device are function-local statics, so their state lasts for
 * the whole process and carries over from one test to the next.
 */
#include "fake_nickel.h"

#include <QVBoxLayout>

DiscoverNavMixin::DiscoverNavMixin() = default;
DiscoverNavMixin::~DiscoverNavMixin() = default;

void DiscoverNavMixin::goShopping()
{
    MainWindowController *window = MainWindowController::sharedInstance();
    window->openView = QStringLiteral("store");
    window->storeOpened++;
    window->lastShopper = this;
}

FindReadHomeWidget::FindReadHomeWidget(QWidget *parent, bool withMetaLabel) : QWidget(parent)
{
    // The label sits one level down, after another label, as in a real tile.
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Discover"), this));
    auto *meta = new QWidget(this);
    layout->addWidget(meta);
    auto *metaLayout = new QVBoxLayout(meta);
    auto *title = new QLabel(meta);
    title->setObjectName(QStringLiteral("homeWidgetTitleLabel"));
    metaLayout->addWidget(title);
    if (withMetaLabel) {
        metaLabel = new QLabel(meta);
        metaLabel->setObjectName(QStringLiteral("homeWidgetMetaLabel"));
        metaLayout->addWidget(metaLabel);
    }
}

FindReadHomeWidget::~FindReadHomeWidget() = default;

void FindReadHomeWidget::configure()
{
    configureCount++;
    // A QPointer reads as null both when the constructor made no label and after the label was
    // deleted; the call is counted in either case.
    if (metaLabel)
        metaLabel->setText(metaText);
}

StoreLinkWidget::StoreLinkWidget(QWidget *parent) : QWidget(parent) {}
StoreLinkWidget::~StoreLinkWidget() = default;

MainWindowController *MainWindowController::sharedInstance()
{
    static MainWindowController controller;
    return &controller;
}

void MainWindowController::goToMyBooks()
{
    openView = QStringLiteral("mybooks");
    myBooksOpened++;
}

Device *Device::getCurrentDevice()
{
    static Device device;
    return &device;
}

bool Device::isTolino() const
{
    return tolino;
}
