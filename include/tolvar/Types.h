// Basic types of the platform layer: the root object, colours, rectangles,
// mouse and close enumerations and the event signatures that controls raise.
//
// Reproduced:
//  - TColor is a 32-bit value laid out 0x00BBGGRR; RGB() builds one.
//  - Rect(l, t, r, b) holds an exclusive right column and bottom row.
//  - Events are plain callables; an empty one is simply not raised.
// Left out: system colours other than the few the indicator and the demo use.
#pragma once

#include <tolvar/Export.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tolvar {

using String = std::string;  // UTF-8 text

class TOLVAR_EXPORT TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

using TColor = std::int32_t;  // 0x00BBGGRR

constexpr TColor RGB(int r, int g, int b) {
    return TColor((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(TColor c) { return c & 0xFF; }
constexpr int GetGValue(TColor c) { return (c >> 8) & 0xFF; }
constexpr int GetBValue(TColor c) { return (c >> 16) & 0xFF; }

constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clLime = RGB(0, 255, 0);
constexpr TColor clYellow = RGB(255, 255, 0);
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clAqua = RGB(0, 255, 255);
constexpr TColor clGray = RGB(128, 128, 128);
constexpr TColor clSkyBlue = RGB(166, 202, 240);
constexpr TColor clFuchsia = RGB(255, 0, 255);
constexpr TColor clWindowText = clBlack;

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

constexpr TRect Rect(int left, int top, int right, int bottom) { return {left, top, right, bottom}; }

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// Modifier keys and buttons held during a mouse event.
using TShiftState = unsigned;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32;

enum TCloseAction { caNone, caHide, caFree, caMinimize };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

}  // namespace tolvar
