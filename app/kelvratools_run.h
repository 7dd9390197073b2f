// What kelvratools and kelvratools-window share: the command line, then `serve`, the
// window (through the front end's starter), or the headless front end.
#pragma once

#include "program/command_line.h"

#include <string>

enum class WindowOutcome {
  Ran,        // the window ran and was closed: `status` is the exit status
  NoDisplay,  // no display to open it on
  NotBuilt,   // no window front end in this build
  Failed,     // it could not be started: `reason`
};

struct WindowStart {
  WindowOutcome outcome = WindowOutcome::NotBuilt;
  int status = 0;
  std::string reason;
};

// Called when the window is wanted (no --headless, serve, --help, --version, --list-ports
// and no command-line error); every outcome but Ran goes on headless.
using WindowStarter = WindowStart (*)(const CommandLineOptions& options, int& argc, char** argv);

int KelvraTools_Run(int argc, char** argv, WindowStarter window);
