// kelvra-sim: the simulated Z-Wave controller module as a program. Serves the
// network on a pseudo-terminal or a loopback TCP port until stopped (SIGINT,
// SIGTERM, or "quit" on standard input); standard input takes control
// commands, one per line.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/sim_files.h"
#include "sim/simulator.h"

namespace {

// Self-pipe for signals: OnSignal writes to [1] and the main loop polls [0] next to standard
// input, so a signal wakes poll and ends the loop. Both stay -1 until pipe() runs, which happens
// before the handlers are installed.
int signalPipe[2] = {-1, -1};

// It only calls write(), which is async-signal-safe. The byte's value is never read; only its
// arrival counts.
void OnSignal(int)
{
  const char c = 1;
  [[maybe_unused]] ssize_t r = ::write(signalPipe[1], &c, 1);
}

void Usage()
{
  std::fprintf(stderr,
               "usage: kelvra-sim (--pty PATH | --listen 127.0.0.1:PORT) [--network FILE] [--seed N]\n"
               "                  [--control \"COMMAND\"]... [--emulate wire|radio]...\n"
               "  --pty PATH       make PATH a symlink to a new pseudo-terminal\n"
               "  --listen ADDR    serve one host at a time on a loopback TCP port\n"
               "  --network FILE   network description (default: the built-in demo house)\n"
               "  --seed N         seed of every random choice (default 1)\n"
               "  --control CMD    a control command applied at start (e.g. \"fault nak 3\");\n"
               "                   a refused one (or --emulate value) stops the start with status 2\n"
               "Standard input takes control commands; \"help\" lists them, \"quit\" stops.\n");
}

// A start-up control command and the option that gave it ("--control X", "--emulate X").
struct StartControl {
  // The option text goes in refusal messages (e.g. "--emulate fast"), while command is what
  // Control receives (e.g. "emulate fast on").
  std::string option;
  std::string command;
};

// Tries every start-up control command on a scratch copy of the simulator, so that a
// refused one stops the start before anything is served. Returns the first refusal
// ("--emulate fast: error: ...") or "".
std::string FirstRefusedControl(const std::string& network, const std::vector<StartControl>& controls)
{
  // With no start-up commands, nothing is loaded or started.
  if (controls.empty()) return "";
  CSimulator scratch;
  const SimLoadResult loaded =
      network.empty() ? scratch.LoadDemoNetwork() : scratch.LoadNetworkFile(SimFindNetworkFile(network));
  const int host = loaded.ok ? scratch.StartPair() : -1;
  // A load or start failure here returns "", so that main's own load or start reports the error
  // with its message.
  if (host < 0) return "";  // the real start reports it
  std::string refusal;
  for (const StartControl& c : controls) {
    const std::string reply = scratch.Control(c.command);
    // rfind at position 0 only tests whether the reply begins with "error: ".
    if (reply.rfind("error: ", 0) == 0) {
      refusal = c.option + ": " + reply;
      break;
    }
  }
  // The scratch copy is stopped and StartPair's descriptor closed, so nothing from the trial stays
  // open once the real simulator serves.
  scratch.Stop();
  ::close(host);
  return refusal;
}

}  // namespace

