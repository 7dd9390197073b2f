// The window front end (the kelvratools-window program): the same start-up as the headless
// front end (--port, --simulate[=FILE], --log-dir), then the main window until it is closed.
//
//   if (!options.headless && WindowDisplayAvailable())   // program/window_program.h
//       return RunWindow(options, argc, argv);
//
// Returns 0 after the window was closed, 2 when the start failed (log directory,
// simulator) before the window could open.
#pragma once

#include "program/command_line.h"

#include <memory>
#include <string>

int RunWindow(const CommandLineOptions& options, int& argc, char** argv);

// --listen: the web dashboard beside the window, watching its stick through the session's
// fan-out and running browsers' commands on its command thread. Prints where it serves (and a
// new token) on standard output, the address in the message list. Null (reason on standard
// error) when it cannot listen. Stop it after the session's Shutdown.
class CWindowSession;
class CWebFace;
class CSimulator;
class CResultsStore;
struct WebServerOptions;
std::unique_ptr<CWebFace> StartWebBeside(CWindowSession& session, const WebServerOptions& server, bool tokenCreated,
                                         const std::string& logDir, CSimulator* simulator, CResultsStore* store);

// Tooltips of the window: shown after 200 ms, blue text on white.
void InstallWindowToolTipStyle();
