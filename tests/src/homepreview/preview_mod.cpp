// The mod with one more export, for the stand-in host's `call` action: the preview built from a
// real capture of the host's Home, as the settings page builds it, on a page of its own. Prints
// what it was given and every toggle, and saves the captured picture as
// /mnt/onboard/preview.png.
#include "gp.h"
#include "homehooks.h"

#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace {

void say(const QString &text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

extern "C" GP_EXPORT QWidget *mwk_sim_preview()
{
    HomePreviewImage image = mwk_home_preview();
    say(QStringLiteral("preview: pixmap=%1x%2 dpr=%3 regions=%4")
            .arg(image.pixmap.width())
            .arg(image.pixmap.height())
            .arg(image.pixmap.devicePixelRatio())
            .arg(image.regions.size()));
    for (const HomePreviewRegion &region : std::as_const(image.regions))
        say(QStringLiteral("region: %1 %2,%3,%4x%5")
                .arg(region.key)
                .arg(region.rect.x())
                .arg(region.rect.y())
                .arg(region.rect.width())
                .arg(region.rect.height()));
    if (image.pixmap.isNull() || image.regions.isEmpty())
        return nullptr;
    image.pixmap.save(QStringLiteral("/mnt/onboard/preview.png"), "PNG");

    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("previewPage"));
    auto *layout = new QVBoxLayout(page);
    auto *preview = new HomePreview(std::move(image), page);
    layout->addWidget(preview, 1);
    QObject::connect(preview, &HomePreview::toggled, preview, [](const QString &key, bool hidden) {
        say(QStringLiteral("toggled: %1 %2").arg(key).arg(hidden ? 1 : 0));
    });
    return page;
}
