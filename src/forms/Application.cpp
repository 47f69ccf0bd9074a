#include "Application.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace tolvar {

namespace {
TApplication g_application;
}  // namespace

TApplication* Application = &g_application;

TApplication::TApplication() = default;

TApplication::~TApplication() {
    // Only reached at the program's end, when Qt's own statics may be gone
    // already: whatever is still held is left to the system.
    for (OwnedForm& f : FForms) {
        f.clearReference();
        (void)f.form.release();
    }
    (void)FApp.release();
}

void TApplication::Initialize(int& argc, char** argv) {
    if (!QApplication::instance()) FApp = std::make_unique<QApplication>(argc, argv);
    EnsurePictureFonts();
}

void TApplication::AddForm(TForm* form, std::function<void()> clearReference) {
    FForms.push_back({std::unique_ptr<TForm>(form), std::move(clearReference)});
    if (!FMainForm) {
        FMainForm = form;
        form->SetQuitOnClose(true);
    }
}

int TApplication::Run() {
    if (!QApplication::instance()) return 0;
    // Qt's own quit first asks every window to close and gives up when one
    // refuses, as an indicator window that minimises instead does; the loop
    // is therefore left directly once the main form has closed.
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, qApp, [] { QCoreApplication::exit(0); });
    if (FMainForm) FMainForm->Show();
    const int code = QApplication::exec();
    FMainForm = nullptr;
    while (!FForms.empty()) {
        FForms.back().clearReference();
        FForms.pop_back();
    }
    // The GUI application goes while Qt is still whole; windows the program
    // never freed lose their system windows with it.
    FApp.reset();
    return code;
}

void TApplication::ProcessMessages() {
    if (QApplication::instance()) QApplication::processEvents();
}

void TApplication::Terminate() {
    if (QApplication::instance()) QCoreApplication::exit(0);
}

// ---- TIcon -------------------------------------------------------------------

TIcon::TIcon() = default;
TIcon::~TIcon() = default;

TBitmap* TIcon::AddImage(int size) {
    auto picture = std::make_unique<TBitmap>();
    picture->PixelFormat = pf24bit;
    picture->Canvas()->Brush.SetColor(clBlack);
    picture->SetSize(size, size);
    FImages.push_back(std::move(picture));
    return FImages.back().get();
}

void SetIcon(TForm* form, const TIcon& icon) {
    if (!form || !form->Widget()) return;
    QIcon qicon;
    for (int i = 0; i < icon.Count(); ++i)
        if (const QImage* image = icon.Images(i)->Image()) qicon.addPixmap(QPixmap::fromImage(*image));
    form->Widget()->setWindowIcon(qicon);
}

}  // namespace tolvar
