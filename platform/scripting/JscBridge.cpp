#include "platform/scripting/JscBridge.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/com/VariantArray.h"
#include "platform/text/Utf.h"

namespace Lodestar::Scripting {
namespace {

// Lets the bridge recognise its own script-object dispatches among foreign IDispatch pointers.
// {5E0B7A43-2C3F-4F5D-9A51-7C1D2B8E4F60}
constexpr IID IID_IScriptObjectDispatch{0x5E0B7A43, 0x2C3F, 0x4F5D, {0x9A, 0x51, 0x7C, 0x1D, 0x2B, 0x8E, 0x4F, 0x60}};

constexpr DISPID kFirstScriptDispId = 1000;
constexpr std::size_t kInlineArgs = 8;
constexpr const char* kResolvedKey = "\x01resolved";
constexpr std::size_t kMaxMemberNames = 4096;

// Members the engine asks of every object on its own account; they never reach native code.
bool IsEngineName(std::wstring_view n) {
    static const std::unordered_set<std::wstring_view> names = {
        L"constructor",      L"__proto__",
        L"toString",         L"toLocaleString",
        L"valueOf",          L"hasOwnProperty",
        L"isPrototypeOf",    L"propertyIsEnumerable",
        L"__defineGetter__", L"__defineSetter__",
        L"__lookupGetter__", L"__lookupSetter__",
        L"toJSON",           L"then",
    };
    // Well-known symbols (Symbol.toPrimitive, Symbol.iterator, ...) reach property callbacks by
    // their description.
    return names.count(n) != 0 || n.starts_with(L"Symbol.");
}

JSValueRef MakeError(JSContextRef ctx, std::wstring_view message) {
    JSValueRef arg = JSValueMakeString(ctx, MakeJsString(message).get());
    return JSObjectMakeError(ctx, 1, &arg, nullptr);
}

std::wstring HexCode(HRESULT hr) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L"0x%08X", static_cast<unsigned>(hr));
    return buf;
}

// A native object as the bridge holds it, shared by the object the script sees and the members
// read on it: the dispatch object and the DISPIDs it gave for names, asked for once per name (an
// object's DISPIDs stay valid for its lifetime).
struct NativeTarget {
    explicit NativeTarget(Com::ComPtr<IDispatch> d) : dispatch(std::move(d)) {}
    Com::ComPtr<IDispatch> dispatch;
    std::unordered_map<const MemberName*, DISPID> ids;  // interned names only
};

// Private data of a native object seen by the script.
struct NativeData {
    EngineState* state;
    std::shared_ptr<NativeTarget> target;
};

// Private data of `obj.Name` before it is called or used.
struct MemberData {
    EngineState* state;
    std::shared_ptr<NativeTarget> target;
    const MemberName* name;
    std::unique_ptr<MemberName> owned;  // a name the engine's table had no room for
    bool resolved = false;
};

// The engine's entry for `propertyName`, made on first sight. A name past the table's bound is
// made for this read alone and handed over in `owned`.
const MemberName* InternName(EngineState& state, JSStringRef propertyName, std::unique_ptr<MemberName>& owned) {
    // UTF-8 into a local buffer: unlike the UTF-16 view, this never makes JavaScriptCore allocate.
    char local[128];
    std::string heap;
    char* buffer = local;
    const std::size_t capacity = JSStringGetMaximumUTF8CStringSize(propertyName);
    if (capacity > sizeof local) {
        heap.resize(capacity);
        buffer = heap.data();
    }
    const std::size_t written = JSStringGetUTF8CString(propertyName, buffer, capacity);
    const std::string_view key(buffer, written ? written - 1 : 0);
    if (const auto it = state.memberNames.find(key); it != state.memberNames.end()) return it->second.get();
    auto name = std::make_unique<MemberName>();
    name->text = ToWide(propertyName);
    name->engineName = IsEngineName(name->text);
    if (state.memberNames.size() >= kMaxMemberNames) {
        owned = std::move(name);
        return owned.get();
    }
    name->interned = true;
    return state.memberNames.emplace(std::string(key), std::move(name)).first->second.get();
}

