/*
 * Builds popup menus whose items keep caption, mark and enabled state in their own fields and copy
 * them to a QAction with Refresh after a change. A choice in the menu triggers the action, which
 * restores the mark and calls Click, the same entry point a program can use. TPopupMenu::Add takes
 * over an item and links it to the menu, which SetChecked needs to find the other radio items.
 */
#include <tolvar/Menus.h>

#include <QAction>
#include <QMenu>

namespace tolvar {

namespace {
QString ToQt(const String& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

TMenuItem::TMenuItem() : FAction(new QAction) {
    QObject::connect(FAction.data(), &QAction::triggered, FAction.data(), [this] {
        // Qt flips a checkable action on its own; the mark is ours to keep.
        Refresh();
        Click();
    });
}

TMenuItem::~TMenuItem() { delete FAction.data(); }

QAction* TMenuItem::Action() const { return FAction.data(); }

void TMenuItem::Refresh() {
    if (!FAction) return;
    FAction->setText(ToQt(FCaption));
    FAction->setEnabled(FEnabled);
    // A checkable action shows an empty box when unchecked; an unchecked
    // item shows no mark at all.
    FAction->setCheckable(FChecked);
    FAction->setChecked(FChecked);
}

void TMenuItem::SetCaption(const String& text) {
    FCaption = text;
    Refresh();
}

// Marking a radio item clears the other marked radio items of its menu, which together form a
// single group. An item not yet added has no menu, so marking it clears nothing else.
void TMenuItem::SetChecked(bool on) {
    FChecked = on;
    if (on && FRadioItem && FMenu)
        for (auto& other : FMenu->FItems)
            if (other.get() != this && other->FRadioItem && other->FChecked) {
                other->FChecked = false;
                other->Refresh();
            }
    Refresh();
}

void TMenuItem::SetRadioItem(bool on) {
    FRadioItem = on;
    Refresh();
}

void TMenuItem::SetEnabled(bool on) {
    FEnabled = on;
    Refresh();
}

void TMenuItem::Click() {
    if (FEnabled && OnClick) OnClick(this);
}

TMenuItem* NewItem(const String& caption, TShortCut, bool checked, bool enabled, TNotifyEvent onClick,
                   int helpContext, const String& name) {
    auto* item = new TMenuItem;
    item->SetCaption(caption);
    item->SetChecked(checked);
    item->SetEnabled(enabled);
    item->OnClick = std::move(onClick);
    item->HelpContext = helpContext;
    item->Name = name;
    return item;
}

TPopupMenu::TPopupMenu() : FQMenu(new QMenu) {}

TPopupMenu::~TPopupMenu() {
    // QMenu does not own the actions added to it; the items delete them afterwards.
    delete FQMenu.data();
    FItems.clear();
}

QMenu* TPopupMenu::Menu() const { return FQMenu.data(); }

void TPopupMenu::Add(TMenuItem* item) {
    item->FMenu = this;
    FItems.emplace_back(item);
    if (FQMenu && item->Action()) FQMenu->addAction(item->Action());
}

void TPopupMenu::Popup(int screenX, int screenY) {
    if (!FQMenu) return;
    QPoint at(screenX, screenY);
    // A menu 120 wide asked for at x = 500 opens at 380 with paRight and at 440 with paCenter.
    if (Alignment == paRight)
        at.rx() -= FQMenu->sizeHint().width();
    else if (Alignment == paCenter)
        at.rx() -= FQMenu->sizeHint().width() / 2;
    FQMenu->popup(at);
}

bool TPopupMenu::IsOpen() const { return FQMenu && FQMenu->isVisible(); }

TPopupMenu* NewPopupMenu(const String& name, TPopupAlignment alignment, bool autoPopup,
                         std::vector<TMenuItem*> items) {
    auto* menu = new TPopupMenu;
    menu->Name = name;
    menu->Alignment = alignment;
    menu->SetAutoPopup(autoPopup);
    for (TMenuItem* item : items) menu->Add(item);
    return menu;
}

}  // namespace tolvar
