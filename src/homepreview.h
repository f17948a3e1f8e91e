// Home layout preview: the grabbed Home picture with tappable regions.
#pragma once
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>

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