// The DISPID of `name` on the target, asked of the object the first time only.
HRESULT MemberId(NativeTarget& target, const MemberName& name, DISPID* id) {
    if (name.interned) {
        if (const auto it = target.ids.find(&name); it != target.ids.end()) {
            *id = it->second;
            return S_OK;
        }
    }
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name.text.c_str())};
    const HRESULT hr = target.dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
    if (SUCCEEDED(hr) && name.interned) target.ids.emplace(&name, *id);
    return hr;
}

struct ItemData {
    EngineState* state;
    std::wstring name;
};

// Invokes `name` on a native object with script arguments; the result is converted back.
JSValueRef InvokeNative(EngineState& state, JSContextRef ctx, NativeTarget& target, const MemberName& member,
                        WORD flags, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    const std::wstring& name = member.text;
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = MemberId(target, member, &id);
    if (FAILED(hr)) {
        *exception =
            MakeError(ctx, L"Object doesn't support property or method '" + name + L"' (" + HexCode(hr) + L")");
        return nullptr;
    }
    Com::VariantArray args(argc);
    bool ok = true;
    // Automation order: the last argument first.
    for (size_t i = 0; i < argc && ok; ++i) ok = JsToVariant(state, argv[i], &args[argc - 1 - i], exception);
    JSValueRef out = nullptr;
    if (ok) {
        DISPID putId = DISPID_PROPERTYPUT;
        DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(argc), 0};
        if (flags & DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &putId;
            params.cNamedArgs = 1;
        }
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO info{};
        UINT argErr = 0;
        hr = target.dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &info, &argErr);
        if (SUCCEEDED(hr)) {
            out = VariantToJs(state, result);
        } else {
            std::wstring message = info.bstrDescription && *info.bstrDescription
                                       ? std::wstring(info.bstrDescription)
                                       : L"Call of '" + name + L"' failed (" + HexCode(hr) + L")";
            *exception = MakeError(ctx, message);
        }
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        VariantClear(&result);
    }
    return out;
}

// The value behind `obj.Name`, fetched once, when first needed.
JSValueRef ResolveMember(JSContextRef ctx, JSObjectRef member, JSValueRef* exception) {
    auto* data = static_cast<MemberData*>(JSObjectGetPrivate(member));
    if (data == nullptr) return JSValueMakeUndefined(ctx);
    JSStringRef key = data->state->resolvedKey;
    if (key == nullptr) return JSValueMakeUndefined(ctx);  // the engine has closed
    if (data->resolved) return JSObjectGetProperty(ctx, member, key, exception);
    JSValueRef value = InvokeNative(*data->state, ctx, *data->target, *data->name,
                                    DISPATCH_PROPERTYGET | DISPATCH_METHOD, 0, nullptr, exception);
    if (value != nullptr) {
        JSObjectSetProperty(ctx, member, key, value, kJSPropertyAttributeDontEnum, nullptr);
        data->resolved = true;
    }
    return value;
}

template <class F>
auto Guarded(JSContextRef ctx, JSValueRef* exception, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        if (exception) *exception = MakeError(ctx, L"Out of memory");
        return nullptr;
    }
}

// --- native object class ---

JSValueRef NativeGetProperty(JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef* exception) {
    return Guarded(ctx, exception, [&]() -> JSValueRef {
        auto* data = static_cast<NativeData*>(JSObjectGetPrivate(object));
        if (data == nullptr || data->state->closed) return nullptr;
        std::unique_ptr<MemberName> owned;
        const MemberName* name = InternName(*data->state, propertyName, owned);
        if (name->engineName) return nullptr;
        auto* member = new MemberData{data->state, data->target, name, std::move(owned)};
        return JSObjectMake(ctx, data->state->memberClass, member);
    });
}

