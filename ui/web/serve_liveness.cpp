/*
 * Each Check compares the probe tickets still outstanding with what the link's transport and
 * dispatcher threads and the command thread report as answered. It joins the names of those behind
 * into one comma-separated text and sends a new probe only where the last one was answered. Stuck
 * returns that text from the latest check.
 */
#include "ui/web/serve_liveness.h"

#include "link/transport.h"
#include "commands/command_thread.h"

CServeLiveness::CServeLiveness(CSerialTransport& link, CCommandThread* commands) : link_(link), commands_(commands) {}

bool CServeLiveness::Check()
{
  std::lock_guard<std::mutex> guard(lock_);
  std::string stuck;
  if (!link_.IsOpen()) {
    stuck = "the link (closed)";
    linkTicket_ = 0;
  } else {
    // Ticket 0 means no probe is outstanding, so the first check after start-up, or after the link
    // was closed, names no link thread.
    if (linkTicket_ != 0 && link_.TransportAnswered() < linkTicket_) stuck = "the link's transport thread";
    if (linkTicket_ != 0 && link_.DispatcherAnswered() < linkTicket_)
      stuck += std::string(stuck.empty() ? "" : ", ") + "the link's dispatcher thread";
    if (linkTicket_ == 0 || link_.Answered(linkTicket_)) linkTicket_ = link_.Probe();
  }
  if (commands_ != nullptr) {
    if (commandTicket_ != 0 && !commands_->Answered(commandTicket_))
      stuck += std::string(stuck.empty() ? "" : ", ") + "the command thread";
    else
      commandTicket_ = commands_->Probe();
  }
  stuck_ = stuck;
  return stuck.empty();
}

std::string CServeLiveness::Stuck() const
{
  std::lock_guard<std::mutex> guard(lock_);
  return stuck_;
}
