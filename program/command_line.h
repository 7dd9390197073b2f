// Command line of the kelvratools program.
//
//   kelvratools serve [--listen ADDR:PORT] [--port P | --simulate[=FILE]] [--log-dir DIR] [--db FILE]
//   kelvratools [--headless] [--port P | --simulate[=FILE]] [--log-dir DIR]
//               [--list-ports] [--yes] [--strict] [--run NAME [ARGS]]... [--help]
//
// ParseCommandLine never exits or prints; a non-empty `error` says what was wrong.
#pragma once

#include "commands/command_table.h"

#include <string>
#include <vector>

struct CommandLineOptions {
  bool headless = false;
  bool serve = false;  // "serve" as the first word: the web front end
  std::string listen;  // --listen ADDR:PORT (serve only; empty: 127.0.0.1:8080)
  bool listPorts = false;
  bool help = false;
  bool version = false;                // --version
  std::string port;                    // --port P (empty: default port)
  bool simulate = false;               // --simulate[=FILE]
  std::string simulateFile;            // empty: the built-in demo network
  std::string logDir;                  // --log-dir DIR (empty: current directory)
  bool yes = false;                    // --yes: confirm maintenance alerts at once
  bool strict = false;                 // --strict: exit 3 when a node ended RED/FAILED or a ping/version failed
  std::string dbPath;                  // --db FILE (empty: kelvra.db in the log directory)
  bool noDb = false;                   // --no-db: no results store
  bool noHtml = false;                 // --no-html: health reports without their HTML page
  std::string site;                    // --site NAME (empty: the host name)
  std::string user;                    // --user NAME (serve, started as root: runs as NAME once the port is open)
  std::vector<std::string> hostNames;  // --host-name NAME (serve): a name browsers reach it by
  std::string nodeIds = "auto";        // --node-ids auto|8|16: the module's node-ID mode
  bool linksBoth = false;              // --links both: the health test searches its routes' links both ways
  std::vector<std::string> alertUrls;  // --alert-url URL (repeatable): where alerts are POSTed
  std::string alertHeaderFile;         // --alert-header FILE: request headers ("Authorization: ...")
  std::string alertCaFile;             // --alert-ca FILE: certificates trusted for https receivers
  std::string alertFormat = "json";    // --alert-format json|text|chat
  std::string alertLink;               // --alert-link URL: the dashboard's address in each alert
  // One entry per --run: the command name followed by its arguments.
  std::vector<std::vector<std::string>> runs;
  std::string error;  // non-empty when the command line is wrong
};

CommandLineOptions ParseCommandLine(int argc, const char* const* argv);

// SplitCommandWords (commands/command_table.h) splits a line typed on standard input.

// Usage text printed by --help and after a command-line error.
const char* CommandLineUsage();
