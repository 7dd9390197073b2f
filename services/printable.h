// Text from outside (the line, files, the store) as it may be shown on a terminal or written
// to a log: control characters (C0 but tab, DEL, C1) and bytes that are no UTF-8 become
// visible escapes ("\x1b", "\u009b"), so that no escape sequence reaches the terminal and no
// forged line starts inside a field.
//
//   std::printf("%s\n", PrintableText(site).c_str());
#pragma once

#include <string>
#include <string_view>

// `keepLineEnds`: newlines stay (a message of several lines); otherwise they are escaped too.
std::string PrintableText(std::string_view text, bool keepLineEnds = false);

// True when the text is UTF-8 without control characters (tab neither).
bool IsPrintableText(std::string_view text);
