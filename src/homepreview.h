// Home layout preview: the grabbed Home picture with tappable regions.
#pragma once
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

class QPaintEvent;
class QResizeEvent;

// One hideable Home slot: its configuration key and its rectangle in the grabbed pixmap.
struct HomePreviewRegion {
    QString key;
    QRect rect;
};

// The Home layout grabbed with every rule lifted, at a device pixel ratio of 1; a null pixmap
// and no regions when nothing could be grabbed.
struct HomePreviewImage {
    QPixmap pixmap;
    QList<HomePreviewRegion> regions;
};

// The Home picture scaled into the widget, with one checkable region button per hideable slot
// ("mwkPreview_" + key). A region shows whether its slot is hidden; a user's tap reports the
// opposite through toggled(), and the owner saves it and calls refresh().
class HomePreview : public QWidget
{
    Q_OBJECT

public:
    HomePreview(HomePreviewImage image, QWidget *parent);
    ~HomePreview() override;

    // Shows the stored configuration on every region; never emits toggled().
    void refresh();
    // Where the pixmap is drawn: aspect ratio kept, centred horizontally, at the top.
    QRect imageRect() const;
    void placeRegions();

signals:
    void toggled(const QString &key, bool hidden);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPixmap pixmap;
    QList<HomePreviewRegion> regions;
};
