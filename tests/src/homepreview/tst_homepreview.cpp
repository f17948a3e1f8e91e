// HomePreview and its region buttons: taps through Qt's touch and mouse delivery, the painted
// pixels, the image rectangle, the placement of the regions and the configuration they show.
// Runs in the sandbox: settings come from the configuration file under /mnt/onboard.
#include "config.h"
#include "homepreview.h"
#include "mwk_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTouchEvent>
#include <QWindow>
#include <functional>
#include <memory>

namespace {

// Each key does double duty: it names a setting in the configuration file and, behind the prefix
// mwkPreview_, the button of that region. The "row1" or "row2" inside it also decides the band in
// which placement() expects the region.
const QString topRight = QStringLiteral("hide_home_row1col2_enabled");
const QString middleLeft = QStringLiteral("hide_home_row2col1_enabled");
const QString middleRight = QStringLiteral("hide_home_row2col2_enabled");
const QString bottomRow = QStringLiteral("hide_home_row3_enabled");

// Looks the button up by object name, so it gives null when the preview has no region with that
// key. The result belongs to the preview and must not outlive it.
QAbstractButton *button(QWidget *preview, const QString &key)
{
    return preview->findChild<QAbstractButton *>(QStringLiteral("mwkPreview_") + key);
}

// One flat colour is enough, because the tests that use it check sizes and positions and not the
// picture's content.
QPixmap filled(QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::darkGray);
    return pixmap;
}

// The preview has no parent, so the returned pointer is its sole owner. It is still hidden here,
// and Qt holds back the resize event of a hidden widget until it is shown.
std::unique_ptr<HomePreview> makePreview(QSize pixmapSize, const QList<HomePreviewRegion> &regions, QSize size)
{
    auto preview = std::make_unique<HomePreview>(HomePreviewImage{filled(pixmapSize), regions}, nullptr);
    preview->resize(size);
    return preview;
}

// The braced list lives until the end of the caller's full expression, so passing its bare pointer
// and length is enough. The setter's result counts as success only when it is exactly 1.
bool configure(std::initializer_list<mwk_bool_setting> settings)
{
    return mwk_global_config_set_bools(settings.begin(), settings.size()) == 1;
}

// Names the whole-row key hide_home_row2_enabled as well, although no region has it: left on by an
// earlier test, it would make both middle tiles show as hidden.
bool configureDefaults()
{
    return configure({{"mwk_enabled", true},
                      {"hide_home_row1col2_enabled", false},
                      {"hide_home_row2col1_enabled", false},
                      {"hide_home_row2col2_enabled", false},
                      {"hide_home_row2_enabled", false},
                      {"hide_home_row3_enabled", false}});
}

// One region button of 96 x 76 at (22, 22) in a shown preview, drawn at scale 1.
struct Tap {
    // Owns the widget tree, and with it the button below. The two raw pointers own nothing; the
    // device is created once and shared by the rows.
    std::unique_ptr<HomePreview> preview;
    QAbstractButton *button = nullptr;
    QPointingDevice *device = nullptr;
};

// A touch point at a widget-local position that need not be whole, delivered through the window
// system as QTest's touch sequences deliver theirs.
void touchAt(const Tap &tap, const QList<std::pair<QEventPoint::State, QPointF>> &points)
{
    // QTest's press() and move() take whole QPoint positions, so fractional ones have to be built
    // by hand. Ids follow the order in the list, which makes the first point finger 0 in each call
    // and lets a later call continue the same touch.
    QList<QEventPoint> events;
    int id = 0;
    for (const auto &[state, position] : points) {
        const QPointF global = tap.button->mapToGlobal(position);
        events.append(QEventPoint(id++, state, global, global));
    }
    // windowHandle() is null until the widget has a native window, so the preview must have been
    // shown first, as tapRules() does.
    qt_handleTouchEventv2(tap.preview->windowHandle(), tap.device, events);
    QCoreApplication::processEvents();
}

// Touch points at button-local positions, sent straight to the button.
void sendTouch(const Tap &tap, QEvent::Type type, const QList<std::pair<QEventPoint::State, QPointF>> &points)
{
    // Sending straight to the widget skips Qt's own splitting and ordering of touch points, so one
    // event can carry a combination that the window route would not produce. Ids again come from
    // list order, so the first point of a begin and of an end is the same finger.
    QList<QEventPoint> events;
    int id = 0;
    for (const auto &[state, position] : points)
        events.append(QEventPoint(id++, state, position, tap.button->mapToGlobal(position)));
    QTouchEvent touch(type, tap.device, Qt::NoModifier, events);
    QCoreApplication::sendEvent(tap.button, &touch);
}

// The event carries no touch points and goes to the button whatever started the press; the rows
// use it after a touch press and also after a mouse press.
void touchCancel(const Tap &tap)
{
    QTouchEvent cancel(QEvent::TouchCancel, tap.device);
    QCoreApplication::sendEvent(tap.button, &cancel);
}

using Gesture = std::function<void(const Tap &)>;

// Asks Qt for the value instead of fixing one, so the gestures keep their place just inside or
// just outside the limit on a platform with another setting.
int dragDistance()
{
    return QApplication::startDragDistance();
}

} // namespace

// QTest columns and QFETCH pass values through QVariant, which needs the type registered. The
// macro has to stand at global scope, hence outside the unnamed namespace.
Q_DECLARE_METATYPE(Gesture)
Q_DECLARE_METATYPE(HomePreviewRegion)

class tst_HomePreview : public QObject
{
    Q_OBJECT

private slots:
    // QTest finds the private slots through the meta-object. A slot whose name ends in _data fills
    // the rows for the slot it is named after, and that one then runs once per row.
    void initTestCase();
    void init();

    void tapRules_data();
    void tapRules();
    void paintsHiddenRegion();
    void paintsVisibleRegion();

    void buttonsNamedAfterKeys();
    void imageRect_data();
    void imageRect();
    void paintsPictureOnly();
    void placement_data();
    void placement();
    void nothingPlacedWithoutPicture();
    void refreshShowsConfiguration_data();
    void refreshShowsConfiguration();
    void tapOnWholeRowRegionNamesTile();
    void refreshKeepsForeignSignalBlocking();
    void refreshRevertsFailedSave();
};

