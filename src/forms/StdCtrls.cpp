/*
 * Puts Qt widgets behind the control classes: each constructor creates its widget and hands it to
 * TControl, and later calls get it back through Widget() and cast it to the type created there.
 * Outside the constructors that pointer is tested for null first, so a control without a widget
 * ignores changes and reports defaults. User input travels from a Qt signal or mouse event to
 * OnClick, if one is set. Colours and fonts are applied through the widget's palette and font, on
 * any control.
 */
#include "StdCtrls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <tolvar/Graphics.h>

namespace tolvar {

namespace {

// Strings are UTF-8 on the program's side; the length is passed along, so the text need not end at
// a zero byte.
QString ToQt(const String& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
String FromQt(const QString& s) { return s.toStdString(); }
QColor ToQColor(TColor c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// A label that reports a left click released over it.
class ClickLabel : public QLabel {
public:
    TStaticText* owner = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Qt sends the release to the widget where the button went down even if the pointer has
        // since left it, so the rectangle test lets the user cancel by dragging off.
        if (owner && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            owner->Click();
    }
};

}  // namespace

// ---- TButton -------------------------------------------------------------------

TButton::TButton() : TControl(new QPushButton) {
    auto* button = static_cast<QPushButton*>(Widget());
    // Inside a QDialog, an auto-default button could be pushed by Enter while the focus is
    // elsewhere.
    button->setAutoDefault(false);
    // With the button as context object, the connection ends when the widget is destroyed.
    QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
}

void TButton::SetCaption(const String& text) {
    FCaption = text;
    if (auto* button = static_cast<QPushButton*>(Widget())) button->setText(ToQt(text));
}

void TButton::Click() {
    if (OnClick) OnClick(this);
}

// ---- TComboBox -----------------------------------------------------------------

TComboBox::TComboBox() : TControl(new QComboBox) {
    auto* combo = static_cast<QComboBox*>(Widget());
    // Being editable gives the combo the line edit that ItemIndex and SetItemIndex work with.
    combo->setEditable(true);
    // Typing never adds items; the list is the program's.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // activated comes from the user alone (a pick from the list or an arrow
    // key), never from setCurrentIndex.
    QObject::connect(combo, &QComboBox::activated, combo, [this](int) {
        if (OnClick) OnClick(this);
    });
}

// A null widget stays null through the cast, so callers test the result.
static QComboBox* Combo(const TComboBox* c) { return static_cast<QComboBox*>(c->Widget()); }

void TComboBox::AddItem(const String& text) {
    if (auto* combo = Combo(this)) {
        // The first item added to an empty list would become current; an
        // original combo box starts with nothing picked.
        const int before = combo->currentIndex();
        combo->addItem(ToQt(text));
        if (before < 0) combo->setCurrentIndex(-1);
    }
}

int TComboBox::ItemCount() const { return Combo(this) ? Combo(this)->count() : 0; }

String TComboBox::Items(int index) const { return Combo(this) ? FromQt(Combo(this)->itemText(index)) : String(); }

// Qt keeps its current index while the user types. With "Low" picked and "Lower" typed,
// currentIndex is still that item, but the texts differ and -1 is returned.
int TComboBox::ItemIndex() const {
    QComboBox* combo = Combo(this);
    if (!combo) return -1;
    const int i = combo->currentIndex();
    // Text typed over the picked item leaves no item picked.
    if (i >= 0 && combo->lineEdit() && combo->lineEdit()->text() != combo->itemText(i)) return -1;
    return i;
}

void TComboBox::SetItemIndex(int index) {
    if (QComboBox* combo = Combo(this)) {
        // An index outside the list means nothing picked: with three items, 3 becomes -1. The edit
        // field is then emptied, so Text() returns no leftover typing.
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
        if (combo->currentIndex() < 0 && combo->lineEdit()) combo->lineEdit()->clear();
    }
}

String TComboBox::Text() const { return Combo(this) ? FromQt(Combo(this)->currentText()) : String(); }

// ---- TCheckBox -----------------------------------------------------------------

TCheckBox::TCheckBox() : TControl(new QCheckBox) {
    auto* box = static_cast<QCheckBox*>(Widget());
    // clicked, unlike toggled, is not emitted by setChecked, so SetChecked never raises OnClick.
    QObject::connect(box, &QCheckBox::clicked, box, [this](bool) {
        if (OnClick) OnClick(this);
    });
}

void TCheckBox::SetCaption(const String& text) {
    FCaption = text;
    if (auto* box = static_cast<QCheckBox*>(Widget())) box->setText(ToQt(text));
}

bool TCheckBox::Checked() const {
    auto* box = static_cast<QCheckBox*>(Widget());
    return box && box->isChecked();
}

void TCheckBox::SetChecked(bool on) {
    if (auto* box = static_cast<QCheckBox*>(Widget())) box->setChecked(on);
}

// ---- TStaticText ---------------------------------------------------------------

static QWidget* MakeStaticTextWidget() {
    auto* label = new ClickLabel;
    // Captions containing markup characters are shown literally instead of being detected as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setAutoFillBackground(true);
    return label;
}

TStaticText::TStaticText() : TControl(MakeStaticTextWidget()) {
    // The widget is built before this object's own members, so the back pointer and the initial
    // colour can only be set here.
    static_cast<ClickLabel*>(Widget())->owner = this;
    SetColor(FColor);
}

void TStaticText::SetCaption(const String& text) {
    FCaption = text;
    if (auto* label = static_cast<QLabel*>(Widget())) label->setText(ToQt(text));
}

void TStaticText::SetColor(TColor c) {
    FColor = c;
    SetControlColor(this, c);
}

void TStaticText::SetBorderStyle(TStaticBorderStyle style) {
    FBorderStyle = style;
    auto* label = static_cast<QLabel*>(Widget());
    if (!label) return;
    if (style == sbsSingle) {
        // A plain box is drawn in the text colour: keep that black.
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
        label->setLineWidth(1);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(pal);
    } else {
        label->setFrameStyle(QFrame::NoFrame);
    }
}

void TStaticText::Click() {
    if (OnClick) OnClick(this);
}

// ---- Colour, font, tab order ---------------------------------------------------

void SetControlColor(TControl* control, TColor color) {
    QWidget* w = control ? control->Widget() : nullptr;
    if (!w) return;
    QPalette pal = w->palette();
    // Only the Window entry of a copied palette changes, which preserves text colours set earlier.
    pal.setColor(QPalette::Window, ToQColor(color));
    w->setPalette(pal);
    // Child widgets do not fill their background by default, so the colour would not show;
    // top-level windows do.
    if (!w->isWindow()) w->setAutoFillBackground(true);
}

void SetControlFont(TControl* control, const String& name, int height, TColor color) {
    QWidget* w = control ? control->Widget() : nullptr;
    if (!w) return;
    EnsurePictureFonts();  // "Tahoma" may need registering first
    QFont font(ToQt(name));
    // A height of -11 gives 11-pixel characters; zero or above keeps the font's default size.
    if (height < 0) font.setPixelSize(-height);
    w->setFont(font);
    QPalette pal = w->palette();
    // Labels, buttons and edit fields each draw text from a different palette entry, so all three
    // are set.
    pal.setColor(QPalette::WindowText, ToQColor(color));
    pal.setColor(QPalette::ButtonText, ToQColor(color));
    pal.setColor(QPalette::Text, ToQColor(color));
    w->setPalette(pal);
}

// Links neighbours pairwise: for a button, a static text and a combo box, the text is skipped and
// the button is linked straight to the combo. Qt expects both widgets of a pair to be in the same
// window, so call this once the controls are placed.
void SetTabOrder(std::initializer_list<TControl*> order) {
    QWidget* previous = nullptr;
    for (TControl* c : order) {
        QWidget* w = c ? c->Widget() : nullptr;
        if (!w || w->focusPolicy() == Qt::NoFocus) continue;
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

}  // namespace tolvar
