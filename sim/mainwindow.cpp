// The main window's view stack and the driver interface of nickel-host.
#include "nickel.h"

#include <QStackedWidget>

namespace {

// Null until sim::start() creates it, and kept from then on, so reconfigureHome() needs start() to
// have run first.
HomePageController *homeController = nullptr;
// The QPointer clears itself when the deletion scheduled by popView() has run, and coverHome()
// then builds a new tile.
QPointer<QWidget> cover;

// The tile starts without a parent; pushView() hands it to the stack. viewName() reads the simView
// property set here.
QWidget *plainView(const char *name, const QString &text)
{
    auto *view = new HomeTile(QString::fromLatin1(name), text);
    view->setProperty("simView", QString::fromLatin1(name));
    return view;
}

HomePageView *liveHome()
{
    return homeController ? homeController->homeView() : nullptr;
}

} // namespace

MainWindowController::MainWindowController() : stack(new QStackedWidget)
{
    stack->setObjectName("mainWindow");
    stack->setWindowTitle("nickel-host");
    stack->resize(758, 1024);
}

MainWindowController *MainWindowController::sharedInstance()
{
    // Built on first use, and the constructor creates a widget, so the QApplication must exist
    // before the first call.
    static MainWindowController *instance = new MainWindowController;
    return instance;
}

void MainWindowController::pushView(QWidget *view)
{
    if (!view)
        return;
    // A view already in the stack keeps its index and is only raised: with [home, cover], pushing
    // home shows it and the count stays 2.
    if (stack->indexOf(view) < 0)
        stack->addWidget(view);
    stack->setCurrentWidget(view);
    stack->show();
}

// Popped views are disposed of once control returns to the event loop; Home is only covered.
void MainWindowController::popView(QWidget *view)
{
    if (!view || stack->indexOf(view) < 0)
        return;
    // removeWidget() neither deletes the view nor changes its parent, hence the explicit hide and
    // disposal below.
    stack->removeWidget(view);
    view->hide();
    // Deletion is deferred because a pop can run inside a signal of the view itself, as with the
    // settings dialog's closeTapped.
    if (view != liveHome())
        view->deleteLater();
}

void MainWindowController::goHome()
{
    HomePageView *home = liveHome();
    // Pops from the highest index down: [home, mybooks, cover] loses cover, then mybooks. If Home
    // is not in the stack, the loop empties it and pushView() adds Home afterwards.
    while (stack->count() > 0 && stack->widget(stack->count() - 1) != home)
        popView(stack->widget(stack->count() - 1));
    pushView(home);
}

void MainWindowController::goToMyBooks()
{
    pushView(plainView("mybooks", tr("My Books")));
}

void MainWindowController::goToStore()
{
    pushView(plainView("store", tr("Store")));
}

QWidget *MainWindowController::currentView() const
{
    return stack->currentWidget();
}

QStackedWidget *MainWindowController::window() const
{
    return stack;
}

namespace sim {

void start(bool tolino)
{
    // A repeated start() updates this flag but keeps the existing controller. No view is pushed
    // here; showHome() does that.
    Device::getCurrentDevice()->tolino = tolino;
    if (!homeController)
        homeController = new HomePageController;
    MainWindowController::sharedInstance()->window()->show();
}

// The volatile keeps the call from being a tail call: the caller of isTolino() is this library.
bool askIsTolino()
{
    volatile bool tolino = Device::getCurrentDevice()->isTolino();
    return tolino;
}

void showHome()
{
    MainWindowController::sharedInstance()->goHome();
}

void coverHome()
{
    if (!cover)
        cover = plainView("cover", QStringLiteral("Reading"));
    MainWindowController::sharedInstance()->pushView(cover);
}

void uncoverHome()
{
    MainWindowController::sharedInstance()->popView(cover);
}

bool refill(bool top, HomePageWidgets widgets)
{
    HomePageView *home = liveHome();
    if (top)
        sim::configureTopRight(home, widgets);
    else
        home->configureMiddleRight(widgets);
    return true;
}

void reconfigureHome()
{
    liveHome();
    homeController->configureWidgets();
}

bool setSlotVisible(const QString &name, bool visible)
{
    QWidget *slot = liveHome()->findChild<QWidget *>(name);
    if (!slot)
        return false;
    slot->setVisible(visible);
    return true;
}

void openSettings()
{
    auto *dialog = new N3Dialog;
    dialog->setObjectName("settingsDialog");
    dialog->setProperty("simView", "settings");
    dialog->setTitle(QObject::tr("Settings"));
    auto *view = new N3SettingsView(dialog);
    dialog->setContent(view);
    // A second tap before the deferred deletion is harmless, since popView() ignores a view that
    // has left the stack.
    auto pop = [dialog] { MainWindowController::sharedInstance()->popView(dialog); };
    QObject::connect(dialog, &N3Dialog::closeTapped, dialog, pop);
    QObject::connect(dialog, &N3Dialog::backTapped, dialog, pop);
    MainWindowController::sharedInstance()->pushView(dialog);
}

void back()
{
    MainWindowController *main = MainWindowController::sharedInstance();
    QWidget *view = main->currentView();
    // Home is never popped this way, and an empty stack is left alone.
    if (view && view != liveHome())
        main->popView(view);
}

QWidget *currentView()
{
    return MainWindowController::sharedInstance()->currentView();
}

QWidget *mainWindow()
{
    return MainWindowController::sharedInstance()->window();
}

void pushView(QWidget *view)
{
    MainWindowController::sharedInstance()->pushView(view);
}

// The first non-empty name wins: the settings dialog yields "settings", not its object name
// "settingsDialog".
QString viewName(const QWidget *view)
{
    if (!view)
        return "none";
    QString name = view->property("simView").toString();
    if (!name.isEmpty())
        return name;
    if (!view->objectName().isEmpty())
        return view->objectName();
    return QString::fromLatin1(view->metaObject()->className());
}

QString homeLayout()
{
    // Uses existingHomeView() rather than liveHome(), and a missing controller or view both give
    // "none".
    HomePageView *home = homeController ? homeController->existingHomeView() : nullptr;
    return home ? home->layoutName() : QString("none");
}

void configurePrompt(FindReadHomeWidget *prompt)
{
    prompt->configure();
}

void goShopping(DiscoverNavMixin *link)
{
    link->goShopping();
}

} // namespace sim
