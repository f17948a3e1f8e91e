#include "settingsui.h"
#include "config.h"
#include "homehooks.h"
#include "homepreview.h"
#include "host.h"
#include "util.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMetaType>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <link.h>
#include <utility>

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
void *(*currentDevice)() = nullptr;
bool (*isTolino)(const void *device) = nullptr;
bool available = false;

// The list recording the host's addWidget calls while a settings view is constructed on this thread.
thread_local QList<std::pair<QWidget *, QWidget *>> *menuEntries = nullptr;

// The record the host exports for a class it registers with the meta-type system, refused unless
// it describes a widget class that this Qt can create.
const QtPrivate::QMetaTypeInterface *widgetRecord(const char *type)
{
    auto *record = static_cast<const QtPrivate::QMetaTypeInterface *>(mwk_host_widget_record(type));
    // The record's size follows the pointer size: 64 bytes on the 32-bit device, 112 on x86_64.
    if (!record || !gp_native_range(record, sizeof *record, PF_R))
        return nullptr;
    if (record->revision != QtPrivate::QMetaTypeInterfaceWrapper<QObject *>::metaType.revision)
        return nullptr;
    if (unsigned(record->size) - 1 >= 1u << 20)
        return nullptr;
    const quint16 alignmentMask = quint16(record->alignment - 1);
    if (alignmentMask > 7 || (record->alignment & alignmentMask))
        return nullptr;
    if (!record->metaObjectFn)
        return nullptr;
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
    QWidget *body = directChild(widget, "mwkEditorBody");
    if (body && widget->layout() && body->layout()) {
        const QMargins margins = widget->layout()->contentsMargins();
        widget->layout()->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());
        body->layout()->setContentsMargins(0, 0, 0, margins.left());
    }
    if (widget->objectName() == QLatin1String("largeTitleContainer") && widget->layout()) {
        const QMargins margins = widget->layout()->contentsMargins();
        widget->layout()->setContentsMargins(margins.left(), margins.left() / 3, margins.right(), 0);
    }
    auto *hint = widget->findChild<QLabel *>(QStringLiteral("mwkTapHint"), Qt::FindDirectChildrenOnly);
    if (hint)
        hint->setGeometry(QRect(QPoint(widget->width() / 2, 0), QPoint(widget->width() - 1, widget->height() - 1)));
}

