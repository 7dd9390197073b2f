// Files written and read where someone else may have planted a link, a FIFO or a device at
// the name.
//
//   WriteFileReplacing(path, text, error);           // a new file in the same folder, renamed over the name
//   ReadRegularFile(path, maxBytes, text, error);    // only a regular file, never waiting on a FIFO
#pragma once

#include <cstddef>
#include <string>

// Writes `text` to a new file beside `path` (created exclusively, no link followed, mode
// 0666 less the umask) and renames it to `path`: what was at the name (a file, or a link,
// which is not followed) is replaced whole, a reader never sees half a file. False with
// "path: reason" in error.
bool WriteFileReplacing(const std::string& path, const std::string& text, std::string& error);

// Opens `path` for reading without blocking (a FIFO does not hold the caller) and without
// following a final link when `noFollow`; -1 with "path: reason" in error unless it is a
// regular file of at most `maxBytes`. The descriptor is blocking again when returned.
int OpenRegularFile(const std::string& path, size_t maxBytes, std::string& error, bool noFollow = false);

// The whole regular file (see OpenRegularFile).
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& text, std::string& error);
