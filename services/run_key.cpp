#include "services/run_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

std::string RunKey_New()
{
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("no random numbers for a run key");
    got += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

bool RunKey_Valid(const std::string& key)
{
  if (key.size() != 36) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string RunKey_PagePath(const std::string& key) { return "/runs/" + key; }

std::string RunKey_PageLink(const std::string& base, const std::string& key)
{
  if (base.empty() || key.empty()) return base;
  std::string link = base;
  while (!link.empty() && link.back() == '/') link.pop_back();
  return link + RunKey_PagePath(key);
}
