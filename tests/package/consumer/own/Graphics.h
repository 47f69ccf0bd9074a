// The program's own Graphics.h.
#pragma once

#include "Types.h"

inline int Area(const Rect& r) { return r.w * r.h; }
