/*
 * Builds the function table from the linked libcurl and starts the library once, at the first
 * call.
 */
#include "CurlApi.h"

namespace nrv {
namespace {

struct Bound {
  // The addresses must stand in the order in which CurlApi declares its fields.
  CurlApi api{&curl_global_init, &curl_easy_init,     &curl_easy_setopt,  &curl_easy_perform,
              &curl_easy_getinfo, &curl_easy_cleanup, &curl_easy_strerror, &curl_slist_append,
              &curl_slist_free_all};
  bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
};

}  // namespace

const CurlApi& curl_api() {
  static const Bound bound;
  if (!bound.started) throw CurlUnavailable("cannot start the HTTP client");
  return bound.api;
}

}  // namespace nrv
