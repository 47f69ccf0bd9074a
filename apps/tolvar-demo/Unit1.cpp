#include "Unit1.h"

#include <iterator>

#include <tolvar/Language.h>

#include "Random.h"

namespace tolvar {

TForm1* Form1 = nullptr;
// Null while there is no such indicator; btn6Click puts the null back after Release() so that the
// other handlers can test for it.
TTolvar* WindowIndicator = nullptr;
TTolvar* PanelIndicator = nullptr;
TArrValue PositiveValues;
TArrValue NegativeValues;

namespace {

// The window was laid out with an outer size of 692 x 441 at (274, 275) on
// a frame with 8-pixel borders and a 31-pixel caption; here the client area
// is given and the window manager adds its own frame.
constexpr int kFormLeft = 274;
constexpr int kFormTop = 275;
// 692 less two 8-pixel borders is 676; 441 less the 31-pixel caption and the bottom border is 402.
constexpr int kFormClientWidth = 676;
constexpr int kFormClientHeight = 402;

constexpr int kPositiveCount = 64;
constexpr int kNegativeCount = 32;

// Feed intervals by combo box item, in ms.
constexpr unsigned kIntervals[] = {1000, 5000, 10000, 50000};

// The window's own texts, as written and in English; the form takes them in
// the language set when it is made, as the indicators take theirs.
struct DemoTexts {
    const char* caption;
    const char* create;
    const char* release;
    const char* run;
    const char* positiveGroup;
    const char* negativeGroup;
    const char* positiveUnits;
};

const DemoTexts kRussianTexts = {"Столбиковый индикатор", "Создать", "Удалить", "Выполнять",
                                 "Тестовый набор группы индикаторов для положительных значений",
                                 "Тестовый набор группы индикаторов для отрицательных значений", "кВт"};
const DemoTexts kEnglishTexts = {"Bar indicator", "Create", "Release", "Run",
                                 "Test group of indicators for positive values",
                                 "Test group of indicators for negative values", "kW"};

const DemoTexts& Texts() { return language() == Language::English ? kEnglishTexts : kRussianTexts; }

}  // namespace

TForm1::TForm1() {
    SetCaption(Texts().caption);
    SetBounds(kFormLeft, kFormTop, kFormClientWidth, kFormClientHeight);
    SetControlColor(this, clSkyBlue);
    SetControlFont(this, "Tahoma", -10, clWindowText);
    TIcon icon;
    DrawDemoIcon(icon);
    SetIcon(this, icon);

    btn5 = std::make_unique<TButton>();
    btn5->SetParent(this);
    btn5->SetBounds(16, 10, 79, 19);
    btn5->SetCaption(Texts().create);
    btn5->OnClick = [this](TObject* s) { btn5Click(s); };

    btn6 = std::make_unique<TButton>();
    btn6->SetParent(this);
    btn6->SetBounds(104, 10, 79, 19);
    btn6->SetCaption(Texts().release);
    btn6->OnClick = [this](TObject* s) { btn6Click(s); };

    pnl1 = std::make_unique<TPanel>();
    pnl1->SetParent(this);
    pnl1->SetBounds(16, 40, 641, 345);
    // A panel keeps the face colour, not the window's sky blue.
    SetControlColor(pnl1.get(), clBtnFace);

    cbb1 = std::make_unique<TComboBox>();
    cbb1->SetParent(this);
    cbb1->SetBounds(208, 8, 97, 20);
    cbb1->ItemHeight = 12;
    for (const char* item : {" 1000   ms", " 5000   ms", " 10000 ms", " 50000 ms"}) cbb1->AddItem(item);
    cbb1->SetItemIndex(1);
    cbb1->OnClick = [this](TObject* s) { cbb1Click(s); };

    chk1 = std::make_unique<TCheckBox>();
    chk1->SetParent(this);
    chk1->SetBounds(320, 8, 81, 17);
    chk1->SetCaption(Texts().run);

    StaticText1 = std::make_unique<TStaticText>();
    StaticText1->SetParent(this);
    StaticText1->SetBounds(416, 9, 17, 16);
    StaticText1->SetBorderStyle(sbsSingle);
    StaticText1->SetColor(clFuchsia);
    StaticText1->OnClick = [this](TObject* s) { StaticText1Click(s); };

    SetTabOrder({btn5.get(), btn6.get(), pnl1.get(), cbb1.get(), chk1.get(), StaticText1.get()});

    // Enabled at 1000 ms from the start, whatever the combo box shows.
    tmr1 = std::make_unique<TTimer>();
    tmr1->SetOnTimer([this](TObject* s) { tmr1Timer(s); });

    ColorDialog1 = std::make_unique<TColorDialog>();
}

TForm1::~TForm1() = default;

void TForm1::btn5Click(TObject*) {
    if (PanelIndicator || WindowIndicator) return;

    WindowIndicator = TTolvar::Create(600, 400);
    WindowIndicator->SetGroupName(Texts().positiveGroup);
    WindowIndicator->FUnits = Texts().positiveUnits;
    WindowIndicator->SetFullScale(200);
    WindowIndicator->SetLowerLimit(170);
    WindowIndicator->SetUpperLimit(190);
    WindowIndicator->Clear();

    PanelIndicator = TTolvar::CreateOnPanel(pnl1.get());
    PanelIndicator->SetGroupName(Texts().negativeGroup);
    PanelIndicator->FUnits = "V";
    PanelIndicator->SetFullScale(-200);
    PanelIndicator->SetLowerLimit(-170);
    PanelIndicator->SetUpperLimit(-190);
    PanelIndicator->FNormalColor = RGB(128, 128, 255);
    PanelIndicator->Clear();
}

void TForm1::btn6Click(TObject*) {
    if (PanelIndicator) {
        PanelIndicator->Release();
        PanelIndicator = nullptr;
    }
    if (WindowIndicator) {
        WindowIndicator->Release();
        WindowIndicator = nullptr;
    }
}

void TForm1::tmr1Timer(TObject*) {
    if (!chk1->Checked()) return;

    // Filled even when no indicator exists, so a tick with the box ticked takes 64 + 32 = 96
    // numbers from the pseudo-random sequence either way.
    FillPositiveValues();
    if (WindowIndicator) {
        WindowIndicator->SetValues(PositiveValues);
        WindowIndicator->Redraw();
    }
    // The indicator holds its own reference to the array.
    PositiveValues.SetLength(0);

    FillNegativeValues();
    if (PanelIndicator) {
        PanelIndicator->SetValues(NegativeValues);
        PanelIndicator->Redraw();
    }
    NegativeValues.SetLength(0);
}

void TForm1::cbb1Click(TObject*) {
    const int i = cbb1->ItemIndex();
    // The order of kIntervals must match the items added in the constructor: index 2 shows 10000
    // ms and sets 10000. A negative index leaves the interval unchanged.
    if (i < 0 || i >= int(std::size(kIntervals))) return;
    tmr1->SetInterval(kIntervals[i]);
}

void TForm1::StaticText1Click(TObject*) {
    // A cancelled dialog leaves both the swatch and the indicator as they were.
    if (!ColorDialog1->Execute()) return;
    StaticText1->SetColor(ColorDialog1->Color);
    // Shown from the panel indicator's next redraw on.
    if (PanelIndicator) PanelIndicator->FNormalColor = StaticText1->Color();
}

void FillPositiveValues() {
    // Sized on each fill because tmr1Timer leaves the array empty.
    PositiveValues.SetLength(kPositiveCount);
    for (int i = 0; i < kPositiveCount; ++i) PositiveValues[i] = 100 + Random(100);
}

void FillNegativeValues() {
    NegativeValues.SetLength(kNegativeCount);
    // Draws of 0 to 99 are subtracted, giving -100 down to -199.
    for (int i = 0; i < kNegativeCount; ++i) NegativeValues[i] = -100 - Random(100);
}

}  // namespace tolvar
