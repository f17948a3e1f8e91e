// The device, the Home screen and the store links.
#include "nickel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Builds the Home screen as three named rows, fills their slots according to the device kind, and
// turns taps into navigation. HomePageController creates the view on first request, then has it
// build the left column and fill the right one. Slots are found by object name on each change, so
// a replacement widget must carry the name of the one it displaces. The dynamic properties whose
// names start with "sim" record kinds and counts on the widgets themselves. Tiles paint
// themselves, and the store links share goShopping(). All device questions go to the single Device
// object below.
Device currentDevice;

// The row is only parented here; the caller adds it to the container's layout. Its box layout is
// what replaceWidget() relies on when it casts.
QWidget *row(QWidget *container, const char *name)
{
    auto *row = new QWidget(container);
    row->setObjectName(QString::fromLatin1(name));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return row;
}

// Looks at immediate children only, unlike findChild(), which searches the whole subtree by
// default. The widget check comes first because children() also lists the row's layout, and it is
// what makes the cast valid. Returns null when nothing matches.
QWidget *directChild(QWidget *parent, const char *name)
{
    for (QObject *child : parent->children()) {
        if (child->isWidgetType() && child->objectName() == QLatin1String(name))
            return static_cast<QWidget *>(child);
    }
    return nullptr;
}

// Puts `replacement` where `old` sits in `row`'s layout, as the host does when a slot changes kind.
void replaceWidget(QWidget *row, QWidget *old, QWidget *replacement)
{
    auto *layout = static_cast<QBoxLayout *>(row->layout());
    // The index is taken before the old widget leaves the layout, so the replacement lands in the
    // same column. Without an old widget the replacement goes to the end, and it then keeps
    // whatever name the caller gave it.
    int index = old ? layout->indexOf(old) : layout->count();
    if (old) {
        replacement->setObjectName(old->objectName());
        layout->removeWidget(old);
        // Deleted at once, not deferred, so that a lookup by name straight afterwards finds the
        // replacement. Pointers to the old widget are invalid from here on.
        delete old;
    }
    layout->insertWidget(index, replacement, 1);
}

// These words are stored as simKind and compared by fillSlot(), so each kind needs a word of its
// own: two kinds sharing one would be refilled in place instead of replaced.
const char *widgetsKind(HomePageWidgets widgets)
{
    switch (widgets) {
    case HomeWidgetRecommendations: return "recommendations";
    case HomeWidgetFindRead: return "findread";
    case HomeWidgetStats: return "stats";
    case HomeWidgetCollections: return "collections";
    case HomeWidgetNone: break;
    }
    return "none";
}

// Makes the widget for a kind but leaves naming and tagging to fillSlot(). Only the find-read kind
// gets its own class; the others are HomeTile objects told apart by their kind string.
QWidget *newSlotWidget(HomePageWidgets widgets, QWidget *parent)
{
    if (widgets == HomeWidgetFindRead)
        return new FindReadHomeWidget(parent);
    HomeTile *tile = nullptr;
    switch (widgets) {
    case HomeWidgetRecommendations:
        tile = new HomeTile("recommendations", "Recommended for you", parent);
        break;
    case HomeWidgetStats:
        tile = new HomeTile("stats", "Reading stats", parent);
        break;
    case HomeWidgetCollections:
        tile = new HomeTile("collections", "Collections", parent);
        break;
    case HomeWidgetFindRead:
    case HomeWidgetNone:
        tile = new HomeTile("none", QString(), parent);
        break;
    }
    return tile;
}

void paintFrame(QWidget *widget, QPainter &painter, const QString &title)
{
    painter.fillRect(widget->rect(), Qt::white);
    painter.setPen(QPen(Qt::black, 2));
    // The pen is 2 pixels wide and centred on the outline, so the rectangle is inset by 1 to keep
    // the whole stroke inside the widget.
    painter.drawRect(widget->rect().adjusted(1, 1, -1, -1));
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(widget->rect().adjusted(10, 8, -10, -8), Qt::AlignTop | Qt::AlignLeft, title);
    // The painter goes back to the caller with a normal-weight font and the black pen, which
    // HomeTile::paintEvent() uses for its lines.
    font.setBold(false);
    painter.setFont(font);
}

} // namespace

