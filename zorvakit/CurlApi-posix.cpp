/*
 * Opens the shared libcurl, looks up each function by name and starts the library, in the
 * constructor of one static object. The first step that fails leaves its reason in a text, and
 * curl_api turns a non-empty text into an exception.
 */
#include "CurlApi.h"

#include <dlfcn.h>

#include <string>

namespace nrv {
namespace {

// The versioned name: the ABI the headers we build with describe.
constexpr const char* kLibrary = "libcurl.so.4";

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

struct Loaded {
  CurlApi api{};
  std::string error;  // empty when loaded

  Loaded() {
    void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = ::dlerror();
      error = one_line(std::string("cannot load the HTTP client ") + kLibrary + ": " + (why ? why : "not found"));
      return;
    }
    // The library stays loaded for the rest of the run.
    bool ok = bind(lib, api.global_init, "curl_global_init") && bind(lib, api.easy_init, "curl_easy_init") &&
              bind(lib, api.easy_setopt, "curl_easy_setopt") && bind(lib, api.easy_perform, "curl_easy_perform") &&
              bind(lib, api.easy_getinfo, "curl_easy_getinfo") && bind(lib, api.easy_cleanup, "curl_easy_cleanup") &&
              bind(lib, api.easy_strerror, "curl_easy_strerror") &&
              bind(lib, api.slist_append, "curl_slist_append") && bind(lib, api.slist_free_all, "curl_slist_free_all");
    // The chain of binds stops at the first missing name, so error names that one, and global_init
    // is called only when its pointer is set.
    if (ok && api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      error = std::string("cannot start the HTTP client ") + kLibrary;
  }

  template <typename Fn>
  bool bind(void* lib, Fn& slot, const char* name) {
    void* sym = ::dlsym(lib, name);
    if (!sym) {
      error = std::string("cannot load the HTTP client ") + kLibrary + ": no " + name + " in it";
      return false;
    }
    slot = reinterpret_cast<Fn>(sym);
    return true;
  }
};

}  // namespace

const CurlApi& curl_api() {
  // The constructor records a failure instead of throwing it: a static whose constructor throws is
  // built again at the next call, which would repeat the load.
  static const Loaded loaded;
  if (!loaded.error.empty()) throw CurlUnavailable(loaded.error);
  return loaded.api;
}

}  // namespace nrv
