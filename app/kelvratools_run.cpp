/*
 * Chooses the front end for one command line and returns its exit status, shutting logging down on
 * every path. The node-id choice and the links setting are applied globally first. `serve` runs
 * when asked and the line has no error. Otherwise, when a window is wanted, the starter tries it;
 * any outcome but Ran falls back to the headless front end, or to serving the dashboard when
 * --listen was given.
 */
#include "app/kelvratools_run.h"

#include "health/health_links.h"
#include "network/long_range.h"
#include "services/logging.h"
#include "ui/console/headless_main.h"
#include "ui/web/serve_main.h"

#include <unistd.h>

#include <iostream>

int KelvraTools_Run(int argc, char** argv, WindowStarter window)
{
  CommandLineOptions options = ParseCommandLine(argc, argv);
  NodeIdChoice nodeIds = NodeIdChoice::Auto;
  // When the value cannot be parsed, the setting is left untouched rather than set to Auto.
  if (ParseNodeIdChoice(options.nodeIds.c_str(), nodeIds)) NetworkManagement_SetNodeIdChoice(nodeIds);
  NetworkHealth_SetLinksBoth(options.linksBoth);
  if (options.serve && options.error.empty() && !options.help && !options.version) {
    int status = RunServe(options, std::cout, std::cerr);
    TheLogging().Shutdown();
    return status;
  }
  bool wantsWindow = !options.serve && !options.headless && !options.help && !options.version && !options.listPorts &&
                     options.error.empty();
  if (wantsWindow) {
    const WindowStart start = window(options, argc, argv);
    switch (start.outcome) {
      case WindowOutcome::Ran: TheLogging().Shutdown(); return start.status;
      case WindowOutcome::NoDisplay:
        if (options.listen.empty()) std::cerr << "kelvratools: no display, running headless\n";
        break;
      case WindowOutcome::NotBuilt:
        if (options.listen.empty()) std::cerr << "kelvratools: no window front end in this build, running headless\n";
        break;
      case WindowOutcome::Failed:
        std::cerr << "kelvratools: cannot start the window (" << start.reason << ")"
                  << (options.listen.empty() ? ", running headless" : "") << '\n';
        break;
    }
    // With --listen, a window that did not run leads to serve instead of headless, which is why
    // the "running headless" notices above are skipped.
    if (!options.listen.empty()) {
      // --listen without a window to show: the dashboard alone.
      std::cerr << "kelvratools: no window here, serving the dashboard only\n";
      int status = RunServe(options, std::cout, std::cerr);
      TheLogging().Shutdown();
      return status;
    }
  }
  int status = RunHeadless(options, std::cout, STDIN_FILENO, std::cerr);
  // Every queued log line reaches its file before the process ends.
  TheLogging().Shutdown();
  return status;
}
