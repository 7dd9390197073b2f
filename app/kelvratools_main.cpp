// kelvratools: parses the command line and runs the window front end, or the headless
// front end with --headless (also when the build has no window or no display is there).
#include "health/health_links.h"
#include "network/long_range.h"
#include "services/logging.h"
#include "program/command_line.h"
#include "ui/console/headless_main.h"
#include "ui/web/serve_main.h"
#ifdef KT_HAVE_QT
#include "ui/qt/window_main.h"
#endif

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv)
{
  CommandLineOptions options = ParseCommandLine(argc, argv);
  NodeIdChoice nodeIds = NodeIdChoice::Auto;
  if (ParseNodeIdChoice(options.nodeIds.c_str(), nodeIds)) NetworkManagement_SetNodeIdChoice(nodeIds);
  NetworkHealth_SetLinksBoth(options.linksBoth);
  if (options.serve && options.error.empty() && !options.help && !options.version) {
    int status = RunServe(options, std::cout, std::cerr);
    TheLogging().Shutdown();
    return status;
  }
  bool wantsWindow = !options.serve && !options.headless && !options.help && !options.version && !options.listPorts &&
                     options.error.empty();
#ifdef KT_HAVE_QT
  if (wantsWindow && WindowDisplayAvailable()) {
    int status = RunWindow(options, argc, argv);
    TheLogging().Shutdown();
    return status;
  }
  if (wantsWindow && options.listen.empty()) std::cerr << "kelvratools: no display, running headless\n";
#else
  if (wantsWindow && options.listen.empty())
    std::cerr << "kelvratools: no window front end in this build, running headless\n";
#endif
  if (wantsWindow && !options.listen.empty()) {
    // --listen without a window to show: the dashboard alone.
    std::cerr << "kelvratools: no window here, serving the dashboard only\n";
    int status = RunServe(options, std::cout, std::cerr);
    TheLogging().Shutdown();
    return status;
  }
  int status = RunHeadless(options, std::cout, STDIN_FILENO, std::cerr);
  // Every queued log line reaches its file before the process ends.
  TheLogging().Shutdown();
  return status;
}