// Runs once, before the first test, and leaves a configuration file that holds just the master
// switch; init() adds the region keys.
void tst_HomePreview::initTestCase()
{
    QVERIFY(mwk_test::writeConfig("mwk_enabled:1\n"));
}

// QTest calls this before each data row too, not just before each test function, so a key switched
// on by one row is off again for the next.
void tst_HomePreview::init()
{
    QVERIFY(configureDefaults());
}

// Each row holds a closure that plays one gesture on the prepared button, and whether that gesture
// must count as a click. tapRules() does the set-up and the checks, so a new rule needs just a new
// row here.
void tst_HomePreview::tapRules_data()
{
    QTest::addColumn<Gesture>("gesture");
    QTest::addColumn<bool>("clicks");

    // With Qt's usual drag distance of 10, the wandering gestures from (40, 30) stay inside the 96
    // x 76 button. A refused tap then comes from the distance moved and not from leaving the
    // button.
    const int d = dragDistance();
    const QPoint start(40, 30);

    QTest::newRow("touch: tap") << Gesture([=](const Tap &tap) {
        // Passing false turns off automatic committing: each commit() sends one event with the
        // points collected so far, and nothing more is sent when the sequence goes out of scope.
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, start, tap.button).commit();
        touch.release(0, start, tap.button).commit();
    }) << true;
    // The limit is inclusive and measured as |dx| + |dy|: (d - 3) + 3 = d still clicks. With d =
    // 10 the finger ends at (7, 3) from the start.
    QTest::newRow("touch: moved exactly the drag distance") << Gesture([=](const Tap &tap) {
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, start, tap.button).commit();
        touch.move(0, start + QPoint(d - 3, 3), tap.button).commit();
        touch.release(0, start + QPoint(d - 3, 3), tap.button).commit();
    }) << true;
    // Within the drag distance as a straight line, beyond it as |dx| + |dy|.
    QTest::newRow("touch: one pixel beyond, diagonally") << Gesture([=](const Tap &tap) {
        // With d = 10 the finger ends (8, 3) away: 11 as a sum, but about 8.5 as a straight line.
        // There is no move in between, so the release position itself has to be measured.
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, start, tap.button).commit();
        touch.release(0, start + QPoint(d - 2, 3), tap.button).commit();
    }) << false;
    QTest::newRow("touch: ended a fraction beyond") << Gesture([=](const Tap &tap) {
        // With d = 10 the distance is 10.25. Rounded to whole pixels it would be 10 and pass, so
        // this row demands that the distance is compared unrounded.
        touchAt(tap, {{QEventPoint::State::Pressed, QPointF(start)}});
        touchAt(tap, {{QEventPoint::State::Released, QPointF(start) + QPointF(d + 0.25, 0)}});
    }) << false;
    // The same quarter pixel, this time in an update. The release is back at distance 0, so the
    // refusal can only come from the move having been measured and remembered.
    QTest::newRow("touch: moved a fraction beyond, ended at the start") << Gesture([=](const Tap &tap) {
        touchAt(tap, {{QEventPoint::State::Pressed, QPointF(start)}});
        touchAt(tap, {{QEventPoint::State::Updated, QPointF(start) + QPointF(0, d + 0.25)}});
        touchAt(tap, {{QEventPoint::State::Released, QPointF(start)}});
    }) << false;
    // Going too far ends the tap for good. A check of the release position alone would see
    // distance 0 and click.
    QTest::newRow("touch: wandered and came back") << Gesture([=](const Tap &tap) {
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, start, tap.button).commit();
        touch.move(0, start + QPoint(d + 5, 0), tap.button).commit();
        touch.move(0, start, tap.button).commit();
        touch.release(0, start, tap.button).commit();
    }) << false;
    QTest::newRow("touch: second finger, both lifted at the end") << Gesture([=](const Tap &tap) {
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, start, tap.button).commit();
        // stationary(0) keeps the first finger in the event as a held point, so the button gets a
        // touch with two points and not a new one.
        touch.stationary(0).press(1, start + QPoint(30, 20), tap.button).commit();
        touch.release(0, start, tap.button).release(1, start + QPoint(30, 20), tap.button).commit();
    }) << false;
    // The last event holds one finger, at its start position, and looks like the end of a plain
    // tap. The button has to remember that there was a second point earlier.
    QTest::newRow("touch: second finger lifted before the end") << Gesture([=](const Tap &tap) {
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, start, tap.button).commit();
        touch.stationary(0).press(1, start + QPoint(30, 20), tap.button).commit();
        touch.stationary(0).release(1, start + QPoint(30, 20), tap.button).commit();
        touch.release(0, start, tap.button).commit();
    }) << false;
    // Qt's own delivery always sends the second point in an update first: sent to the button.
    QTest::newRow("touch: a second point only in the end") << Gesture([=](const Tap &tap) {
        sendTouch(tap, QEvent::TouchBegin, {{QEventPoint::State::Pressed, QPointF(start)}});
        // The begin had one point and no update followed, so the number of points has to be
        // checked in the end event too.
        sendTouch(tap, QEvent::TouchEnd,
                  {{QEventPoint::State::Released, QPointF(start)},
                   {QEventPoint::State::Released, QPointF(start) + QPointF(30, 20)}});
    }) << false;
    // The counterpart of the row above: the same direct route with one point does click, which
    // shows that the refusal there is due to the second point and not to the way the events are
    // sent.
    QTest::newRow("touch: sent to the button, one point") << Gesture([=](const Tap &tap) {
        sendTouch(tap, QEvent::TouchBegin, {{QEventPoint::State::Pressed, QPointF(start)}});
        sendTouch(tap, QEvent::TouchEnd, {{QEventPoint::State::Released, QPointF(start)}});
    }) << true;
    // Here the begin event already carries two points, so there is no moment at which a one-finger
    // tap was under way.
    QTest::newRow("touch: two fingers from the start") << Gesture([=](const Tap &tap) {
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, start, tap.button).press(1, start + QPoint(30, 20), tap.button).commit();
        touch.release(0, start, tap.button).release(1, start + QPoint(30, 20), tap.button).commit();
    }) << false;
    // In a button of 96 x 76 the last pixel is (95, 75). Starting at (93, 73) keeps the movement
    // down to 2 + 2 = 4, so the outcome of this row and the next two depends on the edge and not
    // on the drag distance.
    QTest::newRow("touch: ended on the bottom-right pixel") << Gesture([=](const Tap &tap) {
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, QPoint(93, 73), tap.button).commit();
        touch.release(0, QPoint(95, 75), tap.button).commit();
    }) << true;
    // The movement is 3 + 2 = 5, well below the usual limit of 10; x = 96 is the first column
    // outside the button.
    QTest::newRow("touch: ended one pixel right of it") << Gesture([=](const Tap &tap) {
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, QPoint(93, 73), tap.button).commit();
        touch.release(0, QPoint(96, 75), tap.button).commit();
    }) << false;
    QTest::newRow("touch: ended one pixel below it") << Gesture([=](const Tap &tap) {
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, QPoint(93, 73), tap.button).commit();
        touch.release(0, QPoint(95, 76), tap.button).commit();
    }) << false;
    QTest::newRow("touch: ended on the top-left pixel") << Gesture([=](const Tap &tap) {
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, QPoint(2, 2), tap.button).commit();
        touch.release(0, QPoint(0, 0), tap.button).commit();
    }) << true;
    // The same test at the other corner: from (2, 2) to (-1, 0) is again 3 + 2 = 5, and x = -1 is
    // the first column outside.
    QTest::newRow("touch: ended one pixel left of it") << Gesture([=](const Tap &tap) {
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, QPoint(2, 2), tap.button).commit();
        touch.release(0, QPoint(-1, 0), tap.button).commit();
    }) << false;
    // Rounded half away from zero: 95.4 is the last pixel, 95.5 and -0.5 are outside.
    QTest::newRow("touch: ended at x 95.4") << Gesture([=](const Tap &tap) {
        touchAt(tap, {{QEventPoint::State::Pressed, QPointF(93, 40)}});
        touchAt(tap, {{QEventPoint::State::Released, QPointF(95.4, 40)}});
    }) << true;
    QTest::newRow("touch: ended at x 95.5") << Gesture([=](const Tap &tap) {
        touchAt(tap, {{QEventPoint::State::Pressed, QPointF(93, 40)}});
        touchAt(tap, {{QEventPoint::State::Released, QPointF(95.5, 40)}});
    }) << false;
    // Cutting off the fraction would turn -0.5 into 0 and 95.5 into 95, both inside the button.
    // Together the two refusals demand rounding before the bounds are checked.
    QTest::newRow("touch: ended at y -0.5") << Gesture([=](const Tap &tap) {
        touchAt(tap, {{QEventPoint::State::Pressed, QPointF(40, 2)}});
        touchAt(tap, {{QEventPoint::State::Released, QPointF(40, -0.5)}});
    }) << false;
    // The button is enabled when the finger lifts but was not when it landed, so an end without an
    // accepted begin must not click.
    QTest::newRow("touch: began disabled, enabled before the end") << Gesture([=](const Tap &tap) {
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        tap.button->setEnabled(false);
        touch.press(0, start, tap.button).commit();
        tap.button->setEnabled(true);
        touch.release(0, start, tap.button).commit();
    }) << false;
    // The release still arrives through the window after the cancel, and must find no press left
    // to complete.
    QTest::newRow("touch: cancelled") << Gesture([=](const Tap &tap) {
        auto touch = QTest::touchEvent(tap.preview.get(), tap.device, false);
        touch.press(0, start, tap.button).commit();
        touchCancel(tap);
        touch.release(0, start, tap.button).commit();
    }) << false;

    QTest::newRow("mouse: left click") << Gesture([=](const Tap &tap) {
        QTest::mouseClick(tap.button, Qt::LeftButton, {}, start);
    }) << true;
    QTest::newRow("mouse: right click") << Gesture([=](const Tap &tap) {
        QTest::mouseClick(tap.button, Qt::RightButton, {}, start);
    }) << false;
    // The second button spoils the press already under way, so the left release that follows must
    // not click, although it is at the start position.
    QTest::newRow("mouse: right press during a left press") << Gesture([=](const Tap &tap) {
        QTest::mousePress(tap.button, Qt::LeftButton, {}, start);
        QTest::mousePress(tap.button, Qt::RightButton, Qt::NoModifier, start);
        QTest::mouseRelease(tap.button, Qt::LeftButton, {}, start);
    }) << false;
    // The mouse has the same inclusive limit as touch: (d - 4) + 4 = d.
    QTest::newRow("mouse: moved exactly the drag distance") << Gesture([=](const Tap &tap) {
        QTest::mousePress(tap.button, Qt::LeftButton, {}, start);
        QTest::mouseMove(tap.button, start + QPoint(d - 4, 4));
        QTest::mouseRelease(tap.button, Qt::LeftButton, {}, start + QPoint(d - 4, 4));
    }) << true;
    QTest::newRow("mouse: wandered and came back") << Gesture([=](const Tap &tap) {
        QTest::mousePress(tap.button, Qt::LeftButton, {}, start);
        // |d| + 1 is one beyond the limit, and coming back does not undo it, just as with a
        // finger.
        QTest::mouseMove(tap.button, start + QPoint(d, 1));
        QTest::mouseMove(tap.button, start);
        QTest::mouseRelease(tap.button, Qt::LeftButton, {}, start);
    }) << false;
    // A touch cancel also ends a press that the mouse began; the later mouse release must do
    // nothing.
    QTest::newRow("mouse: press, touch cancelled, release") << Gesture([=](const Tap &tap) {
        QTest::mousePress(tap.button, Qt::LeftButton, {}, start);
        touchCancel(tap);
        QTest::mouseRelease(tap.button, Qt::LeftButton, {}, start);
    }) << false;
    // A key press has no position, so neither the distance nor the edges matter, and the button
    // must still toggle for users without a pointer.
    QTest::newRow("keyboard: space") << Gesture([=](const Tap &tap) {
        tap.button->setFocus();
        QTest::keyClick(tap.button, Qt::Key_Space);
    }) << true;
}

