// Writing a report file (the HTML report, the map's SVG) whole.
#pragma once

#include <string>

// Writes text to path, replacing what was there; false with "path: reason" in error.
bool Report_WriteFile(const std::string& path, const std::string& text, std::string& error);
