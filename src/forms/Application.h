// The application object and window icons.
//
// Reproduced:
//  - Initialize creates the GUI application (once) and registers the
//    picture fonts, so that "Tahoma" is there for the windows' fonts too.
//  - CreateForm creates a form and keeps it; the first form created is the
//    main form, and closing it ends Run even while other windows (for
//    example indicators that minimise instead of closing) still exist.
//  - Run shows the main form, runs the message loop until it ends, and then
//    frees the forms it created, the last created first, clearing the
//    variables that referred to them, and ends the GUI application (so
//    before the program's static objects go). Objects the program never
//    freed are left as they are: the program is about to end.
//  - TIcon holds one picture per size (for example 32 x 32 and 16 x 16);
//    SetIcon gives a window that icon for its frame and task bar.
// Left out: hints, OnIdle, OnException, help, the hidden application window,
// icons loaded from resources.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <tolvar/Controls.h>
#include <tolvar/Graphics.h>
#include <tolvar/Types.h>

class QApplication;

namespace tolvar {

class TApplication : public TObject {
public:
    TApplication();
    ~TApplication() override;

    void Initialize(int& argc, char** argv);

    template <class T>
    void CreateForm(T*& reference) {
        T* form = new T;
        reference = form;
        AddForm(form, [&reference] { reference = nullptr; });
    }

    TForm* MainForm() const { return FMainForm; }
    // Runs the message loop; returns when the main form has closed or
    // Terminate was called.
    int Run();
    // Handles the events that are waiting, then returns.
    void ProcessMessages();
    // Ends the message loop.
    void Terminate();

private:
    void AddForm(TForm* form, std::function<void()> clearReference);

    std::unique_ptr<QApplication> FApp;
    struct OwnedForm {
        std::unique_ptr<TForm> form;
        std::function<void()> clearReference;
    };
    std::vector<OwnedForm> FForms;
    TForm* FMainForm = nullptr;
};

extern TApplication* Application;

class TIcon : public TObject {
public:
    TIcon();
    ~TIcon() override;
    // Adds a picture of size x size pixels, black at first, and returns it
    // for drawing.
    TBitmap* AddImage(int size);
    int Count() const { return int(FImages.size()); }
    TBitmap* Images(int index) const { return FImages.at(std::size_t(index)).get(); }

private:
    std::vector<std::unique_ptr<TBitmap>> FImages;
};

void SetIcon(TForm* form, const TIcon& icon);

}  // namespace tolvar
