// The command thread: commands run one at a time in the order posted, a running
// command's PumpMessages runs the commands posted meanwhile, and a post that must not
// queue behind another is refused with the running command's name.
#include "commands/command_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr auto WAIT_LIMIT = std::chrono::seconds(10);

// A log of what ran plus a gate the first command waits at.
struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool gateOpen = false;

  void Add(const std::string& event)
  {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(event);
    changed.notify_all();
  }
  void Open()
  {
    std::lock_guard<std::mutex> guard(lock);
    gateOpen = true;
    changed.notify_all();
  }
  bool WaitGate()
  {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, WAIT_LIMIT, [this] { return gateOpen; });
  }
  bool WaitCount(size_t count)
  {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, WAIT_LIMIT, [&] { return events.size() >= count; });
  }
};

TEST(CommandThread, CommandsPostedWhileOneRunsRunAfterItInOrder)
{
  Recorder recorder;
  CCommandThread commands;
  commands.Start();
  commands.Post([&] {
    recorder.Add("first started");
    recorder.WaitGate();
    recorder.Add("first ended");
  });
  ASSERT_TRUE(recorder.WaitCount(1));
  commands.Post([&] { recorder.Add("second"); });
  commands.Post([&] { recorder.Add("third"); });
  EXPECT_TRUE(commands.Busy());
  recorder.Open();
  ASSERT_TRUE(recorder.WaitCount(4));
  commands.Stop();
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"first started", "first ended", "second", "third"}));
}

TEST(CommandThread, PumpInsideARunningCommandRunsTheWaitingOnes)
{
  Recorder recorder;
  CCommandThread commands;
  commands.Start();
  commands.Post([&] {
    recorder.Add("loop started");
    recorder.WaitGate();
    commands.RunPending();  // what PumpMessages does on the command thread
    recorder.Add("loop ended");
  });
  ASSERT_TRUE(recorder.WaitCount(1));
  commands.Post([&] { recorder.Add("second press"); });
  recorder.Open();
  ASSERT_TRUE(recorder.WaitCount(3));
  commands.Stop();
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"loop started", "second press", "loop ended"}));
}

TEST(CommandThread, StopDropsWaitingCommandsAndRunPendingElsewhereDoesNothing)
{
  Recorder recorder;
  CCommandThread commands;
  commands.Start();
  commands.Post([&] {
    recorder.Add("running");
    recorder.WaitGate();
    commands.Stop();  // from its own command: ends the loop, the owner joins
  });
  ASSERT_TRUE(recorder.WaitCount(1));
  commands.Post([&] { recorder.Add("dropped"); });
  commands.RunPending();  // not the command thread: must not run it here
  EXPECT_FALSE(commands.OnCommandThread());
  recorder.Open();
  commands.Stop();
  commands.Post([&] { recorder.Add("after stop"); });
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"running"}));
}

TEST(CommandThread, PostIfIdleRefusesWithTheNameOfWhatRunsOrWaits)
{
  Recorder recorder;
  CCommandThread commands;
  commands.Start();
  EXPECT_EQ(commands.Running(), "");
  std::string busyWith = "stale";
  ASSERT_TRUE(commands.PostIfIdle(
      "health-full",
      [&] {
        recorder.Add("health-full");
        recorder.WaitGate();
        commands.RunPending();  // a press posted meanwhile runs inside it
      },
      busyWith));
  EXPECT_EQ(busyWith, "");
  ASSERT_TRUE(recorder.WaitCount(1));
  EXPECT_EQ(commands.Running(), "health-full");

  EXPECT_FALSE(commands.PostIfIdle(
      "ping-all", [&] { recorder.Add("ping-all"); }, busyWith));
  EXPECT_EQ(busyWith, "health-full");
  // A queued post (the window's second press) is taken; while it waits, the outermost
  // command is still the one reported.
  commands.Post("stop", [&] { recorder.Add("stop ran inside, running " + commands.Running()); });
  EXPECT_FALSE(commands.PostIfIdle(
      "ping-all", [&] { recorder.Add("ping-all"); }, busyWith));
  EXPECT_EQ(busyWith, "health-full");
  recorder.Open();
  ASSERT_TRUE(recorder.WaitCount(2));
  commands.Stop();
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"health-full", "stop ran inside, running health-full"}));
  EXPECT_EQ(commands.Running(), "");
  EXPECT_FALSE(commands.PostIfIdle(
      "ping-all", [&] { recorder.Add("ping-all"); }, busyWith));
  EXPECT_EQ(busyWith, "");
}

TEST(CommandThread, PostIfIdleNamesTheFirstWaitingCommandBeforeItStarts)
{
  CCommandThread commands;  // not started: what is posted waits
  commands.Post("rediscover", [] {});
  std::string busyWith;
  EXPECT_FALSE(commands.PostIfIdle(
      "ping-all", [] {}, busyWith));
  EXPECT_EQ(busyWith, "rediscover");
  EXPECT_EQ(commands.Running(), "");
  EXPECT_TRUE(commands.Busy());
}

}  // namespace