bool NativeSetProperty(JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef value,
                       JSValueRef* exception) {
    auto r = Guarded(ctx, exception, [&]() -> JSValueRef {
        auto* data = static_cast<NativeData*>(JSObjectGetPrivate(object));
        if (data == nullptr || data->state->closed) return nullptr;
        std::unique_ptr<MemberName> owned;
        const MemberName* name = InternName(*data->state, propertyName, owned);
        JSValueRef args[1] = {value};
        return InvokeNative(*data->state, ctx, *data->target, *name, DISPATCH_PROPERTYPUT, 1, args, exception);
    });
    (void)r;
    return true;  // handled (a failure is the exception)
}

void NativeFinalize(JSObjectRef object) { delete static_cast<NativeData*>(JSObjectGetPrivate(object)); }

// --- member class ---

JSValueRef MemberCall(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
    return Guarded(ctx, exception, [&]() -> JSValueRef {
        auto* data = static_cast<MemberData*>(JSObjectGetPrivate(function));
        if (data == nullptr || data->state->closed) return JSValueMakeUndefined(ctx);
        return InvokeNative(*data->state, ctx, *data->target, *data->name, DISPATCH_METHOD, argc, argv, exception);
    });
}

// `valueOf` and `toString` of a member answer from its value, so `obj.Prop + 1` and `'' + obj.Prop`
// see the property and not the wrapper.
JSValueRef MemberValueOf(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t, const JSValueRef[],
                         JSValueRef* exception) {
    return Guarded(ctx, exception, [&]() -> JSValueRef {
        if (self == nullptr || JSObjectGetPrivate(self) == nullptr) return JSValueMakeUndefined(ctx);
        return ResolveMember(ctx, self, exception);
    });
}

JSValueRef MemberToString(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t, const JSValueRef[],
                          JSValueRef* exception) {
    return Guarded(ctx, exception, [&]() -> JSValueRef {
        if (self == nullptr || JSObjectGetPrivate(self) == nullptr) return JSValueMakeUndefined(ctx);
        JSValueRef value = ResolveMember(ctx, self, exception);
        if (value == nullptr) return nullptr;
        const JsString s(JSValueToStringCopy(ctx, value, exception));
        return s ? JSValueMakeString(ctx, s.get()) : nullptr;
    });
}

JSValueRef MemberGetProperty(JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef* exception) {
    return Guarded(ctx, exception, [&]() -> JSValueRef {
        if (JSStringIsEqualToUTF8CString(propertyName, kResolvedKey)) return nullptr;
        if (IsEngineName(ToWide(propertyName)) && !JSStringIsEqualToUTF8CString(propertyName, "valueOf") &&
            !JSStringIsEqualToUTF8CString(propertyName, "toString")) {
            return nullptr;
        }
        if (JSStringIsEqualToUTF8CString(propertyName, "valueOf")) {
            return JSObjectMakeFunctionWithCallback(ctx, propertyName, MemberValueOf);
        }
        if (JSStringIsEqualToUTF8CString(propertyName, "toString")) {
            return JSObjectMakeFunctionWithCallback(ctx, propertyName, MemberToString);
        }
        JSValueRef value = ResolveMember(ctx, object, exception);
        if (value == nullptr) return nullptr;
        if (!JSValueIsObject(ctx, value)) {
            // Read from the primitive's wrapper (for example a string's length).
            JSObjectRef boxed = JSValueToObject(ctx, value, exception);
            return boxed ? JSObjectGetProperty(ctx, boxed, propertyName, exception) : nullptr;
        }
        return JSObjectGetProperty(ctx, JSValueToObject(ctx, value, nullptr), propertyName, exception);
    });
}

bool MemberSetProperty(JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef value,
                       JSValueRef* exception) {
    if (JSStringIsEqualToUTF8CString(propertyName, kResolvedKey)) return false;  // plain storage
    Guarded(ctx, exception, [&]() -> JSValueRef {
        JSValueRef target = ResolveMember(ctx, object, exception);
        if (target != nullptr && JSValueIsObject(ctx, target)) {
            JSObjectSetProperty(ctx, JSValueToObject(ctx, target, nullptr), propertyName, value, 0, exception);
        }
        return nullptr;
    });
    return true;
}

