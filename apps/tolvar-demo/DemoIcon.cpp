// The demo window's icon: a small bar indicator (a scale, five bars in the
// normal, warning and alarm colours, the two limit lines) drawn in the 16
// colours of the classic palette, at 32 x 32 and 16 x 16.
#include "Unit1.h"

#include <algorithm>
#include <iterator>

namespace tolvar {

namespace {

// Geometry on a 32-pixel grid, scaled down for smaller sizes.
constexpr int kBaseline = 27;
constexpr int kScaleX = 4;
constexpr int kFirstBarX = 7;
constexpr int kBarPitch = 5;
constexpr int kBarWidth = 3;
constexpr int kLowerHeight = 13;  // bars from here on are warnings
constexpr int kUpperHeight = 19;  // and from here on alarms
constexpr int kBarHeights[] = {10, 16, 7, 22, 12};

TColor BarColor(int height) {
    if (height >= kUpperHeight) return clRed;
    if (height >= kLowerHeight) return clYellow;
    return clLime;
}

void DrawIndicator(TBitmap* picture) {
    const int size = picture->Width();
    auto at = [size](int v) { return v * size / 32; };
    TCanvas* c = picture->Canvas();

    c->Brush.SetColor(clBlack);
    c->Pen.Color = clGray;
    c->Rectangle(0, 0, size, size);

    c->Pen.Color = clWhite;
    c->MoveTo(at(kScaleX), at(4));
    c->LineTo(at(kScaleX), at(kBaseline) + 1);
    c->LineTo(at(30), at(kBaseline) + 1);

    for (int i = 0; i < int(std::size(kBarHeights)); ++i) {
        const int x = at(kFirstBarX + i * kBarPitch);
        c->Brush.SetColor(BarColor(kBarHeights[i]));
        c->FillRect(Rect(x, at(kBaseline - kBarHeights[i]), x + std::max(at(kBarWidth), 2), at(kBaseline) + 1));
    }

    const int linesEnd = at(kFirstBarX + int(std::size(kBarHeights)) * kBarPitch);
    c->Pen.Color = clYellow;
    c->MoveTo(at(kScaleX) + 1, at(kBaseline - kLowerHeight));
    c->LineTo(linesEnd, at(kBaseline - kLowerHeight));
    c->Pen.Color = clRed;
    c->MoveTo(at(kScaleX) + 1, at(kBaseline - kUpperHeight));
    c->LineTo(linesEnd, at(kBaseline - kUpperHeight));
}

}  // namespace

void DrawDemoIcon(TIcon& icon) {
    DrawIndicator(icon.AddImage(32));
    DrawIndicator(icon.AddImage(16));
}

}  // namespace tolvar