void addEntry(QWidget *view, const QList<std::pair<QWidget *, QWidget *>> &recorded)
{
    if (!available)
        return;
    auto *pager = static_cast<QWidget *>(settingsPager(view));
    auto *reading = view->findChild<QLabel *>(QStringLiteral("readingSettings"));
    if (!pager || !reading || !reading->inherits("RegularTouchLabelVPadded"))
        return;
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
    if (!found)
        return;

    QWidget *widget = nativeWidget("RegularTouchLabelVPadded", view);
    auto *entry = qobject_cast<QLabel *>(widget);
    if (!entry) {
        delete widget;
        return;
    }
    entry->setObjectName(QStringLiteral("mwkHomeScreen"));
    entry->setText(HomeSettings::tr("Morwick settings"));
    entry->setSizePolicy(reading->sizePolicy());
    entry->setMinimumSize(reading->minimumSize());
    entry->setMaximumSize(reading->maximumSize());
    auto *settings = new HomeSettings(view);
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

QWidget *nativeWidget(const char *type, QWidget *parent)
{
    const QtPrivate::QMetaTypeInterface *record = widgetRecord(type);
    if (!record)
        return nullptr;
    auto *widget = static_cast<QWidget *>(QMetaType(record).create());
    if (!widget)
        return nullptr;
    widget->setParent(parent);
    return widget;
}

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

bool HomeSettings::addSwitch(QWidget *container, QVBoxLayout *body, const QWidget *templateRow,
                             const QCheckBox *templateCheckBox, const QString &label, const char *key)
{
    QWidget *item = nativeWidget("SettingItemWithCheckBox", container);
    if (!item || !item->findChild<QCheckBox *>())
        return false;
    copyStyle(item, templateRow);
    item->setObjectName(QString::fromLatin1(key));
    setLabel(item, label);
    setText(item, templateCheckBox->text());
    setCheckBoxVisible(item, true);
    if (!connect(item, SIGNAL(toggled(bool)), this, SLOT(changed(bool))))
        return false;
    switches.append(item);
    body->addWidget(item);
    return true;
}

void HomeSettings::open()
{
    if (dialog || !available)
        return;
    if (parent() && parent()->isWidgetType()) {
        for (QWidget *widget = static_cast<QWidget *>(parent()); widget; widget = widget->parentWidget()) {
            if (widget->inherits("N3Dialog")) {
                hostDialog = widget;
                break;
            }
        }
    }

    QWidget *page = nativeWidget("N3Dialog", nullptr);
    if (!page)
        return;
    QWidget *container = nativeWidget("LargeHorizMediumTopMarginContainer", page);
    QWidget *reading = nativeWidget("N3SettingsReadingView", page);
    QWidget *templateRow = reading ? reading->findChild<QWidget *>(QStringLiteral("showBookProgressBar")) : nullptr;
    QWidget *templateHeading =
        reading ? reading->findChild<QWidget *>(QStringLiteral("newReadingProgressTitle")) : nullptr;
    QCheckBox *templateCheckBox = templateRow ? templateRow->findChild<QCheckBox *>() : nullptr;
    auto *bodyFont = qobject_cast<QLabel *>(nativeWidget("RegularLabelVPadded", page));
    if (!container || !reading || !templateRow || !templateCheckBox || !templateHeading || !bodyFont) {
        delete page;
        return;
    }
    // The reading settings view is only the model of the host's styles.
    reading->hide();
    reading->ensurePolished();
    bodyFont->ensurePolished();

    container->setObjectName(QStringLiteral("mwkHomeSettings"));
    container->setStyleSheet(reading->styleSheet());
    auto *containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    auto *bodyWidget = new QWidget(container);
    bodyWidget->setObjectName(QStringLiteral("mwkEditorBody"));
    containerLayout->addWidget(bodyWidget);
    auto *body = new QVBoxLayout(bodyWidget);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    container->installEventFilter(this);
    switches.clear();

    auto heading = [&](const char *name, const QString &text) {
        auto *label = qobject_cast<QLabel *>(nativeWidget("MetaDataHeaderLabel", bodyWidget));
        if (!label)
            return false;
        copyStyle(label, templateHeading);
        label->setObjectName(QString::fromLatin1(name));
        label->setText(text);
        body->addWidget(label);
        return true;
    };
    bool built = heading("mwkGeneralHeading", tr("GENERAL"))
                 && addSwitch(container, body, templateRow, templateCheckBox, tr("Customize Home screen:"),
                              "mwk_enabled");
    if (built && currentDevice && isTolino && isTolino(currentDevice()))
        built = addSwitch(container, body, templateRow, templateCheckBox, tr("Show books without signing in:"),
                          "tolino_home_books_enabled");
    built = built && heading("mwkPreviewHeading", tr("PREVIEW"));
    if (!built) {
        delete page;
        switches.clear();
        return;
    }

    body->addSpacing(12);
    HomePreviewImage image = mwk_home_preview();
    if (image.pixmap.isNull() || image.regions.isEmpty()) {
        auto *instructions = new QLabel(tr("Open Home, then return here to edit its layout."), container);
        instructions->setObjectName(QStringLiteral("mwkPreviewInstructions"));
        instructions->setFont(bodyFont->font());
        instructions->setWordWrap(true);
        instructions->setAlignment(Qt::AlignCenter);
        body->addWidget(instructions);
        body->addStretch(0);
    } else {
        auto *preview = new HomePreview(std::move(image), container);
        previewWidget = preview;
        preview->setFont(bodyFont->font());
        body->addWidget(preview, 1);
        connect(preview, &HomePreview::toggled, this, &HomeSettings::save);
    }
    delete reading;

    dialog = page;
    setTitle(page, tr("Morwick settings"));
    setLargeTitle(page, tr("Home layout"), QString());
    if (auto *title = page->findChild<QLabel *>(QStringLiteral("titleLarge"))) {
        auto *hint = new QLabel(tr("Tap to hide or show"), title);
        hint->setObjectName(QStringLiteral("mwkTapHint"));
        hint->setFont(bodyFont->font());
        hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        hint->setWordWrap(true);
        title->installEventFilter(this);
        if (QWidget *titleContainer = page->findChild<QWidget *>(QStringLiteral("largeTitleContainer")))
            titleContainer->installEventFilter(this);
    }
    delete bodyFont;
    setContent(page, container);
    enableBack(page, true);
    connect(page, SIGNAL(backTapped()), this, SLOT(back()));
    connect(page, SIGNAL(closeTapped()), this, SLOT(close()));
    refresh();
    pushView(mainWindow(), page);
    MWK_LOG("settings: opened Morwick settings");
}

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

void HomeSettings::changed(bool checked)
{
    if (QObject *item = sender())
        save(item->objectName(), checked);
}

void HomeSettings::save(const QString &key, bool value)
{
    const QByteArray name = key.toLatin1();
    const char *otherColumn = nullptr;
    if (name == "hide_home_row2col1_enabled")
        otherColumn = "hide_home_row2col2_enabled";
    else if (name == "hide_home_row2col2_enabled")
        otherColumn = "hide_home_row2col1_enabled";
    // The legacy key that hid the whole middle row gives way to the two column keys, the other
    // column staying hidden.
    mwk_bool_setting settings[3] = {{name.constData(), value}, {}, {}};
    size_t count = 1;
    if (otherColumn && mwk_global_config_bool("hide_home_row2_enabled", 0)) {
        settings[1] = {otherColumn, true};
        settings[2] = {"hide_home_row2_enabled", false};
        count = 3;
    }

    auto hint = [this] {
        return dialog ? dialog->findChild<QLabel *>(QStringLiteral("mwkTapHint")) : nullptr;
    };
    if (!mwk_global_config_set_bools(settings, count)) {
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
    mwk_home_settings_changed(name == "mwk_enabled" || name == "tolino_home_books_enabled");
    if (self)
        refresh();
    MWK_LOG("settings: saved %s:%d", name.constData(), value ? 1 : 0);
}

void HomeSettings::refresh()
{
    const bool master = mwk_global_config_bool("mwk_enabled", 1);
    for (const QPointer<QWidget> &item : std::as_const(switches)) {
        if (!item)
            continue;
        const QByteArray key = item->objectName().toLatin1();
        const bool isMaster = key == "mwk_enabled";
        const bool wasBlocked = item->blockSignals(true);
        setChecked(item, mwk_global_config_bool(key.constData(), isMaster));
        item->setEnabled(master || isMaster);
        item->blockSignals(wasBlocked);
    }
    if (previewWidget)
        previewWidget->refresh();
}

bool HomeSettings::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::Show || event->type() == QEvent::Resize) && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // The widget is the timer's context: a widget destroyed first drops the call.
        QTimer::singleShot(0, Qt::PreciseTimer, widget, [widget] { adjustLayout(widget); });
    }
    return QObject::eventFilter(watched, event);
}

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
    QList<std::pair<QWidget *, QWidget *>> *outer = menuEntries;
    menuEntries = &recorded;
    mwk_settings_ctor(view, parent);
    menuEntries = outer;
    // A N3SettingsView is a QWidget at offset 0.
    addEntry(static_cast<QWidget *>(view), recorded);
    return view;
}
