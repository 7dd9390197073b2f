// The text control language of the simulator: one command per line.
#include <sstream>

#include "sim/sim_module.h"

namespace {

// Returned as is by `help`. The usage lines here should match what Control and ControlFault
// accept.
const char* SIM_HELP =
    "commands:\n"
    "  press N                 press the button of node N (include, exclude or send its node information)\n"
    "  unplug N | plug N       take node N (also a Long Range node 256..4000) off the air or put it back\n"
    "  link A B MARGIN LOSS    set (or add) the link A-B: margin in dB (or A->B/B->A), loss 0..1\n"
    "  send N HEX...           node N sends the command bytes to the controller\n"
    "  fault nak|can|garbage|badchecksum|truncate N\n"
    "  fault silence on|off|N  no ACK for host frames\n"
    "  fault late MS [N]       the next N responses (default 1) come MS late\n"
    "  fault noresponse|nocallback|dupcallback N\n"
    "  fault gone              the device goes away\n"
    "  fault restart N         the next N SendData: the module restarts instead of completing\n"
    "  restart [REASON]        the module restarts now and says so (\"Serial API started\")\n"
    "  fault clear             switch every fault off\n"
    "  emulate wire|radio on|off\n"
    "  seed S                  reseed the random source\n"
    "  lwr N                   show the last working route of node N\n"
    "  status                  counters of the line\n";

// Base 0 lets stoll take decimal, 0x hex and leading-zero octal, so "010" reads as 8. `used` must
// cover the whole word, so "12abc" fails. Empty, non-numeric or too-large text throws and gives
// false.
bool ParseInt(const std::string& s, int64_t lo, int64_t hi, int64_t& out)
{
  try {
    size_t used = 0;
    const long long v = std::stoll(s, &used, 0);
    if (used != s.size() || v < lo || v > hi) return false;
    out = v;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Classic node ids only. Long Range ids are parsed separately in Control.
bool ParseNode(const std::string& s, uint8_t& node)
{
  int64_t v = 0;
  if (!ParseInt(s, 1, SIM_NODE_MAX, v)) return false;
  node = uint8_t(v);
  return true;
}

}  // namespace

// Splits the line on whitespace and dispatches on the first word. An empty line gives an empty
// reply, and rejected input comes back as text starting with "error:". Every change is applied at
// `now`.
std::string CSimModule::Control(const std::string& line, SimTime now)
{
  std::istringstream in(line);
  std::vector<std::string> args;
  for (std::string word; in >> word;) args.push_back(word);
  if (args.empty()) return "";
  const std::string& cmd = args[0];
  uint8_t node = 0;
  if (cmd == "help") return SIM_HELP;
  // Long Range ids are tried first. "unplug 300" toggles a Long Range node, while "unplug 7" fails
  // this parse and falls through to the classic branch below.
  if ((cmd == "unplug" || cmd == "plug") && args.size() == 2) {
    int64_t id = 0;
    if (ParseInt(args[1], 256, 4000, id)) {  // a Long Range node
      auto it = net_.longRangeNodes.find(uint16_t(id));
      if (it == net_.longRangeNodes.end()) return "error: node " + args[1] + " is not described";
      it->second.present = cmd == "plug";
      return "node " + args[1] + (it->second.present ? " plugged in" : " unplugged");
    }
  }
  if (cmd == "press" || cmd == "unplug" || cmd == "plug" || cmd == "lwr") {
    if (args.size() != 2 || !ParseNode(args[1], node)) return "error: " + cmd + " needs a node ID 1..232";
    if (cmd == "press") return PressButton(node, now);
    if (cmd == "lwr") {
      auto lwr = radio_.Lwr(node);
      if (!lwr) return "node " + args[1] + " has no last working route";
      std::ostringstream os;
      // int() casts make the uint8_t values print as numbers rather than characters.
      os << "node " << int(node) << " lwr " << int(lwr->repeaters[0]) << " " << int(lwr->repeaters[1]) << " "
         << int(lwr->repeaters[2]) << " " << int(lwr->repeaters[3]) << " speed " << int(lwr->speed);
      return os.str();
    }
    SimNode* n = FindNode(node);
    // The controller itself cannot be unplugged.
    if (!n || n->controller) return "error: node " + args[1] + " is not described";
    n->present = cmd == "plug";
    return "node " + args[1] + (n->present ? " plugged in" : " unplugged");
  }
  if (cmd == "link") {
    uint8_t a = 0, b = 0;
    if (args.size() != 5 || !ParseNode(args[1], a) || !ParseNode(args[2], b) || a == b || !FindNode(a) ||
        !FindNode(b)) {
      return "error: link needs two different described nodes, a margin and a loss";
    }
    // MARGIN is one number for both ways or "A->B/B->A".
    double margin = 0, back = 0, loss = 0;
    try {
      const size_t slash = args[3].find('/');
      size_t used = 0;
      margin = std::stod(args[3].substr(0, slash), &used);
      // `used` must reach the slash or the end, so "4x/2" is refused. With "4/2", margin is 4 and
      // back is 2; with "4", both are 4.
      if (used != (slash == std::string::npos ? args[3].size() : slash)) throw std::invalid_argument("margin");
      back = margin;
      if (slash != std::string::npos) {
        const std::string second = args[3].substr(slash + 1);
        back = std::stod(second, &used);
        if (used != second.size()) throw std::invalid_argument("margin");
      }
      loss = std::stod(args[4]);
    } catch (const std::exception&) {
      return "error: link margin and loss must be numbers";
    }
    // Written with ! so a NaN from stod, which accepts "nan", fails every range test and is
    // refused.
    if (!(loss >= 0.0 && loss <= 1.0) || !(margin >= -50.0 && margin <= 100.0) || !(back >= -50.0 && back <= 100.0)) {
      return "error: link margin must be -50..100 and loss 0..1";
    }
    bool found = false;
    for (SimLink& l : net_.links) {
      // The stored direction decides which value goes where. For "link 5 1 4/2" on a stored link
      // a=1, b=5, marginDb becomes 2 and marginBackDb becomes 4.
      if ((l.a == a && l.b == b) || (l.a == b && l.b == a)) {
        l.marginDb = l.a == a ? margin : back;
        l.marginBackDb = l.a == a ? back : margin;
        l.loss = loss;
        found = true;
      }
    }
    // RefreshLinks is called only when a link is added; an existing one is edited in place.
    if (!found) {
      net_.links.push_back({a, b, margin, loss, back});
      radio_.RefreshLinks();
    }
    return "link " + args[1] + "-" + args[2] + " set";
  }
  if (cmd == "send") {
    if (args.size() < 3 || !ParseNode(args[1], node) || !FindNode(node))
      return "error: send needs a node ID and bytes";
    std::vector<uint8_t> bytes;
    // Each word gets "0x" prepended, so "ff" and "FF" parse but "0x12" becomes "0x0x12" and fails.
    // Only the first 46 bytes are taken, and the reply reports that count.
    for (size_t i = 2; i < args.size() && bytes.size() < 46; ++i) {
      int64_t v = 0;
      if (!ParseInt("0x" + args[i], 0, 255, v)) return "error: send bytes are hex, 00..FF";
      bytes.push_back(uint8_t(v));
    }
    FromNode(node, bytes, now, 0);
    return "node " + args[1] + " sent " + std::to_string(bytes.size()) + " bytes";
  }
  if (cmd == "fault") return ControlFault(args, now);
  if (cmd == "restart") {
    int64_t reason = 0;
    // A bare `restart` uses reason 0.
    if (args.size() > 2 || (args.size() == 2 && !ParseInt(args[1], 0, 255, reason)))
      return "error: restart [REASON 0..255]";
    Restart(uint8_t(reason), now);
    return "module restarted";
  }
  if (cmd == "emulate") {
    if (args.size() != 3 || (args[2] != "on" && args[2] != "off") || (args[1] != "wire" && args[1] != "radio")) {
      return "error: emulate wire|radio on|off";
    }
    const bool on = args[2] == "on";
    if (args[1] == "wire")
      line_.SetWireEmulation(on);
    else
      radioEmulation_ = on;
    return args[1] + " emulation " + args[2];
  }
  if (cmd == "seed") {
    int64_t v = 0;
    // Negative seeds are refused; the accepted range maps directly onto uint64_t.
    if (args.size() != 2 || !ParseInt(args[1], 0, INT64_MAX, v)) return "error: seed needs a number";
    random_.Seed(uint64_t(v));
    return "seed " + args[1];
  }
  if (cmd == "status") return Status();
  return "error: unknown command \"" + cmd + "\" (try help)";
}

// Faults are armed here as counters on the line (`lf` refers into line_) or on the module.
// `silence on` stores -1, which OnFrame never counts down, so host frames go unacknowledged until
// `silence off` or `fault clear`.
std::string CSimModule::ControlFault(const std::vector<std::string>& args, SimTime now)
{
  if (args.size() < 2) return "error: fault needs a kind (try help)";
  const std::string& kind = args[1];
  SimLineFaults& lf = line_.Faults();
  if (kind == "clear") {
    lf = SimLineFaults{};
    faults_ = SimModuleFaults{};
    return "faults cleared";
  }
  if (kind == "gone") {
    gone_ = true;
    return "device gone";
  }
  if (kind == "silence" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    lf.silenceNext = args[2] == "on" ? -1 : 0;
    return "silence " + args[2];
  }
  int64_t count = 0;
  // `late` is handled before the common count check because it takes one or two numbers. Without N
  // it delays one response.
  if (kind == "late") {
    int64_t ms = 0;
    if (args.size() < 3 || args.size() > 4 || !ParseInt(args[2], 0, 600000, ms) ||
        (args.size() == 4 && !ParseInt(args[3], 0, 1000000, count))) {
      return "error: fault late MS [N]";
    }
    faults_.lateMs = ms;
    faults_.lateCount = args.size() == 4 ? int(count) : 1;
    return "next " + std::to_string(faults_.lateCount) + " responses " + args[2] + " ms late";
  }
  // Every other kind needs exactly one count 0..1000000. For the line counters, 0 disarms the
  // fault.
  if (args.size() != 3 || !ParseInt(args[2], 0, 1000000, count)) return "error: fault " + kind + " needs a count";
  const int n = int(count);
  if (kind == "nak")
    lf.nakNext = n;
  else if (kind == "can")
    lf.canNext = n;
  else if (kind == "silence")
    lf.silenceNext = n;
  else if (kind == "badchecksum")
    lf.badChecksumNext = n;
  else if (kind == "truncate")
    lf.truncateNext = n;
  else if (kind == "noresponse")
    faults_.noResponse = n;
  else if (kind == "nocallback")
    faults_.noCallback = n;
  else if (kind == "dupcallback")
    faults_.dupCallback = n;
  else if (kind == "restart")
    faults_.restart = n;
  else if (kind == "garbage") {
    // `garbage` is not a counter: the bytes are emitted at once, at most 4096 per command.
    if (n > 4096) return "error: at most 4096 garbage bytes at once";
    line_.SendGarbage(size_t(n), now);
    return std::to_string(n) + " garbage bytes sent";
  } else {
    return "error: unknown fault \"" + kind + "\" (try help)";
  }
  return "fault " + kind + " " + args[2];
}

// The busy total includes intervals that have not yet ended. The node-ID width and the malformed
// log appear only for a Long Range controller, 16-bit ids or after a malformed request.
std::string CSimModule::Status() const
{
  const SimLineStats& s = line_.Stats();
  std::ostringstream os;
  os << "frames received " << s.framesReceived << ", bad " << s.badFrames << ", acks " << s.acksReceived
     << ", frames sent " << s.framesSent << ", retransmissions " << s.retransmissions << ", dropped "
     << s.framesDropped << ", CAN sent " << s.cansSent << ", abandoned " << s.rxAbandoned << ", requests "
     << requestsHandled_ << ", emulated busy ms "
     << std::chrono::duration_cast<std::chrono::milliseconds>(busy_.Total()).count();
  if (line_.WireEmulation())
    os << ", output late ms " << std::chrono::duration_cast<std::chrono::milliseconds>(s.outputLate).count();
  if (net_.controller.longRange || wideNodeIds_ || malformedRequests_ > 0) {
    os << ", node IDs " << (wideNodeIds_ ? 16 : 8) << "-bit, malformed requests " << malformedRequests_;
    for (const std::string& line : malformedLog_) os << "\n  " << line;
  }
  return os.str();
}
