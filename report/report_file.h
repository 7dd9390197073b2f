// Writing a report file (the HTML report, the map's SVG) whole.
#pragma once

#include <string>

// Writes text to path, replacing what was there (a new file renamed to the name: a link at the
// name is replaced, not followed); false with "path: reason" in error.
bool Report_WriteFile(const std::string& path, const std::string& text, std::string& error);
