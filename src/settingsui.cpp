/*
 * Adds an entry to the host's settings menu and builds the page it opens, out of the host's own
 * widget classes. Two hooks do the insertion: while a settings view is being constructed, its
 * addWidget calls are recorded, and addEntry finds the position of the new entry in that record. A
 * tap runs HomeSettings::open, which builds the page, fills it from the configuration and pushes
 * it onto the host's main window. Switches and preview both end in save, which writes the setting,
 * tells the Home code and refreshes the page. mwk_settings_init has to succeed first; until then
 * no entry is added.
 */
#include "settingsui.h"
#include "config.h"
#include "homehooks.h"
#include "homepreview.h"
#include "gp.h"
#include "host.h"
#include "modlog.h"
#include "version.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMetaType>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <link.h>
#include <utility>

// The host's own functions behind the two hooks, filled in through the hook table in morwick.cpp.
// Null means there is nothing to pass the call on to, so both hooks test for it.
void (*mwk_settings_add_widget)(void *pager, QWidget *widget) = nullptr;
void *(*mwk_settings_ctor)(void *view, QWidget *parent) = nullptr;

namespace {

// Host methods, called as plain functions whose first argument is the object.
void *(*settingsPager)(const void *view) = nullptr;
void (*insertWidget)(void *pager, int index, QWidget *widget) = nullptr;
void (*setLabel)(void *item, const QString &text) = nullptr;
void (*setText)(void *item, const QString &text) = nullptr;
void (*setChecked)(void *item, bool checked) = nullptr;
void (*setCheckBoxVisible)(void *item, bool visible) = nullptr;
void (*setTitle)(void *dialog, const QString &title) = nullptr;
void (*setLargeTitle)(void *dialog, const QString &title, const QString &second) = nullptr;
void (*setContent)(void *dialog, QWidget *content) = nullptr;
void (*enableBack)(void *dialog, bool enable) = nullptr;
void *(*mainWindow)() = nullptr;
void (*pushView)(void *controller, QWidget *view) = nullptr;
void (*popView)(void *controller, QWidget *view) = nullptr;
// Optional, unlike the pointers above: `available` does not depend on these two, so each use has
// to test them for null.
void *(*currentDevice)() = nullptr;
bool (*isTolino)(const void *device) = nullptr;
// True only when every required host function and widget class was found. It is decided once, in
// mwk_settings_init; addEntry and open test it, which is why the code behind them calls the
// pointers above without checking.
bool available = false;

// The list recording the host's addWidget calls while a settings view is constructed on this thread.
thread_local QList<std::pair<QWidget *, QWidget *>> *menuEntries = nullptr;

// The firmware check (companion/fwcheck) reads these fields from the library file at the offsets of the
// host table.
static_assert(sizeof(QtPrivate::QMetaTypeInterface) == mwk_host_record_bytes(sizeof(void *))
              && offsetof(QtPrivate::QMetaTypeInterface, revision) == mwk_host_record_revision
              && offsetof(QtPrivate::QMetaTypeInterface, alignment) == mwk_host_record_alignment
              && offsetof(QtPrivate::QMetaTypeInterface, size) == mwk_host_record_size
              && offsetof(QtPrivate::QMetaTypeInterface, metaObjectFn) == mwk_host_record_meta_object);

// The record the host exports for a class it registers with the meta-type system, refused unless
// it describes a widget class that this Qt can create.
const QtPrivate::QMetaTypeInterface *widgetRecord(const char *type)
{
    auto *record = static_cast<const QtPrivate::QMetaTypeInterface *>(mwk_host_widget_record(type));
    // The record's size follows the pointer size: 64 bytes on the 32-bit device, 112 on x86_64.
    if (!record || !gp_native_range(record, sizeof *record, PF_R))
        return nullptr;
    // The revision must equal the one this library was compiled with before the fields after it
    // are trusted to mean the same thing.
    if (record->revision != QtPrivate::QMetaTypeInterfaceWrapper<QObject *>::metaType.revision)
        return nullptr;
    // Accepts sizes from 1 to 1048576 bytes in one comparison: a size of 0 wraps to 4294967295 and
    // is refused with the ones that are too large.
    if (unsigned(record->size) - 1 >= 1u << 20)
        return nullptr;
    // Accepts the alignments 1, 2, 4 and 8. An alignment of 0 gives the mask 65535 and fails the
    // first test; 6 gives the mask 5, and 6 & 5 is 4, so the second test refuses it as no power of
    // two.
    const quint16 alignmentMask = quint16(record->alignment - 1);
    if (alignmentMask > 7 || (record->alignment & alignmentMask))
        return nullptr;
    if (!record->metaObjectFn)
        return nullptr;
    // This runs host code, so it comes after the plain field checks. The QWidget ancestry is what
    // nativeWidget's cast of the created object relies on.
    const QMetaObject *meta = record->metaObjectFn(record);
    if (!meta || !meta->inherits(&QWidget::staticMetaObject))
        return nullptr;
    return record;
}

QWidget *directChild(QWidget *parent, const char *name)
{
    return parent->findChild<QWidget *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

// The host lays out its pages for its own content; the page's body and the large title get the
// margins of the host's settings pages once they are shown or resized.
void adjustLayout(QWidget *widget)
{
    // Only the page's container has this child, so for the other watched widgets the block is
    // skipped. The container loses its top margin, and the body gets the container's left margin
    // as its bottom one. Left and right are written back unchanged, so running this again after
    // each resize gives the same result.
    QWidget *body = directChild(widget, "mwkEditorBody");
    if (body && widget->layout() && body->layout()) {
        const QMargins margins = widget->layout()->contentsMargins();
        widget->layout()->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());
        body->layout()->setContentsMargins(0, 0, 0, margins.left());
    }
    if (widget->objectName() == QLatin1String("largeTitleContainer") && widget->layout()) {
        // The top margin is a third of the left one: with a left margin of 30 the title starts 10
        // down.
        const QMargins margins = widget->layout()->contentsMargins();
        widget->layout()->setContentsMargins(margins.left(), margins.left() / 3, margins.right(), 0);
    }
    // The hint is in no layout, so it is placed by hand over the right half of the title: in a
    // title of 600 by 80 it covers x from 300 to 599 and y from 0 to 79.
    auto *hint = widget->findChild<QLabel *>(QStringLiteral("mwkTapHint"), Qt::FindDirectChildrenOnly);
    if (hint)
        hint->setGeometry(QRect(QPoint(widget->width() / 2, 0), QPoint(widget->width() - 1, widget->height() - 1)));
}

// `recorded` holds the addWidget calls of this view's construction, in call order, as pairs of
// container and widget.
void addEntry(QWidget *view, const QList<std::pair<QWidget *, QWidget *>> &recorded)
{
    if (!available)
        return;
    auto *pager = static_cast<QWidget *>(settingsPager(view));
    auto *reading = view->findChild<QLabel *>(QStringLiteral("readingSettings"));
    if (!pager || !reading || !reading->inherits("RegularTouchLabelVPadded"))
        return;
    // The index is the number of widgets added to the same pager before the Reading entry. If the
    // pager got A, B and then Reading, the index is 2, and inserting there puts the new entry
    // directly above Reading. Calls for other containers do not count.
    int index = 0;
    bool found = false;
    for (const auto &[container, widget] : recorded) {
        if (container != pager)
            continue;
        if (widget == reading) {
            found = true;
            break;
        }
        index++;
    }
    // Without the Reading entry in the record, `index` would only be the number of recorded
    // widgets, not a position to insert at, so the menu stays as the host built it.
    if (!found)
        return;

    QWidget *widget = nativeWidget("RegularTouchLabelVPadded", view);
    auto *entry = qobject_cast<QLabel *>(widget);
    if (!entry) {
        // Reached with null, or with a widget that is not a QLabel; deleting null does nothing.
        delete widget;
        return;
    }
    entry->setObjectName(QStringLiteral("mwkHomeScreen"));
    entry->setText(HomeSettings::tr("Morwick settings"));
    entry->setSizePolicy(reading->sizePolicy());
    entry->setMinimumSize(reading->minimumSize());
    entry->setMaximumSize(reading->maximumSize());
    // Owned by the settings view, so it lives as long as the entry can be tapped and goes when the
    // view goes.
    auto *settings = new HomeSettings(view);
    // Connected by name, since the host's class is known only at run time. The connection fails if
    // the class has no such signal, and an entry that could not open anything is then removed
    // before it reaches the menu.
    if (!QObject::connect(entry, SIGNAL(tapped(bool)), settings, SLOT(open()))) {
        delete settings;
        delete entry;
        return;
    }
    entry->resize(reading->size());
    insertWidget(pager, index, entry);
    MWK_LOG("settings: added Morwick settings above Reading settings");
}

} // namespace

