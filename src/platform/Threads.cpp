/*
 * Runs an object's Execute on a detached thread that can park itself and be woken. Resume starts
 * the thread the first time and later wakes it from Suspend. FLock guards the start, park and
 * finish flags, and FWake serves both parking and WaitFor, so each wait tests its own flag. With
 * FreeOnTerminate set, the object deletes itself.
 */
#include <tolvar/Threads.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tolvar {

namespace {
std::atomic<long> g_threadsStarted{0};
std::atomic<long> g_threadsRunning{0};
}  // namespace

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
    // Set under the lock, so Suspend cannot see the flag clear and then park after this wake has
    // passed.
    FTerminated.store(true);
    ResumeLocked(lock);
}

void TThread::ResumeLocked(std::unique_lock<std::mutex>& lock) {
    if (!FStarted) {
        FStarted = true;
        if (Terminated() && FreeOnTerminate) {
            // The mutex is a member, so it is released before the object goes; the caller's lock
            // then owns nothing to unlock.
            lock.unlock();
            delete this;
            return;
        }
        // Counted before the thread exists, so a short run cannot subtract first.
        g_threadsStarted.fetch_add(1);
        g_threadsRunning.fetch_add(1);
        try {
            std::thread(&TThread::Run, this).detach();
        } catch (...) {
            g_threadsStarted.fetch_sub(1);
            g_threadsRunning.fetch_sub(1);
            throw;
        }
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
        // Lowered after the delete, so the count still includes this thread while the destructor
        // runs.
        g_threadsRunning.fetch_sub(1);
        return;
    }
    {
        std::lock_guard lock(FLock);
        FFinished = true;
        FWake.notify_all();
    }
    g_threadsRunning.fetch_sub(1);
}

bool TThread::Parked() {
    std::lock_guard lock(FLock);
    return FParked && !FWakePending;
}

long TThread::ThreadsStarted() { return g_threadsStarted.load(); }
long TThread::ThreadsRunning() { return g_threadsRunning.load(); }

void TThread::WaitFor() {
    std::unique_lock lock(FLock);
    if (!FStarted) return;
    FWake.wait(lock, [this] { return FFinished; });
}

}  // namespace tolvar
