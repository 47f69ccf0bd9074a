// The program's own Types.h, found before anything of the library's.
#pragma once

struct String {
    const char* text;
};

struct Rect {
    int x, y, w, h;
};

inline int OwnTypesMarker() { return 7; }
