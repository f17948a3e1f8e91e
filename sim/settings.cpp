// The settings screen and the widget classes of the host's settings pages.
#include "nickel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>
#include <utility>

// The Qt meta-type records of the widget classes that a mod creates by class name.
template struct QtPrivate::QMetaTypeInterfaceWrapper<RegularTouchLabelVPadded>;
// An explicit instantiation emits the template's static members into this object file even though
// no code here asks for them.
template struct QtPrivate::QMetaTypeInterfaceWrapper<SettingItemWithCheckBox>;
template struct QtPrivate::QMetaTypeInterfaceWrapper<N3Dialog>;
template struct QtPrivate::QMetaTypeInterfaceWrapper<LargeHorizMediumTopMarginContainer>;
template struct QtPrivate::QMetaTypeInterfaceWrapper<RegularLabelVPadded>;
template struct QtPrivate::QMetaTypeInterfaceWrapper<MetaDataHeaderLabel>;
template struct QtPrivate::QMetaTypeInterfaceWrapper<N3SettingsReadingView>;

RegularLabelVPadded::RegularLabelVPadded(QWidget *parent) : QLabel(parent)
{
    setContentsMargins(0, 12, 0, 12);
}

RegularTouchLabelVPadded::RegularTouchLabelVPadded(QWidget *parent) : RegularLabelVPadded(parent)
{
    setMinimumHeight(56);
}

void RegularTouchLabelVPadded::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left-button release counts as a tap. Another button's release is ignored, so Qt
    // offers it to the parent widget instead.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    emit tapped(false);
}

