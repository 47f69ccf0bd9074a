// The colour dialog.
//
// Reproduced:
//  - Execute runs the platform's colour dialog modally over the active
//    window and returns whether the user confirmed a colour; Color is the
//    colour chosen, and also the one the dialog opens with next time (black
//    the first time). A cancelled dialog leaves Color as it was.
// Left out: custom colours, the full-open and solid-colour options, help.
#pragma once

#include <tolvar/Types.h>

namespace tolvar {

class TColorDialog : public TObject {
public:
    TColor Color = clBlack;
    bool Execute();
};

}  // namespace tolvar
