// Popup menus and their items over QMenu and QAction.
//
// Reproduced:
//  - An item has Caption, Name, Tag, Checked, RadioItem, Enabled, HelpContext
//    and OnClick; its check mark is ours alone: choosing an item never flips
//    it by itself, only the program does.
//  - Setting Checked on a radio item unchecks the other radio items of the
//    menu.
//  - Popup opens the menu at a screen position without a nested event loop;
//    Alignment paLeft puts the menu's left edge at that position.
//  - A menu owns its items and frees them with itself.
// Left out: shortcuts, submenus, images, owner drawing, GroupIndex.
#pragma once

#include <QPointer>

#include <memory>
#include <vector>

#include <tolvar/Types.h>

class QAction;
class QMenu;

namespace tolvar {

class TPopupMenu;

using TShortCut = unsigned;

class TOLVAR_EXPORT TMenuItem : public TObject {
public:
    TMenuItem();
    ~TMenuItem() override;

    String Name;
    int Tag = 0;
    int HelpContext = 0;
    TNotifyEvent OnClick;

    String Caption() const { return FCaption; }
    void SetCaption(const String& text);
    bool Checked() const { return FChecked; }
    void SetChecked(bool on);
    bool RadioItem() const { return FRadioItem; }
    void SetRadioItem(bool on);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool on);

    // Chooses the item, as the user does.
    void Click();

    QAction* Action() const;

private:
    friend class TPopupMenu;
    void Refresh();
    String FCaption;
    bool FChecked = false;
    bool FRadioItem = false;
    bool FEnabled = true;
    TPopupMenu* FMenu = nullptr;
    QPointer<QAction> FAction;
};

TOLVAR_EXPORT TMenuItem* NewItem(const String& caption, TShortCut shortCut, bool checked, bool enabled,
                   TNotifyEvent onClick, int helpContext, const String& name);

enum TPopupAlignment { paLeft, paRight, paCenter };

class TOLVAR_EXPORT TPopupMenu : public TObject {
public:
    TPopupMenu();
    ~TPopupMenu() override;

    String Name;
    TPopupAlignment Alignment = paLeft;
    bool AutoPopup() const { return FAutoPopup; }
    void SetAutoPopup(bool on) { FAutoPopup = on; }

    void Add(TMenuItem* item);  // takes ownership
    int Count() const { return int(FItems.size()); }
    TMenuItem* Items(int index) const { return FItems.at(std::size_t(index)).get(); }

    void Popup(int screenX, int screenY);
    bool IsOpen() const;
    QMenu* Menu() const;

private:
    friend class TMenuItem;
    std::vector<std::unique_ptr<TMenuItem>> FItems;
    QPointer<QMenu> FQMenu;
    bool FAutoPopup = true;
};

// Builds a popup menu with its items (taking ownership of them).
TOLVAR_EXPORT TPopupMenu* NewPopupMenu(const String& name, TPopupAlignment alignment, bool autoPopup,
                         std::vector<TMenuItem*> items);

}  // namespace tolvar