MetaDataHeaderLabel::MetaDataHeaderLabel(QWidget *parent) : QLabel(parent)
{
    // font() is changed through a copy and set back, which keeps the family and size and changes
    // only the weight.
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

LargeHorizMediumTopMarginContainer::LargeHorizMediumTopMarginContainer(QWidget *parent)
    : QWidget(parent)
{
}

// The container keeps whatever layout it is given at its large horizontal and medium top margins.
bool LargeHorizMediumTopMarginContainer::event(QEvent *event)
{
    // The layout is attached after construction, so the margins are applied at show and at resize
    // rather than in the constructor. They replace margins the caller set on the layout; without a
    // layout nothing happens.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Resize) && layout())
        layout()->setContentsMargins(30, 20, 30, 10);
    return QWidget::event(event);
}

SettingItemBase::SettingItemBase(QWidget *parent) : QWidget(parent), label(new QLabel(this))
{
    label->setObjectName("settingLabel");
    auto *layout = new QHBoxLayout(this);
    // The stretch of 1 gives the label the spare width, which pushes whatever a subclass appends
    // to the right edge.
    layout->addWidget(label, 1);
}

void SettingItemBase::setLabel(const QString &text)
{
    label->setText(text);
}

SettingItemWithCheckBox::SettingItemWithCheckBox(QWidget *parent)
    : SettingItemBase(parent), checkBox(new QCheckBox(this))
{
    checkBox->setObjectName("checkBox");
    // layout() is the row that the base constructor installed, so the box lands to the right of
    // the label.
    layout()->addWidget(checkBox);
    connect(checkBox, &QCheckBox::toggled, this, &SettingItemWithCheckBox::toggled);
}

// This is the text beside the box itself; the row's description on the left is set with setLabel.
void SettingItemWithCheckBox::setText(const QString &text)
{
    checkBox->setText(text);
}

// QCheckBox emits toggled for changes made by code too, so a call that changes the state also
// reaches listeners of this row's toggled signal. Setting the current state again emits nothing.
void SettingItemWithCheckBox::setChecked(bool checked)
{
    checkBox->setChecked(checked);
}

void SettingItemWithCheckBox::setCheckBoxVisible(bool visible)
{
    checkBox->setVisible(visible);
}

// From top to bottom the dialog holds the title bar, the large title and the content. It only
// forwards taps on its two buttons as signals and never closes itself, so whoever shows it has to
// connect them.
N3Dialog::N3Dialog(QWidget *parent) : QWidget(parent), title(new QLabel(this)), titleLarge(nullptr)
{
    setProperty("simView", "dialog");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget(this);
    auto *barLayout = new QHBoxLayout(bar);
    auto *back = new QPushButton(tr("Back"), bar);
    back->setObjectName("backButton");
    // The button stays hidden until enableBackButton(true).
    back->hide();
    backButton = back;
    auto *close = new QPushButton(tr("Close"), bar);
    close->setObjectName("closeButton");
    title->setObjectName("title");
    barLayout->addWidget(back);
    barLayout->addWidget(title, 1);
    barLayout->addWidget(close);
    layout->addWidget(bar);
    connect(back, &QPushButton::clicked, this, &N3Dialog::backTapped);
    connect(close, &QPushButton::clicked, this, &N3Dialog::closeTapped);

    auto *large = new QWidget(this);
    large->setObjectName("largeTitleContainer");
    auto *largeLayout = new QVBoxLayout(large);
    largeLayout->setContentsMargins(30, 20, 30, 10);
    titleLarge = new QLabel(large);
    titleLarge->setObjectName("titleLarge");
    largeLayout->addWidget(titleLarge);
    layout->addWidget(large);
    // Hidden so that it takes no space until setLargeTitle gets a text that is not empty.
    large->hide();

    // Created without a parent, since addLayout below hands it to the outer layout. Its stretch of
    // 1 leaves the height under the titles to the content.
    contentLayout = new QVBoxLayout;
    layout->addLayout(contentLayout, 1);
}

void N3Dialog::setTitle(const QString &text)
{
    title->setText(text);
}

// The title "A" with the subtitle "B" becomes the two lines "A" and "B" in one label. An empty
// title hides the whole container, even when there is a subtitle.
void N3Dialog::setLargeTitle(const QString &text, const QString &subtitle)
{
    titleLarge->setText(subtitle.isEmpty() ? text : text + "\n" + subtitle);
    titleLarge->parentWidget()->setVisible(!text.isEmpty());
}

// The dialog becomes the content's parent and so deletes it along with itself. A second call adds
// below the earlier content instead of replacing it.
void N3Dialog::setContent(QWidget *content)
{
    content->setParent(this);
    contentLayout->addWidget(content);
}

void N3Dialog::enableBackButton(bool enable)
{
    backButton->setVisible(enable);
}

PagingContainer::PagingContainer(QWidget *parent) : QWidget(parent), list(new QVBoxLayout(this))
{
    list->setSpacing(0);
    list->addStretch(1);
}

// The stretch that keeps the entries at the top is always the last item.
void PagingContainer::addWidget(QWidget *widget)
{
    // With two entries and the stretch, count() is 3, so a new widget goes in at index 2, just
    // before the stretch.
    list->insertWidget(list->count() - 1, widget);
}

void PagingContainer::insertWidget(int index, QWidget *widget)
{
    // Qt takes a negative index as "append", which would put the widget after the stretch, so the
    // index is clamped. With two entries, -1 becomes 0 and 10 becomes 2.
    list->insertWidget(qBound(0, index, list->count() - 1), widget);
}

QList<QWidget *> PagingContainer::entries() const
{
    QList<QWidget *> widgets;
    for (int i = 0; i < list->count(); ++i) {
        // The stretch is a layout item without a widget and is skipped here, so the result holds
        // just the entries, from top to bottom.
        if (QWidget *widget = list->itemAt(i)->widget())
            widgets.append(widget);
    }
    return widgets;
}

namespace {

const std::pair<const char *, const char *> entryTexts[] = {
    {"accountsSettings", "Accounts"},
    {"deviceInformation", "Device information"},
    {"languageSettings", "Language and dictionaries"},
    {"readingSettings", "Reading settings"},
    {"energySettings", "Energy saving and privacy"},
    {"advancedSettings", "Advanced"},
    {"syncEntry", "Sync now"},
    {"helpEntry", "Help"},
};

// The settings screen's entries in the order its constructor adds them; the second paging
// container holds the shortcuts below the list.
const QStringList defaultPlan{
    "pager:accountsSettings", "shortcuts:syncEntry",   "pager:deviceInformation", "pager:languageSettings",
    "shortcuts:helpEntry",    "pager:readingSettings", "pager:energySettings",    "pager:advancedSettings",
};

// The copy works because defaultPlan is defined earlier in the same file and is therefore
// initialised first.
QStringList settingsPlan = defaultPlan;

// A name without a table row is shown as its own text, so a plan may use new names.
QString entryText(const QString &name)
{
    for (const auto &[entry, text] : entryTexts)
        if (name == QLatin1String(entry))
            return N3SettingsView::tr(text);
    return name;
}

void openReadingSettings()
{
    auto *dialog = new N3Dialog;
    dialog->setTitle(N3SettingsView::tr("Reading settings"));
    dialog->setContent(new N3SettingsReadingView);
    dialog->enableBackButton(true);
    // Replaces the value "dialog" that the N3Dialog constructor stored.
    dialog->setProperty("simView", "readingsettings");
    auto pop = [dialog] { MainWindowController::sharedInstance()->popView(dialog); };
    // Back and Close do the same here. With the dialog as context object, the connections end with
    // it, so the captured pointer is not used after its deletion.
    QObject::connect(dialog, &N3Dialog::backTapped, dialog, pop);
    QObject::connect(dialog, &N3Dialog::closeTapped, dialog, pop);
    MainWindowController::sharedInstance()->pushView(dialog);
}

} // namespace

N3SettingsView::N3SettingsView(QWidget *parent)
    : QWidget(parent), pager(new PagingContainer(this)), shortcuts(new PagingContainer(this))
{
    setProperty("simView", "settings");
    pager->setObjectName("settingsPager");
    shortcuts->setObjectName("shortcutsPager");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pager, 1);
    layout->addWidget(shortcuts);
    // Both containers must exist and be laid out by now, as each step adds to one of them.
    for (const QString &step : std::as_const(settingsPlan))
        addPlannedEntry(step);
}

