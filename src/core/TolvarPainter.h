// One drawing of an indicator's picture: the engine's state as it stands,
// onto one bitmap, with one bar selected. The painter keeps what a drawing
// works out on the way (the layout, the current bar, the counts found) and
// reads the state in place, so that a face can draw the same state at any
// size and with any selection without copying or disturbing it.
//
// Its routines keep the indicator's own structure: a bar goes from one
// routine to the next through the current-bar fields.
#pragma once

#include <cstdint>

#include <tolvar/Graphics.h>

#include "TolvarEngine.h"

namespace tolvar {

class TOLVAR_EXPORT TTolvarPainter {
public:
    // Draws Engine's state onto Buffer with bar Selected selected (-1: none),
    // under Layout until DrawBars lays the picture out for the buffer.
    TTolvarPainter(const TTolvarEngine& Engine, TBitmap& Buffer, std::int32_t Selected,
                   const TTolvarLayout& Layout = {});
    TTolvarPainter(const TTolvarPainter&) = delete;
    TTolvarPainter& operator=(const TTolvarPainter&) = delete;

    void FillBackground(TColor Color);
    // Lays the picture out for the buffer's size; draws and counts the bars,
    // then draws the limit lines, the legend of those counts and the selection.
    void DrawBars();
    // The marker and readout of the selected bar, under the current layout.
    void DrawSelection();
    void DrawScale();

    const TTolvarLayout& Layout() const { return FLayout; }
    // The counts DrawBars found.
    const TTolvarCounts& Counts() const { return FCounts; }

private:
    std::int32_t ValueToY(long double X) const { return FLayout.ValueToY(FEngine.Settings().FullScale, X); }
    void LoadCurrentBar(int Index);
    // The current bar: its band and peak tick, then the bar (or its no-data
    // cell), its number and its shelved mark.
    void DrawBar();
    // Band and peak tick of the current bar, whose bar (or no-data cell)
    // starts at row BarTop and is drawn over them.
    void DrawBand(const TBarExtras& X, std::int32_t BarTop);
    void DrawNoDataCell();
    void DrawShelvedMark();
    void DrawLimitLines();
    void DrawLimitLine(long double Limit);
    // The marks of the bars held to limits of their own.
    void DrawBarLimitMarks(TColor LowerColor);
    // The four alarm limits: the indicator's lines, then the marks of the
    // bars with their own.
    void DrawAlarmLimits();
    // The set-point's mark across each bar that has one, in every mode.
    void DrawSetPoints();
    std::optional<std::pair<int, int>> MarkColumns(int Index) const;
    // The high-performance look's: the normal range behind the current bar,
    // drawn before its history band; whether a value held to the
    // indicator's limits crosses Limit on its high side (at or above it) or
    // its low side (below it); a limit line's colour, neutral until crossed.
    void DrawRangeBand(std::int32_t BarTop);
    bool Crossed(long double Limit, bool High, bool OwnLimits) const;
    TColor LineColor(TColor Colour, bool Crossed) const;
    // The priority shape above each abnormal bar (the high-performance look,
    // or state marks asked for): a square "1" for an alarm, a triangle "2"
    // for a warning; left out in the blink's dark half for an unacknowledged one.
    void DrawPriorityShapes();
    void DrawLegend();
    void DrawLegendRow(int Top, TColor Color, const char* Row, std::uint32_t Count);
    void DrawNoDataLegendRow(int Top);

    const TTolvarEngine& FEngine;
    const TTolvarColors& FColors;
    TBitmap* FBuffer;
    std::int32_t FSelected;
    TTolvarLayout FLayout;
    TTolvarCounts FCounts;
    std::int32_t FCurIndex = 0;
    long double FCurValue = 0;
    std::int32_t FCurX = 0;
    TValueZone FCurZone = 0;
    TColor FCurColor = 0;
};

}  // namespace tolvar
