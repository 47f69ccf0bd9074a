// Windows, panels, images and labels over Qt widgets.
//
// Reproduced:
//  - Every control wraps one Qt widget and owns it; if Qt destroys the widget
//    first (its parent went away), the wrapper notices and turns into a no-op.
//  - OnResize is raised only on a real change of size, whatever caused it
//    (our own setters, the parent's layout, the user's dragging); it is raised
//    at once, even for a control that is not shown yet.
//  - Align alClient fills the parent and follows it; Anchors keep the
//    chosen edges at their distances from the parent's edges.
//  - Constraints.MinWidth/MinHeight bound the control's size. For a window
//    they bound the outer size, frame included (the frame is measured once
//    the window is shown, and estimated before).
//  - TLabel with AutoSize sizes itself to its text after every change.
//  - TImage shows its own picture (Picture, created on first use at the
//    size of the control) pixel for pixel, raises OnMouseDown, and opens its
//    PopupMenu at the pointer on a right click when AutoPopup is on.
//  - TForm: OnClose's Action decides (caMinimize minimises instead of
//    closing); OnShow/OnHide/OnActivate/OnDeactivate; fsStayOnTop;
//    poDesktopCenter centres the window before it is first shown. A window
//    whose close is refused never keeps the application alive.
//  - Every control carries an accessible name and description for screen
//    readers; handing over the text it already has changes nothing.
// Left out: docking, scrolling, bevel settings, captions of panels, most
// properties of the original controls.
#pragma once

#include <QPointer>

#include <memory>
#include <vector>

#include <tolvar/Graphics.h>
#include <tolvar/Types.h>

class QWidget;
class QObject;

namespace tolvar {

class TPopupMenu;
class TWinControl;

enum TAlign { alNone, alClient };
enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

class TOLVAR_EXPORT TControl : public TObject {
public:
    ~TControl() override;

    TWinControl* Parent() const { return FParent; }
    void SetParent(TWinControl* parent);

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    virtual void SetBounds(int left, int top, int width, int height);
    void SetWidth(int w) { SetBounds(Left(), Top(), w, Height()); }
    void SetHeight(int h) { SetBounds(Left(), Top(), Width(), h); }

    bool Visible() const;
    void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign align);
    TAnchors Anchors() const { return FAnchors; }
    void SetAnchors(TAnchors anchors);

    int MinWidth() const { return FMinWidth; }
    int MinHeight() const { return FMinHeight; }
    void SetMinWidth(int w);
    void SetMinHeight(int h);

    // The widget, or null once Qt has destroyed it.
    QWidget* Widget() const;

    // What assistive technology reads for the control: a short name and a
    // longer description. The widget is touched only when the text changes,
    // so a caller may hand over the same text on every redraw.
    void SetAccessibleName(const String& text);
    void SetAccessibleDescription(const String& text);

    // Called by the widget bridge and by the setters whenever the size may
    // have changed; reports a real change once.
    void CheckSize();

protected:
    // Takes ownership of the widget unless adopt is true.
    explicit TControl(QWidget* widget, bool adopt = false);
    virtual void SizeChanged() {}
    virtual void ApplyMinSize();
    friend class TWinControl;
    void ParentResized();
    void RecordAnchors();

    QPointer<QWidget> FWidget;
    bool FOwnsWidget = true;
    TWinControl* FParent = nullptr;
    TAlign FAlign = alNone;
    TAnchors FAnchors = akLeft | akTop;
    int FMinWidth = 0, FMinHeight = 0;
    int FRightGap = 0, FBottomGap = 0;  // distances kept by right/bottom anchors
    int FLastWidth = -1, FLastHeight = -1;
    String FAccessibleName, FAccessibleDescription;
    std::unique_ptr<QObject> FBridge;
};

// A control that can hold others.
class TOLVAR_EXPORT TWinControl : public TControl {
public:
    ~TWinControl() override;
    TNotifyEvent OnResize;
    int ClientWidth() const { return Width(); }
    int ClientHeight() const { return Height(); }

protected:
    using TControl::TControl;
    void SizeChanged() override;

private:
    friend class TControl;
    std::vector<TControl*> FChildren;
};

class TOLVAR_EXPORT TPanel : public TWinControl {
public:
    TPanel();
    // Hosts controls on a widget the caller already has (a widget of a layout
    // or a form). The widget stays the caller's and is never deleted here.
    explicit TPanel(QWidget* adopted);
};

class TOLVAR_EXPORT TLabel : public TControl {
public:
    TLabel();
    String Caption() const { return FCaption; }
    void SetCaption(const String& text);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool on);
    void SetFontColor(TColor c);
    // With AutoSize on, only the top-left corner is taken; the size follows the text.
    void SetBounds(int left, int top, int width, int height) override;

private:
    void Fit();
    String FCaption;
    bool FAutoSize = false;
};

class TOLVAR_EXPORT TImage : public TControl {
public:
    TImage();
    ~TImage() override;

    // The image's own picture, created at the control's size on first use.
    TBitmap* Picture();
    // The picture's canvas; drawing on it is shown at the next paint.
    TCanvas* Canvas();

    TPopupMenu* PopupMenu = nullptr;
    TMouseEvent OnMouseDown;

    // Raises OnMouseDown as a press on the control does.
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    // Opens PopupMenu at a screen position, as a context-menu request does
    // when AutoPopup is on.
    void ContextMenu(int screenX, int screenY);
    // Schedules a repaint of the control.
    void Invalidate();

private:
    friend class ImageWidget;
    TBitmap FPicture;
    bool FPictureMade = false;
};

enum TPosition { poDesigned, poDesktopCenter };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = unsigned;

class TOLVAR_EXPORT TForm : public TWinControl {
public:
    TForm();
    ~TForm() override;

    String Caption() const;
    void SetCaption(const String& text);
    void SetBorderIcons(TBorderIcons icons);
    TPosition Position = poDesigned;
    TFormStyle FormStyle() const { return FFormStyle; }
    void SetFormStyle(TFormStyle style);
    bool AutoSize = false;

    int ClientWidth() const { return Width(); }
    int ClientHeight() const { return Height(); }
    void SetClientWidth(int w) { SetBounds(Left(), Top(), w, Height()); }
    void SetClientHeight(int h) { SetBounds(Left(), Top(), Width(), h); }

    // Whether closing this window may end the application (the main window).
    void SetQuitOnClose(bool on);

    TCloseEvent OnClose;
    TNotifyEvent OnShow, OnHide, OnActivate, OnDeactivate;

    void Show();
    // Asks the window to close, as its close box would.
    void Close();
    bool Minimized() const;

protected:
    void ApplyMinSize() override;

private:
    friend class FormBridge;
    void CloseRequested(bool& accept);
    void Activated();
    TFormStyle FFormStyle = fsNormal;
    bool FShownOnce = false;
    std::unique_ptr<QObject> FFormBridge;  // close, activation, show and hide
};

}  // namespace tolvar
