// Kept apart from the methods they call, so that the compiler cannot inline them: each call
// leaves the library through its import slot, where the mod's replacement is installed.
#include "fake_nickel.h"

void host_configure(FindReadHomeWidget *prompt)
{
    prompt->configure();
}

void host_tap(DiscoverNavMixin *link)
{
    link->goShopping();
}
