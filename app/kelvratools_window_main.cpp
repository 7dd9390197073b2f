// kelvratools-window: the window front end, started by kelvratools (or directly) with the
// same command line. Without a display, or with --headless, serve and the like, it runs
// as kelvratools does.
#include "app/kelvratools_run.h"
#include "program/window_program.h"
#include "ui/qt/window_main.h"

namespace {

WindowStart OpenWindow(const CommandLineOptions& options, int& argc, char** argv)
{
  WindowStart start;
  if (!WindowDisplayAvailable()) {
    start.outcome = WindowOutcome::NoDisplay;
    return start;
  }
  start.outcome = WindowOutcome::Ran;
  start.status = RunWindow(options, argc, argv);
  return start;
}

}  // namespace

int main(int argc, char** argv) { return KelvraTools_Run(argc, argv, OpenWindow); }
