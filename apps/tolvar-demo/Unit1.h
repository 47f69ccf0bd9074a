// The demonstration window: creates and deletes two indicators, one in its
// own window for 64 positive values and one on the window's panel for 32
// negative values, feeds them pseudo-random values on a timer while
// "Выполнять" is ticked, and sets the panel indicator's normal colour from a
// colour swatch.
#pragma once

#include <memory>

#include "Application.h"
#include "Dialogs.h"
#include "StdCtrls.h"
#include <tolvar/Timers.h>
#include <tolvar/Tolvar03.h>

namespace tolvar {

class TForm1 : public TForm {
public:
    TForm1();
    ~TForm1() override;

    std::unique_ptr<TButton> btn5;
    std::unique_ptr<TButton> btn6;
    std::unique_ptr<TPanel> pnl1;
    std::unique_ptr<TComboBox> cbb1;
    std::unique_ptr<TCheckBox> chk1;
    std::unique_ptr<TStaticText> StaticText1;
    std::unique_ptr<TTimer> tmr1;
    std::unique_ptr<TColorDialog> ColorDialog1;

    void btn5Click(TObject* Sender);
    void btn6Click(TObject* Sender);
    void tmr1Timer(TObject* Sender);
    void cbb1Click(TObject* Sender);
    void StaticText1Click(TObject* Sender);
};

extern TForm1* Form1;
extern TTolvar* WindowIndicator;
extern TTolvar* PanelIndicator;
extern TArrValue PositiveValues;
extern TArrValue NegativeValues;

// 64 values from 100 to 199 into PositiveValues, 32 from -199 to -100 into
// NegativeValues, drawn from the one pseudo-random sequence in that order.
void FillPositiveValues();
void FillNegativeValues();

// The window's icon: a small bar indicator at 32 x 32 and 16 x 16.
void DrawDemoIcon(TIcon& icon);

}  // namespace tolvar
