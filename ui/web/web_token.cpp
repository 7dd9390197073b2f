/*
 * Keeps the web front end's access token in a file in the given folder. The first start draws
 * WEB_TOKEN_BYTES bytes from getrandom, writes them as lowercase hex plus a newline to a file it
 * creates with mode 0600, and returns them. Later starts open that file, refuse it unless it is a
 * regular file with no group or other permission bits, and accept its text only in exactly that
 * hex form. WebToken_Equal checks a presented token against the stored one without stopping at the
 * first differing character.
 */
#include "ui/web/web_token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string TokenPath(const std::string& directory)
{
  // An empty directory gives a bare relative name, which the system resolves against the working
  // directory.
  return directory.empty() ? std::string(WEB_TOKEN_FILE) : directory + "/" + WEB_TOKEN_FILE;
}

bool IsTokenText(const std::string& text)
{
  // Only exactly 64 lowercase hex digits pass, so uppercase digits or inner spaces make the file
  // be refused.
  if (text.size() != WEB_TOKEN_BYTES * 2) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool RandomBytes(unsigned char* buffer, size_t size)
{
  size_t got = 0;
  while (got < size) {
    // getrandom may fill fewer bytes than asked, so the loop resumes at `got`; EINTR is retried,
    // while any other error or a zero return gives false.
    const ssize_t n = ::getrandom(buffer + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadToken(int fd, std::string& error)
{
  // Two bytes beyond the token leave room for a "\r\n" ending; anything longer leaves characters
  // that fail IsTokenText.
  char buffer[WEB_TOKEN_BYTES * 2 + 2] = {};
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!IsTokenText(text)) {
    error = "the access token file holds no token (remove it to make a new one)";
    return "";
  }
  return text;
}

}  // namespace

std::string WebToken_LoadOrCreate(const std::string& directory, bool& created, std::string& error)
{
  created = false;
  const std::string path = TokenPath(directory);
  // Not blocking: a FIFO planted at the name is refused below instead of holding the start.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat info {};
    std::string token;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
      error = "not a regular file";
    else if ((info.st_mode & 077) != 0)
      error = "readable by others; make it mode 0600 (chmod 600) or remove it";
    else
      token = ReadToken(fd, error);
    ::close(fd);
    if (!error.empty()) error = path + ": " + error;
    return token;
  }
  // Only a missing file leads to making a new token; a symlink at the name (refused by O_NOFOLLOW)
  // or a permission error is reported instead.
  if (errno != ENOENT) {
    error = path + ": " + std::strerror(errno);
    return "";
  }
  const std::string token = WebToken_Random();
  if (token.empty()) {
    error = "no random bytes for the access token";
    return "";
  }
  // O_EXCL makes this fail rather than overwrite a file that appeared after the first open.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return "";
  }
  const std::string line = token + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const bool closed = ::close(fd) == 0;
  // The partial file is unlinked so that the next start makes a new token instead of refusing an
  // empty file.
  if (!written || !closed) {
    ::unlink(path.c_str());
    error = path + ": the access token could not be written";
    return "";
  }
  created = true;
  return token;
}

std::string WebToken_Random()
{
  unsigned char bytes[WEB_TOKEN_BYTES];
  if (!RandomBytes(bytes, sizeof bytes)) return "";
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    // High nibble first, so the byte 0xA7 becomes "a7".
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

bool WebToken_Equal(const std::string& given, const std::string& expected)
{
  // A length mismatch marks a difference up front, yet the loop still walks all of `expected`,
  // using 0 wherever `given` is shorter.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
  return diff == 0;
}
