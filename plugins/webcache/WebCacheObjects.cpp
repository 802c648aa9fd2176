/*
 * Exposes the web cache to scripts as objects whose methods are looked up by name. Each wrapper
 * registers lambdas with Add. Execute finds the lambda, runs it and turns any exception into the
 * shared ErrorContext's lastError, which GetLastErrorMessage reads back. The plugin object creates
 * Web_cache_wrapper objects, and these open Cached_object_wrapper and Cached_data_wrapper objects.
 * Each of those receives its own shared pointer to the cache. Each wrapper's "destroy" releases
 * what it holds. Any method called after that throws "optional is empty" through Closed.
 */
#include "plugins/webcache/WebCacheObjects.h"

#include <stdexcept>
#include <string_view>

#include "platform/text/Utf.h"
#include "script/Plugin.h"
#include "script/ScriptVariable.h"

namespace Zentra::Analytics::internal {
namespace {

using Script::ScriptVariable;

// The argument check of every handler that takes arguments.
void Require(unsigned argc, const ScriptVariable* argv, std::initializer_list<std::uint32_t> codes) {
    // A failed check is thrown as a logic error, which Execute records as the last error and
    // answers with false.
    if (!Script::CheckParameters(argc, argv, codes)) {
        throw std::logic_error("Incorrect number of parameters or invalid types. Number of parameters passed: " +
                               std::to_string(argc));
    }
}

std::wstring Text(const ScriptVariable& value) { return std::wstring(value.Text()); }

// The message every wrapper reports when it is used after its "destroy".
[[noreturn]] void Closed() { throw std::runtime_error("optional is empty"); }

}  // namespace

bool WebCacheObjectWrapper::Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                                    const ScriptVariable* argv) {
    const std::wstring_view method(name != nullptr ? name : L"");
    try {
        // GetLastErrorMessage is the one method that keeps the previous error, so it can report
        // it. Every other call starts with no error.
        if (method != L"GetLastErrorMessage") context_->lastError.clear();
        // The result is reset before the lookup, so an unknown method or a throw leaves it empty.
        result.Reset();
        const auto it = methods_.find(method);
        if (it == methods_.end()) {
            context_->lastError = "Invalid method name";
            return false;
        }
        it->second(result, argc, argv);
        return true;
    } catch (const std::exception& error) {
        // Copying what() could itself throw. In that case the error text is left empty rather than
        // letting the exception escape Execute.
        try {
            context_->lastError = error.what();
        } catch (...) {
            context_->lastError.clear();
        }
    } catch (...) {
        context_->lastError = "Caught exception of unknown type";
    }
    return false;
}

std::wstring HttpStatusText(std::int32_t code) {
    // Only the low 16 bits of the code are kept. For example, 65736 becomes 200 and reads "200
    // OK", and -1 becomes "65535".
    const auto status = static_cast<std::uint16_t>(code);
    switch (status) {
    case 200:
        return L"200 OK";
    case 400:
        return L"400 Bad Request";
    case 401:
        return L"401 Unauthorized";
    case 403:
        return L"403 Forbidden";
    case 404:
        return L"404 Not Found";
    case 408:
        return L"408 Request Timeout";
    case 500:
        return L"500 Internal Server Error";
    case 501:
        return L"501 Not Implemented";
    case 502:
        return L"502 Bad Gateway";
    case 503:
        return L"503 Service Unavailable";
    case 504:
        return L"504 Gateway Timeout";
    default:
        return std::to_wstring(status);
    }
}

WebCachePluginObject::WebCachePluginObject(std::shared_ptr<ErrorContext> context, CPlugin& plugin,
                                           WCache::FetchSettings settings)
    : WebCacheObjectWrapper(std::move(context)), plugin_(plugin), settings_(std::move(settings)) {
    Add(L"GetName", [this](ScriptVariable& result, unsigned, const ScriptVariable*) {
        result = ScriptVariable(plugin_.GetName());
    });
    Add(L"GetVersion", [this](ScriptVariable& result, unsigned, const ScriptVariable*) {
        result = ScriptVariable(plugin_.GetVersion());
    });
    Add(L"GetLastErrorMessage", [this](ScriptVariable& result, unsigned, const ScriptVariable*) {
        // lastError holds UTF-8 text and is converted to a wide string for the script.
        result = ScriptVariable(Lodestar::Text::Utf8ToWide(Context()->lastError));
    });
    Add(L"GetHttpErrorMessage", [](ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
        Require(argc, argv, {Script::Int});
        result = ScriptVariable(HttpStatusText(argv[0].intVal));
    });
    Add(L"CreateWebCache", [this](ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
        Require(argc, argv, {Script::String});
        // Each cache gets its own copy of the plugin's fetch settings. Its cipher and session are
        // created later, on first use.
        auto cache = std::make_shared<WCache::Web_cache>(Text(argv[0]), settings_);
        result = ScriptVariable(std::make_shared<Web_cache_wrapper>(Context(), std::move(cache)));
    });
}