void mwk_settings_init()
{
    if (!mwk_host_library())
        return;
    using row = mwk_host_row;
    // Without the addWidget hook the position of the entry cannot be found.
    available = mwk_settings_add_widget
                && mwk_host_resolve(settingsPager, row::settings_paging_container)
                && mwk_host_resolve(insertWidget, row::settings_insert_widget)
                && mwk_host_resolve(setLabel, row::settings_set_label)
                && mwk_host_resolve(setText, row::settings_set_text)
                && mwk_host_resolve(setChecked, row::settings_set_checked)
                && mwk_host_resolve(setCheckBoxVisible, row::settings_set_checkbox_visible)
                && mwk_host_resolve(setTitle, row::settings_set_title)
                && mwk_host_resolve(setLargeTitle, row::settings_set_large_title)
                && mwk_host_resolve(setContent, row::settings_set_content)
                && mwk_host_resolve(enableBack, row::settings_enable_back)
                && mwk_host_resolve(mainWindow, row::settings_main_window)
                && mwk_host_resolve(pushView, row::settings_push_view)
                && mwk_host_resolve(popView, row::settings_pop_view);
    // The loop does not stop at the first class that fails, so each missing one is reported. One
    // is enough to turn the feature off.
    for (const mwk_host_symbol &symbol : mwk_host_symbols) {
        if (symbol.feature != mwk_host_feature::settings || symbol.use != mwk_host_use::widget_type)
            continue;
        if (!widgetRecord(symbol.name)) {
            mwk_host_missing(symbol.row);
            available = false;
        }
    }
    // The page treats the device as a Kobo without these. The host's own isTolino answers with
    // the true kind, whatever the Tolino Home replacement tells the Home controller.
    mwk_host_resolve(currentDevice, row::settings_current_device);
    mwk_host_resolve(isTolino, row::settings_is_tolino);
}

