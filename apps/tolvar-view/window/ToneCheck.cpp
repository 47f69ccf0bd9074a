#include "ToneCheck.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <tolvar/Sound.h>

namespace tolvar::view {
namespace {

// ALSA's own messages stay off standard error: the reason is ours to give.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

QString soundDeviceProblem(const QString& device) {
    struct Answer {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        int err = 0;
    };
    auto answer = std::make_shared<Answer>();
    snd_lib_error_set_handler(quietAlsa);
    // Some devices (a file plugin writing to a pipe nobody reads) block in the
    // open: the thread may outlive the wait, so it owns what it shares.
    std::thread([answer, name = device.toLocal8Bit()] {
        snd_pcm_t* pcm = nullptr;
        const int err = snd_pcm_open(&pcm, name.constData(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err >= 0) snd_pcm_close(pcm);
        std::lock_guard lock(answer->lock);
        answer->finished = true;
        answer->err = err;
        answer->done.notify_all();
    }).detach();
    std::unique_lock lock(answer->lock);
    const QString what = QStringLiteral("cannot open sound device \"%1\"").arg(device);
    if (!answer->done.wait_for(lock, std::chrono::seconds(2), [&] { return answer->finished; }))
        return what + QStringLiteral(": no answer within 2 s");
    // A device busy with another program is there: the tones wait their turn.
    if (answer->err >= 0 || answer->err == -EBUSY) return QString();
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(snd_strerror(answer->err)));
}

QString tonesUnavailable() {
    if (std::dynamic_pointer_cast<TSilentToneOutput>(GetToneOutput())) return QStringLiteral("TOLVAR_MUTE is set");
    const QString device = qEnvironmentVariable("TOLVAR_SOUND_DEVICE");
    return soundDeviceProblem(device.isEmpty() ? QStringLiteral("default") : device);
}

}  // namespace tolvar::view