// A step is [late:|worker:|plain:](pager|shortcuts):NAME. "late" adds the entry once the
// constructor has returned, "worker" from another thread, "plain" makes it a plain label of no
// touch label class; a NAME already on the screen is added again.
void N3SettingsView::addPlannedEntry(const QString &step)
{
    // "late:pager:helpEntry" has three words: "late" is taken off, leaving the container and the
    // name. "pager:helpEntry" has two, so it has no mode. Any container word other than
    // "shortcuts" means the pager.
    QStringList words = step.split(':');
    const QString when = words.size() == 3 ? words.takeFirst() : QString();
    PagingContainer *container = words.value(0) == QLatin1String("shortcuts") ? shortcuts : pager;
    const QString name = words.value(1);
    // The search covers both containers, so a name is found wherever it was created. The existing
    // label is then reused as it is, and "plain" no longer has an effect on it.
    QLabel *label = findChild<QLabel *>(name);
    if (!label && when == QLatin1String("plain")) {
        label = new QLabel(entryText(name), container);
        label->setObjectName(name);
    } else if (!label) {
        auto *touchLabel = new RegularTouchLabelVPadded(container);
        label = touchLabel;
        // Parent and name are set at creation, so a later step finds the label even while its
        // "late" insertion is still pending.
        label->setObjectName(name);
        label->setText(entryText(name));
        // Connected only when the label is created, so repeating the step cannot open the dialog
        // twice per tap.
        if (name == QLatin1String("readingSettings"))
            connect(touchLabel, &RegularTouchLabelVPadded::tapped, this, [] { openReadingSettings(); });
    }
    // A "worker" step is joined before the next step runs and keeps its place in the plan, while
    // "late" entries arrive after all the direct ones. The timer has the container as context, so
    // a container destroyed first cancels the insertion.
    if (when == QLatin1String("late")) {
        QTimer::singleShot(0, container, [container, label] { container->addWidget(label); });
    } else if (when == QLatin1String("worker")) {
        // The label already is the container's child, so nothing is reparented off the GUI thread.
        std::thread([container, label] { container->addWidget(label); }).join();
    } else {
        container->addWidget(label);
    }
}

PagingContainer *N3SettingsView::pagingContainer() const
{
    return pager;
}

N3SettingsReadingView::N3SettingsReadingView(QWidget *parent) : QWidget(parent)
{
    // The rules cascade to all child widgets, and the QLabel selector also matches subclasses such
    // as the heading.
    setStyleSheet("QLabel { color: black; } QCheckBox { spacing: 12px; }");
    auto *layout = new QVBoxLayout(this);
    auto *heading = new MetaDataHeaderLabel(this);
    heading->setObjectName("newReadingProgressTitle");
    heading->setText(tr("READING PROGRESS"));
    heading->setProperty("headingStyle", "section");
    layout->addWidget(heading);
    auto *row = new SettingItemWithCheckBox(this);
    row->setObjectName("showBookProgressBar");
    row->setLabel(tr("Show book progress bar:"));
    row->setText(tr("On"));
    row->setProperty("rowStyle", "setting");
    row->setMinimumHeight(64);
    // The fixed vertical policy keeps the row at its own height, at least 64, and leaves the spare
    // height to the stretch at the end.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(row);
    layout->addStretch(1);
}

namespace sim {

// An empty list restores the default plan. The plan is read while an N3SettingsView is
// constructed, so a change affects only screens created afterwards.
void setSettingsPlan(const QStringList &steps)
{
    settingsPlan = steps.isEmpty() ? defaultPlan : steps;
}

} // namespace sim
