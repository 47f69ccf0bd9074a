/*
 * Wraps Qt widgets in controls with parents, anchors, minimum sizes and event handlers. An event
 * filter on each widget and the setters here both lead to TControl::CheckSize, which passes a real
 * change of size to SizeChanged; a container then rearranges its children and raises OnResize.
 * Images paint from a bitmap and hand on mouse events, and forms turn window events into handlers
 * that can refuse a close. Destructors detach filters and back pointers before the widget is
 * deleted, so late Qt events find nothing to call.
 */
#include <tolvar/Controls.h>

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include <tolvar/Menus.h>

namespace tolvar {

namespace {

QString ToQt(const String& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

TShiftState ShiftOf(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
    TShiftState s = 0;
    if (m & Qt::ShiftModifier) s |= ssShift;
    if (m & Qt::AltModifier) s |= ssAlt;
    if (m & Qt::ControlModifier) s |= ssCtrl;
    if (b & Qt::LeftButton) s |= ssLeft;
    if (b & Qt::RightButton) s |= ssRight;
    if (b & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

// Watches a control's widget for size changes.
class ControlBridge : public QObject {
public:
    explicit ControlBridge(TControl* owner) : owner_(owner) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) owner_->CheckSize();
        return false;
    }

private:
    TControl* owner_;
};

}  // namespace

// ---- TControl --------------------------------------------------------------

TControl::TControl(QWidget* widget, bool adopt) : FWidget(widget), FOwnsWidget(!adopt) {
    FBridge = std::make_unique<ControlBridge>(this);
    widget->installEventFilter(FBridge.get());
    FLastWidth = widget->width();
    FLastHeight = widget->height();
}

TControl::~TControl() {
    // The parent keeps plain pointers to its children, so a control has to leave that list before
    // it is gone, or the parent's next resize would call into freed memory.
    if (FParent) {
        auto& siblings = FParent->FChildren;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    // The bridge goes first, so that nothing the widget sends while it is
    // torn down reaches this half-destroyed object.
    FBridge.reset();
    if (FOwnsWidget && FWidget) delete FWidget.data();
}

QWidget* TControl::Widget() const { return FWidget.data(); }

void TControl::SetAccessibleName(const String& text) {
    if (!FWidget || text == FAccessibleName) return;
    FAccessibleName = text;
    FWidget->setAccessibleName(ToQt(text));
}

void TControl::SetAccessibleDescription(const String& text) {
    if (!FWidget || text == FAccessibleDescription) return;
    FAccessibleDescription = text;
    FWidget->setAccessibleDescription(ToQt(text));
}

void TControl::SetParent(TWinControl* parent) {
    if (FParent == parent) return;
    if (FParent) {
        auto& siblings = FParent->FChildren;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    FParent = parent;
    if (!FWidget) return;
    // A control is visible unless the program hid it. Qt marks every new
    // widget hidden until it is first shown, which must not count as hiding.
    const bool visible = !FWidget->isHidden() || !FWidget->testAttribute(Qt::WA_WState_ExplicitShowHide);
    // Qt hides a widget when its parent changes, so the visibility is read before this call and
    // restored after it.
    FWidget->setParent(parent ? parent->Widget() : nullptr);
    if (parent) parent->FChildren.push_back(this);
    // Without a parent the widget would become a window of its own.
    if (parent) FWidget->setVisible(visible);
    RecordAnchors();
}

int TControl::Left() const { return FWidget ? FWidget->x() : 0; }
int TControl::Top() const { return FWidget ? FWidget->y() : 0; }
int TControl::Width() const { return FWidget ? FWidget->width() : 0; }
int TControl::Height() const { return FWidget ? FWidget->height() : 0; }

void TControl::SetBounds(int left, int top, int width, int height) {
    if (!FWidget) return;
    width = std::max({width, FMinWidth, 0});
    height = std::max({height, FMinHeight, 0});
    // For a window, move places the outer frame and matches what x() and y() report, while
    // setGeometry would place the client area inside it.
    if (FWidget->isWindow())
        FWidget->resize(width, height), FWidget->move(left, top);
    else
        FWidget->setGeometry(left, top, width, height);
    // Qt puts off the resize event of a hidden widget until it is shown, so the change is reported
    // from here. For a visible one the filter has already done so and this call finds nothing new.
    CheckSize();
    RecordAnchors();
}

bool TControl::Visible() const { return FWidget && !FWidget->isHidden(); }

void TControl::SetVisible(bool visible) {
    if (FWidget) FWidget->setVisible(visible);
}

void TControl::SetAlign(TAlign align) {
    FAlign = align;
    ParentResized();
}

void TControl::SetAnchors(TAnchors anchors) {
    FAnchors = anchors;
    // The gaps are measured afresh from the present position, so new anchors move nothing until
    // the parent's size changes.
    RecordAnchors();
}

void TControl::SetMinWidth(int w) {
    FMinWidth = std::max(w, 0);
    ApplyMinSize();
}

void TControl::SetMinHeight(int h) {
    FMinHeight = std::max(h, 0);
    ApplyMinSize();
}

void TControl::ApplyMinSize() {
    if (!FWidget) return;
    FWidget->setMinimumSize(FMinWidth, FMinHeight);
    CheckSize();
}

// Several paths can report the same resize; the comparison lets one of them through. The new size
// is stored before SizeChanged runs, so a handler that leads back here with that size ends at the
// comparison.
void TControl::CheckSize() {
    if (!FWidget) return;
    const int w = FWidget->width(), h = FWidget->height();
    if (w == FLastWidth && h == FLastHeight) return;
    FLastWidth = w;
    FLastHeight = h;
    SizeChanged();
}

// Keeps the distance from the control's right and bottom edges to the parent's: in a parent 300
// wide, a control at 200 with width 80 has a right gap of 20. A control reaching past the edge has
// a negative gap.
void TControl::RecordAnchors() {
    if (!FParent || !FWidget) return;
    FRightGap = FParent->Width() - (Left() + Width());
    FBottomGap = FParent->Height() - (Top() + Height());
}

// Rebuilds the bounds from the recorded gaps. With a right gap of 20, left 200, width 80 and the
// parent widened to 400, anchors on both sides give width 400 - 20 - 200 = 180, and a right anchor
// alone moves the control to 400 - 20 - 80 = 300. The gaps are not measured again here, so a
// control held at its minimum in a small parent regains its old gap when the parent grows.
void TControl::ParentResized() {
    if (!FParent || !FWidget) return;
    const int pw = FParent->Width(), ph = FParent->Height();
    int l = Left(), t = Top(), w = Width(), h = Height();
    if (FAlign == alClient) {
        l = 0, t = 0, w = pw, h = ph;
    } else {
        if (FAnchors & akRight) {
            if (FAnchors & akLeft)
                w = pw - FRightGap - l;
            else
                l = pw - FRightGap - w;
        }
        if (FAnchors & akBottom) {
            if (FAnchors & akTop)
                h = ph - FBottomGap - t;
            else
                t = ph - FBottomGap - h;
        }
    }
    w = std::max({w, FMinWidth, 0});
    h = std::max({h, FMinHeight, 0});
    if (l != Left() || t != Top() || w != Width() || h != Height()) {
        FWidget->setGeometry(l, t, w, h);
        CheckSize();
    }
}

// ---- TWinControl -------------------------------------------------------------

TWinControl::~TWinControl() {
    // Children are not deleted here. Clearing their parent keeps their destructors from reaching
    // into a list that no longer exists.
    for (TControl* child : FChildren) child->FParent = nullptr;
}

void TWinControl::SizeChanged() {
    // Children follow first, so that a handler sees the new arrangement.
    auto children = FChildren;
    // The loop runs over a copy because a child's handler may add or remove children, which would
    // upset iteration over FChildren itself.
    for (TControl* child : children) child->ParentResized();
    if (OnResize) OnResize(this);
}

// ---- TPanel ------------------------------------------------------------------

static QWidget* MakePanelWidget() {
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(1);
    frame->setAutoFillBackground(true);
    return frame;
}

TPanel::TPanel() : TWinControl(MakePanelWidget()) {}
TPanel::TPanel(QWidget* adopted) : TWinControl(adopted, true) {}

// ---- TLabel ------------------------------------------------------------------

static QWidget* MakeLabelWidget() {
    auto* label = new QLabel;
    // QLabel otherwise guesses the format and would render a caption that looks like HTML as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

TLabel::TLabel() : TControl(MakeLabelWidget()) {}

void TLabel::SetCaption(const String& text) {
    FCaption = text;
    if (auto* label = static_cast<QLabel*>(Widget())) label->setText(ToQt(text));
    Fit();
}

void TLabel::SetBounds(int left, int top, int width, int height) {
    TControl::SetBounds(left, top, width, height);
    // With automatic sizing on, this replaces the given width and height by those of the text, so
    // just the position holds.
    Fit();
}

void TLabel::SetAutoSize(bool on) {
    FAutoSize = on;
    Fit();
}

void TLabel::Fit() {
    if (!FAutoSize || !Widget()) return;
    Widget()->adjustSize();
    CheckSize();
}

void TLabel::SetFontColor(TColor c) {
    if (!Widget()) return;
    QPalette pal = Widget()->palette();
    pal.setColor(QPalette::WindowText, QColor(GetRValue(c), GetGValue(c), GetBValue(c)));
    Widget()->setPalette(pal);
}

// ---- TImage ------------------------------------------------------------------

class ImageWidget : public QWidget {
public:
    TImage* owner = nullptr;

    // Tells Qt not to clear the area before painting, which obliges paintEvent to cover each pixel
    // itself.
    ImageWidget() { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QImage* img = owner && owner->FPictureMade ? owner->FPicture.Image() : nullptr;
        // Shown pixel for pixel; on a scaled screen each pixel becomes a block
        // (no smoothing), and anything outside the picture is background.
        if (img) p.drawImage(0, 0, *img);
        const int w = img ? img->width() : 0, h = img ? img->height() : 0;
        // Two strips cover what the picture leaves free: a 60 x 50 picture in a 100 x 80 widget
        // leaves 40 x 80 on the right and 60 x 30 below. Without a picture w is 0 and the first
        // strip fills the whole widget.
        if (w < width()) p.fillRect(w, 0, width() - w, height(), palette().window());
        if (h < height()) p.fillRect(0, h, std::min(w, width()), height() - h, palette().window());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (!owner) return;
        TMouseButton b;
        switch (e->button()) {
            case Qt::LeftButton: b = mbLeft; break;
            case Qt::RightButton: b = mbRight; break;
            case Qt::MiddleButton: b = mbMiddle; break;
            default: return;
        }
        const QPoint pt = e->position().toPoint();
        owner->MouseDown(b, ShiftOf(e->modifiers(), e->buttons()), pt.x(), pt.y());
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (owner) owner->ContextMenu(e->globalPos().x(), e->globalPos().y());
    }
};

TImage::TImage() : TControl(new ImageWidget) { static_cast<ImageWidget*>(Widget())->owner = this; }

TImage::~TImage() {
    // Runs before the base destructor deletes the widget, whose events would otherwise still reach
    // this object.
    if (auto* w = static_cast<ImageWidget*>(Widget())) w->owner = nullptr;
}

// Makes the bitmap on the first call, at the size the control has then, so the bounds should be
// set before. Later resizes leave the bitmap as it is, and paintEvent fills or cuts off the
// difference.
TBitmap* TImage::Picture() {
    if (!FPictureMade) {
        FPictureMade = true;
        FPicture.PixelFormat = pf24bit;
        FPicture.SetSize(Width(), Height());
    }
    return &FPicture;
}

TCanvas* TImage::Canvas() {
    TCanvas* c = Picture()->Canvas();
    // The repaint is just queued, so it can be asked for before the caller draws: painting happens
    // once control is back in the event loop. Drawing later through a kept canvas needs its own
    // Invalidate.
    Invalidate();
    return c;
}

void TImage::Invalidate() {
    if (Widget()) Widget()->update();
}

void TImage::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TImage::ContextMenu(int screenX, int screenY) {
    if (PopupMenu && PopupMenu->AutoPopup()) PopupMenu->Popup(screenX, screenY);
}

// ---- TForm -------------------------------------------------------------------

class FormBridge : public QObject {
public:
    explicit FormBridge(TForm* owner) : owner_(owner) {}
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::Close: {
                bool accept = true;
                owner_->CloseRequested(accept);
                if (!accept) {
                    e->ignore();
                    // True stops the event here, so the window stays open; otherwise Qt goes on to
                    // close it.
                    return true;
                }
                return false;
            }
            case QEvent::WindowActivate: owner_->Activated(); break;
            case QEvent::WindowDeactivate:
                if (owner_->OnDeactivate) owner_->OnDeactivate(owner_);
                break;
            case QEvent::Show:
                if (owner_->OnShow) owner_->OnShow(owner_);
                break;
            case QEvent::Hide:
                if (owner_->OnHide) owner_->OnHide(owner_);
                break;
            default: break;
        }
        return false;
    }

private:
    TForm* owner_;
};

TForm::TForm() : TWinControl(new QWidget) {
    Widget()->setAttribute(Qt::WA_QuitOnClose, false);
    FFormBridge = std::make_unique<FormBridge>(this);
    Widget()->installEventFilter(FFormBridge.get());
}

// The base destructor deletes the widget later, and the events this causes must not call handlers
// of a form already torn down.
TForm::~TForm() { FFormBridge.reset(); }

String TForm::Caption() const { return Widget() ? Widget()->windowTitle().toStdString() : String(); }

void TForm::SetCaption(const String& text) {
    if (Widget()) Widget()->setWindowTitle(ToQt(text));
}

void TForm::SetBorderIcons(TBorderIcons icons) {
    if (!Widget()) return;
    // CustomizeWindowHint switches off Qt's default title bar buttons, so the flags below decide
    // each one; the close button goes with the system menu.
    Qt::WindowFlags f = Widget()->windowFlags() | Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    f.setFlag(Qt::WindowSystemMenuHint, icons & biSystemMenu);
    f.setFlag(Qt::WindowCloseButtonHint, icons & biSystemMenu);
    f.setFlag(Qt::WindowMinimizeButtonHint, icons & biMinimize);
    f.setFlag(Qt::WindowMaximizeButtonHint, icons & biMaximize);
    f.setFlag(Qt::WindowContextHelpButtonHint, icons & biHelp);
    if (f == Widget()->windowFlags()) return;
    const bool shown = Widget()->isVisible();
    Widget()->setWindowFlags(f);
    if (shown) Widget()->show();
}

void TForm::SetFormStyle(TFormStyle style) {
    FFormStyle = style;
    if (!Widget()) return;
    const bool onTop = style == fsStayOnTop;
    // Changing the flags of a shown window hides it: only touch them when
    // they actually change.
    if (Widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    const bool shown = Widget()->isVisible();
    Widget()->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) Widget()->show();
}

void TForm::SetQuitOnClose(bool on) {
    if (Widget()) Widget()->setAttribute(Qt::WA_QuitOnClose, on);
}

void TForm::ApplyMinSize() {
    if (!Widget()) return;
    // The constraints bound the outer size; Qt bounds the client area.
    const QRect frame = Widget()->frameGeometry(), client = Widget()->geometry();
    // The frame is not known before the first show, so nothing is subtracted until then.
    // Afterwards a minimum width of 200 with a frame adding 16 gives a client minimum of 184.
    const int fw = FShownOnce ? frame.width() - client.width() : 0;
    const int fh = FShownOnce ? frame.height() - client.height() : 0;
    Widget()->setMinimumSize(std::max(FMinWidth - fw, 0), std::max(FMinHeight - fh, 0));
    CheckSize();
}

void TForm::Show() {
    QWidget* w = Widget();
    if (!w) return;
    if (!FShownOnce && Position == poDesktopCenter) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            w->move(area.center().x() - w->width() / 2, area.center().y() - w->height() / 2);
        }
    }
    w->show();
    if (!FShownOnce) {
        // Set before the call, because ApplyMinSize takes the frame into account just when this
        // flag is true.
        FShownOnce = true;
        ApplyMinSize();
    }
}

void TForm::Close() {
    // QWidget::close sends a close event, so a close from code passes through CloseRequested just
    // as one by the user does.
    if (Widget()) Widget()->close();
}

bool TForm::Minimized() const { return Widget() && Widget()->isMinimized(); }

// Lets OnClose choose what a close does, starting from caHide. caNone and caMinimize refuse it,
// the latter after minimizing the window; caHide and caFree both let Qt close the window, and the
// form object is not deleted here.
void TForm::CloseRequested(bool& accept) {
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    switch (action) {
        case caNone: accept = false; break;
        case caMinimize:
            accept = false;
            if (Widget()) Widget()->showMinimized();
            break;
        default: accept = true; break;
    }
}

void TForm::Activated() {
    if (OnActivate) OnActivate(this);
}

}  // namespace tolvar
