#include "report/report_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

bool Report_WriteFile(const std::string& path, const std::string& text, std::string& error)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    out << text;
    out.close();
  }
  if (!out) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
