#include <tolvar/Graphics.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvar {

namespace {

std::uint32_t ToPixel(TColor c) {
    return 0xFF000000u | (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) |
           std::uint32_t(GetBValue(c));
}

TColor FromPixel(std::uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

// Fills n pixels with one value. Long runs go to the C library's wide
// character fill, a vector store loop that is several times faster than a
// plain loop (3.5 times over a whole 596 x 360 picture); the short runs of
// bars and glyphs are cheaper inline.
static_assert(sizeof(wchar_t) == sizeof(std::uint32_t), "wmemset must store 32-bit words");
constexpr std::size_t kLongRun = 64;
inline void FillPixels(std::uint32_t* to, std::size_t n, std::uint32_t pixel) {
    if (n >= kLongRun) {
        std::wmemset(reinterpret_cast<wchar_t*>(to), static_cast<wchar_t>(pixel), n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) to[i] = pixel;
}

QFont MakeFont(const TFont& f) {
    QFont font(QString::fromStdString(f.Name));
    font.setPixelSize(f.PixelHeight());
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// A text rendered once in one font: its cell and the runs of pixels the glyphs
// cover, relative to the cell's top-left corner. Blitting the runs in the font
// colour gives exactly what drawing the text would, since text has no
// antialiasing.
struct RenderedText {
    int advance = 0;
    int height = 0;
    struct Run {
        int dy, dx, length;
    };
    std::vector<Run> runs;
};

// Rendered texts of one font, looked up by the text itself without building
// a key.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using FontTexts = std::unordered_map<String, RenderedText, TextHash, std::equal_to<>>;

class TextCache {
public:
    const RenderedText& Get(const TFont& font, std::string_view text) {
        FontTexts& texts = TextsOf(font);
        auto it = texts.find(text);
        if (it != texts.end()) return it->second;
        if (size_ >= kMaxEntries) {
            for (auto& f : fonts_) f.texts.clear();
            size_ = 0;
        }
        ++size_;
        return texts.emplace(String(text), Render(font, text)).first->second;
    }

private:
    static constexpr std::size_t kMaxEntries = 16384;

    // A picture uses one or two fonts, so a short list searched from the
    // last one used is quicker than any map.
    struct Font {
        String name;
        int pixelHeight;
        FontTexts texts;
    };

    FontTexts& TextsOf(const TFont& font) {
        const int height = font.PixelHeight();
        if (last_ < fonts_.size() && fonts_[last_].pixelHeight == height && fonts_[last_].name == font.Name)
            return fonts_[last_].texts;
        for (last_ = 0; last_ < fonts_.size(); ++last_)
            if (fonts_[last_].pixelHeight == height && fonts_[last_].name == font.Name) return fonts_[last_].texts;
        fonts_.push_back({font.Name, height, {}});
        return fonts_.back().texts;
    }

    static RenderedText Render(const TFont& f, std::string_view text) {
        if (!QGuiApplication::instance())
            throw std::logic_error("TCanvas::TextOut needs a GUI application object");
        EnsurePictureFonts();
        QFont font = MakeFont(f);
        QFontMetrics fm(font);
        QString qtext = QString::fromUtf8(text.data(), qsizetype(text.size()));
        RenderedText r;
        r.advance = fm.horizontalAdvance(qtext);
        r.height = fm.height();
        // Glyphs may reach outside their cell (overhangs, accents): render
        // with a margin and keep whatever lands there too.
        const int pad = std::max(4, r.height / 2);
        QImage img(r.advance + 2 * pad, r.height + 2 * pad, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(pad, pad + fm.ascent(), qtext);
        }
        const int width = img.width();
        for (int y = 0; y < img.height(); ++y) {
            auto* row = reinterpret_cast<const std::uint32_t*>(img.constScanLine(y));
            for (int x = 0; x < width;) {
                if ((row[x] >> 24) < 128) {
                    ++x;
                    continue;
                }
                int start = x;
                while (x < width && (row[x] >> 24) >= 128) ++x;
                r.runs.push_back({y - pad, start - pad, x - start});
            }
        }
        return r;
    }

    std::vector<Font> fonts_;
    std::size_t last_ = 0;
    std::size_t size_ = 0;
};

TextCache& Cache() {
    static TextCache cache;
    return cache;
}

// The file of a family's upright regular face, found by fontconfig in the
// font folders TOLVAR_FONT_DIRS names (a colon-separated list, set when the
// project is configured). The package that brings the picture's font
// (fonts-wine) keeps it there, outside the folders the system's fontconfig
// searches, so the folders are read here, for this program only, and
// nothing is written. Empty when no folder has the family.
QString FontFileOf(const char* family) {
    QString file;
    FcFontSet* faces = FcFontSetCreate();
    FcStrSet* subdirs = FcStrSetCreate();
    for (const QString& dir : QString::fromUtf8(TOLVAR_FONT_DIRS).split(u':', Qt::SkipEmptyParts)) {
        if (!faces || !subdirs) break;
        const QByteArray path = dir.toLocal8Bit();
        FcDirScan(faces, subdirs, nullptr, nullptr, reinterpret_cast<const FcChar8*>(path.constData()), FcTrue);
    }
    for (int i = 0; faces && i < faces->nfont && file.isEmpty(); ++i) {
        FcPattern* face = faces->fonts[i];
        FcChar8* name = nullptr;
        int weight = 0, slant = 0;
        bool named = false;
        for (int n = 0; FcPatternGetString(face, FC_FAMILY, n, &name) == FcResultMatch; ++n)
            named = named || std::strcmp(reinterpret_cast<const char*>(name), family) == 0;
        if (!named || FcPatternGetInteger(face, FC_WEIGHT, 0, &weight) != FcResultMatch ||
            FcPatternGetInteger(face, FC_SLANT, 0, &slant) != FcResultMatch || weight != FC_WEIGHT_REGULAR ||
            slant != FC_SLANT_ROMAN || FcPatternGetString(face, FC_FILE, 0, &name) != FcResultMatch)
            continue;
        file = QString::fromLocal8Bit(reinterpret_cast<const char*>(name));
    }
    if (subdirs) FcStrSetDestroy(subdirs);
    if (faces) FcFontSetDestroy(faces);
    return file;
}

}  // namespace

void EnsurePictureFonts() {
    static bool done = false;
    if (done || !QGuiApplication::instance()) return;
    done = true;
    // A Tahoma the system's fonts already have is used as it is.
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) return;
    const QString file = FontFileOf("Tahoma");
    if (!file.isEmpty()) QFontDatabase::addApplicationFont(file);
}

int TFont::PixelHeight() const {
    // Points to pixels at 96 dots per inch, rounded as the character height of
    // the original platform (8 pt gives 11 pixels).
    return (Size * 96 + 36) / 72;
}

// ---- TBitmap ---------------------------------------------------------------

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

bool TBitmap::SetSize(int w, int h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    if (w == FWidth && h == FHeight) return true;
    std::unique_ptr<QImage> next;
    if (w > 0 && h > 0) {
        // 32-bit words with an unused top byte: 8 bits per channel like a
        // 24-bit picture, but word-aligned for fast fills and copies.
        next = std::make_unique<QImage>(w, h, QImage::Format_RGB32);
        if (next->isNull()) return false;  // out of memory: Qt gives a null image
        next->fill(ToPixel(FCanvas.Brush.GetColor()));
        if (FImage) {
            const int cw = std::min(w, FWidth), ch = std::min(h, FHeight);
            for (int y = 0; y < ch; ++y)
                std::memcpy(next->scanLine(y), FImage->constScanLine(y), std::size_t(cw) * 4);
        }
    }
    FImage = std::move(next);
    FWidth = w;
    FHeight = h;
    FBits = FImage ? reinterpret_cast<std::uint32_t*>(FImage->bits()) : nullptr;
    FStride = FImage ? int(FImage->bytesPerLine() / 4) : 0;
    return true;
}

void TBitmap::Borrow(std::uint32_t* origin, int w, int h, int stride) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    FImage.reset();
    if (origin && w > 0 && h > 0)
        FImage = std::make_unique<QImage>(reinterpret_cast<uchar*>(origin), w, h, qsizetype(stride) * 4,
                                          QImage::Format_RGB32);
    FWidth = FImage ? w : 0;
    FHeight = FImage ? h : 0;
    FBits = FImage ? origin : nullptr;
    FStride = FImage ? stride : 0;
}

// ---- TCanvas ---------------------------------------------------------------

void TCanvas::FillSpan(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
                       TColor c) {
    if (!FOwner.Bits()) return;
    left = std::max<std::int64_t>(left, 0);
    top = std::max<std::int64_t>(top, 0);
    right = std::min<std::int64_t>(right, FOwner.Width());
    bottom = std::min<std::int64_t>(bottom, FOwner.Height());
    if (left >= right || top >= bottom) return;
    const std::uint32_t p = ToPixel(c);
    const std::int64_t stride = FOwner.Stride();
    std::uint32_t* row = FOwner.Bits() + top * stride;
    if (left == 0 && right == stride) {
        // Whole rows lie back to back: one run.
        FillPixels(row, std::size_t((bottom - top) * stride), p);
        return;
    }
    for (std::int64_t y = top; y < bottom; ++y, row += stride) FillPixels(row + left, std::size_t(right - left), p);
}

void TCanvas::FillRect(const TRect& r) {
    if (Brush.GetStyle() == bsClear) return;
    FillSpan(r.Left, r.Top, r.Right, r.Bottom, Brush.GetColor());
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    std::int64_t l = std::min(x1, x2), r = std::max(x1, x2);
    std::int64_t t = std::min(y1, y2), b = std::max(y1, y2);
    if (l >= r || t >= b) return;
    if (Brush.GetStyle() == bsSolid && Brush.GetColor() == Pen.Color) {
        // Outline and inside in one colour (every bar): one fill covers both.
        FillSpan(l, t, r, b, Pen.Color);
        return;
    }
    if (Brush.GetStyle() == bsSolid) FillSpan(l + 1, t + 1, r - 1, b - 1, Brush.GetColor());
    FillSpan(l, t, r, t + 1, Pen.Color);          // top
    FillSpan(l, b - 1, r, b, Pen.Color);          // bottom
    FillSpan(l, t, l + 1, b, Pen.Color);          // left
    FillSpan(r - 1, t, r, b, Pen.Color);          // right
}

void TCanvas::MoveTo(int x, int y) { PenPos = {x, y}; }

void TCanvas::LineTo(int x, int y) {
    const TPoint from = PenPos;
    PenPos = {x, y};
    if (from.Y == y) {
        // Horizontal: from the start up to, not including, the end.
        if (from.X < x)
            FillSpan(from.X, y, x, std::int64_t(y) + 1, Pen.Color);
        else if (from.X > x)
            FillSpan(std::int64_t(x) + 1, y, std::int64_t(from.X) + 1, std::int64_t(y) + 1, Pen.Color);
        return;
    }
    if (from.X == x) {
        if (from.Y < y)
            FillSpan(x, from.Y, std::int64_t(x) + 1, y, Pen.Color);
        else
            FillSpan(x, std::int64_t(y) + 1, std::int64_t(x) + 1, std::int64_t(from.Y) + 1, Pen.Color);
        return;
    }
    // Any other direction: Bresenham, end point excluded.
    std::int64_t x0 = from.X, y0 = from.Y;
    const std::int64_t dx = std::abs(std::int64_t(x) - x0), dy = -std::abs(std::int64_t(y) - y0);
    const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
    std::int64_t err = dx + dy;
    const std::uint32_t p = ToPixel(Pen.Color);
    while (x0 != x || y0 != y) {
        if (FOwner.Bits() && x0 >= 0 && y0 >= 0 && x0 < FOwner.Width() && y0 < FOwner.Height())
            FOwner.Bits()[y0 * FOwner.Stride() + x0] = p;
        const std::int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void TCanvas::TextOut(int x, int y, std::string_view text) {
    const RenderedText& r = Cache().Get(Font, text);
    if (Brush.GetStyle() == bsSolid)
        FillSpan(x, y, std::int64_t(x) + r.advance, std::int64_t(y) + r.height, Brush.GetColor());
    PenPos = {x + r.advance, y};
    const int w = FOwner.Width(), h = FOwner.Height();
    if (!FOwner.Bits()) return;
    const std::uint32_t p = ToPixel(Font.Color);
    for (const auto& run : r.runs) {
        const std::int64_t row = std::int64_t(y) + run.dy;
        if (row < 0 || row >= h) continue;
        const std::int64_t left = std::max<std::int64_t>(std::int64_t(x) + run.dx, 0);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t(x) + run.dx + run.length, w);
        if (left >= right) continue;
        FillPixels(FOwner.Bits() + row * FOwner.Stride() + left, std::size_t(right - left), p);
    }
}

int TCanvas::TextWidth(std::string_view text) { return Cache().Get(Font, text).advance; }
int TCanvas::TextHeight(std::string_view text) { return Cache().Get(Font, text).height; }

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect) {
    TBitmap& from = source.FOwner;
    if (!FOwner.Bits() || !from.Bits()) return;
    // Equal-sized rectangles only (no stretching); clip both sides alike.
    int w = std::min(dest.Width(), sourceRect.Width());
    int h = std::min(dest.Height(), sourceRect.Height());
    int dx = dest.Left, dy = dest.Top, sx = sourceRect.Left, sy = sourceRect.Top;
    auto clip = [&](int& d, int& s, int& extent, int dLimit, int sLimit) {
        int shift = std::max({0, -d, -s});
        d += shift;
        s += shift;
        extent -= shift;
        extent = std::min({extent, dLimit - d, sLimit - s});
    };
    clip(dx, sx, w, FOwner.Width(), from.Width());
    clip(dy, sy, h, FOwner.Height(), from.Height());
    if (w <= 0 || h <= 0) return;
    const bool whole = dx == 0 && sx == 0 && w == FOwner.Width() && w == from.Width() &&
                       FOwner.Stride() == from.Stride() && dy == sy;
    if (whole) {
        std::memcpy(FOwner.Bits() + std::size_t(dy) * FOwner.Stride(),
                    from.Bits() + std::size_t(sy) * from.Stride(), std::size_t(h) * FOwner.Stride() * 4);
        return;
    }
    for (int row = 0; row < h; ++row)
        std::memcpy(FOwner.Bits() + std::size_t(dy + row) * FOwner.Stride() + dx,
                    from.Bits() + std::size_t(sy + row) * from.Stride() + sx, std::size_t(w) * 4);
}

TColor TCanvas::Pixel(int x, int y) const {
    if (!FOwner.Bits() || x < 0 || y < 0 || x >= FOwner.Width() || y >= FOwner.Height()) return -1;
    return FromPixel(FOwner.Bits()[std::size_t(y) * FOwner.Stride() + x]);
}

void TCanvas::SetPixel(int x, int y, TColor c) {
    if (!FOwner.Bits() || x < 0 || y < 0 || x >= FOwner.Width() || y >= FOwner.Height()) return;
    FOwner.Bits()[std::size_t(y) * FOwner.Stride() + x] = ToPixel(c);
}

}  // namespace tolvar
