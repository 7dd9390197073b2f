// The program's alerts, set up from its options by the faces: the sender with its outbox in
// the results store's file (the log folder's kelvra.db when the results go to a server; memory
// only with --no-db), installed as the alert sink, "program started" and "program stopping".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct AlertProgramOptions {
  std::vector<std::string> urls;  // none: alerts off
  std::string headerFile;
  std::string caFile;  // --alert-ca
  std::string format = "json";
  std::string link;  // --alert-link (kept over Alerts_SetProgramLink)
  std::string site;  // empty: the host name
  std::string dbPath;
  bool noDb = false;
  std::string logDir;
};

// False with a message when an option is refused (a URL, the header file, the format) or the
// outbox cannot be opened. Nothing is started without URLs.
bool Alerts_StartProgram(const AlertProgramOptions& options, std::string& error);
// "program stopping", a short last delivery, then the sender's thread is joined.
void Alerts_StopProgram();
// The dashboard's address, once known, unless --alert-link gave one.
void Alerts_SetProgramLink(const std::string& link);
// Events waiting for a receiver; -1 while alerts are off.
long Alerts_ProgramWaiting();
