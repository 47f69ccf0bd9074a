/*
 * Runs an object's Execute on a detached thread that parks in Suspend until Resume wakes it; one
 * condition variable serves parking and WaitFor, so each wait tests its own flag.
 */
#include "Threads.h"

#include <stdexcept>
#include <thread>

TThread::TThread(bool CreateSuspended) {
    if (!CreateSuspended) throw std::invalid_argument("TThread: only suspended creation is supported");
}

TThread::~TThread() = default;

void TThread::Resume() {
    std::unique_lock lock(FLock);
    if (!FStarted) {
        FStarted = true;
        // No thread will run to delete an object terminated before its start, so it goes here,
        // after releasing the lock it contains.
        if (Terminated() && FreeOnTerminate) {
            lock.unlock();
            delete this;
            return;
        }
        std::thread(&TThread::Run, this).detach();
        return;
    }
    // A Resume while the thread is not parked is dropped, not queued.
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