Web_cache_wrapper::Web_cache_wrapper(std::shared_ptr<ErrorContext> context, std::shared_ptr<WCache::Web_cache> cache)
    : WebCacheObjectWrapper(std::move(context)), cache_(std::move(cache)) {
    Add(L"destroy", [this](ScriptVariable&, unsigned, const ScriptVariable*) {
        // Cache() runs first so that a second "destroy" throws instead of passing silently.
        // Objects already opened still hold the cache through their own shared pointers.
        Cache();
        cache_.reset();
    });
    Add(L"open_object", [this](ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
        Require(argc, argv, {Script::String});
        Cache();
        // The object shares cache_, so it keeps the cache alive even after this wrapper is
        // destroyed.
        auto object = std::make_unique<WCache::Cached_object>(cache_, Text(argv[0]));
        result = ScriptVariable(std::make_shared<Cached_object_wrapper>(Context(), std::move(object)));
    });
    Add(L"delete_object", [this](ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
        Require(argc, argv, {Script::String});
        result = ScriptVariable(Cache().DeleteObject(Text(argv[0])));
    });
    Add(L"open_data", [this](ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
        Require(argc, argv, {Script::String});
        Cache();
        auto data = std::make_unique<WCache::Cached_data>(cache_, Text(argv[0]));
        // When the payload file is missing, the result stays as reset by Execute. The script then
        // gets an empty value, not an error.
        if (data->PayloadExists())
            result = ScriptVariable(std::make_shared<Cached_data_wrapper>(Context(), std::move(data)));
    });
}

WCache::Web_cache& Web_cache_wrapper::Cache() {
    if (!cache_) Closed();
    return *cache_;
}

Cached_object_wrapper::Cached_object_wrapper(std::shared_ptr<ErrorContext> context,
                                             std::unique_ptr<WCache::Cached_object> object)
    : WebCacheObjectWrapper(std::move(context)), object_(std::move(object)) {
    Add(L"destroy", [this](ScriptVariable&, unsigned, const ScriptVariable*) {
        Object();
        object_.reset();  // saves a changed store, errors ignored
    });
    Add(L"created_new", [this](ScriptVariable& result, unsigned, const ScriptVariable*) {
        result = ScriptVariable(Object().CreatedNew());
    });
    Add(L"set_url", [this](ScriptVariable&, unsigned argc, const ScriptVariable* argv) {
        // With one argument the second part of the URL defaults to "/". Any other count must be
        // exactly two strings, so zero or three arguments fail the check.
        if (argc == 1) {
            Require(argc, argv, {Script::String});
            Object().SetUrl(Text(argv[0]), L"/");
        } else {
            Require(argc, argv, {Script::String, Script::String});
            Object().SetUrl(Text(argv[0]), Text(argv[1]));
        }
    });
    Add(L"get_url", [this](ScriptVariable& result, unsigned, const ScriptVariable*) {
        result = ScriptVariable(Object().GetUrl());
    });
    Add(L"update", [this](ScriptVariable& result, unsigned, const ScriptVariable*) {
        // The value from Update is passed to the script as a 32-bit integer.
        result = ScriptVariable(static_cast<std::int32_t>(Object().Update()));
    });
    Add(L"last_modified", [this](ScriptVariable& result, unsigned, const ScriptVariable*) {
        result = ScriptVariable(Object().LastModified());
    });
    Add(L"content_type", [this](ScriptVariable& result, unsigned, const ScriptVariable*) {
        result = ScriptVariable(Object().ContentType());
    });
    // Saves now, and errors are reported, unlike the silent save on "destroy".
    Add(L"save", [this](ScriptVariable&, unsigned, const ScriptVariable*) { Object().Save(); });
}

WCache::Cached_object& Cached_object_wrapper::Object() {
    if (!object_) Closed();
    return *object_;
}

Cached_data_wrapper::Cached_data_wrapper(std::shared_ptr<ErrorContext> context,
                                         std::unique_ptr<WCache::Cached_data> data)
    : WebCacheObjectWrapper(std::move(context)), data_(std::move(data)) {
    Add(L"destroy", [this](ScriptVariable&, unsigned, const ScriptVariable*) {
        Data();
        data_.reset();
    });
    Add(L"to_string", [this](ScriptVariable& result, unsigned, const ScriptVariable*) {
        result = ScriptVariable(Data().ToString());
    });
}

WCache::Cached_data& Cached_data_wrapper::Data() {
    if (!data_) Closed();
    return *data_;
}

}  // namespace Zentra::Analytics::internal
