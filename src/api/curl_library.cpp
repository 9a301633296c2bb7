/*
 * Loads libcurl at run time by its soname and fills one static table of its functions, each looked
 * up by name. curl_library runs the load once under std::call_once, so concurrent first callers
 * wait and all get the same table or null. A missing library, any missing symbol or a failed
 * global initialisation gives null.
 */
#include "api/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace velamark {

namespace {

// The name the library is installed under (libcurl4's soname).
constexpr const char* kLibraryName = "libcurl.so.4";

// Stores the symbol cast to the member's own pointer type; false when the library has no such
// name.
template <typename F>
bool bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

const CurlLibrary* load() {
  // Never unloaded: its handles live as long as the program's client.
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library)
    return nullptr;
  static CurlLibrary curl;
  // The chain stops at the first missing symbol and leaves later members unset, which is harmless
  // because null is then returned.
  const bool bound =
      bind(library, "curl_global_init", curl.global_init) &&
      bind(library, "curl_easy_init", curl.easy_init) &&
      bind(library, "curl_easy_cleanup", curl.easy_cleanup) &&
      bind(library, "curl_easy_reset", curl.easy_reset) &&
      bind(library, "curl_easy_setopt", curl.easy_setopt) &&
      bind(library, "curl_easy_perform", curl.easy_perform) &&
      bind(library, "curl_easy_getinfo", curl.easy_getinfo) &&
      bind(library, "curl_share_init", curl.share_init) &&
      bind(library, "curl_share_setopt", curl.share_setopt) &&
      bind(library, "curl_share_cleanup", curl.share_cleanup) &&
      bind(library, "curl_slist_append", curl.slist_append) &&
      bind(library, "curl_slist_free_all", curl.slist_free_all) &&
      bind(library, "curl_mime_init", curl.mime_init) &&
      bind(library, "curl_mime_addpart", curl.mime_addpart) &&
      bind(library, "curl_mime_name", curl.mime_name) &&
      bind(library, "curl_mime_data", curl.mime_data) &&
      bind(library, "curl_mime_filename", curl.mime_filename) &&
      bind(library, "curl_mime_type", curl.mime_type) &&
      bind(library, "curl_mime_free", curl.mime_free) && bind(library, "curl_url", curl.url) &&
      bind(library, "curl_url_set", curl.url_set) && bind(library, "curl_url_get", curl.url_get) &&
      bind(library, "curl_url_cleanup", curl.url_cleanup) && bind(library, "curl_free", curl.free);
  // Global initialisation runs only once every function is bound, since it is itself one of them.
  if (!bound || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return nullptr;
  return &curl;
}

}  // namespace

const CurlLibrary* curl_library() {
  static std::once_flag once;
  static const CurlLibrary* loaded = nullptr;
  // A failed load is not retried: every later call returns the same null.
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

}  // namespace velamark
