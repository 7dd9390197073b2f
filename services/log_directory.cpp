#include "services/log_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// mkdir -p; 0 or the errno of the step that failed.
int MakeDirectories(const std::string& directory)
{
  for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) break;
  }
  struct stat info = {};
  if (::stat(directory.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// 0 when a file can be created in the folder, else the errno.
int ProbeWrite(const std::string& directory)
{
  std::string name = directory + "/.kelvratools-probe-XXXXXX";
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(pattern.data());
  return 0;
}

}  // namespace

std::string PrepareLogDirectory(const std::string& directory)
{
  if (directory.empty()) {
    // The working directory: it exists, it may still refuse files.
    int error = ProbeWrite(".");
    if (error == 0) return "";
    char cwd[4096];
    std::string name = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
    return "log folder " + name + " (the working directory) cannot be written: " + std::strerror(error);
  }
  if (int error = MakeDirectories(directory))
    return "log folder " + directory + " cannot be created: " + std::strerror(error);
  if (int error = ProbeWrite(directory))
    return "log folder " + directory + " cannot be written: " + std::strerror(error);
  return "";
}