// Points to an object with static storage: it is never null and callers must not delete it.
Device *Device::getCurrentDevice()
{
    return &currentDevice;
}

bool Device::isTolino() const
{
    return tolino;
}

DiscoverNavMixin::~DiscoverNavMixin() = default;

void DiscoverNavMixin::goShopping()
{
    MainWindowController *main = MainWindowController::sharedInstance();
    // The store has to be opened first: currentView() on the next statement must already be the
    // view that gets the mark. The address stored is that of the DiscoverNavMixin part, which need
    // not equal the widget's own address.
    main->goToStore();
    // Which link opened the store; never read through, so it may be gone by the time a test looks.
    main->currentView()->setProperty("simOpenedBy", QVariant::fromValue(quintptr(this)));
}

// Kinds without a branch here start with no lines. buildLayout() sets the lines of the tiles it
// creates after constructing them.
HomeTile::HomeTile(const QString &kind, const QString &title, QWidget *parent)
    : QWidget(parent), kind(kind), title(title)
{
    setMinimumSize(80, 60);
    if (kind == "recommendations")
        lines = QStringList{"The Lighthouse Keeper", "Salt and Stone", "A Winter Orchard"};
    else if (kind == "stats")
        lines = QStringList{"12 books finished", "43 hours read"};
    else if (kind == "collections")
        lines = QStringList{"Holidays", "Poetry"};
}

void HomeTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFrame(this, painter, title);
    int y = 40;
    if (kind == "currentread" || kind == "tolinoread") {
        // The cover takes a third of the width, capped at 140. In a tile 300 wide it is 100 wide
        // and its right() is 109, so the text and the bar start at 121.
        QRect cover(10, 36, qMin(width() / 3, 140), height() - 70);
        painter.fillRect(cover, QColor(70, 70, 70));
        painter.setPen(Qt::white);
        // value() gives an empty string for an index that is not there, so a tile whose lines are
        // not yet set still paints.
        painter.drawText(cover.adjusted(6, 6, -6, -6), Qt::AlignCenter | Qt::TextWordWrap, lines.value(0));
        painter.setPen(Qt::black);
        painter.drawText(cover.right() + 12, 60, lines.value(0));
        painter.drawText(cover.right() + 12, 84, lines.value(1));
        QRect bar(cover.right() + 12, height() - 40, width() - cover.right() - 30, 10);
        painter.drawRect(bar);
        // Pulls the right edge in by the unread share. With a bar 161 wide and progress 37, 161 *
        // 63 / 100 is 101, which leaves 60 pixels black. A negative progress counts as 0.
        painter.fillRect(bar.adjusted(0, 0, -bar.width() * (100 - qMax(progress, 0)) / 100, 0), Qt::black);
        return;
    }
    for (const QString &line : lines) {
        // The y passed to drawText() is the baseline, so three lines sit at 54, 78 and 102, below
        // the title.
        painter.drawText(12, y + 14, line);
        y += 24;
    }
}

void HomeTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (kind == "mybooks") {
        MainWindowController::sharedInstance()->goToMyBooks();
        event->accept();
        return;
    }
    // An ignored mouse event is passed on to the parent widget, so a tap on any other kind is not
    // swallowed here.
    event->ignore();
}

FindReadHomeWidget::FindReadHomeWidget(QWidget *parent) : QWidget(parent), label(new QLabel(this))
{
    label->setObjectName("homeWidgetMetaLabel");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 36, 12, 12);
    layout->addWidget(label);
    layout->addStretch(1);
    setMinimumSize(80, 60);
}

