#include "services/printable.h"

#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at `at` (0: not one) and its code point.
size_t Utf8Sequence(std::string_view text, size_t at, unsigned& point)
{
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and points beyond U+10FFFF are not UTF-8.
  if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
      (point >= 0xD800 && point <= 0xDFFF))
    return 0;
  return length;
}

void Escape(std::string& out, const char* format, unsigned value)
{
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

}  // namespace

std::string PrintableText(std::string_view text, bool keepLineEnds)
{
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    unsigned point = 0;
    const size_t length = Utf8Sequence(text, at, point);
    if (length == 0) {
      Escape(out, "\\x%02x", static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    if (point == '\t' || (point == '\n' && keepLineEnds)) {
      out += static_cast<char>(point);
    } else if (point < 0x20 || point == 0x7F) {
      Escape(out, "\\x%02x", point);
    } else if (point >= 0x80 && point <= 0x9F) {
      Escape(out, "\\u%04x", point);
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

bool IsPrintableText(std::string_view text)
{
  for (size_t at = 0; at < text.size();) {
    unsigned point = 0;
    const size_t length = Utf8Sequence(text, at, point);
    if (length == 0 || point < 0x20 || point == 0x7F || (point >= 0x80 && point <= 0x9F)) return false;
    at += length;
  }
  return true;
}