JSValueRef MemberConvert(JSContextRef ctx, JSObjectRef object, JSType type, JSValueRef* exception) {
    return Guarded(ctx, exception, [&]() -> JSValueRef {
        JSValueRef value = ResolveMember(ctx, object, exception);
        if (value == nullptr) return nullptr;
        if (type == kJSTypeNumber) return JSValueMakeNumber(ctx, JSValueToNumber(ctx, value, exception));
        const JsString s(JSValueToStringCopy(ctx, value, exception));
        return s ? JSValueMakeString(ctx, s.get()) : nullptr;
    });
}

void MemberFinalize(JSObjectRef object) { delete static_cast<MemberData*>(JSObjectGetPrivate(object)); }

// --- named item getters ---

JSValueRef ItemGet(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t, const JSValueRef[],
                   JSValueRef* exception) {
    return Guarded(ctx, exception, [&]() -> JSValueRef {
        auto* data = static_cast<ItemData*>(JSObjectGetPrivate(function));
        if (data == nullptr || data->state->closed || !data->state->site) return JSValueMakeUndefined(ctx);
        EngineState& state = *data->state;
        Com::ComPtr<IUnknown> item;
        HRESULT hr = state.site->GetItemInfo(data->name.c_str(), SCRIPTINFO_IUNKNOWN, item.put(), nullptr);
        Com::ComPtr<IDispatch> dispatch;
        if (SUCCEEDED(hr) && item) hr = item->QueryInterface(IID_IDispatch, dispatch.put_void());
        if (FAILED(hr) || !dispatch) {
            *exception = MakeError(
                ctx, L"'" + data->name + L"' is not available (" + HexCode(FAILED(hr) ? hr : E_NOINTERFACE) + L")");
            return nullptr;
        }
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_DISPATCH;
        v.pdispVal = dispatch.get();
        JSValueRef value = VariantToJs(state, v);  // does not take over the reference
        // From now on the global holds the object itself.
        JSValueRef args[3] = {JSContextGetGlobalObject(ctx), JSValueMakeString(ctx, MakeJsString(data->name).get()),
                              value};
        JSObjectCallAsFunction(ctx, state.defineValue, nullptr, 3, args, nullptr);
        return value;
    });
}

void ItemFinalize(JSObjectRef object) { delete static_cast<ItemData*>(JSObjectGetPrivate(object)); }

// --- script objects seen from native code ---

}  // namespace