void FindReadHomeWidget::configure()
{
    // An unset property reads as 0, so the first call stores 1. The count lives on the widget and
    // starts afresh when the slot's widget is replaced.
    setProperty("simConfigured", property("simConfigured").toInt() + 1);
    const QVariant text = property("simPromptText");
    // Tests for a set property, not for a non-empty one: simPromptText set to an empty string
    // blanks the label, and only an unset one gives the default prompt. It is read again on each
    // call, so a change shows at the next refill.
    if (label)
        label->setText(text.isValid() ? text.toString() : tr("Need something to read?"));
}

void FindReadHomeWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFrame(this, painter, tr("Discover"));
}

void FindReadHomeWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    goShopping();
}

StoreLinkNotice::StoreLinkNotice(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(80, 40);
}

void StoreLinkNotice::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFrame(this, painter, tr("Browse the store"));
}

void StoreLinkNotice::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    goShopping();
}

HomePageView::HomePageView(QWidget *parent) : QWidget(parent)
{
    setProperty("simView", "home");
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto *container = new QWidget(this);
    // The object names given in this constructor are the keys by which buildLayout() and
    // fillSlot() find their targets later; renaming one here means changing it there too.
    container->setObjectName("mainContainer");
    outer->addWidget(container);
    auto *rows = new QVBoxLayout(container);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);

    QWidget *row1 = row(container, "row1");
    QWidget *row2 = row(container, "row2");
    QWidget *row3 = row(container, "row3");
    // Spare height is shared 3 to 2 between the first two rows. The third has no stretch, as its
    // two widgets have a fixed height of 48.
    rows->addWidget(row1, 3);
    rows->addWidget(row2, 2);
    rows->addWidget(row3, 0);

    for (const char *name : {"row1col1", "row1col2"}) {
        // These placeholders carry no simKind, so the first fillSlot() replaces them even when the
        // requested kind is "none".
        auto *slot = new HomeTile("none", QString(), row1);
        slot->setObjectName(name);
        row1->layout()->addWidget(slot);
    }
    for (const char *name : {"row2col1", "row2col2"}) {
        auto *slot = new HomeTile("none", QString(), row2);
        slot->setObjectName(name);
        row2->layout()->addWidget(slot);
    }
    auto *notice = new HomeTile("notice", tr("Your reading stats are ready"), row3);
    notice->setObjectName("notice");
    notice->setFixedHeight(48);
    row3->layout()->addWidget(notice);
    auto *store = new StoreLinkNotice(row3);
    store->setObjectName("storeLink");
    store->setFixedHeight(48);
    row3->layout()->addWidget(store);
}

// Replaces the left column only; the right column belongs to fillSlot(). It can run again, since
// replaceWidget() hands the slot names on to the new tiles.
void HomePageView::buildLayout(bool tolino)
{
    layout = tolino ? "tolino" : "kobo";
    QWidget *container = findChild<QWidget *>("mainContainer");
    QWidget *row1 = directChild(container, "row1");
    QWidget *row2 = directChild(container, "row2");
    HomeTile *read = tolino ? new HomeTile("tolinoread", tr("Continue reading"), row1)
                            : new HomeTile("currentread", tr("Current read"), row1);
    read->lines = QStringList{"The Quiet Harbour", "M. Ellery"};
    read->progress = 37;
    replaceWidget(row1, directChild(row1, "row1col1"), read);
    HomeTile *left = tolino ? new HomeTile("discover", tr("Discover"), row2)
                            : new HomeTile("mybooks", tr("My Books"), row2);
    left->lines = tolino ? QStringList{"New this week"} : QStringList{"24 books", "3 unread"};
    replaceWidget(row2, directChild(row2, "row2col1"), left);
}

QString HomePageView::layoutName() const
{
    return layout;
}

