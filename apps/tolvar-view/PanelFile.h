// A panel file: one section per indicator, read into the view's options.
#pragma once

#include <QString>

#include "ViewOptions.h"

namespace tolvar::view {

// Adds the indicators of a panel file, in the file's order; each starts from
// `defaults` (what the command line set). False, with *error, when the file
// cannot be read or is malformed.
bool readPanelFile(const QString& path, const IndicatorSettings& defaults, ViewOptions* view, QString* error);

}  // namespace tolvar::view
