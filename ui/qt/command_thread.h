// The window's command thread: button actions run here, one at a time, in the order they
// were posted, so the GUI thread never waits for the serial link.
//
//   CCommandThread commands;
//   commands.Start();
//   commands.Post([] { NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL); });
//   ...
//   commands.RunPending();   // on the command thread (PumpMessages): runs what is waiting
//   commands.Stop();         // lets the running command end, drops the rest, joins
//
// A long command that calls PumpMessages runs the commands posted meanwhile from inside
// its loop; that is how a second press of "Maintenance Mode" reaches the running loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CCommandThread
{
public:
    CCommandThread() = default;
    ~CCommandThread();
    CCommandThread(const CCommandThread&) = delete;
    CCommandThread& operator=(const CCommandThread&) = delete;

    void Start();
    // Any thread. Ignored once Stop has begun.
    void Post(std::function<void()> command);
    // Command thread only: runs every command waiting now (and those they post), then
    // returns. Does nothing on other threads.
    void RunPending();
    // Waits for the running command to return, drops the commands still waiting, joins.
    void Stop();

    bool OnCommandThread() const;
    // True while a command runs or waits.
    bool Busy() const;

private:
    void Loop();
    bool TakeNext(std::function<void()>& command, bool wait);
    // Runs commands as TakeNext hands them out (waiting for more when `wait`).
    void RunQueued(bool wait);

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    int running_ = 0;
    std::thread thread_;
    std::thread::id threadId_;
};
