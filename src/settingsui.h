// Settings integration: the "Morwick settings" entry in the host's settings screen and its page,
// both made of the host's own widget classes, which are reached by name only.
#pragma once
#include "gp.h"

#include <QList>
#include <QObject>
#include <QPointer>

class HomePreview;
class QEvent;
class QString;
class QWidget;

// The host's own PagingContainer::addWidget and N3SettingsView constructor, saved by the hook
// installer; null when their optional rows were not installed.
extern void (*mwk_settings_add_widget)(void *pager, QWidget *widget);
extern void *(*mwk_settings_ctor)(void *view, QWidget *parent);

// Resolves the host methods and checks the host widget classes, once, at start-up.
void mwk_settings_init();

// A default-constructed instance of the host widget class `type`, created through the meta-type
// record the host exports for it, as a child of `parent`; null when the class is missing, its
// record is refused or it has no default constructor.
QWidget *nativeWidget(const char *type, QWidget *parent);
// Gives `target` the dynamic properties, size policy, size limits and style sheet of `source`.
void copyStyle(QWidget *target, const QWidget *source);

// The controller of the Home settings page; one per settings view, a child of that view.
class HomeSettings : public QObject
{
    Q_OBJECT
public:
    explicit HomeSettings(QWidget *parent);
    ~HomeSettings() override;

    void save(const QString &key, bool value);
    void refresh();
    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void open();
    void back();
    void close();
    void changed(bool checked);

private:
    struct Page;

    // The steps of open(), in their order. makePage deletes what it made when it fails; a later
    // step that fails leaves the page to open(), which deletes it.
    QWidget *enclosingDialog() const;
    bool makePage(Page &page);
    void makeBody(Page &page);
    bool addHeading(const Page &page, const char *name, const QString &text);
    bool addSwitch(const Page &page, const QString &label, const char *key);
    bool addSwitches(const Page &page);
    void addPreview(const Page &page);
    void addVersion(const Page &page);
    void addTitle(const Page &page);

    QPointer<QWidget> hostDialog;
    QPointer<QWidget> dialog;
    QPointer<HomePreview> previewWidget;
    QList<QPointer<QWidget>> switches;
};

extern "C" {
GP_EXPORT void _gp_settings_add_widget_hook(void *pager, QWidget *widget);
GP_EXPORT void *_gp_settings_hook(void *view, QWidget *parent);
}
