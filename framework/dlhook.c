#include "gp.h"
