/*
 * Loads libcurl with dlopen on first use, resolves its functions into one table, runs its global
 * init and hands that same table to every later caller. call_once makes the load happen once
 * across threads, and its outcome, the table or the stored error, holds for the rest of the
 * process.
 */
#include "alerts/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// The run-time name of libcurl 7.x and 8.x.
constexpr const char* CURL_LIBRARY_FILE = "libcurl.so.4";

// The outcome of the one load, kept in a function-local static.
struct Loaded {
  CurlLibrary functions{};
  bool ready = false;
  std::string error;
};

// Only the first missing symbol is named in the error, though every lookup still runs.
template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& into, std::string& error)
{
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    if (error.empty()) error = std::string(CURL_LIBRARY_FILE) + " has no " + name;
    return false;
  }
  into = reinterpret_cast<Fn>(symbol);
  return true;
}

void Load(Loaded& loaded)
{
  // Never closed: the library's global state lives as long as the process.
  void* handle = dlopen(CURL_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    // dlerror gives the loader's reason; the file name is used when it gives none.
    loaded.error = std::string("libcurl could not be loaded (") + (why != nullptr ? why : CURL_LIBRARY_FILE) + ")";
    return;
  }
  CurlLibrary& f = loaded.functions;
  std::string& e = loaded.error;
  bool ok = Resolve(handle, "curl_global_init", f.global_init, e);
  // ok comes after the call, so every symbol is looked up even after a failure.
  ok = Resolve(handle, "curl_easy_init", f.easy_init, e) && ok;
  ok = Resolve(handle, "curl_easy_cleanup", f.easy_cleanup, e) && ok;
  ok = Resolve(handle, "curl_easy_reset", f.easy_reset, e) && ok;
  ok = Resolve(handle, "curl_easy_setopt", f.easy_setopt, e) && ok;
  ok = Resolve(handle, "curl_easy_perform", f.easy_perform, e) && ok;
  ok = Resolve(handle, "curl_easy_getinfo", f.easy_getinfo, e) && ok;
  ok = Resolve(handle, "curl_easy_strerror", f.easy_strerror, e) && ok;
  ok = Resolve(handle, "curl_slist_append", f.slist_append, e) && ok;
  ok = Resolve(handle, "curl_slist_free_all", f.slist_free_all, e) && ok;
  ok = Resolve(handle, "curl_url", f.url, e) && ok;
  ok = Resolve(handle, "curl_url_cleanup", f.url_cleanup, e) && ok;
  ok = Resolve(handle, "curl_url_set", f.url_set, e) && ok;
  ok = Resolve(handle, "curl_url_get", f.url_get, e) && ok;
  ok = Resolve(handle, "curl_free", f.free, e) && ok;
  if (!ok) return;
  // Runs only when every symbol resolved, and once, since Load runs under call_once.
  const CURLcode init = f.global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    e = std::string("libcurl could not start (") + f.easy_strerror(init) + ")";
    return;
  }
  loaded.ready = true;
}

}  // namespace

const CurlLibrary* CurlLibrary_Get(std::string& error)
{
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { Load(loaded); });
  // A failed load is never retried: each call returns null with the same message.
  if (!loaded.ready) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.functions;
}