// Creates a host widget from its class name, or returns null when the class is refused or cannot
// be created. With a null parent the caller owns the result.
QWidget *nativeWidget(const char *type, QWidget *parent)
{
    const QtPrivate::QMetaTypeInterface *record = widgetRecord(type);
    if (!record)
        return nullptr;
    auto *widget = static_cast<QWidget *>(QMetaType(record).create());
    if (!widget)
        return nullptr;
    // The meta-type system can only default-construct, so the parent is set afterwards.
    widget->setParent(parent);
    return widget;
}

// Makes `target` look like `source`. The dynamic properties go first because style sheet selectors
// can match on them, and Qt does not restyle a widget by itself when such a property changes
// later.
void copyStyle(QWidget *target, const QWidget *source)
{
    const QList<QByteArray> names = source->dynamicPropertyNames();
    for (const QByteArray &name : names)
        target->setProperty(name.constData(), source->property(name.constData()));
    target->setSizePolicy(source->sizePolicy());
    target->setMinimumSize(source->minimumSize());
    target->setMaximumSize(source->maximumSize());
    target->setStyleSheet(source->styleSheet());
}

HomeSettings::HomeSettings(QWidget *parent) : QObject(parent) {}

HomeSettings::~HomeSettings() = default;

// The page's host widgets and the host widgets it is styled after; `page` owns every one of them.
struct HomeSettings::Page {
    // `page` is the root of the tree: deleting it frees the rest. The three template pointers lie
    // inside `reading` and dangle once open() deletes it, and `bodyFont` is gone after addTitle,
    // so a step that needs one of them has to run before that.
    QWidget *page = nullptr;
    QWidget *container = nullptr;
    QWidget *reading = nullptr;
    QWidget *templateRow = nullptr;
    QWidget *templateHeading = nullptr;
    QCheckBox *templateCheckBox = nullptr;
    QLabel *bodyFont = nullptr;
    QWidget *bodyWidget = nullptr;
    QVBoxLayout *body = nullptr;
};

