// Off-screen pictures and their drawing surface.
//
// Reproduced:
//  - TBitmap keeps its pixels with 8 bits per colour channel (a 24-bit colour
//    picture); resizing keeps the overlapping part and fills new area with the
//    canvas brush colour.
//  - TCanvas keeps pen colour, brush colour and style, font and pen position
//    between calls; nothing is saved or restored behind the caller's back.
//  - Setting the brush colour while the style is bsClear makes it bsSolid;
//    setting the style to bsClear resets the colour to white.
//  - FillRect fills left..right-1 x top..bottom-1 with a solid brush, nothing
//    for an empty rectangle or a clear brush.
//  - Rectangle takes its corners in either order, outlines with the pen one
//    pixel wide inside the rectangle (right column and bottom row excluded) and
//    fills the inside with the brush.
//  - MoveTo/LineTo draw one-pixel lines in the pen colour, never painting the
//    end point.
//  - TextOut puts the text cell's top-left corner at (x, y) in the canvas
//    font and font colour; a solid brush first fills the cell (advance width
//    x font height), a clear brush leaves the background. Text is drawn without
//    antialiasing, so every pixel is either the font colour or untouched.
//  - CopyRect copies pixels from another canvas, clipped to both pictures.
// Left out: pen widths and styles, brush patterns, fonts other than plain
// regular faces, stretching copies, raster operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <tolvar/Types.h>

class QImage;

namespace tolvar {

class TBitmap;

enum TBrushStyle { bsSolid, bsClear };
enum TPixelFormat { pfDevice, pf24bit, pf32bit };

class TOLVAR_EXPORT TPen {
public:
    TColor Color = clBlack;
};

class TOLVAR_EXPORT TBrush {
public:
    TColor GetColor() const { return FColor; }
    void SetColor(TColor c) {
        FColor = c;
        FStyle = bsSolid;
    }
    TBrushStyle GetStyle() const { return FStyle; }
    void SetStyle(TBrushStyle s) {
        FStyle = s;
        if (s == bsClear) FColor = clWhite;
    }

private:
    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
};

class TOLVAR_EXPORT TFont {
public:
    String Name = "Tahoma";
    int Size = 8;  // points at 96 dots per inch
    TColor Color = clWindowText;
    // Height of the characters in pixels (the em size), from Size.
    int PixelHeight() const;
};

struct TPoint {
    int X = 0;
    int Y = 0;
};

class TOLVAR_EXPORT TCanvas {
public:
    explicit TCanvas(TBitmap& owner) : FOwner(owner) {}

    TPen Pen;
    TBrush Brush;
    TFont Font;
    TPoint PenPos;

    void FillRect(const TRect& r);
    void Rectangle(int x1, int y1, int x2, int y2);
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void TextOut(int x, int y, std::string_view text);
    int TextWidth(std::string_view text);
    int TextHeight(std::string_view text);
    void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);

    // Reading back a pixel; outside the picture gives -1.
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor c);

    TBitmap& Owner() { return FOwner; }

private:
    void FillSpan(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, TColor c);
    TBitmap& FOwner;
};

class TOLVAR_EXPORT TBitmap : public TObject {
public:
    TBitmap();
    ~TBitmap() override;

    TPixelFormat PixelFormat = pfDevice;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetWidth(int w) { SetSize(w, FHeight); }
    void SetHeight(int h) { SetSize(FWidth, h); }
    // False, with the size and the pixels left as they were, when the memory
    // for a picture of the new size cannot be had.
    bool SetSize(int w, int h);
    // Draws in place on w x h pixels of a larger picture, from `origin` on,
    // `stride` words a row, as they are: nothing is filled, copied or owned.
    // The pixels must outlive the bitmap, or its next SetSize, which gives it
    // pixels of its own again (keeping the overlapping part as ever).
    void Borrow(std::uint32_t* origin, int w, int h, int stride);

    TCanvas* Canvas() { return &FCanvas; }

    // The pixels as a Qt image (for showing, saving and checks); null while empty.
    const QImage* Image() const { return FImage.get(); }
    // Row access for the canvas: 0xFFRRGGBB words, Stride words per row.
    std::uint32_t* Bits() { return FBits; }
    int Stride() const { return FStride; }

private:
    std::unique_ptr<QImage> FImage;
    std::uint32_t* FBits = nullptr;
    int FStride = 0;
    int FWidth = 0;
    int FHeight = 0;
    TCanvas FCanvas{*this};
};

// Registers the picture font ("Tahoma") with the GUI when the system has
// none of that name. Called on first text use; safe to call again.
TOLVAR_EXPORT void EnsurePictureFonts();

}  // namespace tolvar
