#include "findbooks.h"

void (*mwk_find_read_configure)(void *self) = nullptr;
void (*mwk_go_shopping)(void *self) = nullptr;

void mwk_find_books_init() {}
void mwk_find_books_update() {}

extern "C" void _gp_find_read_configure_hook(void *self)
{
    if (mwk_find_read_configure)
        mwk_find_read_configure(self);
}

extern "C" void _gp_go_shopping_hook(void *self)
{
    if (mwk_go_shopping)
        mwk_go_shopping(self);
}
