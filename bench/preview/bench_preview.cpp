// Instruction-count benchmark of the Home preview (run under callgrind by run.sh), on the stand-in
// host's own Home (libnickel) in a window of 1264 x 1680, the screen of a large e-reader: one
// capture of the covered Home (mwk_home_preview, the mod's Home hooks in the host library's import
// slots as at start-up), and one placement of the regions plus one paint of a preview of
// 1184 x 1240, the space the settings page gives it on that screen. Only bench_measure is counted.
#include "config.h"
#include "home_hooks.h"
#include "homepreview.h"
#include "nickel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Made in main, after the application: a pixmap needs it.
HomePreviewImage *captured = nullptr;
HomePreview *preview = nullptr;
QImage *canvas = nullptr;

void run(const char *mode)
{
    if (!strcmp(mode, "capture")) {
        *captured = mwk_home_preview();
    } else {
        preview->placeRegions();
        preview->render(canvas);
    }
}

} // namespace

extern "C" __attribute__((noinline)) void bench_measure(const char *mode)
{
    run(mode);
    asm volatile("" ::: "memory");
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2 || (strcmp(argv[1], "capture") && strcmp(argv[1], "place-paint"))) {
        fprintf(stderr, "usage: bench_preview capture|place-paint\n");
        return 2;
    }
    // The default configuration's Home rules, written before the first read.
    QDir().mkpath(QStringLiteral(MWK_SUPPORT_DIR));
    QFile config(QStringLiteral(MWK_SUPPORT_DIR "/config"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    config.write("hide_home_row1col2_enabled:1\nhide_home_row2col2_enabled:1\nhide_home_row3_enabled:1\n");
    config.close();

    if (!bench_install_home_hooks())
        return 1;
    sim::start(false);
    sim::mainWindow()->resize(1264, 1680);
    sim::showHome();
    app.processEvents();
    sim::coverHome();
    app.processEvents();
    // Warm up: the first capture pays for lazy set-up (configuration load, fonts, style).
    HomePreviewImage image = mwk_home_preview();
    captured = &image;
    if (image.pixmap.isNull() || image.regions.size() != 4) {
        fprintf(stderr, "bench_preview: no capture of the covered Home\n");
        return 1;
    }
    printf("capture %dx%d, %lld regions\n", image.pixmap.width(), image.pixmap.height(),
           static_cast<long long>(image.regions.size()));
    std::unique_ptr<HomePreview> shown;
    QImage target;
    if (!strcmp(argv[1], "place-paint")) {
        shown = std::make_unique<HomePreview>(image, nullptr);
        shown->resize(1184, 1240);
        target = QImage(shown->size(), QImage::Format_ARGB32_Premultiplied);
        preview = shown.get();
        canvas = &target;
    }
    run(argv[1]);
    app.processEvents();
    bench_measure(argv[1]);
    app.processEvents();
    return 0;
}
