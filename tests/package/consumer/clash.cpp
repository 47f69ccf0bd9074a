// A program with names of its own that the library also uses: its own
// Types.h and Graphics.h, String, Rect, Format and Sleep at global scope.
// It compiles and links next to the library, and both sides' names work.
#include <QApplication>

#include <cstdio>
#include <memory>

#include "Graphics.h"
#include "Types.h"
#include <tolvar/Sound.h>
#include <tolvar/SysUtils.h>
#include <tolvar/Tolvar03.h>
#include <tolvar/TolvarWidget.h>

static int sleeps = 0;

void Sleep(unsigned) { ++sleeps; }

String Format(const char* text) { return String{text}; }

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tolvar::SetToneOutput(std::make_shared<tolvar::TSilentToneOutput>());
    const Rect own{0, 0, 3, 4};
    Sleep(1);
    const String mine = Format("own");
    tolvar::TolvarWidget widget;
    widget.setFullScale(200);
    widget.setValues(QList<double>{100});
    widget.redraw();
    const tolvar::String theirs = tolvar::Format("%5.1f", 2.5L);
    const tolvar::TRect rect = tolvar::Rect(0, 0, 2, 2);
    const bool ok = Area(own) == 12 && OwnTypesMarker() == 7 && sleeps == 1 && mine.text[0] == 'o' &&
                    theirs == "  2.5" && rect.Width() == 2 && widget.normalCount() == 1;
    std::printf("names of its own %s\n", ok ? "as expected" : "wrong");
    return ok ? 0 : 1;
}
