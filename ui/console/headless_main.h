// The headless program: start-up on the chosen port (or the built-in simulator), then the
// --run commands or the commands read from the input descriptor, then a clean stop
// (link closed, simulator stopped, log lines flushed).
//
//   int status = RunHeadless(ParseCommandLine(argc, argv), std::cout, STDIN_FILENO);
//
// Exit status: HEADLESS_EXIT_OK when start-up and every command succeeded,
// HEADLESS_EXIT_COMMAND_FAILED when a command failed or was refused,
// HEADLESS_EXIT_START_FAILED for a wrong command line (a --run entry that is
// unknown or has bad arguments included: the list is checked before anything runs), a log
// folder that cannot be created or written, no port, a port that would not open, a
// simulator that would not start, or a start-up without a working Serial API module,
// HEADLESS_EXIT_NODE_PROBLEMS (--strict), HEADLESS_EXIT_PORT_LOST when the serial port
// went away, and 128 + the signal number when SIGINT (130) or SIGTERM (143) stopped the run.
//
// SIGINT/SIGTERM: the first is acknowledged at once with a stamped line and stops what runs
// as the window's stop does (a health test after the node in progress, at once while it only
// waits; sweeps after their node; rediscovery, inclusion and maintenance end); the report of
// what was measured is written and the run ends cleanly. A second one ends the program at
// once: the report of the completed nodes is written and the log lines are flushed first.
#pragma once

#include "program/command_line.h"
#include "program/program_start.h"

#include <iostream>
#include <ostream>

// The exit statuses (HEADLESS_EXIT_*), the alert options and the port list come from the
// shared start-up (program/program_start.h).

// Also handles --help, --list-ports and command-line errors (printed to `out`). A refused
// --run list or log folder is reported on `err`.
// Handles SIGINT and SIGTERM for the length of the call (see above).
// Results go to `out`; refusals, failures and command-line errors to `err`.
int RunHeadless(const CommandLineOptions& options, std::ostream& out, int inputFd, std::ostream& err = std::cerr);
