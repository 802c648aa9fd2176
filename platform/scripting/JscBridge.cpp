#include "platform/scripting/JscBridge.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/com/VariantArray.h"
#include "platform/text/Utf.h"

// Exported by JavaScriptCore without a public header: the target of a Proxy (null for other
// objects), and the engine's API lock, which every API call otherwise takes and releases itself.
extern "C" {
JS_EXPORT JSObjectRef JSObjectGetProxyTarget(JSObjectRef object);
JS_EXPORT void JSLock(JSContextRef ctx);
JS_EXPORT void JSUnlock(JSContextRef ctx);
}

namespace Lodestar::Scripting {
namespace {

// Lets the bridge recognise its own script-object dispatches among foreign IDispatch pointers.
// {5E0B7A43-2C3F-4F5D-9A51-7C1D2B8E4F60}
constexpr IID IID_IScriptObjectDispatch{0x5E0B7A43, 0x2C3F, 0x4F5D, {0x9A, 0x51, 0x7C, 0x1D, 0x2B, 0x8E, 0x4F, 0x60}};

constexpr DISPID kFirstScriptDispId = 1000;
constexpr std::size_t kInlineArgs = 8;
// Distinct member names kept per engine (as interned names and as accessors of native objects);
// past it a name is converted and looked up on every read.
constexpr std::size_t kMaxMemberNames = 4096;

// Members the engine asks of every object on its own account; they never reach native code (nor do
// symbols, Symbol.toPrimitive and Symbol.iterator among them).
constexpr const char* kEngineNames =
    "constructor,__proto__,toString,toLocaleString,valueOf,hasOwnProperty,isPrototypeOf,propertyIsEnumerable,"
    "__defineGetter__,__defineSetter__,__lookupGetter__,__lookupSetter__,toJSON,then";

// How native objects and their members look to the script, made once per context. A native object
// is a plain object holding its handle (a `nativeClass` object) under a private symbol; every member
// name read on any native object becomes an accessor of their shared prototype, so the engine
// caches the lookup like any other property. Reading `obj.Name` makes a small Proxy over the
// member's callable method handle (made once per object and name): a call goes straight to the
// handle, and only a use of the read as a value fetches it, once per read, from the object
// (`fetch`). Names met for the first time, and the names the engine asks for itself, pass through
// the Proxy at the end of the prototype chain.
constexpr const char* kGlueSource = R"JS(
(function (method, fetch, put, engineNames, maxNames) {
  'use strict';
  const ProxyCtor = Proxy, defineProperty = Object.defineProperty, ObjectProto = Object.prototype;
  const reflectGet = Reflect.get, reflectSet = Reflect.set, reflectHas = Reflect.has;
  const toPrimitive = Symbol.toPrimitive;
  const engineName = new Set(engineNames.split(','));
  const handleKey = Symbol('handle');
  const values = new WeakMap();
  const isObject = (v) => (typeof v === 'object' && v !== null) || typeof v === 'function';

  // The value of one read `obj.Name`, fetched the first time it is needed.
  function fetchOnce(read, mh) {
    if (!isObject(read)) return fetch(mh);
    if (values.has(read)) return values.get(read);
    const v = fetch(mh);
    values.set(read, v);
    return v;
  }
  const member = {
    get(mh, key, read) {
      if (key === toPrimitive) {
        return function (hint) {
          const v = fetchOnce(read, mh);
          return isObject(v) ? (hint === 'number' ? +v : String(v)) : v;
        };
      }
      if (key === 'valueOf') return function () { return fetchOnce(read, mh); };
      if (key === 'toString') return function () { return String(fetchOnce(read, mh)); };
      if (typeof key === 'symbol' || engineName.has(key)) return reflectGet(ObjectProto, key, read);
      return fetchOnce(read, mh)[key];
    },
    set(mh, key, value, read) {
      const v = fetchOnce(read, mh);
      if (isObject(v)) v[key] = value;
      return true;
    },
    defineProperty() { return false; },
    preventExtensions() { return false; },
  };

  function handleOf(o) {
    const h = isObject(o) ? o[handleKey] : undefined;
    if (h === undefined) throw new TypeError('Not a native object');
    return h;
  }
  function attach(o, name, slot) {
    const mh = method(handleOf(o), name);
    defineProperty(o, slot, {value: mh});
    return mh;
  }
  let learned = 0;
  // The holder of `name` as an accessor: the shared prototype, or past the bound one made for this
  // access alone.
  function holderOf(name) {
    if (learned >= maxNames) {
      return {
        get [name]() { return new ProxyCtor(method(handleOf(this), name), member); },
        set [name](v) { put(method(handleOf(this), name), v); },
      };
    }
    ++learned;
    const slot = Symbol(name);
    defineProperty(proto, name, {
      get() { return new ProxyCtor(this[slot] ?? attach(this, name, slot), member); },
      set(v) { put(this[slot] ?? attach(this, name, slot), v); },
      configurable: true,
    });
    return proto;
  }
  const proto = Object.create(new ProxyCtor({}, {
    get(t, key, receiver) {
      if (typeof key === 'symbol' || engineName.has(key)) return reflectGet(t, key, receiver);
      return reflectGet(holderOf(key), key, receiver);
    },
    set(t, key, value, receiver) {
      if (typeof key === 'symbol') return reflectSet(t, key, value, receiver);
      if (engineName.has(key)) {
        put(method(handleOf(receiver), key), value);
        return true;
      }
      return reflectSet(holderOf(key), key, value, receiver);
    },
    has(t, key) { return (typeof key === 'string' && !engineName.has(key)) || reflectHas(t, key); },
  }));
  const makeNative = (h) => ({__proto__: proto, [handleKey]: h});
  return [makeNative, proto, fetchOnce, handleKey];
})
)JS";

// Holds the engine's API lock over a run of API calls, so that each of them only counts the lock up
// and down instead of taking and releasing it. Native code never runs under it: the engine drops
// every lock around a call out of the script, and the bridge takes it only around its own API calls.
class ApiLock {
public:
    explicit ApiLock(JSContextRef ctx) : ctx_(ctx) { JSLock(ctx_); }
    ~ApiLock() { JSUnlock(ctx_); }
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;

private:
    JSContextRef ctx_;
};

JSValueRef MakeError(JSContextRef ctx, std::wstring_view message) {
    JSValueRef arg = JSValueMakeString(ctx, MakeJsString(message).get());
    return JSObjectMakeError(ctx, 1, &arg, nullptr);
}

std::wstring HexCode(HRESULT hr) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L"0x%08X", static_cast<unsigned>(hr));
    return buf;
}