int main(int argc, char** argv)
{
  std::string ptyPath, listen, network;
  uint64_t seed = 1;
  std::vector<StartControl> controls;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // next consumes argv[i+1] and moves i past it. An option given last with no value exits with
    // status 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kelvra-sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--pty")
      ptyPath = next();
    else if (a == "--listen")
      listen = next();
    else if (a == "--network")
      network = next();
    else if (a == "--seed") {
      const std::string s = next();
      char* end = nullptr;
      errno = 0;
      // Base 0 accepts decimal, 0x hex and leading-0 octal, so "0x10" gives 16.
      seed = std::strtoull(s.c_str(), &end, 0);
      // errno catches overflow, end == start catches "no digits", and *end != '\0' catches
      // trailing text such as "12abc".
      if (errno != 0 || end == s.c_str() || *end != '\0') {
        std::fprintf(stderr, "kelvra-sim: --seed: \"%s\" is not a number\n", s.c_str());
        return 2;
      }
    } else if (a == "--control") {
      const std::string command = next();
      controls.push_back({"--control \"" + command + "\"", command});
    } else if (a == "--emulate") {
      const std::string what = next();
      // --emulate X becomes the command "emulate X on", so it is checked and applied like any
      // --control.
      controls.push_back({"--emulate " + what, "emulate " + what + " on"});
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else {
      std::fprintf(stderr, "kelvra-sim: unknown option %s\n", a.c_str());
      Usage();
      return 2;
    }
  }
  // This is true when both are empty or both are given; exactly one is required.
  if (ptyPath.empty() == listen.empty()) {
    std::fprintf(stderr, "kelvra-sim: give exactly one of --pty and --listen\n");
    Usage();
    return 2;
  }
  uint16_t port = 0;
  if (!listen.empty()) {
    const std::string prefix = "127.0.0.1:";
    char* end = nullptr;
    const unsigned long p = listen.rfind(prefix, 0) == 0 ? std::strtoul(listen.c_str() + prefix.size(), &end, 10) : 0;
    if (listen.rfind(prefix, 0) != 0 || end == nullptr || *end != '\0' || p > 65535) {
      std::fprintf(stderr, "kelvra-sim: --listen takes 127.0.0.1:PORT (loopback only)\n");
      return 2;
    }
    port = uint16_t(p);
  }

  CSimulator sim;
  const SimLoadResult loaded =
      network.empty() ? sim.LoadDemoNetwork() : sim.LoadNetworkFile(SimFindNetworkFile(network));
  if (!loaded.ok) {
    std::fprintf(stderr, "kelvra-sim: %s\n", loaded.error.c_str());
    return 1;
  }
  sim.SetSeed(seed);
  ::signal(SIGPIPE, SIG_IGN);
  // This check runs before the real simulator serves, so a refused command leaves nothing served.
  const std::string refused = FirstRefusedControl(network, controls);
  if (!refused.empty()) {
    std::fprintf(stderr, "kelvra-sim: %s\n", refused.c_str());
    return 2;
  }

  // The pipe exists before the handlers, so OnSignal never writes to -1.
  if (::pipe(signalPipe) != 0) return 1;
  // sa_flags is zero, so there is no SA_RESTART. A signal makes poll fail with EINTR, which the
  // loop retries, and the pipe byte is then seen.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  if (!ptyPath.empty()) {
    // An empty path means no pty was made; LastError says why.
    const std::string slave = sim.StartPty(ptyPath);
    if (slave.empty()) {
      std::fprintf(stderr, "kelvra-sim: %s\n", sim.LastError().c_str());
      return 1;
    }
    std::printf("kelvra-sim: serving %s on %s -> %s\n", network.empty() ? "the demo house" : network.c_str(),
                ptyPath.c_str(), slave.c_str());
  } else {
    const uint16_t bound = sim.StartTcp(port);
    if (bound == 0) {
      std::fprintf(stderr, "kelvra-sim: %s\n", sim.LastError().c_str());
      return 1;
    }
    std::printf("kelvra-sim: serving %s on tcp://127.0.0.1:%u\n",
                network.empty() ? "the demo house" : network.c_str(), unsigned(bound));
  }
  // The commands already passed on the scratch copy. Here they are applied to the serving
  // simulator and each reply is printed.
  for (const StartControl& c : controls) std::printf("%s\n", sim.Control(c.command).c_str());
  std::fflush(stdout);

  bool stdinOpen = true;
  std::string line;
  for (;;) {
    // Once stdin is closed, only the signal pipe is polled, so a hung-up stdin cannot keep waking
    // the loop.
    pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, stdinOpen ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) break;
    // POLLHUP is taken too, so the read below sees end of file and closes stdin.
    if (!stdinOpen || !(fds[1].revents & (POLLIN | POLLHUP))) continue;
    char buf[512];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // On end of file or a read error, the simulator keeps serving until SIGINT or SIGTERM.
    if (n <= 0) {
      stdinOpen = false;  // no more commands; serve until a signal
      continue;
    }
    bool quit = false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        // Lines are capped at 1024 characters. The excess is dropped, but the newline still ends
        // the line.
        if (line.size() < 1024) line += buf[i];
        continue;
      }
      // Quit stops at once, and any bytes after it in buf are not handled.
      if (line == "quit" || line == "exit") {
        quit = true;
        break;
      }
      const std::string reply = sim.Control(line);
      if (!reply.empty()) std::printf("%s\n", reply.c_str());
      std::fflush(stdout);
      // Text after the last newline stays in line and is completed by the next read.
      line.clear();
    }
    if (quit) break;
  }
  sim.Stop();
  std::printf("kelvra-sim: stopped\n");
  return 0;
}
