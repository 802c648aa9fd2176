/*
 * Loads libcurl with dlopen on first use, fills the process-wide table of function pointers with
 * dlsym and runs curl_global_init. LoadCurl caches the outcome in a function-local static, so the
 * lookups and the initialisation happen at most once. Curl is the aborting accessor for code that
 * already knows the load succeeded.
 */
#include "platform/http/CurlLibrary.h"

#include <dlfcn.h>

#include <cstdlib>

namespace Lodestar::Http {
namespace {

CurlLibrary gLibrary{};

template <class F>
bool Bind(void* handle, const char* name, F& out) {
    // A missing symbol gives null and fails the chain in Load, whose && stops at the first missing
    // name and leaves the later pointers null.
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

bool Load() {
    // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps libcurl's symbols out of
    // the global namespace.
    void* handle = dlopen(LODESTAR_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    CurlLibrary& l = gLibrary;
    const bool bound =
        Bind(handle, "curl_global_init", l.global_init) && Bind(handle, "curl_easy_init", l.easy_init) &&
        Bind(handle, "curl_easy_cleanup", l.easy_cleanup) && Bind(handle, "curl_easy_setopt", l.easy_setopt) &&
        Bind(handle, "curl_easy_getinfo", l.easy_getinfo) && Bind(handle, "curl_easy_reset", l.easy_reset) &&
        Bind(handle, "curl_easy_pause", l.easy_pause) && Bind(handle, "curl_multi_init", l.multi_init) &&
        Bind(handle, "curl_multi_cleanup", l.multi_cleanup) &&
        Bind(handle, "curl_multi_add_handle", l.multi_add_handle) &&
        Bind(handle, "curl_multi_remove_handle", l.multi_remove_handle) &&
        Bind(handle, "curl_multi_perform", l.multi_perform) &&
        Bind(handle, "curl_multi_info_read", l.multi_info_read) && Bind(handle, "curl_multi_poll", l.multi_poll) &&
        Bind(handle, "curl_share_init", l.share_init) && Bind(handle, "curl_share_cleanup", l.share_cleanup) &&
        Bind(handle, "curl_share_setopt", l.share_setopt) && Bind(handle, "curl_slist_append", l.slist_append) &&
        Bind(handle, "curl_slist_free_all", l.slist_free_all);
    // Never unloaded: libcurl's global state (and the TLS libraries under it) lives until exit.
    return bound && l.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

}  // namespace

const CurlLibrary* LoadCurl() {
    // A failed load is cached as well: later calls return null without trying again.
    static const bool loaded = Load();  // thread-safe once
    return loaded ? &gLibrary : nullptr;
}

const CurlLibrary& Curl() {
    const CurlLibrary* library = LoadCurl();
    if (library == nullptr) std::abort();  // a caller skipped the session's check
    return *library;
}

}  // namespace Lodestar::Http