// Plays one gesture on a freshly built preview and compares the signal, the check state and the
// pressed state with what the row expects. The region starts out visible because init() has
// switched its key off.
void tst_HomePreview::tapRules()
{
    QFETCH(Gesture, gesture);
    QFETCH(bool, clicks);

    // Static, so that one touch device is registered and then reused by the rows that follow.
    static QPointingDevice *device = QTest::createTouchDevice();
    Tap tap;
    tap.device = device;
    // Picture and widget have the same size, so the scale is 1. The region of 100 x 80 at (20, 20)
    // loses 2 pixels on each side and becomes the 96 x 76 button at (22, 22).
    tap.preview = makePreview(QSize(200, 150), {{middleRight, QRect(20, 20, 100, 80)}}, QSize(200, 150));
    tap.button = button(tap.preview.get(), middleRight);
    QVERIFY(tap.button);
    tap.preview->show();
    QVERIFY(QTest::qWaitForWindowExposed(tap.preview.get()));
    // The positions in the rows rest on this size; a changed inset fails here and not in a
    // puzzling way in the edge rows.
    QCOMPARE(tap.button->geometry(), QRect(22, 22, 96, 76));
    QSignalSpy toggled(tap.preview.get(), &HomePreview::toggled);

    gesture(tap);
    QCoreApplication::processEvents();

    // A click must be reported once, with the region's key and the new state. That state is true,
    // for hidden, since the button started unchecked.
    if (clicks) {
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.at(0).at(0).toString(), middleRight);
        QCOMPARE(toggled.at(0).at(1).toBool(), true);
    } else {
        QCOMPARE(toggled.count(), 0);
    }
    QCOMPARE(tap.button->isChecked(), clicks);
    // Checked after refused and cancelled gestures as well, so that none of them leaves the button
    // looking pressed.
    QVERIFY(!tap.button->isDown());
}

