// Tones and sleeping.
//
// Reproduced:
//  - Beep(frequency, duration) sounds a sine tone and returns when it has
//    ended; Sleep(ms) blocks the calling thread.
//  - The tone goes to ALSA's "default" device. TOLVAR_SOUND_DEVICE names
//    another device; TOLVAR_MUTE=1 makes every tone silent.
//  - With no usable device (none, busy, a bad name) the tone is silent but
//    takes the same time, and the reason is written once to standard error.
//    A device that does not open within 2 s is not tried again: the tones
//    stay silent from then on, and the beeper never waits on it for good.
// The tone output is replaceable (TToneOutput), so checks can record tones
// instead of playing them. A program that shows TolvarWidget includes this
// header for that too: it needs none of the port's platform headers.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <tolvar/Export.h>

namespace tolvar {

class TOLVAR_EXPORT TToneOutput {
public:
    virtual ~TToneOutput() = default;
    // Plays one tone; returns when it has ended (never earlier than durationMs).
    virtual void Play(unsigned frequencyHz, unsigned durationMs) = 0;
};

// Plays tones on an ALSA PCM device.
TOLVAR_EXPORT std::shared_ptr<TToneOutput> MakeAlsaToneOutput(const std::string& device);

// Spends each tone's duration in silence and counts the tones.
class TOLVAR_EXPORT TSilentToneOutput : public TToneOutput {
public:
    void Play(unsigned frequencyHz, unsigned durationMs) override;
    int Count() const { return FCount.load(); }

private:
    std::atomic<int> FCount{0};
};

// The process-wide output that Beep uses; chosen from the environment on first use.
TOLVAR_EXPORT std::shared_ptr<TToneOutput> GetToneOutput();
TOLVAR_EXPORT void SetToneOutput(std::shared_ptr<TToneOutput> output);

TOLVAR_EXPORT bool Beep(unsigned frequencyHz, unsigned durationMs);
TOLVAR_EXPORT void Sleep(unsigned milliseconds);

}  // namespace tolvar
