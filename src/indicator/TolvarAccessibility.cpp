// The image's name and description for screen readers, in the core's words.
#include <tolvar/Tolvar03.h>

#include "TolvarEngine.h"

namespace tolvar {

// Runs after every redraw, selection, mode change and new group name; the
// image passes a text on to the widget only when it differs from the last.
void TTolvar::UpdateAccessibleText() {
    if (!FImage || !FStatusLabel) return;
    SyncHostFields();
    FImage->SetAccessibleName(TrimmedGroupName(*FEngine));
    FImage->SetAccessibleDescription(DescribeIndicator(*FEngine, FStatusLabel->Caption()));
}

}  // namespace tolvar