// The private data of the bridge's own objects starts with its kind, so a value handed back by the
// script is checked before it is used.
enum class DataKind : std::uint8_t { Native, Method, Item };

struct PrivateData {
    DataKind kind;
    EngineState* state;
};

// A native object's handle.
struct NativeData : PrivateData {
    static constexpr DataKind kKind = DataKind::Native;
    NativeData(EngineState* s, Com::ComPtr<IDispatch> d) : PrivateData{kKind, s}, dispatch(std::move(d)) {}
    Com::ComPtr<IDispatch> dispatch;
};

// One member of one native object: its name and, once asked for, its DISPID (an object's DISPIDs
// stay valid for its lifetime).
struct MethodData : PrivateData {
    static constexpr DataKind kKind = DataKind::Method;
    MethodData(EngineState* s, Com::ComPtr<IDispatch> d, const MemberName* n, std::unique_ptr<MemberName> o)
        : PrivateData{kKind, s}, dispatch(std::move(d)), name(n), owned(std::move(o)) {}
    Com::ComPtr<IDispatch> dispatch;
    const MemberName* name;
    std::unique_ptr<MemberName> owned;  // a name the engine's table had no room for
    DISPID id = DISPID_UNKNOWN;
    bool haveId = false;
};

struct ItemData : PrivateData {
    static constexpr DataKind kKind = DataKind::Item;
    ItemData(EngineState* s, std::wstring n) : PrivateData{kKind, s}, name(std::move(n)) {}
    std::wstring name;
};

// A bridge object's private data goes in and out through its PrivateData part.
void* ToPrivate(PrivateData* data) { return data; }

template <class T>
T* FromPrivate(JSObjectRef object) {
    return static_cast<T*>(static_cast<PrivateData*>(JSObjectGetPrivate(object)));
}

