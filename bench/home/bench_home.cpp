// Instruction-count benchmark of the Home rules (run under callgrind by run.sh), on the stand-in
// host's own Home (libnickel): one application of the rules to the Home tree, and one host
// reconfiguration of the Home widgets with and without the mod. With the mod, its Home hooks are
// put into the host library's import slots as at start-up, so the host's own calls reach them.
// Only bench_measure is counted.
#include "config.h"
#include "home_hooks.h"
#include "nickel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstring>

namespace {

void run(const char *mode)
{
    if (!strcmp(mode, "apply"))
        homeViews.first()->apply(false);
    else
        sim::reconfigureHome();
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
    if (argc != 2 || (strcmp(argv[1], "apply") && strcmp(argv[1], "reconfigure-mod") &&
                      strcmp(argv[1], "reconfigure-host"))) {
        fprintf(stderr, "usage: bench_home apply|reconfigure-mod|reconfigure-host\n");
        return 2;
    }
    // The default configuration's Home rules, written before the first read.
    QDir().mkpath(QStringLiteral(MWK_SUPPORT_DIR));
    QFile config(QStringLiteral(MWK_SUPPORT_DIR "/config"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    config.write("hide_home_row1col2_enabled:1\nhide_home_row2col2_enabled:1\nhide_home_row3_enabled:1\n");
    config.close();

    if (strcmp(argv[1], "reconfigure-host") && !bench_install_home_hooks())
        return 1;
    sim::start(false);
    sim::showHome();
    app.processEvents();
    if (!strcmp(argv[1], "apply") && homeViews.isEmpty()) {
        fprintf(stderr, "bench_home: the mod did not see the Home view\n");
        return 1;
    }
    // Warm up: the first run pays for lazy set-up (configuration load, fonts, style).
    run(argv[1]);
    app.processEvents();
    bench_measure(argv[1]);
    app.processEvents();
    return 0;
}
