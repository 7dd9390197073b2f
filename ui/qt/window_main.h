// The window front end of kelvratools: the same start-up as the headless front end
// (--port, --simulate[=FILE], --log-dir), then the main window until it is closed.
//
//   if (!options.headless && WindowDisplayAvailable())
//       return RunWindow(options, argc, argv);
//
// Returns 0 after the window was closed, 2 when the start failed (log directory,
// simulator) before the window could open.
#pragma once

#include "ui/console/command_line.h"

// True when a display (X11, Wayland) or an explicit Qt platform is set.
bool WindowDisplayAvailable();

int RunWindow(const CommandLineOptions& options, int& argc, char** argv);

// Tooltips of the window: shown after 200 ms, blue text on white.
void InstallWindowToolTipStyle();
