// What the programs share: writing a picture safely, the command line's
// --opt=value form, and keeping Qt's own notes off the user's terminal.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QImage;

namespace tolvar {

// Writes the picture as a PNG. A regular file (or a new one) is written to a
// temporary file beside it, flushed, checked and renamed over it once
// complete, so the old picture stays whole when the disk is full or the
// program is stopped; a device or a pipe is written to directly. Returns ""
// or the reason it failed.
QString WritePng(const QImage& image, const QString& path);

// "--name=value" split into "--name" and "value"; nothing for any other
// argument ("--name", "-", "-x=1", "value").
std::optional<std::pair<std::string, std::string>> SplitLongOption(std::string_view arg);

// The arguments with every "--name=value" given as "--name" "value", for a
// parser (Qt's own) that takes only the second form. An argument that follows
// an option taking a value is that value, and is kept as it is.
std::vector<std::string> SplitLongOptions(int argc, char** argv, const std::vector<std::string_view>& takingValue);

// Keeps Qt's own notes about its platform (a missing runtime folder, a
// window-manager hint the platform lacks) off standard error; every other
// message, and every fatal one, goes on as before.
void QuietQtPlatformNotes();

}  // namespace tolvar