class ScriptObjectDispatch final : public Com::ComObject<IDispatch> {
public:
    ScriptObjectDispatch(std::shared_ptr<EngineState> state, JSObjectRef object)
        : state_(std::move(state)), object_(object) {
        JSValueProtect(state_->context, object_);
        state_->liveDispatches.insert(this);
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IScriptObjectDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
        if (object_ == nullptr) return E_UNEXPECTED;
        try {
            const std::wstring_view name = names[0] ? std::wstring_view(names[0]) : std::wstring_view();
            if (auto it = ids_.find(name); it != ids_.end()) {
                ids[0] = it->second;
            } else {
                JsString key = MakeJsString(name);
                if (!JSObjectHasProperty(state_->context, object_, key.get())) {
                    ids[0] = DISPID_UNKNOWN;
                    return DISP_E_UNKNOWNNAME;
                }
                const DISPID id = kFirstScriptDispId + static_cast<DISPID>(names_.size());
                keys_.reserve(names_.size() + 1);
                names_.emplace_back(name);
                keys_.push_back(std::move(key));
                ids_.emplace(names_.back(), id);
                ids[0] = id;
            }
            for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
            return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        if (object_ == nullptr) return E_UNEXPECTED;
        try {
            return InvokeScript(id, flags, params, result);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    JSObjectRef Object() const { return object_; }
    EngineState* State() const { return state_.get(); }

    // The engine is closing: let go of the script value; later calls fail.
    void Detach() {
        if (object_ != nullptr && state_->context != nullptr) JSValueUnprotect(state_->context, object_);
        object_ = nullptr;
    }

private:
    ~ScriptObjectDispatch() override {
        Detach();
        state_->liveDispatches.erase(this);
    }

    HRESULT InvokeScript(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
        JSContextRef ctx = state_->context;
        ScriptEntry entry(*state_);
        JSValueRef exception = nullptr;
        JSValueRef target = nullptr;
        if (id == DISPID_VALUE) {
            target = object_;
        } else {
            const auto index = static_cast<size_t>(id - kFirstScriptDispId);
            if (id < kFirstScriptDispId || index >= names_.size()) return DISP_E_MEMBERNOTFOUND;
            JSStringRef key = keys_[index].get();
            target = JSObjectGetProperty(ctx, object_, key, &exception);
            if (exception == nullptr && (flags & DISPATCH_PROPERTYPUT) && params && params->cArgs >= 1) {
                JSObjectSetProperty(ctx, object_, key, VariantToJs(*state_, params->rgvarg[0]), 0, &exception);
                if (exception) {
                    ReportException(*state_, exception);
                    return SCRIPT_E_REPORTED;
                }
                return S_OK;
            }
        }
        if (exception) {
            ReportException(*state_, exception);
            return SCRIPT_E_REPORTED;
        }
        JSValueRef value = target;
        // (A JSObjectRef is the JSValueRef of an object: no conversion needed.)
        JSObjectRef function = target && JSValueIsObject(ctx, target) ? const_cast<JSObjectRef>(target) : nullptr;
        if ((flags & DISPATCH_METHOD) && function && JSObjectIsFunction(ctx, function)) {
            const UINT argc = params && params->rgvarg ? params->cArgs : 0;
            JSValueRef inlineArgs[kInlineArgs];
            std::vector<JSValueRef> heapArgs;
            JSValueRef* args = inlineArgs;
            if (argc > kInlineArgs) {
                heapArgs.resize(argc);
                args = heapArgs.data();
            }
            // Automation order: rgvarg[argc - 1] is the first parameter.
            for (UINT i = 0; i < argc; ++i) args[i] = VariantToJs(*state_, params->rgvarg[argc - 1 - i]);
            JSObjectRef thisObject = id == DISPID_VALUE ? nullptr : object_;
            value = JSObjectCallAsFunction(ctx, function, thisObject, argc, args, &exception);
        } else if (!(flags & DISPATCH_PROPERTYGET)) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (exception) {
            ReportException(*state_, exception);
            return SCRIPT_E_REPORTED;
        }
        if (result) {
            VariantClear(result);
            if (!JsToVariant(*state_, value, result, &exception)) {
                ReportException(*state_, exception);
                return SCRIPT_E_REPORTED;
            }
        }
        return S_OK;
    }

    std::shared_ptr<EngineState> state_;
    JSObjectRef object_;
    std::vector<std::wstring> names_;
    std::vector<JsString> keys_;  // the same names as script strings, made once
    struct WideHash {
        using is_transparent = void;
        std::size_t operator()(std::wstring_view s) const noexcept { return std::hash<std::wstring_view>{}(s); }
    };
    std::unordered_map<std::wstring, DISPID, WideHash, std::equal_to<>> ids_;
};

HRESULT MakeScriptDispatch(const std::shared_ptr<EngineState>& state, JSObjectRef object, IDispatch** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (state->closed || object == nullptr) return E_UNEXPECTED;
    try {
        *out = Com::MakeComObject<ScriptObjectDispatch>(state, object).Detach();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

ScriptEntry::ScriptEntry(EngineState& state) : state_(state) {
    if (state_.depth++ == 0) {
        state_.interrupt.store(false);
        if (state_.site) state_.site->OnEnterScript();
    }
}

ScriptEntry::~ScriptEntry() {
    if (--state_.depth == 0 && state_.site) state_.site->OnLeaveScript();
}

std::wstring ToWide(JSStringRef s) {
    const JSChar* chars = JSStringGetCharactersPtr(s);
    const size_t length = JSStringGetLength(s);
    static_assert(sizeof(JSChar) == sizeof(char16_t));
    return Text::Utf16ToWide(std::u16string_view(reinterpret_cast<const char16_t*>(chars), length));
}

JsString MakeJsString(std::wstring_view text) { return JsString(Text::WideToUtf16(text)); }

bool InitBridge(EngineState& state) {
    JSClassDefinition native = kJSClassDefinitionEmpty;
    native.className = "NativeObject";
    native.getProperty = NativeGetProperty;
    native.setProperty = NativeSetProperty;
    native.finalize = NativeFinalize;
    state.nativeClass = JSClassCreate(&native);

    JSClassDefinition member = kJSClassDefinitionEmpty;
    member.className = "NativeMember";
    member.callAsFunction = MemberCall;
    member.getProperty = MemberGetProperty;
    member.setProperty = MemberSetProperty;
    member.convertToType = MemberConvert;
    member.finalize = MemberFinalize;
    state.memberClass = JSClassCreate(&member);

    JSClassDefinition item = kJSClassDefinitionEmpty;
    item.className = "NamedItem";
    item.callAsFunction = ItemGet;
    item.finalize = ItemFinalize;
    state.itemClass = JSClassCreate(&item);
    state.resolvedKey = JSStringCreateWithUTF8CString(kResolvedKey);

    auto makeHelper = [&](const char* source) -> JSObjectRef {
        JSValueRef f = JSEvaluateScript(state.context, JsString(source).get(), nullptr, nullptr, 0, nullptr);
        if (f == nullptr || !JSValueIsObject(state.context, f)) return nullptr;
        JSValueProtect(state.context, f);
        return JSValueToObject(state.context, f, nullptr);
    };
    state.defineAccessor =
        makeHelper("(function(o,n,g){Object.defineProperty(o,n,{get:g,configurable:true,enumerable:false});})");
    state.defineValue = makeHelper(
        "(function(o,n,v){Object.defineProperty(o,n,{value:v,writable:false,configurable:true,enumerable:false});})");
    return state.nativeClass && state.memberClass && state.itemClass && state.defineAccessor && state.defineValue;
}

void ShutdownBridge(EngineState& state) {
    for (ScriptObjectDispatch* d : state.liveDispatches) d->Detach();
    if (state.context) {
        if (state.defineAccessor) JSValueUnprotect(state.context, state.defineAccessor);
        if (state.defineValue) JSValueUnprotect(state.context, state.defineValue);
    }
    state.defineAccessor = state.defineValue = nullptr;
    if (state.resolvedKey) JSStringRelease(state.resolvedKey);
    state.resolvedKey = nullptr;
}

bool DefineNamedItem(EngineState& state, std::wstring_view name) {
    JSContextRef ctx = state.context;
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    const JsString s = MakeJsString(name);
    if (JSObjectHasProperty(ctx, global, s.get())) return true;
    JSObjectRef getter = JSObjectMake(ctx, state.itemClass, new ItemData{&state, std::wstring(name)});
    JSValueRef args[3] = {global, JSValueMakeString(ctx, s.get()), getter};
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(ctx, state.defineAccessor, nullptr, 3, args, &exception);
    return exception == nullptr;
}

JSValueRef VariantToJs(EngineState& state, const VARIANT& v) {
    JSContextRef ctx = state.context;
    switch (v.vt) {
    case VT_EMPTY:
        return JSValueMakeUndefined(ctx);
    case VT_NULL:
        return JSValueMakeNull(ctx);
    case VT_I1:
        return JSValueMakeNumber(ctx, static_cast<signed char>(v.bVal));
    case VT_UI1:
        return JSValueMakeNumber(ctx, v.bVal);
    case VT_I2:
        return JSValueMakeNumber(ctx, v.iVal);
    case VT_UI2:
        return JSValueMakeNumber(ctx, v.uiVal);
    case VT_I4:
        return JSValueMakeNumber(ctx, v.lVal);
    case VT_UI4:
        return JSValueMakeNumber(ctx, v.ulVal);
    case VT_INT:
        return JSValueMakeNumber(ctx, v.intVal);
    case VT_UINT:
        return JSValueMakeNumber(ctx, v.uintVal);
    case VT_I8:
        return JSValueMakeNumber(ctx, static_cast<double>(v.llVal));
    case VT_UI8:
        return JSValueMakeNumber(ctx, static_cast<double>(v.ullVal));
    case VT_R4:
        return JSValueMakeNumber(ctx, v.fltVal);
    case VT_R8:
        return JSValueMakeNumber(ctx, v.dblVal);
    case VT_BOOL:
        return JSValueMakeBoolean(ctx, v.boolVal != 0);
    case VT_BSTR: {
        const JsString s =
            MakeJsString(v.bstrVal ? std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring_view());
        return JSValueMakeString(ctx, s.get());
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        IUnknown* unknown = v.vt == VT_DISPATCH ? v.pdispVal : v.punkVal;
        if (unknown == nullptr) return JSValueMakeNull(ctx);
        Com::ComPtr<IDispatch> own;
        if (SUCCEEDED(unknown->QueryInterface(IID_IScriptObjectDispatch, own.put_void())) && own) {
            auto* script = static_cast<ScriptObjectDispatch*>(own.get());
            if (script->State() == &state && script->Object()) return script->Object();
        }
        Com::ComPtr<IDispatch> dispatch;
        if (FAILED(unknown->QueryInterface(IID_IDispatch, dispatch.put_void())) || !dispatch) {
            return JSValueMakeUndefined(ctx);
        }
        return JSObjectMake(ctx, state.nativeClass,
                            new NativeData{&state, std::make_shared<NativeTarget>(std::move(dispatch))});
    }
    default:
        return JSValueMakeUndefined(ctx);
    }
}

bool JsToVariant(EngineState& state, JSValueRef value, VARIANT* out, JSValueRef* exception) {
    JSContextRef ctx = state.context;
    VariantInit(out);
    if (value == nullptr) return true;
    switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined:
        return true;
    case kJSTypeNull:
        out->vt = VT_NULL;
        return true;
    case kJSTypeBoolean:
        out->vt = VT_BOOL;
        out->boolVal = JSValueToBoolean(ctx, value) ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    case kJSTypeNumber: {
        const double d = JSValueToNumber(ctx, value, nullptr);
        if (std::nearbyint(d) == d && d >= std::numeric_limits<std::int32_t>::min() &&
            d <= std::numeric_limits<std::int32_t>::max() && !(d == 0 && std::signbit(d))) {
            out->vt = VT_I4;
            out->lVal = static_cast<LONG>(d);
        } else {
            out->vt = VT_R8;
            out->dblVal = d;
        }
        return true;
    }
    case kJSTypeString: {
        const JsString s(JSValueToStringCopy(ctx, value, nullptr));
        const std::wstring text = s ? ToWide(s.get()) : std::wstring();
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return true;
    }
    case kJSTypeObject: {
        JSObjectRef object = JSValueToObject(ctx, value, nullptr);
        if (JSValueIsObjectOfClass(ctx, value, state.memberClass)) {
            JSValueRef resolved = ResolveMember(ctx, object, exception);
            if (resolved == nullptr) return false;
            return JsToVariant(state, resolved, out, exception);
        }
        if (JSValueIsObjectOfClass(ctx, value, state.nativeClass)) {
            auto* data = static_cast<NativeData*>(JSObjectGetPrivate(object));
            out->vt = VT_DISPATCH;
            out->pdispVal = Com::ComPtr<IDispatch>(data->target->dispatch).Detach();
            return true;
        }
        IDispatch* dispatch = nullptr;
        if (FAILED(MakeScriptDispatch(state.shared_from_this(), object, &dispatch))) return true;
        out->vt = VT_DISPATCH;
        out->pdispVal = dispatch;
        return true;
    }
    default:  // symbols and the like have no Automation form
        return true;
    }
}

}  // namespace Lodestar::Scripting
