// The access token of the web front end: made once from the system's random source and kept
// in the log folder ("web-token", mode 0600); later starts read it back.
//
//   bool created = false;
//   std::string token = WebToken_LoadOrCreate(logDir, created, error);  // "" on failure
#pragma once

#include <string>

constexpr const char* WEB_TOKEN_FILE = "web-token";
constexpr size_t WEB_TOKEN_BYTES = 32;  // 64 hex digits

// Reads the token of `directory` (empty: the working directory), or makes and stores a new
// one (created set). A file that others may read is refused (error set), as is one that does
// not hold a token of the expected form.
std::string WebToken_LoadOrCreate(const std::string& directory, bool& created, std::string& error);

// 32 bytes from the system's random source as 64 hex digits ("" when none could be read).
std::string WebToken_Random();

// Compares in time that depends only on the lengths, not on where the texts differ.
bool WebToken_Equal(const std::string& given, const std::string& expected);