namespace {

// A lone 40 x 30 region over a grey picture, painted on a transparent background.
QImage paintedRegion(bool hidden)
{
    // 44 x 34 less 2 pixels on each side gives the 40 x 30 button on which the pixel positions in
    // the paint tests are based.
    const QList<HomePreviewRegion> regions = {{middleLeft, QRect(10, 10, 44, 34)}};
    auto preview = makePreview(QSize(100, 100), regions, QSize(100, 100));
    // Small and aliased, so that the word box fits inside and its text pixels are plain.
    QFont font = preview->font();
    font.setPixelSize(6);
    font.setStyleStrategy(QFont::NoAntialias);
    preview->setFont(font);
    // Fixed colours make the expected pixels exact, whatever palette the platform supplies.
    QPalette palette = preview->palette();
    palette.setColor(QPalette::Base, QColor(255, 255, 255));
    palette.setColor(QPalette::Text, QColor(0, 0, 0));
    preview->setPalette(palette);
    // init() has already stored false, so just the hidden case needs a write. A null image stands
    // for a failed set-up, and the callers check for it before they read pixels.
    if (hidden && !configure({{"hide_home_row2col1_enabled", true}}))
        return QImage();
    preview->refresh();
    QAbstractButton *region = button(preview.get(), middleLeft);
    if (!region || region->size() != QSize(40, 30) || region->isChecked() != hidden)
        return QImage();
    // Without the window background: only what the button paints itself.
    QImage image(region->size(), QImage::Format_ARGB32_Premultiplied);
    // A transparent start lets the alpha of the result show what was painted: 0 where nothing was,
    // 235 for the veil and 255 for ink.
    image.fill(Qt::transparent);
    region->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    // Undoes the premultiplication, so that the veil reads as white with alpha 235 and can be
    // compared directly.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The pixel values that the paint tests accept, taken from the palette set in paintedRegion():
// Text for ink, Base for the word box, and Base at alpha 235 for the veil.
const QRgb text = qRgba(0, 0, 0, 255);
const QRgb veil = qRgba(255, 255, 255, 235);
const QRgb base = qRgba(255, 255, 255, 255);

// The 2-pixel frame from (2, 2) to (36, 26) covers pixels 1 and 2, 35 and 36 across, 1 and 2,
// 25 and 26 down; the exact corner pixels depend on the caps and joins and are not checked.
bool onFrame(int x, int y)
{
    const bool across = x >= 1 && x <= 36 && (y == 1 || y == 2 || y == 25 || y == 26);
    const bool down = y >= 1 && y <= 26 && (x == 1 || x == 2 || x == 35 || x == 36);
    return across || down;
}

// Picks out the outermost pixel at each corner of the frame, which may be painted or not.
// onFrame() is true for these as well, so this has to be asked first.
bool frameCorner(int x, int y)
{
    return (x == 1 || x == 36) && (y == 1 || y == 26);
}

} // namespace

void tst_HomePreview::paintsHiddenRegion()
{
    const QImage image = paintedRegion(true);
    QVERIFY(!image.isNull());
    // Rebuilds the font used in paintedRegion() to predict where the word goes: the text's
    // bounding box, widened by 8 pixels left and right and by 2 above and below.
    QFont font = QApplication::font();
    font.setPixelSize(6);
    font.setStyleStrategy(QFont::NoAntialias);
    QRect box = QFontMetrics(font).boundingRect(QStringLiteral("Hidden")).adjusted(-8, -2, 8, 2);
    // QRect's centre rounds down: for 40 x 30 it is ((0 + 39) / 2, (0 + 29) / 2) = (19, 14).
    box.moveCenter(QPoint(19, 14));
    QVERIFY2(QRect(3, 3, 32, 22).contains(box.center()) && box.height() < 20, "the word box is inside the frame");

    int boxText = 0;
    for (int y = 0; y < 30; y++) {
        for (int x = 0; x < 40; x++) {
            const QRgb pixel = image.pixel(x, y);
            const QString where = QStringLiteral("%1,%2").arg(x).arg(y);
            // The word box comes first because it lies on top of the diagonals: inside it even a
            // veil pixel is wrong, while further out veil and ink may both occur.
            if (box.contains(x, y)) {
                // Opaque Base with the word's pixels on it.
                QVERIFY2(pixel == base || pixel == text, qPrintable(where));
                boxText += pixel == text;
            } else if (!onFrame(x, y) && (x < 3 || x > 34 || y < 3 || y > 24)) {
                // Between the frame and the edges, only the veil.
                QVERIFY2(pixel == veil, qPrintable(where));
            } else {
                // On the frame and inside it, dashes and diagonals make ink and veil equally
                // possible here; their course is checked separately below.
                QVERIFY2(pixel == veil || pixel == text, qPrintable(where));
            }
        }
    }
    // An empty box would pass the pixel loop, as plain Base is allowed there. The count shows that
    // a word was really drawn.
    QVERIFY(boxText > 10);
    // Dashed: each side of the frame has both ink and gaps.
    auto dashed = [&](QPoint from, QPoint step, int count) {
        int ink = 0;
        for (int i = 0; i < count; i++)
            ink += image.pixel(from + step * i) == text;
        // A solid line would give ink == count and a missing one 0; both fail.
        return ink > 0 && ink < count;
    };
    // Follows the outer line of each side from 3 to 34 across (32 pixels) and from 3 to 24 down
    // (22 pixels), leaving out the corners, where two sides meet.
    QVERIFY(dashed(QPoint(3, 1), QPoint(1, 0), 32));
    QVERIFY(dashed(QPoint(3, 26), QPoint(1, 0), 32));
    QVERIFY(dashed(QPoint(1, 3), QPoint(0, 1), 22));
    QVERIFY(dashed(QPoint(36, 3), QPoint(0, 1), 22));
    // The diagonals, solid, from (3, 3) to (35, 25) and from (35, 3) to (3, 25): every point of
    // them outside the word box has ink within a pixel.
    auto inked = [&](QPointF from, QPointF to) {
        // 33 points, one per pixel column. On the first diagonal i = 16 gives (19, 14), the
        // centre, and i = 32 gives the end (35, 25).
        for (int i = 0; i <= 32; i++) {
            const QPoint p = (from + (to - from) * (i / 32.0)).toPoint();
            // The box is widened by one pixel because the search below also looks one pixel
            // around; next to the box, the ink it looks for may be covered.
            if (box.adjusted(-1, -1, 1, 1).contains(p))
                continue;
            bool found = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    found = found || image.pixel(p + QPoint(dx, dy)) == text;
            if (!found)
                return false;
        }
        return true;
    };
    QVERIFY(inked(QPointF(3, 3), QPointF(35, 25)));
    QVERIFY(inked(QPointF(35, 3), QPointF(3, 25)));
}

// The counterpart of paintsHiddenRegion(): alpha 0 away from the frame rules out the veil, the
// diagonals and a word, and a frame without gaps tells a visible region from a hidden one.
void tst_HomePreview::paintsVisibleRegion()
{
    const QImage image = paintedRegion(false);
    QVERIFY(!image.isNull());
    // Only the solid frame; everywhere else the picture shows through untouched.
    for (int y = 0; y < 30; y++) {
        for (int x = 0; x < 40; x++) {
            const QRgb pixel = image.pixel(x, y);
            const QString where = QStringLiteral("%1,%2").arg(x).arg(y);
            if (frameCorner(x, y))
                QVERIFY2(pixel == text || qAlpha(pixel) == 0, qPrintable(where));
            else if (onFrame(x, y))
                QVERIFY2(pixel == text, qPrintable(where));
            else
                QVERIFY2(qAlpha(pixel) == 0, qPrintable(where));
        }
    }
}

// The last region has a key that matches none of the four known ones; it must still get a button,
// with "Bottom row" as its accessible name.
void tst_HomePreview::buttonsNamedAfterKeys()
{
    const QList<HomePreviewRegion> regions = {{topRight, QRect(50, 0, 50, 40)},
                                              {middleLeft, QRect(0, 40, 50, 40)},
                                              {middleRight, QRect(50, 40, 50, 40)},
                                              {bottomRow, QRect(0, 80, 100, 20)},
                                              {QStringLiteral("hide_home_something_else"), QRect(0, 0, 10, 10)}};
    auto preview = makePreview(QSize(100, 100), regions, QSize(100, 100));
    QCOMPARE(preview->objectName(), QStringLiteral("mwkHomePreview"));
    QCOMPARE(preview->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(preview->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    // findChildren() returns direct children in the order in which they were added, so button i
    // can be compared with region i.
    const QList<QAbstractButton *> buttons = preview->findChildren<QAbstractButton *>();
    QCOMPARE(buttons.size(), regions.size());
    const QStringList names = {QStringLiteral("Top-right tile"), QStringLiteral("Middle-left tile"),
                               QStringLiteral("Middle-right tile"), QStringLiteral("Bottom row"),
                               QStringLiteral("Bottom row")};
    for (int i = 0; i < regions.size(); i++) {
        QCOMPARE(buttons[i]->objectName(), QStringLiteral("mwkPreview_") + regions[i].key);
        QCOMPARE(buttons[i]->accessibleName(), names[i]);
        // className() gives the nearest class with its own meta-object, so a button subclass
        // without Q_OBJECT reports its base class here.
        QCOMPARE(buttons[i]->metaObject()->className(), "QAbstractButton");
        QVERIFY(buttons[i]->isCheckable());
        QCOMPARE(buttons[i]->focusPolicy(), Qt::StrongFocus);
        // Without this attribute Qt would send the button no touch events, and the touch rules of
        // tapRules() could not apply.
        QVERIFY(buttons[i]->testAttribute(Qt::WA_AcceptTouchEvents));
    }
}

void tst_HomePreview::imageRect_data()
{
    QTest::addColumn<QSize>("pixmap");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QRect>("expected");

    // The picture keeps its proportions and takes the smaller of the two scales. At 300 x 100
    // these are 3 and 2, so 100 x 50 becomes 200 x 100 and the remaining 100 pixels are split into
    // 50 on each side.
    QTest::newRow("exact fit") << QSize(100, 50) << QSize(100, 50) << QRect(0, 0, 100, 50);
    QTest::newRow("wide widget, even margins") << QSize(100, 50) << QSize(300, 100) << QRect(50, 0, 200, 100);
    // 301 - 200 leaves 101 pixels; half of that, rounded down, puts 50 on the left and 51 on the
    // right.
    QTest::newRow("wide widget, odd pixel to the right") << QSize(100, 50) << QSize(301, 100)
                                                          << QRect(50, 0, 200, 100);
    // Spare height is not split: the picture stays at the top, with 200 pixels free below it.
    QTest::newRow("tall widget, space below only") << QSize(100, 50) << QSize(200, 300) << QRect(0, 0, 200, 100);
    // 316 / 1264 = 0.25, and 1680 * 0.25 = 420.
    QTest::newRow("smaller widget") << QSize(1264, 1680) << QSize(316, 600) << QRect(0, 0, 316, 420);
    // An empty widget and a missing picture both give a null rectangle; QRect() and QRect(0, 0, 0,
    // 0) compare equal.
    QTest::newRow("empty widget") << QSize(100, 50) << QSize(0, 0) << QRect(0, 0, 0, 0);
    QTest::newRow("no picture") << QSize() << QSize(100, 100) << QRect();
}

void tst_HomePreview::imageRect()
{
    QFETCH(QSize, pixmap);
    QFETCH(QSize, widget);
    QFETCH(QRect, expected);
    HomePreview preview(HomePreviewImage{pixmap.isValid() ? filled(pixmap) : QPixmap(), {}}, nullptr);
    preview.resize(widget);
    QCOMPARE(preview.imageRect(), expected);
    // Callers can use isValid() as the test for "there is something to draw": it must be true
    // exactly when both the widget and the picture have an area.
    QCOMPARE(preview.imageRect().isValid(), !widget.isEmpty() && pixmap.isValid());
}

// The picture scaled into the image rectangle, at the top and centred with the odd pixel to the
// right; no background, frame or text of its own around it.
void tst_HomePreview::paintsPictureOnly()
{
    // One flat colour stays the same when scaled, so each pixel can be compared exactly, right up
    // to the edges.
    QPixmap picture(100, 50);
    picture.fill(QColor(200, 0, 0));
    HomePreview preview(HomePreviewImage{picture, {}}, nullptr);
    preview.resize(301, 100);
    QImage image(preview.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Empty render flags leave out the window background and the children, so what reaches the
    // image is the preview's own painting.
    preview.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRect drawn(50, 0, 200, 100);
    QCOMPARE(preview.imageRect(), drawn);
    for (int y = 0; y < image.height(); y++) {
        for (int x = 0; x < image.width(); x++) {
            const QRgb expected = drawn.contains(x, y) ? qRgba(200, 0, 0, 255) : qRgba(0, 0, 0, 0);
            if (image.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(image.pixel(x, y), 8, 16)));
        }
    }
}

void tst_HomePreview::placement_data()
{
    // A cut between two bands lies halfway, rounded up: edges 54 and 50 give (54 + 50 + 1) / 2 =
    // 52. The upper band then ends at 51, the lower starts at 52, and the inset of 2 gives 49 and
    // 54. The cut applies to a whole band, so the middle-left tile moves down too, although the
    // top-right one is not above it.
    QTest::addColumn<QSize>("pixmap");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QList<HomePreviewRegion>>("regions");
    QTest::addColumn<QList<QRect>>("geometries");  // an invalid one: hidden button

    const QRect row3(0, 80, 100, 20);
    // QRect(50, 0, 50, 50) covers pixels 50 to 99 across and 0 to 49 down; the inset of 2 leaves
    // 52 to 97 and 2 to 47. The expected rectangles give both corners inclusively.
    QTest::newRow("no overlap, scale 1")
        << QSize(100, 100) << QSize(100, 100)
        << QList<HomePreviewRegion>{{topRight, QRect(50, 0, 50, 50)}, {middleLeft, QRect(0, 50, 50, 30)},
                                    {middleRight, QRect(50, 50, 50, 30)}, {bottomRow, row3}}
        << QList<QRect>{QRect(QPoint(52, 2), QPoint(97, 47)), QRect(QPoint(2, 52), QPoint(47, 77)),
                        QRect(QPoint(52, 52), QPoint(97, 77)), QRect(QPoint(2, 82), QPoint(97, 97))};
    // B = 54, T = 50: S = 52.
    QTest::newRow("top band reaching into the middle: cut at S")
        << QSize(100, 100) << QSize(100, 100)
        << QList<HomePreviewRegion>{{topRight, QRect(QPoint(50, 0), QPoint(99, 54))},
                                    {middleLeft, QRect(QPoint(0, 50), QPoint(49, 79))},
                                    {middleRight, QRect(QPoint(50, 51), QPoint(99, 79))}, {bottomRow, row3}}
        << QList<QRect>{QRect(QPoint(52, 2), QPoint(97, 49)), QRect(QPoint(2, 54), QPoint(47, 77)),
                        QRect(QPoint(52, 54), QPoint(97, 77)), QRect(QPoint(2, 82), QPoint(97, 97))};
    // B = 81, T = 78: S = 80, the middle band ends at 79 and the bottom starts at 80.
    QTest::newRow("middle band reaching into the bottom: cut at S")
        << QSize(100, 100) << QSize(100, 100)
        << QList<HomePreviewRegion>{{middleLeft, QRect(QPoint(0, 50), QPoint(49, 81))},
                                    {bottomRow, QRect(QPoint(0, 78), QPoint(99, 99))}}
        << QList<QRect>{QRect(QPoint(2, 52), QPoint(47, 77)), QRect(QPoint(2, 82), QPoint(97, 97))};
    // Ci = 26, Cj = 73: D = (52 + 48 + 1) / 2 = 50.
    QTest::newRow("middle tiles overlapping: split at D")
        << QSize(100, 100) << QSize(100, 100)
        << QList<HomePreviewRegion>{{middleLeft, QRect(QPoint(0, 50), QPoint(52, 79))},
                                    {middleRight, QRect(QPoint(48, 50), QPoint(99, 79))}}
        << QList<QRect>{QRect(QPoint(2, 52), QPoint(47, 77)), QRect(QPoint(52, 52), QPoint(97, 77))};
    // The same two tiles swapped in the list. The centres decide which gets the left part and the
    // list order does not; the expected geometries follow the list.
    QTest::newRow("middle tiles in reverse list order: split at D")
        << QSize(100, 100) << QSize(100, 100)
        << QList<HomePreviewRegion>{{middleRight, QRect(QPoint(48, 50), QPoint(99, 79))},
                                    {middleLeft, QRect(QPoint(0, 50), QPoint(52, 79))}}
        << QList<QRect>{QRect(QPoint(52, 52), QPoint(97, 77)), QRect(QPoint(2, 52), QPoint(47, 77))};
    // Equal centres: D = (10 + 89 + 1) / 2 = 50, the later region takes the left part.
    QTest::newRow("equal centres: later region left")
        << QSize(100, 100) << QSize(100, 100)
        << QList<HomePreviewRegion>{{middleLeft, QRect(QPoint(10, 50), QPoint(89, 79))},
                                    {middleRight, QRect(QPoint(10, 50), QPoint(89, 79))}}
        << QList<QRect>{QRect(QPoint(52, 52), QPoint(87, 77)), QRect(QPoint(12, 52), QPoint(47, 77))};
    // A key with neither "row1" nor "row2" in it goes to the bottom band: B = 79, T = 76, S = 78.
    QTest::newRow("any other key is in the bottom band")
        << QSize(100, 100) << QSize(100, 100)
        << QList<HomePreviewRegion>{{middleLeft, QRect(QPoint(0, 50), QPoint(49, 79))},
                                    {QStringLiteral("footer"), QRect(QPoint(0, 76), QPoint(99, 99))}}
        << QList<QRect>{QRect(QPoint(2, 52), QPoint(47, 75)), QRect(QPoint(2, 80), QPoint(97, 97))};
    // Scale 2 and centred: R = (50, 0, 200, 200).
    QTest::newRow("scaled up and centred")
        << QSize(100, 100) << QSize(300, 200) << QList<HomePreviewRegion>{{topRight, QRect(50, 0, 50, 50)}}
        << QList<QRect>{QRect(QPoint(152, 2), QPoint(247, 97))};
    // Scale 0.5: 5 -> 2.5 -> 3 and 105 -> 52.5 -> 53, halves away from zero.
    QTest::newRow("scaled down, halves rounded up")
        << QSize(200, 200) << QSize(100, 100)
        << QList<HomePreviewRegion>{{middleLeft, QRect(QPoint(5, 101), QPoint(104, 160))}}
        << QList<QRect>{QRect(QPoint(5, 53), QPoint(50, 78))};
    // From x -20 to 179 and y 80 to 119, the part within the picture is 0 to 99 and 80 to 99, and
    // the inset comes after that.
    QTest::newRow("clipped to the picture")
        << QSize(100, 100) << QSize(100, 100) << QList<HomePreviewRegion>{{bottomRow, QRect(-20, 80, 200, 40)}}
        << QList<QRect>{QRect(QPoint(2, 82), QPoint(97, 97))};
    // Pixels 10 to 13 become 12 to 11, a width of 0. The button takes that geometry but is hidden.
    QTest::newRow("too small after the inset: hidden")
        << QSize(100, 100) << QSize(100, 100) << QList<HomePreviewRegion>{{bottomRow, QRect(10, 80, 4, 20)}}
        << QList<QRect>{QRect(QPoint(12, 82), QPoint(11, 97))};
}

void tst_HomePreview::placement()
{
    QFETCH(QSize, pixmap);
    QFETCH(QSize, widget);
    QFETCH(QList<HomePreviewRegion>, regions);
    QFETCH(QList<QRect>, geometries);

    auto preview = makePreview(pixmap, regions, widget);
    // isVisible() is true only when the parents are shown as well, so the hidden buttons can be
    // told from the others just in a shown preview.
    preview->show();
    QVERIFY(QTest::qWaitForWindowExposed(preview.get()));
    for (int i = 0; i < regions.size(); i++) {
        QAbstractButton *region = button(preview.get(), regions[i].key);
        QVERIFY(region);
        QCOMPARE(region->geometry(), geometries[i]);
        QCOMPARE(region->isVisible(), geometries[i].isValid());
    }
}

void tst_HomePreview::nothingPlacedWithoutPicture()
{
    HomePreview preview(HomePreviewImage{QPixmap(), {{middleLeft, QRect(0, 0, 50, 50)}}}, nullptr);
    QAbstractButton *region = button(&preview, middleLeft);
    QVERIFY(region);
    // An odd geometry that no placement would give, so that any move by the preview is noticed.
    region->setGeometry(5, 6, 7, 8);
    preview.resize(200, 200);
    // The resize event of a hidden widget is held back, so the placement is asked for directly.
    preview.placeRegions();
    QCOMPARE(region->geometry(), QRect(5, 6, 7, 8));

    // A picture in a widget of no size is not placed either.
    auto empty = makePreview(QSize(100, 100), {{middleLeft, QRect(0, 0, 50, 50)}}, QSize(0, 0));
    QAbstractButton *unplaced = button(empty.get(), middleLeft);
    unplaced->setGeometry(5, 6, 7, 8);
    empty->placeRegions();
    QCOMPARE(unplaced->geometry(), QRect(5, 6, 7, 8));
}

void tst_HomePreview::refreshShowsConfiguration_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("keysOn");
    QTest::addColumn<QList<bool>>("hidden");  // top-right, middle-left, middle-right, bottom row

    // Every hide key at once, the whole-row one included, for the row in which the master switch
    // overrides them.
    const QStringList all = {topRight, middleLeft, middleRight, QStringLiteral("hide_home_row2_enabled"), bottomRow};
    QTest::newRow("nothing hidden") << true << QStringList() << QList<bool>{false, false, false, false};
    QTest::newRow("own keys") << true << QStringList{topRight, middleRight}
                              << QList<bool>{true, false, true, false};
    // The row key marks both middle tiles, although their own keys are off.
    QTest::newRow("whole middle row") << true << QStringList{QStringLiteral("hide_home_row2_enabled")}
                                      << QList<bool>{false, true, true, false};
    QTest::newRow("bottom row") << true << QStringList{bottomRow} << QList<bool>{false, false, false, true};
    // With the switch off nothing counts as hidden, whatever is stored, and the test also expects
    // the buttons to be disabled.
    QTest::newRow("master switch off") << false << all << QList<bool>{false, false, false, false};
}

void tst_HomePreview::refreshShowsConfiguration()
{
    QFETCH(bool, enabled);
    QFETCH(QStringList, keysOn);
    QFETCH(QList<bool>, hidden);

    // The same order as the columns of the expected "hidden" list.
    const QStringList keys = {topRight, middleLeft, middleRight, bottomRow};
    QList<HomePreviewRegion> regions;
    for (int i = 0; i < keys.size(); i++)
        regions.append({keys[i], QRect(0, i * 25, 100, 25)});
    auto preview = makePreview(QSize(100, 100), regions, QSize(100, 100));
    QSignalSpy toggled(preview.get(), &HomePreview::toggled);

    // The settings hold bare character pointers, so the Latin-1 copies of the keys are kept here
    // until the write is done.
    QList<QByteArray> names;
    for (const QString &key : keysOn)
        names.append(key.toLatin1());
    QList<mwk_bool_setting> settings{{"mwk_enabled", enabled}};
    for (const QByteArray &name : std::as_const(names))
        settings.append({name.constData(), true});
    QCOMPARE(mwk_global_config_set_bools(settings.constData(), settings.size()), 1);
    // The preview was built before the write, so it is this call that has to bring in the new
    // values.
    preview->refresh();

    for (int i = 0; i < keys.size(); i++) {
        QAbstractButton *region = button(preview.get(), keys[i]);
        QVERIFY(region);
        QCOMPARE(region->isChecked(), hidden[i]);
        QCOMPARE(region->text(), hidden[i] ? QStringLiteral("Hidden") : QStringLiteral("Visible"));
        QCOMPARE(region->isEnabled(), enabled);
    }
    // A refresh changes check states but must not report them: a page that listens would take them
    // for taps by the user.
    QCOMPARE(toggled.count(), 0);
}

void tst_HomePreview::tapOnWholeRowRegionNamesTile()
{
    // Both tiles are hidden through the row key alone. A tap must still report the tile's own key,
    // here with false for visible, and leave the handling of the row key to the receiver.
    QVERIFY(configure({{"hide_home_row2_enabled", true}}));
    auto preview = makePreview(QSize(100, 100),
                               {{middleLeft, QRect(0, 0, 50, 100)}, {middleRight, QRect(50, 0, 50, 100)}},
                               QSize(100, 100));
    preview->show();
    QVERIFY(QTest::qWaitForWindowExposed(preview.get()));
    QAbstractButton *right = button(preview.get(), middleRight);
    QVERIFY(right->isChecked());
    QSignalSpy toggled(preview.get(), &HomePreview::toggled);
    QTest::mouseClick(right, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.at(0).at(0).toString(), middleRight);
    QCOMPARE(toggled.at(0).at(1).toBool(), false);
}

void tst_HomePreview::refreshKeepsForeignSignalBlocking()
{
    auto preview = makePreview(QSize(100, 100),
                               {{middleLeft, QRect(0, 0, 50, 100)}, {middleRight, QRect(50, 0, 50, 100)}},
                               QSize(100, 100));
    QAbstractButton *left = button(preview.get(), middleLeft);
    QAbstractButton *right = button(preview.get(), middleRight);
    // Somebody else has blocked the left button. Refresh has to put back the blocking it found on
    // each button, not simply unblock both at the end.
    left->blockSignals(true);
    QVERIFY(configure({{"hide_home_row2col1_enabled", true}, {"hide_home_row2col2_enabled", true}}));
    QSignalSpy leftToggled(left, &QAbstractButton::toggled);
    QSignalSpy rightToggled(right, &QAbstractButton::toggled);
    preview->refresh();
    // Blocking signals does not stop the state from changing, so both buttons must show the new
    // configuration.
    QVERIFY(left->isChecked());
    QVERIFY(right->isChecked());
    QVERIFY(left->signalsBlocked());
    QVERIFY(!right->signalsBlocked());
    QCOMPARE(leftToggled.count(), 0);
    QCOMPARE(rightToggled.count(), 0);
}

// The page's save fails and it calls refresh(): the region shows the stored value again.
void tst_HomePreview::refreshRevertsFailedSave()
{
    auto preview = makePreview(QSize(100, 100), {{topRight, QRect(0, 0, 100, 100)}}, QSize(100, 100));
    preview->show();
    QVERIFY(QTest::qWaitForWindowExposed(preview.get()));
    QAbstractButton *region = button(preview.get(), topRight);
    bool refreshed = false;
    // The handler runs inside the click, after the button has changed to checked. It saves
    // nothing, so the file still says visible, and refresh() must be able to turn the button back
    // while its signal is being delivered.
    connect(preview.get(), &HomePreview::toggled, preview.get(), [&](const QString &, bool hidden) {
        QVERIFY(hidden);
        QVERIFY(region->isChecked());
        preview->refresh();
        refreshed = true;
    });
    QTest::mouseClick(region, Qt::LeftButton, {}, QPoint(10, 10));
    // A QVERIFY that fails in the lambda leaves just the lambda. This flag shows that the handler
    // was called and reached its end.
    QVERIFY(refreshed);
    QVERIFY(!region->isChecked());
    QCOMPARE(region->text(), QStringLiteral("Visible"));
}

// Creates the QApplication that widgets and pixmaps need and then runs the slots. The generated
// moc file is included below because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_MAIN(tst_HomePreview)
#include "tst_homepreview.moc"
