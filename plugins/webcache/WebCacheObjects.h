// The script objects of the "webcache" plugin, a chain the script walks:
//
//   plugin.CreateWebCache(folder)   -> cache object   (Web_cache_wrapper)
//   cache.open_object(key)          -> cached object  (Cached_object_wrapper)
//   cache.open_data(key)            -> data object    (Cached_data_wrapper), or Empty without payload
//   cache.delete_object(key)        -> Bool
//
// Every object keeps a table of its own methods, each bound to the object, and shares the plugin's
// error context: a call that fails (a handler throws) returns false and leaves the exception's text
// as the last error, which the plugin's "GetLastErrorMessage" returns without clearing it; every
// other call clears it first. After "destroy" an object's methods fail with "optional is empty".
//
// Ownership: shared by the script's references; a cached object or data object keeps the cache it
// came from alive (also after the cache object's own "destroy"). Threads: the script host thread
// only. Failure: Execute never throws; see above.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "plugins/webcache/CachedData.h"
#include "plugins/webcache/CachedObject.h"
#include "plugins/webcache/WebCache.h"
#include "script/MethodTable.h"
#include "script/ScriptableObject.h"

namespace Zentra::Analytics {

class CPlugin;

namespace internal {

// The last error of one plugin and all its objects (UTF-8).
struct ErrorContext {
    std::string lastError;
};

class WebCacheObjectWrapper : public Script::IScriptableObject {
public:
    using Handler =
        std::function<void(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv)>;

    explicit WebCacheObjectWrapper(std::shared_ptr<ErrorContext> context) : context_(std::move(context)) {}

    bool Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                 const Script::ScriptVariable* argv) final;

protected:
    void Add(std::wstring name, Handler handler) { methods_[std::move(name)] = std::move(handler); }
    const std::shared_ptr<ErrorContext>& Context() const { return context_; }

private:
    std::shared_ptr<ErrorContext> context_;
    std::unordered_map<std::wstring, Handler, Script::NameHash, std::equal_to<>> methods_;
};

// "GetName", "GetVersion", "GetLastErrorMessage", "GetHttpErrorMessage", "CreateWebCache".
class WebCachePluginObject final : public WebCacheObjectWrapper {
public:
    WebCachePluginObject(std::shared_ptr<ErrorContext> context, CPlugin& plugin, WCache::FetchSettings settings);

private:
    CPlugin& plugin_;
    WCache::FetchSettings settings_;
};

// "destroy", "open_object", "delete_object", "open_data".
class Web_cache_wrapper final : public WebCacheObjectWrapper {
public:
    Web_cache_wrapper(std::shared_ptr<ErrorContext> context, std::shared_ptr<WCache::Web_cache> cache);

private:
    WCache::Web_cache& Cache();
    std::shared_ptr<WCache::Web_cache> cache_;  // null once destroyed
};

// "destroy", "created_new", "set_url", "get_url", "update", "last_modified", "content_type", "save".
class Cached_object_wrapper final : public WebCacheObjectWrapper {
public:
    Cached_object_wrapper(std::shared_ptr<ErrorContext> context, std::unique_ptr<WCache::Cached_object> object);

private:
    WCache::Cached_object& Object();
    std::unique_ptr<WCache::Cached_object> object_;  // null once destroyed
};

// "destroy", "to_string".
class Cached_data_wrapper final : public WebCacheObjectWrapper {
public:
    Cached_data_wrapper(std::shared_ptr<ErrorContext> context, std::unique_ptr<WCache::Cached_data> data);

private:
    WCache::Cached_data& Data();
    std::unique_ptr<WCache::Cached_data> data_;  // null once destroyed
};

// The text "GetHttpErrorMessage" gives for a status code (its low 16 bits): "404 Not Found" for the
// common ones, the number alone for others.
std::wstring HttpStatusText(std::int32_t code);

}  // namespace internal
}  // namespace Zentra::Analytics
