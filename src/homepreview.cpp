/*
 * Shows a captured picture of the Home screen and lays one checkable button over each slot in it.
 * The constructor creates the buttons; refresh() sets their state from the shared configuration
 * and has placeRegions() fit them to the scaled picture, while a resize repeats only the placing.
 * A tap travels from the button's clicked() to toggled(key, checked). Nothing is saved here: the
 * receiver has to store the choice, and refresh() then brings the buttons back in line with the
 * configuration.
 */
#include "homepreview.h"
#include "config.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

double manhattan(const QPointF &from, const QPointF &to)
{
    return std::abs(to.x() - from.x()) + std::abs(to.y() - from.y());
}

// The limit itself still passes: with a drag distance of 10, a move by (6, 4) sums to 10 and
// counts as a tap, (6, 5) does not. Fractions are kept, so 10.4 is already too far.
bool withinDragDistance(const QPointF &from, const QPointF &to)
{
    return manhattan(from, to) <= static_cast<double>(QApplication::startDragDistance());
}

// A region over one Home slot; checked means the slot is hidden. Only a short single-finger tap,
// a left click or the keyboard toggles it: on an e-reader a finger that wanders or a second finger
// is a scroll or a slip, never a choice.
class RegionButton : public QAbstractButton
{
public:
    explicit RegionButton(QWidget *parent) : QAbstractButton(parent)
    {
        // A checkable button flips its state before it emits clicked(), so the signal carries the
        // new state.
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_AcceptTouchEvents);
    }
    ~RegionButton() override = default;

protected:
    // Touches are handled here and accepted, so Qt synthesises no mouse events from them.
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::TouchBegin: {
            auto *touch = static_cast<QTouchEvent *>(event);
            // Touches do not reach the base class, so the enabled state has to be asked here.
            touchActive = isEnabled() && touch->pointCount() == 1;
            if (touchActive)
                touchStart = touch->point(0).position();
            break;
        }
        case QEvent::TouchUpdate: {
            auto *touch = static_cast<QTouchEvent *>(event);
            // Losing the tap is final until the next TouchBegin: a finger that wanders off and
            // comes back toggles nothing.
            if (touch->pointCount() != 1 || !withinDragDistance(touchStart, touch->point(0).position()))
                touchActive = false;
            break;
        }
        case QEvent::TouchEnd: {
            auto *touch = static_cast<QTouchEvent *>(event);
            // The lifting position is tested again, since near an edge it can be within the drag
            // distance and yet outside the button.
            const bool tap = touchActive && touch->pointCount() == 1 &&
                             rect().contains(touch->point(0).position().toPoint()) &&
                             withinDragDistance(touchStart, touch->point(0).position());
            // Cleared before click(), because slots connected to clicked() can run inside that
            // call.
            touchActive = false;
            if (tap)
                click();
            break;
        }
        case QEvent::TouchCancel:
            touchActive = false;
            pressActive = false;
            setDown(false);
            break;
        default:
            // Mouse and key events take the normal way: the base class dispatches them, to the
            // mouse handlers below among others.
            return QAbstractButton::event(event);
        }
        event->accept();
        return true;
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        pressStart = event->position();
        // A press of another button also ends a left press that is still in progress.
        pressActive = event->button() == Qt::LeftButton;
        QAbstractButton::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        // Once pressActive is lost, moves back towards the start are swallowed too; the base class
        // would otherwise set the button down again under the pointer.
        if (!withinDragDistance(pressStart, event->position())) {
            pressActive = false;
            setDown(false);
            event->accept();
        } else if (pressActive) {
            QAbstractButton::mouseMoveEvent(event);
        } else {
            event->accept();
        }
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (pressActive && withinDragDistance(pressStart, event->position())) {
            pressActive = false;
            // The click itself comes from the base class. The path below never calls it and only
            // raises the button, so a wandered press ends without a toggle.
            QAbstractButton::mouseReleaseEvent(event);
            return;
        }
        pressActive = false;
        setDown(false);
        event->accept();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, false);
        if (parentWidget())
            painter.setFont(parentWidget()->font());
        const QPalette colours = palette();
        const int w = width();
        const int h = height();
        const bool hidden = isChecked();
        if (hidden) {
            // Nearly opaque: the slot's own picture must not read as still being there.
            QColor veil = colours.color(QPalette::Base);
            veil.setAlpha(235);
            painter.fillRect(QRect(0, 0, w, h), veil);
        }
        QPen pen(QBrush(colours.color(QPalette::Text)), 2.0, hidden ? Qt::DashLine : Qt::SolidLine,
                 Qt::SquareCap, Qt::BevelJoin);
        painter.setPen(pen);
        painter.drawRect(QRectF(QPointF(2, 2), QPointF(w - 4, h - 4)));
        if (!hidden)
            return;
        // The frame of a hidden slot is dashed, but its diagonals are solid.
        pen.setStyle(Qt::SolidLine);
        painter.setPen(pen);
        painter.drawLine(QPointF(3, 3), QPointF(w - 5, h - 5));
        painter.drawLine(QPointF(w - 5, 3), QPointF(3, h - 5));
        const QString word = QCoreApplication::translate("QAbstractButton", "Hidden");
        // The text's bounds are widened by 8 pixels at each side and 2 above and below, then
        // filled, so that the diagonals do not run through the word.
        QRect box = painter.fontMetrics().boundingRect(word).adjusted(-8, -2, 8, 2);
        box.moveCenter(rect().center());
        painter.fillRect(box, colours.color(QPalette::Base));
        painter.drawText(box, Qt::AlignCenter, word);
    }

