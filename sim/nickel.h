// The stand-in host library libnickel.so.1.0.0: the host classes a mod reaches by mangled name,
// plus the small `sim` interface through which nickel-host drives them.
//
// Functions that a mod redirects through this library's import slots (the Home view constructor,
// the two slot refills, Device::isTolino, HomePageController::configureWidgets,
// PagingContainer::addWidget, the N3SettingsView constructor, FindReadHomeWidget::configure and
// DiscoverNavMixin::goShopping) are defined out of line, with default visibility, and called only
// from this library's own code, so that every call goes through its procedure-linkage table.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

class QStackedWidget;
class QVBoxLayout;

enum HomePageWidgets {
    HomeWidgetNone,
    HomeWidgetRecommendations,
    HomeWidgetFindRead,
    HomeWidgetStats,
    HomeWidgetCollections,
};

class Device
{
public:
    static Device *getCurrentDevice();
    bool isTolino() const;

    bool tolino = false;
};

class DiscoverNavMixin
{
public:
    virtual ~DiscoverNavMixin();
    // Opens the store view, whose property "simOpenedBy" is then this object's address.
    void goShopping();
};

// A painted Home tile: a frame, a title, a few lines and, for the current read, a cover and a
// progress bar.
class HomeTile : public QWidget
{
    Q_OBJECT
public:
    HomeTile(const QString &kind, const QString &title, QWidget *parent = nullptr);
    QString kind;
    QString title;
    QStringList lines;
    int progress = -1;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// The reading prompt. configure() writes the text of the property "simPromptText" (by default
// "Need something to read?") into its label "homeWidgetMetaLabel" and counts its calls in the
// property "simConfigured".
class FindReadHomeWidget : public QWidget, public DiscoverNavMixin
{
    Q_OBJECT
public:
    explicit FindReadHomeWidget(QWidget *parent = nullptr);
    void configure();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<QLabel> label;
};

// A footer notice that links to the store; not a reading prompt.
class StoreLinkNotice : public QWidget, public DiscoverNavMixin
{
    Q_OBJECT
public:
    explicit StoreLinkNotice(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

class HomePageView : public QWidget
{
    Q_OBJECT
public:
    explicit HomePageView(QWidget *parent);
    void configureTopRight(HomePageWidgets widgets);
    void configureMiddleRight(HomePageWidgets widgets);
    void buildLayout(bool tolino);
    QString layoutName() const;

private:
    void fillSlot(const char *row, const char *slot, HomePageWidgets widgets);
    QString layout;
};

class HomePageController : public QObject
{
    Q_OBJECT
public:
    HomePageController();
    void configureWidgets();
    void configureHomeWidgets();
    HomePageView *homeView();
    HomePageView *existingHomeView() const;

private:
    QPointer<HomePageView> view;
};

class MainWindowController : public QObject
{
    Q_OBJECT
public:
    static MainWindowController *sharedInstance();
    void pushView(QWidget *view);
    void popView(QWidget *view);
    void goToMyBooks();
    void goHome();
    void goToStore();
    QWidget *currentView() const;
    QStackedWidget *window() const;

private:
    MainWindowController();
    QStackedWidget *stack;
};

class RegularLabelVPadded : public QLabel
{
    Q_OBJECT
public:
    explicit RegularLabelVPadded(QWidget *parent = nullptr);
};

class RegularTouchLabelVPadded : public RegularLabelVPadded
{
    Q_OBJECT
public:
    explicit RegularTouchLabelVPadded(QWidget *parent = nullptr);
signals:
    void tapped(bool longPress);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

class MetaDataHeaderLabel : public QLabel
{
    Q_OBJECT
public:
    explicit MetaDataHeaderLabel(QWidget *parent = nullptr);
};

class LargeHorizMediumTopMarginContainer : public QWidget
{
    Q_OBJECT
public:
    explicit LargeHorizMediumTopMarginContainer(QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
};

class SettingItemBase : public QWidget
{
    Q_OBJECT
public:
    explicit SettingItemBase(QWidget *parent = nullptr);
    void setLabel(const QString &text);

protected:
    QLabel *label;
};

class SettingItemWithCheckBox : public SettingItemBase
{
    Q_OBJECT
public:
    explicit SettingItemWithCheckBox(QWidget *parent = nullptr);
    void setText(const QString &text);
    void setChecked(bool checked);
    void setCheckBoxVisible(bool visible);
signals:
    void toggled(bool checked);

private:
    QCheckBox *checkBox;
};

class N3Dialog : public QWidget
{
    Q_OBJECT
public:
    explicit N3Dialog(QWidget *parent = nullptr);
    void setTitle(const QString &title);
    void setLargeTitle(const QString &title, const QString &subtitle);
    void setContent(QWidget *content);
    void enableBackButton(bool enable);
signals:
    void backTapped();
    void closeTapped();

private:
    QLabel *title;
    QLabel *titleLarge;
    QWidget *backButton;
    QVBoxLayout *contentLayout;
};

class PagingContainer : public QWidget
{
    Q_OBJECT
public:
    explicit PagingContainer(QWidget *parent = nullptr);
    void addWidget(QWidget *widget);
    void insertWidget(int index, QWidget *widget);
    QList<QWidget *> entries() const;

private:
    QVBoxLayout *list;
};

class N3SettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit N3SettingsView(QWidget *parent);
    PagingContainer *pagingContainer() const;

private:
    void addPlannedEntry(const QString &step);
    PagingContainer *pager;
    PagingContainer *shortcuts;
};

class N3SettingsReadingView : public QWidget
{
    Q_OBJECT
public:
    explicit N3SettingsReadingView(QWidget *parent = nullptr);
};

// The host's meta-type records of its widget classes name the class's meta-object, so that a
// widget created from a record can be told by class. Qt 6.5 and later fill it for every QObject
// class themselves; Qt 6.4 leaves it null for classes that are not pointers, so the stand-in fills
// it there (the qt68 tree builds without this).
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#define SIM_WIDGET_META_OBJECT(Class) \
    namespace QtPrivate { \
    template<> struct MetaObjectForType<Class, void> \
    { \
        static constexpr const QMetaObject *value() { return &Class::staticMetaObject; } \
        static constexpr const QMetaObject *metaObjectFunction(const QMetaTypeInterface *) \
        { \
            return &Class::staticMetaObject; \
        } \
    }; \
    }
SIM_WIDGET_META_OBJECT(RegularTouchLabelVPadded)
SIM_WIDGET_META_OBJECT(SettingItemWithCheckBox)
SIM_WIDGET_META_OBJECT(N3Dialog)
SIM_WIDGET_META_OBJECT(LargeHorizMediumTopMarginContainer)
SIM_WIDGET_META_OBJECT(RegularLabelVPadded)
SIM_WIDGET_META_OBJECT(MetaDataHeaderLabel)
SIM_WIDGET_META_OBJECT(N3SettingsReadingView)
#undef SIM_WIDGET_META_OBJECT
#endif

// What nickel-host drives. Each action is performed by this library's own code, so that calls of
// redirected functions go through its import slots.
namespace sim {
void start(bool tolino);
bool askIsTolino();
// Asked from a file-local function placed right after HomePageController::configureHomeWidgets().
bool askIsTolinoBeside();
void showHome();
void coverHome();
void uncoverHome();
bool refill(bool top, HomePageWidgets widgets);
void reconfigureHome();
bool setSlotVisible(const QString &name, bool visible);
void openSettings();
// The entries the next settings screens are built with (see N3SettingsView::addPlannedEntry);
// an empty list restores the host's own.
void setSettingsPlan(const QStringList &steps);
void back();
QWidget *currentView();
QWidget *mainWindow();
// Pushes a view of the host program's own: the program reaches the view stack through this, so
// that a firmware variant that lacks a MainWindowController method still runs it.
void pushView(QWidget *view);
QString viewName(const QWidget *view);
QString homeLayout();
// The host's own calls of a prompt's configure() and a store link's goShopping(), on widgets a
// test made itself.
void configurePrompt(FindReadHomeWidget *prompt);
void goShopping(DiscoverNavMixin *link);
// The library's own call of HomePageView::configureTopRight(), made in home.cpp: through the
// library's import slot, or bound when linked in the firmware variant built with
// SIM_DIRECT_TOP_RIGHT.
__attribute__((visibility("hidden"))) void configureTopRight(HomePageView *view, HomePageWidgets widgets);
}
