// libcurl loaded on first use, so that a program that sends no alert never maps it (nor the TLS
// libraries it brings). curl's own header gives the types; the functions come from the loaded
// library, which stays for the life of the process.
#pragma once

#include <curl/curl.h>

#include <string>

struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// The library, loaded and globally initialised on the first call (from any thread); nullptr
// when it cannot be, with the reason in `error`.
const CurlLibrary* CurlLibrary_Get(std::string& error);
