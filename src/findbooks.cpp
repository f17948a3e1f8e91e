#include "findbooks.h"
#include "config.h"
#include "host.h"
#include "modlog.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <cxxabi.h>

void (*mwk_find_read_configure)(void *self) = nullptr;
void (*mwk_go_shopping)(void *self) = nullptr;

namespace {

void *(*mainWindow)() = nullptr;
void (*goToMyBooks)(void *controller) = nullptr;
void *(*currentDevice)() = nullptr;
bool (*isTolino)(const void *device) = nullptr;
const abi::__class_type_info *shoppingType = nullptr;

struct Tile {
    QPointer<QWidget> widget;
    QPointer<QLabel> label;
    const void *mixin; // only compared with the object of a goShopping() call, never followed
    QString nativeText;
};

QList<Tile> tiles;

// Asked afresh at every use: the master switch may change while the host runs. The prompt's
// text is never changed unless its tap can be redirected too.
bool enabled()
{
    if (!mainWindow || !goToMyBooks || !currentDevice || !isTolino || !shoppingType || !mwk_go_shopping)
        return false;
    if (isTolino(currentDevice()))
        return false;
    return mwk_global_config_bool("mwk_enabled", 1);
}

} // namespace

void mwk_find_books_init()
{
    if (!mwk_host_library())
        return;
    using row = mwk_host_row;
    mwk_host_resolve(mainWindow, row::prompt_main_window);
    mwk_host_resolve(goToMyBooks, row::prompt_go_to_my_books);
    mwk_host_resolve(currentDevice, row::prompt_current_device);
    // The host's own definition, not the Tolino Home replacement: this must see the true kind.
    mwk_host_resolve(isTolino, row::prompt_is_tolino);
    shoppingType = static_cast<const abi::__class_type_info *>(mwk_host_resolve(row::prompt_shopping_type));
}

void mwk_find_books_update()
{
    const bool redirect = enabled();
    for (auto tile = tiles.begin(); tile != tiles.end();) {
        if (!tile->widget) {
            tile = tiles.erase(tile);
            continue;
        }
        if (tile->label)
            tile->label->setText(redirect ? QStringLiteral("Go to your books") : tile->nativeText);
        ++tile;
    }
}

extern "C" void _gp_find_read_configure_hook(void *self)
{
    if (mwk_find_read_configure)
        mwk_find_read_configure(self);
    if (!shoppingType)
        return;

    QWidget *widget = static_cast<QWidget *>(self);
    QLabel *label = widget->findChild<QLabel *>(QStringLiteral("homeWidgetMetaLabel"));
    // The prompt's DiscoverNavMixin part lies at an offset that only the host's type information
    // knows; the host passes exactly that pointer to goShopping().
    const void *mixin = abi::__dynamic_cast(widget, static_cast<const abi::__class_type_info *>(&typeid(QWidget)),
                                            shoppingType, -1);
    if (!label || !mixin)
        return;

    tiles.removeIf([widget](const Tile &tile) { return !tile.widget || tile.widget == widget; });
    tiles.append(Tile{widget, label, mixin, label->text()});
    mwk_find_books_update();
}

extern "C" void _gp_go_shopping_hook(void *self)
{
    if (enabled()) {
        for (const Tile &tile : std::as_const(tiles)) {
            if (tile.widget && tile.label && tile.mixin == self) {
                MWK_LOG("Home reading prompt: opening My Books");
                goToMyBooks(mainWindow());
                return;
            }
        }
    }
    if (mwk_go_shopping)
        mwk_go_shopping(self);
}

#ifdef MWK_SOAK
// Only in the soak test's build of the mod (tests/soak), which counts what the module holds.
int mwk_soak_prompt_tiles()
{
    return int(tiles.size());
}
#endif
