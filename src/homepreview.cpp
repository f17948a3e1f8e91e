#include "homepreview.h"