// Builds the page in full before showing it. A failure up to the switches deletes the half-built
// page and leaves `dialog` unset, so the next tap simply tries again. A tap while the page is open
// is ignored.
void HomeSettings::open()
{
    if (dialog || !available)
        return;
    if (QWidget *enclosing = enclosingDialog())
        hostDialog = enclosing;
    Page page;
    if (!makePage(page))
        return;
    makeBody(page);
    switches.clear();
    // Rows added before the failure are already in `switches`, and they die with the page, so the
    // list is emptied too.
    if (!addSwitches(page)) {
        delete page.page;
        switches.clear();
        return;
    }
    addPreview(page);
    addVersion(page);
    delete page.reading;

    // Set before refresh and pushView, so that from the first tap on save and back find the open
    // page.
    dialog = page.page;
    addTitle(page);
    delete page.bodyFont;
    setContent(page.page, page.container);
    enableBack(page.page, true);
    connect(page.page, SIGNAL(backTapped()), this, SLOT(back()));
    connect(page.page, SIGNAL(closeTapped()), this, SLOT(close()));
    refresh();
    pushView(mainWindow(), page.page);
    MWK_LOG("settings: opened Morwick settings");
}

// Walks up from the settings view to the nearest host dialog around it, which close() later closes
// as well; null when there is none.
QWidget *HomeSettings::enclosingDialog() const
{
    if (!parent() || !parent()->isWidgetType())
        return nullptr;
    for (QWidget *widget = static_cast<QWidget *>(parent()); widget; widget = widget->parentWidget())
        if (widget->inherits("N3Dialog"))
            return widget;
    return nullptr;
}

bool HomeSettings::makePage(Page &page)
{
    page.page = nativeWidget("N3Dialog", nullptr);
    if (!page.page)
        return false;
    page.container = nativeWidget("LargeHorizMediumTopMarginContainer", page.page);
    page.reading = nativeWidget("N3SettingsReadingView", page.page);
    if (page.reading) {
        page.templateRow = page.reading->findChild<QWidget *>(QStringLiteral("showBookProgressBar"));
        page.templateHeading = page.reading->findChild<QWidget *>(QStringLiteral("newReadingProgressTitle"));
    }
    // The row's check box supplies the text that addSwitch gives to its own rows.
    page.templateCheckBox = page.templateRow ? page.templateRow->findChild<QCheckBox *>() : nullptr;
    page.bodyFont = qobject_cast<QLabel *>(nativeWidget("RegularLabelVPadded", page.page));
    if (!page.container || !page.reading || !page.templateRow || !page.templateCheckBox || !page.templateHeading
        || !page.bodyFont) {
        delete page.page;
        return false;
    }
    // The reading settings view is only the model of the host's styles.
    page.reading->hide();
    // Qt normally applies style sheets to a widget when it is first shown. These two are not
    // shown, so they are polished by hand before their styles and font are copied.
    page.reading->ensurePolished();
    page.bodyFont->ensurePolished();
    return true;
}

void HomeSettings::makeBody(Page &page)
{
    QWidget *container = page.container;
    container->setObjectName(QStringLiteral("mwkHomeSettings"));
    // The rows end up below this container, so the sheet of the reading settings applies to them
    // as well.
    container->setStyleSheet(page.reading->styleSheet());
    auto *containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    page.bodyWidget = new QWidget(container);
    page.bodyWidget->setObjectName(QStringLiteral("mwkEditorBody"));
    containerLayout->addWidget(page.bodyWidget);
    page.body = new QVBoxLayout(page.bodyWidget);
    page.body->setContentsMargins(0, 0, 0, 0);
    page.body->setSpacing(0);
    // The filter calls adjustLayout when the container is shown or resized.
    container->installEventFilter(this);
}

bool HomeSettings::addHeading(const Page &page, const char *name, const QString &text)
{
    auto *label = qobject_cast<QLabel *>(nativeWidget("MetaDataHeaderLabel", page.bodyWidget));
    if (!label)
        return false;
    copyStyle(label, page.templateHeading);
    label->setObjectName(QString::fromLatin1(name));
    label->setText(text);
    page.body->addWidget(label);
    return true;
}

// Adds one row bound to the configuration key `key`. On failure the half-made row stays a child of
// the container, and open() deletes it with the page.
bool HomeSettings::addSwitch(const Page &page, const QString &label, const char *key)
{
    QWidget *item = nativeWidget("SettingItemWithCheckBox", page.container);
    if (!item || !item->findChild<QCheckBox *>())
        return false;
    copyStyle(item, page.templateRow);
    // The object name is the configuration key: changed() reads it to know what to save, and
    // refresh() to know what to show.
    item->setObjectName(QString::fromLatin1(key));
    setLabel(item, label);
    setText(item, page.templateCheckBox->text());
    setCheckBoxVisible(item, true);
    if (!connect(item, SIGNAL(toggled(bool)), this, SLOT(changed(bool))))
        return false;
    switches.append(item);
    page.body->addWidget(item);
    return true;
}

