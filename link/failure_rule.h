// What the transport does when the frame on the line is not acknowledged.
// Pure state: no time, no port. The transport feeds it the failure events of
// the frame waiting for its ACK (NAK, a rejected incoming frame, 600 ms of
// silence, CAN) and acts on the answer.
//
// Without CANs a frame goes out at most four times: the first and second
// resends follow one failure event each, the third follows the third event
// after the second resend (two are absorbed), the next event abandons it.
// Up to three consecutive CANs cause a resend that counts no retry; from the
// second consecutive CAN on, an ACK byte goes out before the resend.
#pragma once

#include <cstdint>

enum class FailureEvent : uint8_t { Nak, Timeout, Can };

enum class FailureAction : uint8_t {
  None,     // absorbed: keep waiting, the next event decides
  Resend,   // put the last frame on the line again
  Abandon,  // drop the frame; its caller learns it failed
};

struct FailureStep {
  bool ackFirst = false;  // write one ACK byte before acting (a repeated CAN)
  FailureAction action = FailureAction::None;
};

class FailureRule {
 public:
  static constexpr int FAILRULE_MAX_RETRIES = 3;
  static constexpr int FAILRULE_HOLD_ROUNDS = 3;
  static constexpr int FAILRULE_FREE_CANS = 3;

  FailureStep OnFailure(FailureEvent event);
  // The frame was acknowledged (or a new one goes on the line).
  void Reset();

  int Retries() const { return retries_; }
  int HoldRounds() const { return holdRounds_; }
  int CanCount() const { return canCount_; }

 private:
  int retries_ = 0;
  int holdRounds_ = 0;
  int canCount_ = 0;
};
