#include "report/report_file.h"

#include "services/safe_file.h"

bool Report_WriteFile(const std::string& path, const std::string& text, std::string& error)
{
  return WriteFileReplacing(path, text, error);
}
