// Host side of the Serial API data-link layer: the port, the transport and
// dispatcher threads, the TxQueue/RxQueue, the response slot and the three
// send operations. CSerialAPI (link/serialapi.h) builds the host requests on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CSerialTransport {
 public:
  // Called on the dispatcher thread for every received REQ frame with a
  // zero-filled 256-byte copy [LEN][0x00][FUNC][payload] and its LEN.
  using FrameSink = std::function<void(const uint8_t* frame, uint8_t len)>;

  CSerialTransport();
  virtual ~CSerialTransport();
  CSerialTransport(const CSerialTransport&) = delete;
  CSerialTransport& operator=(const CSerialTransport&) = delete;

  // Opens the port (device path or tcp://HOST:PORT) and starts both threads.
  bool OpenTransport(const std::string& portName, uint8_t speedCode, FrameSink sink);
  // Stops and joins both threads and closes the port. Safe to call twice.
  void Close();
  bool IsOpen() const;

  // Queue and return. The frame is copied; `len` must equal frame[0].
  void SendFrame(const uint8_t* frame, uint8_t len);
  // Queue and wait for the module's ACK: true = acknowledged, false = abandoned,
  // dropped (queue full), link closed, or the bound passed.
  bool SendFrameWaitAck(const uint8_t* frame, uint8_t len);
  // Queue and wait up to 5 s for the RES frame of `funcId`. `response` (room
  // for 256, may be null) receives [LEN][0x01][FUNC][payload]; *byLen = LEN,
  // or 0 when no response came. `byLen` may be null.
  void SendFrameWaitResponse(const uint8_t* frame, uint8_t len, uint8_t funcId,
                             uint8_t* response, uint8_t* byLen);
};
