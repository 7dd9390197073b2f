/*
 * Decides whether the window front end can run and replaces this process with it. The program is
 * looked up in the folder of this executable, found through /proc/self/exe, and the exec call
 * returns only when it fails, giving the errno text.
 */
#include "program/window_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool HasEnv(const char* name)
{
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool WindowDisplayAvailable() { return HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY") || HasEnv("QT_QPA_PLATFORM"); }

std::string WindowProgram_Path()
{
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
  // A result that fills the whole buffer may have been cut short, so it is treated as no path.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof self) return "";
  std::string path(self, static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  path.resize(slash + 1);
  path += WINDOW_PROGRAM_NAME;
  return ::access(path.c_str(), F_OK) == 0 ? path : "";
}

std::string WindowProgram_Exec(const std::string& path, char** argv)
{
  ::execv(path.c_str(), argv);
  return path + ": " + std::strerror(errno);
}
