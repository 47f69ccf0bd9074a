#include <tolvar/Sound.h>

#include <alsa/asoundlib.h>

#include <QLoggingCategory>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include <tolvar/Types.h>

namespace tolvar {

namespace {

constexpr unsigned kRate = 48000;
// A device that has not opened within this long counts as unusable: some
// (an ALSA file plugin writing to a pipe nobody reads) block in the open.
constexpr auto kOpenBound = std::chrono::seconds(2);

void SleepFor(std::chrono::steady_clock::duration d) {
    if (d > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(d);
}

// The tone output's messages; the host decides where they go (Qt's default
// writes "tolvar.sound: ..." to standard error).
Q_LOGGING_CATEGORY(lcSound, "tolvar.sound")

// Silences ALSA's own messages; failures are reported once, in our words.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

class AlsaToneOutput : public TToneOutput {
public:
    explicit AlsaToneOutput(String device) : device_(std::move(device)) {}

    void Play(unsigned frequencyHz, unsigned durationMs) override {
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::milliseconds(durationMs);
        if (!unusable_) PlayOnDevice(frequencyHz, durationMs);
        SleepFor(end - std::chrono::steady_clock::now());
    }

private:
    void ReportOnce(const char* what, const char* why) {
        std::call_once(reported_, [&] {
            qCWarning(lcSound, "tones are silent: %s \"%s\": %s", what, device_.c_str(), why);
        });
    }
    void ReportOnce(const char* what, int err) { ReportOnce(what, snd_strerror(err)); }

    // What the opening thread hands over. Shared with it, since the thread
    // may outlive a wait that gave up on it.
    struct Opening {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false, abandoned = false;
        snd_pcm_t* pcm = nullptr;
        int err = 0;
        const char* what = "";
    };

    // Opens and sets up the device on a thread of its own, waiting at most
    // kOpenBound for it. Null, with the reason reported, when it failed; a
    // device that did not answer in time is not tried again.
    snd_pcm_t* OpenDevice() {
        auto opening = std::make_shared<Opening>();
        std::thread([opening, device = device_] {
            snd_pcm_t* pcm = nullptr;
            const char* what = "cannot open sound device";
            // Opened non-blocking so a busy device fails at once instead of waiting.
            int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
            if (err >= 0) {
                snd_pcm_nonblock(pcm, 0);
                err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                                         50000);
                if (err < 0) {
                    snd_pcm_close(pcm);
                    pcm = nullptr;
                    what = "cannot set up sound device";
                }
            }
            std::lock_guard lock(opening->lock);
            if (opening->abandoned) {
                if (pcm) snd_pcm_close(pcm);
                return;
            }
            opening->finished = true;
            opening->pcm = pcm;
            opening->err = err;
            opening->what = what;
            opening->done.notify_all();
        }).detach();

        std::unique_lock lock(opening->lock);
        if (!opening->done.wait_for(lock, kOpenBound, [&] { return opening->finished; })) {
            opening->abandoned = true;
            unusable_ = true;
            ReportOnce("cannot open sound device", "no answer within 2 s");
            return nullptr;
        }
        if (opening->err < 0) ReportOnce(opening->what, opening->err);
        return opening->pcm;
    }

    void PlayOnDevice(unsigned frequencyHz, unsigned durationMs) {
        static std::once_flag quiet;
        std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
        snd_pcm_t* pcm = OpenDevice();
        if (!pcm) return;
        const std::size_t frames = std::size_t(kRate) * durationMs / 1000;
        std::vector<short> samples(frames);
        const std::size_t ramp = kRate / 200;  // 5 ms fade in and out against clicks
        for (std::size_t i = 0; i < frames; ++i) {
            double gain = 0.3;
            if (i < ramp) gain *= double(i) / ramp;
            if (frames - i < ramp) gain *= double(frames - i) / ramp;
            samples[i] = short(32767 * gain *
                               std::sin(2 * std::numbers::pi * frequencyHz * double(i) / kRate));
        }
        std::size_t done = 0;
        while (done < frames) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples.data() + done, frames - done);
            if (n < 0) n = snd_pcm_recover(pcm, int(n), 1);
            if (n < 0) {
                ReportOnce("cannot write to sound device", int(n));
                break;
            }
            done += std::size_t(n);
        }
        snd_pcm_drain(pcm);
        snd_pcm_close(pcm);
    }

    String device_;
    std::once_flag reported_;
    std::atomic<bool> unusable_{false};
};

std::mutex g_outputLock;
// Never destroyed: beeper threads may still use it while the process exits.
std::shared_ptr<TToneOutput>* g_output = new std::shared_ptr<TToneOutput>();

std::shared_ptr<TToneOutput> FromEnvironment() {
    const char* mute = std::getenv("TOLVAR_MUTE");
    if (mute && *mute && String(mute) != "0") return std::make_shared<TSilentToneOutput>();
    const char* device = std::getenv("TOLVAR_SOUND_DEVICE");
    return MakeAlsaToneOutput(device && *device ? device : "default");
}

}  // namespace

std::shared_ptr<TToneOutput> MakeAlsaToneOutput(const String& device) {
    return std::make_shared<AlsaToneOutput>(device);
}

void TSilentToneOutput::Play(unsigned, unsigned durationMs) {
    ++FCount;
    SleepFor(std::chrono::milliseconds(durationMs));
}

std::shared_ptr<TToneOutput> GetToneOutput() {
    std::lock_guard lock(g_outputLock);
    if (!*g_output) *g_output = FromEnvironment();
    return *g_output;
}

void SetToneOutput(std::shared_ptr<TToneOutput> output) {
    std::lock_guard lock(g_outputLock);
    *g_output = std::move(output);
}

bool Beep(unsigned frequencyHz, unsigned durationMs) {
    GetToneOutput()->Play(frequencyHz, durationMs);
    return true;
}

void Sleep(unsigned milliseconds) { SleepFor(std::chrono::milliseconds(milliseconds)); }

}  // namespace tolvar
