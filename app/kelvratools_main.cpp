// kelvratools: parses the command line and runs the headless front end, `serve`, or hands
// over to the window front end (kelvratools-window beside it) when the window is wanted and
// a display is there. It links no toolkit, so a headless run loads none.
#include "app/kelvratools_run.h"
#include "program/window_program.h"

namespace {

WindowStart HandOverToWindow(const CommandLineOptions&, int&, char** argv)
{
  WindowStart start;
  const std::string window = WindowProgram_Path();
  if (window.empty()) {
    start.outcome = WindowOutcome::NotBuilt;
  } else if (!WindowDisplayAvailable()) {
    start.outcome = WindowOutcome::NoDisplay;
  } else {
    start.outcome = WindowOutcome::Failed;
    start.reason = WindowProgram_Exec(window, argv);  // returns only when it failed
  }
  return start;
}

}  // namespace

int main(int argc, char** argv) { return KelvraTools_Run(argc, argv, HandOverToWindow); }
