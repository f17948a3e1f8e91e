// The Home reading prompt: "Go to your books" on Kobo, opening My Books instead of the store.
#pragma once
#include "gp.h"

extern void (*mwk_find_read_configure)(void *self);
extern void (*mwk_go_shopping)(void *self);

void mwk_find_books_init();
void mwk_find_books_update();

#ifdef MWK_SOAK
// Only in the soak test's build of the mod (tests/soak): how many prompts the module tracks.
int mwk_soak_prompt_tiles();
#endif

extern "C" {
GP_EXPORT void _gp_find_read_configure_hook(void *self);
GP_EXPORT void _gp_go_shopping_hook(void *self);
}