// Builds the rows from top to bottom and stops at the first failure, which makes open() give up
// the page. The sign-in switch appears only when the host reports a Tolino; without the two device
// functions it is left out.
bool HomeSettings::addSwitches(const Page &page)
{
    bool built = addHeading(page, "mwkGeneralHeading", tr("GENERAL"))
                 && addSwitch(page, tr("Customize Home screen:"), "mwk_enabled");
    if (built && currentDevice && isTolino && isTolino(currentDevice()))
        built = addSwitch(page, tr("Show books without signing in:"), "tolino_home_books_enabled");
    return built && addHeading(page, "mwkPreviewHeading", tr("PREVIEW"));
}

void HomeSettings::addPreview(const Page &page)
{
    page.body->addSpacing(12);
    HomePreviewImage image = mwk_home_preview();
    // With no picture of Home, or no regions in it to tap, a line of instructions takes the
    // preview's place and the switches above still work.
    if (image.pixmap.isNull() || image.regions.isEmpty()) {
        auto *instructions = new QLabel(tr("Open Home, then return here to edit its layout."), page.container);
        instructions->setObjectName(QStringLiteral("mwkPreviewInstructions"));
        instructions->setFont(page.bodyFont->font());
        instructions->setWordWrap(true);
        instructions->setAlignment(Qt::AlignCenter);
        page.body->addWidget(instructions);
        page.body->addStretch(0);
        return;
    }
    auto *preview = new HomePreview(std::move(image), page.container);
    previewWidget = preview;
    preview->setFont(page.bodyFont->font());
    // The stretch of 1 gives the preview the height that the other rows leave over.
    page.body->addWidget(preview, 1);
    // The preview hands over the key and the new value itself, so it goes straight to save,
    // without the sender lookup that changed() does for the switches.
    connect(preview, &HomePreview::toggled, this, &HomeSettings::save);
}

// The version in small type at the bottom, to name in a report.
void HomeSettings::addVersion(const Page &page)
{
    auto *version = new QLabel(tr("Morwick %1").arg(QLatin1String(mwk_version)), page.container);
    version->setObjectName(QStringLiteral("mwkVersion"));
    QFont font = page.bodyFont->font();
    // Two thirds of the body font, in the unit the font was set in: Qt reports a pixel size of -1
    // for a font set in points. 22 pixels become 14 by integer division, and qMax keeps a size of
    // 1 from becoming 0.
    if (font.pixelSize() > 0)
        font.setPixelSize(qMax(1, font.pixelSize() * 2 / 3));
    else
        font.setPointSizeF(font.pointSizeF() * 2 / 3);
    version->setFont(font);
    version->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    page.body->addWidget(version);
}

void HomeSettings::addTitle(const Page &page)
{
    setTitle(page.page, tr("Morwick settings"));
    setLargeTitle(page.page, tr("Home layout"), QString());
    auto *title = page.page->findChild<QLabel *>(QStringLiteral("titleLarge"));
    // Without the large title the page only lacks its hint; save() copes with a missing hint
    // label.
    if (!title)
        return;
    auto *hint = new QLabel(tr("Tap to hide or show"), title);
    hint->setObjectName(QStringLiteral("mwkTapHint"));
    hint->setFont(page.bodyFont->font());
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    hint->setWordWrap(true);
    // Both the title and its container are watched: the hint is placed in the first, the margins
    // are set on the second.
    title->installEventFilter(this);
    if (QWidget *titleContainer = page.page->findChild<QWidget *>(QStringLiteral("largeTitleContainer")))
        titleContainer->installEventFilter(this);
}

// Leaves the page. The members are cleared before the host is called, so that a second call
// returns at once and save and refresh no longer reach into a page that is going away.
void HomeSettings::back()
{
    if (!dialog)
        return;
    QWidget *page = dialog;
    dialog = nullptr;
    previewWidget = nullptr;
    switches.clear();
    // What becomes of the dialog is the host's business from here on.
    popView(mainWindow(), page);
}