// The bridge data of kind T behind `value`, or null.
template <class T>
T* DataOf(JSContextRef ctx, JSValueRef value) {
    if (value == nullptr || !JSValueIsObject(ctx, value)) return nullptr;
    auto* data = static_cast<PrivateData*>(JSObjectGetPrivate(JSValueToObject(ctx, value, nullptr)));
    return data != nullptr && data->kind == T::kKind ? static_cast<T*>(data) : nullptr;
}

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
    if (state.memberNames.size() >= kMaxMemberNames) {
        owned = std::move(name);
        return owned.get();
    }
    return state.memberNames.emplace(std::string(key), std::move(name)).first->second.get();
}

// Invokes a member of a native object with script arguments; the result is converted back.
JSValueRef InvokeNative(EngineState& state, JSContextRef ctx, MethodData& member, WORD flags, size_t argc,
                        const JSValueRef argv[], JSValueRef* exception) {
    const std::wstring& name = member.name->text;
    if (!member.haveId) {
        LPOLESTR names[1] = {const_cast<LPOLESTR>(name.c_str())};
        const HRESULT hr = member.dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member.id);
        if (FAILED(hr)) {
            *exception =
                MakeError(ctx, L"Object doesn't support property or method '" + name + L"' (" + HexCode(hr) + L")");
            return nullptr;
        }
        member.haveId = true;
    }
    Com::VariantArray args(argc);
    bool ok = true;
    if (argc != 0) {
        ApiLock lock(ctx);
        // Automation order: the last argument first.
        for (size_t i = 0; i < argc && ok; ++i) ok = JsToVariant(state, argv[i], &args[argc - 1 - i], exception);
    }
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
        const HRESULT hr =
            member.dispatch->Invoke(member.id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &info, &argErr);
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

template <class F>
auto Guarded(JSContextRef ctx, JSValueRef* exception, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        if (exception) *exception = MakeError(ctx, L"Out of memory");
        return nullptr;
    }
}

JSValueRef NotANativeObject(JSContextRef ctx, JSValueRef* exception) {
    *exception = MakeError(ctx, L"Not a native object");
    return nullptr;
}

// --- native objects and their members ---

void NativeFinalize(JSObjectRef object) { delete FromPrivate<NativeData>(object); }

// `obj.Name(args)`: the call reaches the member's method handle directly.
JSValueRef MethodCall(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
    return Guarded(ctx, exception, [&]() -> JSValueRef {
        auto* data = FromPrivate<MethodData>(function);
        if (data == nullptr || data->state->closed) return JSValueMakeUndefined(ctx);
        return InvokeNative(*data->state, ctx, *data, DISPATCH_METHOD, argc, argv, exception);
    });
}

void MethodFinalize(JSObjectRef object) { delete FromPrivate<MethodData>(object); }

// method(handle, name): the method handle of `name` on the handle's object.
JSValueRef GlueMethod(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
    return Guarded(ctx, exception, [&]() -> JSValueRef {
        auto* native = argc >= 2 ? DataOf<NativeData>(ctx, argv[0]) : nullptr;
        if (native == nullptr || !JSValueIsString(ctx, argv[1])) return NotANativeObject(ctx, exception);
        EngineState& state = *native->state;
        if (state.closed) return JSValueMakeUndefined(ctx);
        const JsString text(JSValueToStringCopy(ctx, argv[1], exception));
        if (!text) return nullptr;
        std::unique_ptr<MemberName> owned;
        const MemberName* name = InternName(state, text.get(), owned);
        return JSObjectMake(ctx, state.methodClass,
                            ToPrivate(new MethodData(&state, native->dispatch, name, std::move(owned))));
    });
}

// fetch(methodHandle): the member read as a property.
JSValueRef GlueFetch(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                     JSValueRef* exception) {
    return Guarded(ctx, exception, [&]() -> JSValueRef {
        auto* data = argc >= 1 ? DataOf<MethodData>(ctx, argv[0]) : nullptr;
        if (data == nullptr) return NotANativeObject(ctx, exception);
        if (data->state->closed) return JSValueMakeUndefined(ctx);
        return InvokeNative(*data->state, ctx, *data, DISPATCH_PROPERTYGET | DISPATCH_METHOD, 0, nullptr, exception);
    });
}

