// Threads that can park themselves and be woken.
//
// Reproduced:
//  - Created suspended: the object exists but its body has not begun; the
//    first Resume starts it, and the body runs only if Terminated is still
//    false then.
//  - Suspend, called by the thread on itself, parks it until the next Resume.
//    A Resume that finds the thread running is not remembered.
//  - Terminate only sets the Terminated flag; it neither wakes nor waits.
//  - FreeOnTerminate: the object deletes itself when the body returns.
// Differences kept on purpose:
//  - A thread never parks once Terminated is set: Suspend then returns at
//    once, so a stop request followed by a Resume always ends the thread,
//    however the two race with its own parking.
//  - A thread that is terminated before it ever started, with FreeOnTerminate,
//    is deleted by that first Resume without creating a system thread.
// Left out: threads created running, priorities, Synchronize, WaitFor on
// self-freeing threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <tolvar/Types.h>

namespace tolvar {

class TOLVAR_EXPORT TThread : public TObject {
public:
    explicit TThread(bool CreateSuspended);
    ~TThread() override;

    bool FreeOnTerminate = false;

    void Resume();
    void Terminate() { FTerminated.store(true); }
    // Terminate and Resume as one step. A self-freeing thread can end as soon
    // as it sees the stop request; with two separate calls it could free
    // itself before the Resume, which would then touch a freed object.
    void TerminateAndResume();
    bool Terminated() const { return FTerminated.load(); }
    // True while the thread is parked in Suspend with no wake-up pending: its
    // last cycle is over and the next Resume starts a new one.
    bool Parked();

    // System threads started by TThread objects: how many were ever started,
    // and how many have not yet returned from their body. A check can count
    // the threads these objects make without the process's other threads
    // (the runtime's, the GUI's) coming and going in the figure.
    static long ThreadsStarted();
    static long ThreadsRunning();

    // Waits until the body has returned (only for threads that do not free
    // themselves); returns at once for a thread that never started.
    void WaitFor();

protected:
    virtual void Execute() = 0;
    // Parks the calling thread, which must be this thread, until Resume.
    void Suspend();

private:
    void Run();
    void ResumeLocked(std::unique_lock<std::mutex>& lock);

    std::atomic<bool> FTerminated{false};
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStarted = false;
    bool FParked = false;
    bool FWakePending = false;
    bool FFinished = false;
};

}  // namespace tolvar