void HomeSettings::close()
{
    back();
    // Queued: the host dialog must not close inside the tap that is still being delivered.
    if (hostDialog)
        QMetaObject::invokeMethod(hostDialog, "closeTapped", Qt::QueuedConnection);
}

// Slot shared by the switch rows; the sending row's object name says which setting changed.
void HomeSettings::changed(bool checked)
{
    if (QObject *item = sender())
        save(item->objectName(), checked);
}

// Stores one setting and brings the page in line with what is stored. When saving fails, refresh()
// puts the tapped switch back to the configuration's value and the hint line shows the error.
void HomeSettings::save(const QString &key, bool value)
{
    const QByteArray name = key.toLatin1();
    auto hint = [this] {
        return dialog ? dialog->findChild<QLabel *>(QStringLiteral("mwkTapHint")) : nullptr;
    };
    if (!mwk_global_config_save_setting(name.constData(), value)) {
        MWK_LOG("settings: failed to save %s", name.constData());
        if (QLabel *label = hint())
            label->setText(tr("Could not save settings"));
        refresh();
        return;
    }
    if (QLabel *label = hint())
        label->setText(tr("Tap to hide or show"));
    // The host rebuilds its Home widgets inside; it may take the settings view with them.
    QPointer<HomeSettings> self(this);
    // The argument is true for the two switches and false for the other keys. This object may be
    // destroyed during the call, so afterwards only locals and parameters are used unless `self`
    // is still set.
    mwk_home_settings_changed(name == "mwk_enabled" || name == "tolino_home_books_enabled");
    if (self)
        refresh();
    MWK_LOG("settings: saved %s:%d", name.constData(), value ? 1 : 0);
}

// Shows the configuration's state in the switches and the preview. The configuration is the only
// source; the page keeps no values of its own.
void HomeSettings::refresh()
{
    const bool master = mwk_global_config_bool("mwk_enabled", 1);
    for (const QPointer<QWidget> &item : std::as_const(switches)) {
        if (!item)
            continue;
        const QByteArray key = item->objectName().toLatin1();
        const bool isMaster = key == "mwk_enabled";
        // With its signals blocked, setting a row does not emit toggled, which would run changed()
        // and save the value again.
        const bool wasBlocked = item->blockSignals(true);
        // The fallback for an unset key is on for the master switch and off for the others, the
        // same defaults as at start-up.
        setChecked(item, mwk_global_config_bool(key.constData(), isMaster));
        // With the master switch off the other rows are disabled, but the master itself stays
        // usable, or it could not be turned on again.
        item->setEnabled(master || isMaster);
        item->blockSignals(wasBlocked);
    }
    if (previewWidget)
        previewWidget->refresh();
}

// Only watches: the event goes on to the widget. The filter runs before the widget handles the
// event, so the layout change is put off to the next turn of the event loop, after the host's own
// handling.
bool HomeSettings::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::Show || event->type() == QEvent::Resize) && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // The widget is the timer's context: a widget destroyed first drops the call.
        QTimer::singleShot(0, Qt::PreciseTimer, widget, [widget] { adjustLayout(widget); });
    }
    return QObject::eventFilter(watched, event);
}

// Stands in for the host's addWidget. It takes notes only while a settings view is under
// construction on this thread, and passes the call on either way.
extern "C" void _gp_settings_add_widget_hook(void *pager, QWidget *widget)
{
    if (menuEntries)
        menuEntries->append(std::make_pair(static_cast<QWidget *>(pager), widget));
    if (mwk_settings_add_widget)
        mwk_settings_add_widget(pager, widget);
}

// Returns the object like a constructor on ARM, which returns `this`.
extern "C" void *_gp_settings_hook(void *view, QWidget *parent)
{
    if (!mwk_settings_ctor)
        return view;
    QList<std::pair<QWidget *, QWidget *>> recorded;
    // Saved and restored so that a settings view constructed inside another one records into its
    // own list. The pointer must be put back before returning, because `recorded` lives on this
    // stack frame.
    QList<std::pair<QWidget *, QWidget *>> *outer = menuEntries;
    menuEntries = &recorded;
    // The host's constructor runs first: addEntry needs the finished view and the complete record
    // of its menu.
    mwk_settings_ctor(view, parent);
    menuEntries = outer;
    // A N3SettingsView is a QWidget at offset 0.
    addEntry(static_cast<QWidget *>(view), recorded);
    return view;
}
