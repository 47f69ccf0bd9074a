#include <tolvar/Threads.h>

#include <stdexcept>
#include <thread>

namespace tolvar {

TThread::TThread(bool CreateSuspended) {
    if (!CreateSuspended) throw std::invalid_argument("TThread: only suspended creation is supported");
}

TThread::~TThread() = default;

void TThread::Resume() {
    std::unique_lock lock(FLock);
    ResumeLocked(lock);
}

void TThread::TerminateAndResume() {
    std::unique_lock lock(FLock);
    FTerminated.store(true);
    ResumeLocked(lock);
}

void TThread::ResumeLocked(std::unique_lock<std::mutex>& lock) {
    if (!FStarted) {
        FStarted = true;
        if (Terminated() && FreeOnTerminate) {
            lock.unlock();
            delete this;
            return;
        }
        std::thread(&TThread::Run, this).detach();
        return;
    }
    if (FParked && !FWakePending) {
        FWakePending = true;
        FWake.notify_all();
    }
}

void TThread::Suspend() {
    std::unique_lock lock(FLock);
    if (Terminated()) return;
    FParked = true;
    FWake.wait(lock, [this] { return FWakePending; });
    FWakePending = false;
    FParked = false;
}

void TThread::Run() {
    if (!Terminated()) Execute();
    if (FreeOnTerminate) {
        // Whoever set the stop request may still hold the lock (see
        // TerminateAndResume): wait until it has let go before freeing it.
        { std::lock_guard barrier(FLock); }
        delete this;
        return;
    }
    std::lock_guard lock(FLock);
    FFinished = true;
    FWake.notify_all();
}

void TThread::WaitFor() {
    std::unique_lock lock(FLock);
    if (!FStarted) return;
    FWake.wait(lock, [this] { return FFinished; });
}

}  // namespace tolvar
