// Arbitrary bytes into the frame receiver. A 0xFE byte stands for an inter-byte
// time-out. Every good frame must come back unchanged when it is encoded again
// and fed to a second receiver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/frame.h"

namespace {
constexpr uint8_t FUZZ_TIMEOUT_BYTE = 0xFE;

void Check(bool condition)
{
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FrameReceiver rx;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == FUZZ_TIMEOUT_BYTE && i + 1 < size && data[i + 1] == FUZZ_TIMEOUT_BYTE) {
      const bool wasInFrame = rx.InFrame();
      Check(rx.Timeout() == wasInFrame);
      Check(!rx.InFrame());
      ++i;
      continue;
    }
    const RxEvent event = rx.Feed(data[i]);
    if (event != RxEvent::Frame) continue;
    const uint8_t len = rx.Length();
    Check(len >= 1 && rx.Frame()[0] == len);
    Check(rx.Frame()[len] == 0);  // the checksum position reads as 0

    uint8_t copy[FRAME_BUFFER_SIZE];
    std::memcpy(copy, rx.Frame(), len);
    uint8_t wire[FRAME_WIRE_MAX];
    const size_t wireLength = EncodeFrame(copy, len, wire);
    Check(wireLength == size_t(len) + 2);
    FrameReceiver again;
    RxEvent last = RxEvent::None;
    for (size_t k = 0; k < wireLength; ++k) {
      last = again.Feed(wire[k]);
      Check(k + 1 == wireLength || last == RxEvent::None);
    }
    Check(last == RxEvent::Frame && again.Length() == len);
    Check(std::memcmp(again.Frame(), copy, len) == 0);
  }
  return 0;
}
