// Builds an indicator on a panel, shows three values and checks the picture
// through the panel's widget: bar i stands at x = 72 + 16 i on the baseline
// of a 596 x 360 picture (image at (2, 20) on the panel).
#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdio>

#include <tolvar/Sound.h>
#include <tolvar/Tolvar03.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tolvar::SetToneOutput(std::make_shared<tolvar::TSilentToneOutput>());
    tolvar::TPanel panel;
    panel.SetBounds(0, 0, 600, 400);
    tolvar::TTolvar* t = tolvar::TTolvar::CreateOnPanel(&panel);
    t->SetGroupName("consumer");
    t->SetFullScale(200);
    t->SetValues({100, 0, 50});
    t->Redraw();
    const QImage shot = panel.Widget()->grab().toImage();
    t->Release();
    // Baseline 324, plot height 264: bar 0 (100) rises to row 192, bar 2 (50)
    // to 258, bar 1 (0) is flat.
    const QRgb lime = qRgb(0, 255, 0);
    const bool ok = shot.pixel(2 + 72, 20 + 323) == lime && shot.pixel(2 + 76, 20 + 192) == lime &&
                    shot.pixel(2 + 76, 20 + 191) != lime && shot.pixel(2 + 108, 20 + 258) == lime &&
                    shot.pixel(2 + 92, 20 + 323) != lime;
    std::printf("indicator picture %s\n", ok ? "as expected" : "wrong");
    return ok ? 0 : 1;
}