private:
    QPointF touchStart;
    bool touchActive = false;
    QPointF pressStart;
    bool pressActive = false;
};

QString buttonName(const QString &key)
{
    // This name is the only link from a region to its button, so keys must be unique within one
    // picture.
    return QStringLiteral("mwkPreview_") + key;
}

// Halves away from zero, exactly.
int roundedScale(int value, double factor)
{
    return static_cast<int>(std::lround(value * factor));
}

// Coordinate sums are halved in 64 bits, so that they cannot overflow.
int half(qint64 sum)
{
    return static_cast<int>(sum / 2);
}

} // namespace

HomePreview::HomePreview(HomePreviewImage image, QWidget *parent)
    : QWidget(parent), pixmap(std::move(image.pixmap)), regions(std::move(image.regions))
{
    setObjectName(QStringLiteral("mwkHomePreview"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    for (const HomePreviewRegion &region : std::as_const(regions)) {
        auto *button = new RegionButton(this);
        button->setObjectName(buttonName(region.key));
        if (region.key == QLatin1String("hide_home_row1col2_enabled"))
            button->setAccessibleName(tr("Top-right tile"));
        else if (region.key == QLatin1String("hide_home_row2col1_enabled"))
            button->setAccessibleName(tr("Middle-left tile"));
        else if (region.key == QLatin1String("hide_home_row2col2_enabled"))
            button->setAccessibleName(tr("Middle-right tile"));
        else
            button->setAccessibleName(tr("Bottom row"));
        const QString key = region.key;
        // clicked() does not follow from setChecked(), so refresh() cannot report its own changes
        // as choices of the user.
        connect(button, &QAbstractButton::clicked, this, [this, key](bool checked) { emit toggled(key, checked); });
    }
    refresh();
}

HomePreview::~HomePreview() = default;

void HomePreview::refresh()
{
    const bool enabled = mwk_global_config_bool("mwk_enabled", 1);
    for (const HomePreviewRegion &region : std::as_const(regions)) {
        auto *button = findChild<QAbstractButton *>(buttonName(region.key));
        if (!button)
            continue;
        // Kept in a local so that the pointer from constData() stays valid during the lookup.
        const QByteArray key = region.key.toLatin1();
        bool hidden = false;
        // With the master switch off no rule applies, so every slot shows as visible and its
        // button is disabled.
        if (enabled) {
            hidden = mwk_global_config_bool(key.constData(), 0);
            // The whole-middle-row key hides both tiles, so both show as hidden.
            if (!hidden && (key == "hide_home_row2col1_enabled" || key == "hide_home_row2col2_enabled"))
                hidden = mwk_global_config_bool("hide_home_row2_enabled", 0);
        }
        // The caller may have blocked this button's signals itself; that must outlive refresh().
        const bool wasBlocked = button->blockSignals(true);
        button->setChecked(hidden);
        button->setText(hidden ? tr("Hidden") : tr("Visible"));
        button->setEnabled(enabled);
        button->update();
        button->blockSignals(wasBlocked);
    }
    placeRegions();
}

QRect HomePreview::imageRect() const
{
    if (pixmap.isNull())
        return QRect();
    // The picture grows or shrinks to fit, centred across and aligned to the top: 600 x 400 in a
    // 500 x 200 widget becomes 300 x 200 at x = 100.
    const QSize scaled = pixmap.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect((width() - scaled.width()) / 2, 0, scaled.width(), scaled.height());
}

void HomePreview::placeRegions()
{
    const QRect image = imageRect();
    // This also keeps the divisions below from meeting a null pixmap's zero size.
    if (!image.isValid())
        return;
    const double sx = static_cast<double>(image.width()) / pixmap.width();
    const double sy = static_cast<double>(image.height()) / pixmap.height();

    struct Target {
        QAbstractButton *button;
        QRect rect;
        int band;
    };
    QList<Target> targets;
    for (const HomePreviewRegion &region : std::as_const(regions)) {
        auto *button = findChild<QAbstractButton *>(buttonName(region.key));
        if (!button)
            continue;
        const QRect &r = region.rect;
        const QPoint topLeft(image.left() + roundedScale(r.left(), sx), image.top() + roundedScale(r.top(), sy));
        // QRect's right() and bottom() are the last pixels inside, so the edge after them is
        // scaled and 1 is taken off again. At factor 0.5, columns 10 to 110 give 5 and 55.5,
        // rounded to 56, hence 5 to 55.
        const QPoint end(image.left() + roundedScale(r.right() + 1, sx), image.top() + roundedScale(r.bottom() + 1, sy));
        const QRect mapped = QRect(topLeft, end - QPoint(1, 1)).intersected(image);
        const int band = region.key.contains(QLatin1String("row1")) ? 1
                         : region.key.contains(QLatin1String("row2")) ? 2
                                                                      : 3;
        targets.append({button, mapped, band});
    }

    // Scaling rounds every edge on its own, so neighbouring slots can overlap by a pixel; each
    // tap must reach exactly one region, so the overlaps are split down the middle.
    for (int upper = 1; upper <= 2; upper++) {
        // These starting values make a pair with a missing band count as apart, as the rectangles
        // are clipped to the picture.
        int bottom = -1;
        int top = height();
        for (const Target &target : std::as_const(targets)) {
            if (target.band == upper)
                bottom = std::max(bottom, target.rect.bottom());
            else if (target.band == upper + 1)
                top = std::min(top, target.rect.top());
        }
        if (bottom < top)
            continue;
        // The split row goes to the lower band: with bottom 100 and top 99 it is 100, so the upper
        // band ends at 99 and the lower starts at 100.
        const int split = half(qint64(bottom) + top + 1);
        for (Target &target : targets) {
            if (target.band == upper)
                target.rect.setBottom(std::min(target.rect.bottom(), split - 1));
            else if (target.band == upper + 1)
                target.rect.setTop(std::max(target.rect.top(), split));
        }
    }
    for (qsizetype i = 0; i < targets.size(); i++) {
        for (qsizetype j = i + 1; j < targets.size(); j++) {
            QRect &a = targets[i].rect;
            QRect &b = targets[j].rect;
            if (targets[i].band != targets[j].band || !a.intersects(b))
                continue;
            // The centres decide which slot is the left one, so the order of the list does not
            // matter. With equal centres b takes the left part: two slots at 0 to 99 become 0 to
            // 49 for b and 50 to 99 for a.
            if (half(qint64(b.left()) + b.right()) > half(qint64(a.left()) + a.right())) {
                const int border = half(qint64(a.right()) + b.left() + 1);
                a.setRight(border - 1);
                b.setLeft(border);
            } else {
                const int border = half(qint64(a.left()) + b.right() + 1);
                b.setRight(border - 1);
                a.setLeft(border);
            }
        }
    }

    for (const Target &target : std::as_const(targets)) {
        // A margin of 2 pixels on each side keeps neighbours visibly apart. A slot 4 pixels wide
        // or less has nothing left and its button is hidden.
        const QRect inset = target.rect.adjusted(2, 2, -2, -2);
        target.button->setVisible(inset.isValid());
        target.button->setGeometry(inset);
    }
}

void HomePreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The same rectangle that placeRegions() uses, so the picture and the buttons stay aligned.
    const QRect image = imageRect();
    if (!pixmap.isNull() && image.isValid())
        painter.drawPixmap(QRectF(image), pixmap, QRectF(pixmap.rect()));
}

void HomePreview::resizeEvent(QResizeEvent *)
{
    placeRegions();
}
