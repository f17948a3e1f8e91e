// A small host library for the reading prompt tests, installed as "libnickel.so.1.0.0": the
// prompt widget with its DiscoverNavMixin base, another store link, the main window controller
// and the device. The hooked methods are reached only through the library's own import slots,
// from the callers in host_calls.cpp, as the host reaches them.
#pragma once
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

class DiscoverNavMixin {
public:
    DiscoverNavMixin();
    virtual ~DiscoverNavMixin();
    // Opens the store. Records the caller but never reads through it, so a test may pass the
    // address of an object that no longer exists.
    void goShopping();
};

class FindReadHomeWidget : public QWidget, public DiscoverNavMixin {
public:
    explicit FindReadHomeWidget(QWidget *parent = nullptr, bool withMetaLabel = true);
    ~FindReadHomeWidget() override;
    void configure();

    QPointer<QLabel> metaLabel;
    QString metaText = QStringLiteral("Need something to read?"); // what configure() writes
    int configureCount = 0;
};

// Some other store link of the host: a DiscoverNavMixin user that is not a reading prompt.
class StoreLinkWidget : public QWidget, public DiscoverNavMixin {
public:
    explicit StoreLinkWidget(QWidget *parent = nullptr);
    ~StoreLinkWidget() override;
};

class MainWindowController {
public:
    static MainWindowController *sharedInstance();
    void goToMyBooks();

    QString openView;              // "store" or "mybooks"
    int storeOpened = 0;
    int myBooksOpened = 0;
    const void *lastShopper = nullptr;
};

class Device {
public:
    static Device *getCurrentDevice();
    bool isTolino() const;

    bool tolino = false;
};

// The host's own call sites.
void host_configure(FindReadHomeWidget *prompt);
void host_tap(DiscoverNavMixin *link);
