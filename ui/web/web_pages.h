// The pages the web front end serves, built into the program (no network needed).
#pragma once

#include <string>

// Scripts and styles come only from the program itself.
constexpr const char* WEB_PAGE_POLICY =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; frame-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

const std::string& WebPage_Dashboard();
// The style rules the dashboard and the run pages share (inside a <style> element).
const char* WebPage_CommonStyle();
const std::string& WebPage_Script();
// wrong: the token given was not right.
std::string WebPage_Login(bool wrong);
