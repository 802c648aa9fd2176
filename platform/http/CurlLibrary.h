// libcurl, loaded into the process the first time a session opens (dlopen), not when the program
// starts: libcurl pulls in two TLS stacks, Kerberos, LDAP and more, which cost an engine that never
// speaks HTTP several megabytes of resident memory. Private to platform/http.
//
// Threads: LoadCurl may be called from any thread (loaded once); the table never changes after.
// Failure: LoadCurl returns null when the library or one of its functions cannot be found; the
// library stays loaded until the process ends.
#pragma once

#include <curl/curl.h>

namespace Lodestar::Http {

struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_pause) easy_pause;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_cleanup) share_cleanup;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// The library with curl_global_init done; null when it cannot be loaded or initialised.
const CurlLibrary* LoadCurl();

// The loaded library; only for code that runs after a successful LoadCurl (an open session).
const CurlLibrary& Curl();

}  // namespace Lodestar::Http
