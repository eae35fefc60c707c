// The few libcurl functions the SDK tag query calls, through a table of our
// own. On Linux the library is opened at first use (most runs never make a
// request, and libcurl brings some thirty libraries with it); on Windows the
// table points at the statically linked functions.
#pragma once

#include <stdexcept>

#include <curl/curl.h>

namespace nrv {

struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The library could not be loaded; what() says which and why, on one line.
class CurlUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The table, loaded and globally initialised once, at the first call.
// A failure throws CurlUnavailable, and throws again at every later call.
const CurlApi& curl_api();

}  // namespace nrv
