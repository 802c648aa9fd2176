// Internal to the JavaScriptCore engine: the state shared by the engine and the objects that
// cross between script and native code, and the value conversions. Script thread only.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Variant.h"
#include "platform/scripting/ActiveScript.h"

namespace Lodestar::Scripting {

class ScriptObjectDispatch;

// A member name the script has read on a native object, kept once per engine so that a repeated
// read costs one lookup and no string conversion.
struct MemberName {
    std::wstring text;
};

struct NameKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct EngineState : std::enable_shared_from_this<EngineState> {
    JSContextGroupRef group = nullptr;
    JSGlobalContextRef context = nullptr;
    JSClassRef nativeClass = nullptr;  // the handle of a native IDispatch object
    JSClassRef methodClass = nullptr;  // one member of one native object, callable
    JSClassRef itemClass = nullptr;    // getters of named items
    // Helpers made once per context and protected while it lives (see JscBridge.cpp):
    JSObjectRef defineAccessor = nullptr;  // (object, name, getter)
    JSObjectRef defineValue = nullptr;     // (object, name, value)
    JSObjectRef makeNative = nullptr;      // (handle) -> the object the script sees
    JSObjectRef memberValue = nullptr;     // (member, method) -> the member's value, fetched once
    JSObjectRef nativeProto = nullptr;     // the prototype of every native object the script sees
    JSValueRef handleKey = nullptr;        // the symbol under which such an object keeps its handle
    Com::ComPtr<IActiveScriptSite> site;
    std::unordered_set<ScriptObjectDispatch*> liveDispatches;
    // Names read on native objects, by their UTF-8 text (bounded: past a few thousand distinct names
    // a name is converted on every read instead).
    std::unordered_map<std::string, std::unique_ptr<MemberName>, NameKeyHash, std::equal_to<>> memberNames;
    std::atomic<bool> interrupt{false};
    int depth = 0;
    bool closed = false;
    // Every text parsed into the engine, in order; the N-th runs under the source URL "scriptN",
    // which leads an error back to its text (for the line it quotes).
    struct SourceText {
        std::u16string text;
        ULONG startingLine = 0;  // counted from 0
    };
    std::vector<SourceText> sources;
};

// Brackets a call from native code into script: the outermost entry tells the site.
class ScriptEntry {
public:
    explicit ScriptEntry(EngineState& state);
    ~ScriptEntry();

private:
    EngineState& state_;
};

// A JavaScriptCore string, released with its holder.
class JsString {
public:
    JsString() = default;
    explicit JsString(JSStringRef adopted) : s_(adopted) {}
    explicit JsString(const char* utf8) : s_(JSStringCreateWithUTF8CString(utf8)) {}
    explicit JsString(std::u16string_view utf16)
        : s_(JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(utf16.data()), utf16.size())) {}
    ~JsString() {
        if (s_ != nullptr) JSStringRelease(s_);
    }
    JsString(JsString&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    JsString& operator=(JsString&& other) noexcept {
        std::swap(s_, other.s_);
        return *this;
    }
    JsString(const JsString&) = delete;
    JsString& operator=(const JsString&) = delete;

    JSStringRef get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    JSStringRef s_ = nullptr;
};

std::wstring ToWide(JSStringRef s);
JsString MakeJsString(std::wstring_view text);

// Builds the classes and helpers of a new context.
bool InitBridge(EngineState& state);
// Unprotects everything the bridge holds and marks native holders dead, before the context goes.
void ShutdownBridge(EngineState& state);

JSValueRef VariantToJs(EngineState& state, const VARIANT& v);
// Converts a script value for native code; resolving a pending member may run native code and fail,
// in which case false is returned with `exception` set.
bool JsToVariant(EngineState& state, JSValueRef value, VARIANT* out, JSValueRef* exception);

// Defines a named item as a global resolved on first read.
bool DefineNamedItem(EngineState& state, std::wstring_view name);

// Tells the site about a script exception (OnScriptError). `rejected`: the text a syntax check
// refused (it never ran, so it is not among the state's sources).
void ReportException(EngineState& state, JSValueRef exception, const EngineState::SourceText* rejected = nullptr);

// An IDispatch over a script object (the global object included).
HRESULT MakeScriptDispatch(const std::shared_ptr<EngineState>& state, JSObjectRef object, IDispatch** out);

}  // namespace Lodestar::Scripting
