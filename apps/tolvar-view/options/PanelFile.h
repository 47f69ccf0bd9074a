// A panel file: a few settings at the top, then one section per indicator.
//
// Its rules, plain INI with nothing implied:
//  - UTF-8 text; lines end in "\n" or "\r\n"; a byte-order mark at the start
//    is skipped; no other control character than the tab anywhere;
//  - blanks (spaces and tabs) around a line, a name, a key or a value do not
//    count; a blank line, and a line whose first character is ';' or '#', is
//    skipped;
//  - "[name]" alone on its line starts a section, named by everything between
//    the brackets ('/', '\' and "General" are ordinary characters and names);
//  - "key=value": the key is everything before the first '=', the value
//    everything after it, as written: a backslash is a backslash, a quote a
//    quote, and no value is a list or a type. A value that starts with '"'
//    must end with one, and that pair is taken away, so that a value keeps
//    blanks at its ends;
//  - no section twice, no key twice in one section or at the top, at most
//    kMaxPanelSections sections.
// A file that breaks a rule is refused, with the line and what was wrong.
#pragma once

#include <QByteArrayView>
#include <QString>

#include "ViewOptions.h"

namespace tolvar::view {

// One indicator a section. The window draws only the indicators on the
// screen (the grid scrolls), so a section costs its model and a widget that
// holds no picture while it is out of sight: thousands fit in memory.
constexpr int kMaxPanelSections = 4096;

// The deepest topic level split=level:N may name.
constexpr int kMaxSplitLevel = 32;

// The indicator a channel of a split section (split=level:N) goes to: the
// value of level N of its topic, its name being the topic below the URL's
// fixed levels; "" where the topic has no such level (it stays on the
// section's own indicator).
QString splitKeyOf(const IndicatorSettings& section, QStringView channel);

// Adds the indicators of a panel file, in the file's order; each starts from
// `defaults` (what the command line set). False, with *error, when the file
// cannot be read or is malformed.
bool readPanelFile(const QString& path, const IndicatorSettings& defaults, ViewOptions* view, QString* error);

// The same for a panel file's bytes, already read: `path` names the file in
// messages and gives the folder that relative paths are taken from.
bool parsePanelFile(QByteArrayView text, const QString& path, const IndicatorSettings& defaults, ViewOptions* view,
                    QString* error);

}  // namespace tolvar::view