// put(methodHandle, value): the member assigned.
JSValueRef GluePut(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                   JSValueRef* exception) {
    return Guarded(ctx, exception, [&]() -> JSValueRef {
        auto* data = argc >= 2 ? DataOf<MethodData>(ctx, argv[0]) : nullptr;
        if (data == nullptr) return NotANativeObject(ctx, exception);
        if (data->state->closed) return JSValueMakeUndefined(ctx);
        if (InvokeNative(*data->state, ctx, *data, DISPATCH_PROPERTYPUT, 1, &argv[1], exception) == nullptr) {
            return nullptr;
        }
        return JSValueMakeUndefined(ctx);
    });
}

// The native object behind a value the script hands over, or null.
NativeData* NativeOf(EngineState& state, JSContextRef ctx, JSObjectRef object) {
    if (state.nativeProto == nullptr || JSObjectGetPrototype(ctx, object) != state.nativeProto) return nullptr;
    return DataOf<NativeData>(ctx, JSObjectGetPropertyForKey(ctx, object, state.handleKey, nullptr));
}

// --- named item getters ---

JSValueRef ItemGet(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t, const JSValueRef[],
                   JSValueRef* exception) {
    return Guarded(ctx, exception, [&]() -> JSValueRef {
        auto* data = FromPrivate<ItemData>(function);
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

void ItemFinalize(JSObjectRef object) { delete FromPrivate<ItemData>(object); }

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
        ScriptEntry entry(*state_);
        if (result) VariantClear(result);
        JSValueRef exception = nullptr;
        const HRESULT hr = Access(id, flags, params, result, &exception);
        if (exception) {
            ReportException(*state_, exception);
            return SCRIPT_E_REPORTED;
        }
        return hr;
    }

    // The member read, written or called, under the API lock; a script exception is left in
    // `exception` (the result then does not count).
    HRESULT Access(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, JSValueRef* exception) {
        JSContextRef ctx = state_->context;
        ApiLock lock(ctx);
        JSValueRef target = object_;
        if (id != DISPID_VALUE) {
            const auto index = static_cast<size_t>(id - kFirstScriptDispId);
            if (id < kFirstScriptDispId || index >= names_.size()) return DISP_E_MEMBERNOTFOUND;
            JSStringRef key = keys_[index].get();
            target = JSObjectGetProperty(ctx, object_, key, exception);
            if (*exception) return S_OK;
            if ((flags & DISPATCH_PROPERTYPUT) && params && params->cArgs >= 1) {
                JSObjectSetProperty(ctx, object_, key, VariantToJs(*state_, params->rgvarg[0]), 0, exception);
                return S_OK;
            }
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
            value = JSObjectCallAsFunction(ctx, function, thisObject, argc, args, exception);
            if (*exception) return S_OK;
        } else if (!(flags & DISPATCH_PROPERTYGET)) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (result) JsToVariant(*state_, value, result, exception);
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
    JSContextRef ctx = state.context;
    JSClassDefinition native = kJSClassDefinitionEmpty;
    native.className = "NativeObject";
    native.finalize = NativeFinalize;
    state.nativeClass = JSClassCreate(&native);

    JSClassDefinition method = kJSClassDefinitionEmpty;
    method.className = "NativeMember";
    method.callAsFunction = MethodCall;
    method.finalize = MethodFinalize;
    state.methodClass = JSClassCreate(&method);

    JSClassDefinition item = kJSClassDefinitionEmpty;
    item.className = "NamedItem";
    item.callAsFunction = ItemGet;
    item.finalize = ItemFinalize;
    state.itemClass = JSClassCreate(&item);

    auto evaluate = [&](const char* source) -> JSObjectRef {
        JSValueRef f = JSEvaluateScript(ctx, JsString(source).get(), nullptr, nullptr, 0, nullptr);
        return f != nullptr && JSValueIsObject(ctx, f) ? JSValueToObject(ctx, f, nullptr) : nullptr;
    };
    // Protected while the context lives (ShutdownBridge lets go); null stays null.
    auto keep = [&](auto value) {
        if (value != nullptr) JSValueProtect(ctx, value);
        return value;
    };
    state.defineAccessor =
        keep(evaluate("(function(o,n,g){Object.defineProperty(o,n,{get:g,configurable:true,enumerable:false});})"));
    state.defineValue = keep(evaluate(
        "(function(o,n,v){Object.defineProperty(o,n,{value:v,writable:false,configurable:true,enumerable:false});})"));

    JSObjectRef glue = evaluate(kGlueSource);
    if (glue == nullptr || state.nativeClass == nullptr || state.methodClass == nullptr) return false;
    JSValueRef args[5] = {
        JSObjectMakeFunctionWithCallback(ctx, nullptr, GlueMethod),
        JSObjectMakeFunctionWithCallback(ctx, nullptr, GlueFetch),
        JSObjectMakeFunctionWithCallback(ctx, nullptr, GluePut),
        JSValueMakeString(ctx, JsString(kEngineNames).get()),
        JSValueMakeNumber(ctx, static_cast<double>(kMaxMemberNames)),
    };
    JSValueRef made = JSObjectCallAsFunction(ctx, glue, nullptr, 5, args, nullptr);
    if (made == nullptr || !JSValueIsObject(ctx, made)) return false;
    JSObjectRef parts = JSValueToObject(ctx, made, nullptr);
    auto part = [&](unsigned index) -> JSObjectRef {
        JSValueRef value = JSObjectGetPropertyAtIndex(ctx, parts, index, nullptr);
        return value != nullptr && JSValueIsObject(ctx, value) ? keep(JSValueToObject(ctx, value, nullptr)) : nullptr;
    };
    state.makeNative = part(0);
    state.nativeProto = part(1);
    state.memberValue = part(2);
    state.handleKey = keep(JSObjectGetPropertyAtIndex(ctx, parts, 3, nullptr));
    return state.itemClass && state.defineAccessor && state.defineValue && state.makeNative && state.nativeProto &&
           state.memberValue && state.handleKey;
}

void ShutdownBridge(EngineState& state) {
    for (ScriptObjectDispatch* d : state.liveDispatches) d->Detach();
    if (state.context) {
        for (JSValueRef kept : {static_cast<JSValueRef>(state.defineAccessor), static_cast<JSValueRef>(state.defineValue),
                                static_cast<JSValueRef>(state.makeNative), static_cast<JSValueRef>(state.nativeProto),
                                static_cast<JSValueRef>(state.memberValue), state.handleKey}) {
            if (kept) JSValueUnprotect(state.context, kept);
        }
    }
    state.defineAccessor = state.defineValue = state.makeNative = state.nativeProto = state.memberValue = nullptr;
    state.handleKey = nullptr;
}

bool DefineNamedItem(EngineState& state, std::wstring_view name) {
    JSContextRef ctx = state.context;
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    const JsString s = MakeJsString(name);
    if (JSObjectHasProperty(ctx, global, s.get())) return true;
    JSObjectRef getter = JSObjectMake(ctx, state.itemClass, ToPrivate(new ItemData(&state, std::wstring(name))));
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
        if (FAILED(unknown->QueryInterface(IID_IDispatch, dispatch.put_void())) || !dispatch || state.closed) {
            return JSValueMakeUndefined(ctx);
        }
        JSValueRef handle =
            JSObjectMake(ctx, state.nativeClass, ToPrivate(new NativeData(&state, std::move(dispatch))));
        JSValueRef object = JSObjectCallAsFunction(ctx, state.makeNative, nullptr, 1, &handle, nullptr);
        return object != nullptr ? object : JSValueMakeUndefined(ctx);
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
        if (JSObjectRef target = JSObjectGetProxyTarget(object)) {
            // A member read and not yet used: its value, fetched now if it has not been.
            if (DataOf<MethodData>(ctx, target)) {
                JSValueRef args[2] = {object, target};
                JSValueRef resolved = JSObjectCallAsFunction(ctx, state.memberValue, nullptr, 2, args, exception);
                if (resolved == nullptr) return false;
                return JsToVariant(state, resolved, out, exception);
            }
        } else if (NativeData* native = NativeOf(state, ctx, object)) {
            out->vt = VT_DISPATCH;
            out->pdispVal = Com::ComPtr<IDispatch>(native->dispatch).Detach();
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
