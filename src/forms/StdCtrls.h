// Buttons, combo boxes, check boxes and static texts over Qt widgets, and
// the colour, font and tab order of any control.
//
// Reproduced:
//  - TButton raises OnClick when it is pushed (mouse or keyboard).
//  - TComboBox in the editable drop-down style: Items in order, ItemIndex
//    (-1 when nothing is picked, also when the text typed matches no item),
//    Text; OnClick is raised when the user picks an item from the list or
//    steps to one with the arrow keys, even the item already shown, and
//    never when the program sets ItemIndex.
//  - TCheckBox: Caption and Checked; OnClick when the user toggles it.
//  - TStaticText: a caption with no automatic sizing, a colour of its own,
//    a one-pixel black border (BorderStyle sbsSingle) and OnClick on a
//    left-button click released over it.
//  - SetControlColor gives a control a background colour of its own; a
//    control that never gets one shows its parent's (ParentColor). Buttons
//    keep their face colour. Panels follow their parent too: the original
//    ones keep clBtnFace, so a host that colours a window gives its panels
//    that colour explicitly.
//  - SetControlFont sets the font of a control and of every child that has
//    none of its own (ParentFont). A negative height is the character height
//    in pixels, as in the original Font.Height.
//  - SetTabOrder puts controls into the keyboard focus chain in the order
//    given; controls that take no focus (panels, static texts) are skipped.
// Left out: owner-drawn and sorted combo boxes, ItemHeight (the list uses
// the style's row height), the grayed state of check boxes, static texts
// with sunken borders, positive font heights (cell heights).
#pragma once

#include <initializer_list>
#include <vector>

#include <tolvar/Controls.h>
#include <tolvar/Types.h>

namespace tolvar {

// The face colour of buttons and panels.
constexpr TColor clBtnFace = RGB(240, 240, 240);

class TButton : public TControl {
public:
    TButton();
    String Caption() const { return FCaption; }
    void SetCaption(const String& text);
    TNotifyEvent OnClick;
    // Pushes the button, as a click on it does.
    void Click();

private:
    String FCaption;
};

class TComboBox : public TControl {
public:
    TComboBox();
    void AddItem(const String& text);
    int ItemCount() const;
    String Items(int index) const;
    int ItemIndex() const;
    void SetItemIndex(int index);
    String Text() const;
    int ItemHeight = 16;  // kept, not applied
    TNotifyEvent OnClick;
};

class TCheckBox : public TControl {
public:
    TCheckBox();
    String Caption() const { return FCaption; }
    void SetCaption(const String& text);
    bool Checked() const;
    void SetChecked(bool on);
    TNotifyEvent OnClick;

private:
    String FCaption;
};

enum TStaticBorderStyle { sbsNone, sbsSingle };

class TStaticText : public TControl {
public:
    TStaticText();
    String Caption() const { return FCaption; }
    void SetCaption(const String& text);
    TColor Color() const { return FColor; }
    void SetColor(TColor c);
    TStaticBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TStaticBorderStyle style);
    TNotifyEvent OnClick;
    // Raises OnClick, as a click on the text does.
    void Click();

private:
    String FCaption;
    TColor FColor = clBtnFace;
    TStaticBorderStyle FBorderStyle = sbsNone;
};

void SetControlColor(TControl* control, TColor color);
void SetControlFont(TControl* control, const String& name, int height, TColor color);
void SetTabOrder(std::initializer_list<TControl*> order);

}  // namespace tolvar