// The same kind refills the slot widget in place; another kind replaces the widget.
void HomePageView::fillSlot(const char *rowName, const char *slotName, HomePageWidgets widgets)
{
    QWidget *container = findChild<QWidget *>("mainContainer");
    QWidget *rowWidget = container ? directChild(container, rowName) : nullptr;
    if (!rowWidget)
        return;
    QWidget *slot = directChild(rowWidget, slotName);
    // A slot without the property reads as an empty string, which matches no kind. The old slot
    // was looked up before the new widget takes the same name, so the two cannot be confused.
    if (!slot || slot->property("simKind").toString() != QLatin1String(widgetsKind(widgets))) {
        QWidget *fresh = newSlotWidget(widgets, rowWidget);
        fresh->setObjectName(QString::fromLatin1(slotName));
        fresh->setProperty("simKind", QString::fromLatin1(widgetsKind(widgets)));
        replaceWidget(rowWidget, slot, fresh);
        slot = fresh;
    }
    // Counts fills of this particular widget, including the one that created it: a new widget ends
    // at 1, a second fill of the same kind makes it 2, and a change of kind starts again at 1.
    slot->setProperty("simRefills", slot->property("simRefills").toInt() + 1);
    if (auto *prompt = qobject_cast<FindReadHomeWidget *>(slot))
        prompt->configure();
    slot->update();
}

void HomePageView::configureTopRight(HomePageWidgets widgets)
{
    fillSlot("row1", "row1col2", widgets);
}

void HomePageView::configureMiddleRight(HomePageWidgets widgets)
{
    fillSlot("row2", "row2col2", widgets);
}

#ifdef SIM_DIRECT_TOP_RIGHT
// A firmware built so that its own calls of configureTopRight() are bound when it is linked: the
// function is exported, but no import slot of the library leads to it. The alias takes `this` as its
// first argument, as the method does on both machines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattribute-alias"
extern "C" __attribute__((visibility("hidden"))) void simConfigureTopRightDirect(HomePageView *view, HomePageWidgets widgets)
    __attribute__((alias("_ZN12HomePageView17configureTopRightE15HomePageWidgets")));
#pragma GCC diagnostic pop
#endif

// configureHomeWidgets() fills the top right slot through this function, so the choice between the
// direct and the ordinary call is made in one place.
void sim::configureTopRight(HomePageView *view, HomePageWidgets widgets)
{
#ifdef SIM_DIRECT_TOP_RIGHT
    simConfigureTopRightDirect(view, widgets);
#else
    view->configureTopRight(widgets);
#endif
}

HomePageController::HomePageController()
{
    setObjectName("homePageController");
}

HomePageView *HomePageController::homeView()
{
    if (!view) {
        // The member must be set before configureWidgets() runs, because that skips all building
        // while it is null. Later calls return the same view without configuring it again. The
        // view starts without a parent, so no Qt parent owns it yet.
        view = new HomePageView(nullptr);
        configureWidgets();
    }
    return view;
}

// Never creates the view, so the result is null until homeView() has run.
HomePageView *HomePageController::existingHomeView() const
{
    return view;
}

// The device kind is asked here and in configureHomeWidgets() themselves (a mod tells these
// callers apart by their return address).
void HomePageController::configureWidgets()
{
    bool tolino = Device::getCurrentDevice()->isTolino();
    if (view)
        view->buildLayout(tolino);
    configureHomeWidgets();
}

void HomePageController::configureHomeWidgets()
{
    // Asked before the check for a view, so the question is put to the device even when there is
    // nothing to fill.
    bool tolino = Device::getCurrentDevice()->isTolino();
    if (!view)
        return;
    // Running this again for the same device finds both kinds unchanged, so the widgets stay and
    // are only refilled.
    sim::configureTopRight(view, tolino ? HomeWidgetStats : HomeWidgetRecommendations);
    view->configureMiddleRight(HomeWidgetFindRead);
}

// Placed right after configureHomeWidgets() and without an exported symbol of its own, as the
// host's file-local functions are: a nearest-symbol lookup of an address in here names
// configureHomeWidgets(). The volatile keeps the call from being a tail call.
__attribute__((noinline)) static bool askBesideController()
{
    volatile bool tolino = Device::getCurrentDevice()->isTolino();
    return tolino;
}

// Gives other files a way to reach the file-local function above. The call of isTolino() still
// returns into that function, not into this one.
bool sim::askIsTolinoBeside()
{
    return askBesideController();
}
