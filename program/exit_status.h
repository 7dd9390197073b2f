// The exit statuses of the program, the same for every face (see ui/console/headless_main.h
// for when each is given).
#pragma once

enum : int {
  HEADLESS_EXIT_OK = 0,
  HEADLESS_EXIT_COMMAND_FAILED = 1,
  HEADLESS_EXIT_START_FAILED = 2,
  HEADLESS_EXIT_NODE_PROBLEMS = 3,  // --strict: a node RED/FAILED or a failed ping/version request
  HEADLESS_EXIT_PORT_LOST = 4,
  HEADLESS_EXIT_SIGNAL_BASE = 128,
};

// 128 + signo: 130 for SIGINT, 143 for SIGTERM.
int HeadlessExitForSignal(int signo);
