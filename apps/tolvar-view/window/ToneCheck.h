// Whether the tones can sound at all, so that the status bar says what is
// true of them.
#pragma once

#include <QString>

namespace tolvar::view {

// "" when the device opens; otherwise why not, for example
// `cannot open sound device "default": No such file or directory`. Waits at
// most 2 s for a device that does not answer.
QString soundDeviceProblem(const QString& device);

// "" when the tones of this process can sound; otherwise why not: silenced
// by TOLVAR_MUTE, or the device TOLVAR_SOUND_DEVICE names (else "default")
// does not open.
QString tonesUnavailable();

}  // namespace tolvar::view
