#include "link/failure_rule.h"

FailureStep FailureRule::OnFailure(FailureEvent event)
{
  FailureStep step;
  const bool can = event == FailureEvent::Can;
  // The module repeats CAN while its own frame waits for our ACK: acknowledge
  // once more before retrying.
  step.ackFirst = can && canCount_ != 0;

  if (retries_ == 0) holdRounds_ = 0;
  if (retries_ == 2) {
    ++holdRounds_;
    if (holdRounds_ < FAILRULE_HOLD_ROUNDS) return step;
  }
  if (!(can && canCount_ < FAILRULE_FREE_CANS)) {
    if (retries_ >= FAILRULE_MAX_RETRIES) {
      canCount_ = 0;
      retries_ = 0;
      step.action = FailureAction::Abandon;
      return step;
    }
    ++retries_;
  }
  canCount_ = can ? canCount_ + 1 : 0;
  step.action = FailureAction::Resend;
  return step;
}

void FailureRule::Reset()
{
  retries_ = 0;
  holdRounds_ = 0;
  canCount_ = 0;
}
