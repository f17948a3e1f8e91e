// The mod's start, the init callback of its descriptor (morwick.cpp, which only wires the
// modules together).
#pragma once

int mwk_init();
