// Values cross between native code and the script in both directions: any VARIANT handed to a
// script function, and whatever the script makes of it, must convert back to a VARIANT and to a
// ScriptVariable without failing, and plain integers and strings must come back unchanged.
// Input: byte 0 picks the VARIANT's type and what the script returns; the rest is the value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "fuzz/updater/FuzzSandbox.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComRuntime.h"
#include "platform/scripting/JscEngine.h"
#include "platform/text/Utf.h"
#include "script/ScriptVariable.h"

namespace {

using Lodestar::Com::ComPtr;

class Site final : public Lodestar::Com::ComObject<IActiveScriptSite> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IActiveScriptSite) {
            *out = static_cast<IActiveScriptSite*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetLCID(LCID*) override { return E_NOTIMPL; }
    HRESULT GetItemInfo(LPCOLESTR, DWORD, IUnknown**, ITypeInfo**) override { return E_FAIL; }
    HRESULT GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    HRESULT OnStateChange(SCRIPTSTATE) override { return S_OK; }
    HRESULT OnScriptError(IActiveScriptError*) override { return S_OK; }
    HRESULT OnEnterScript() override { return S_OK; }
    HRESULT OnLeaveScript() override { return S_OK; }

private:
    ~Site() override = default;
};

// One engine for the whole run: the script's functions shape the value they are given.
struct Engine {
    ComPtr<IActiveScript> engine;
    ComPtr<IDispatch> global;
    DISPID shape = DISPID_UNKNOWN;

    Engine() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ComPtr<IActiveScriptParse64> parser;
        if (FAILED(Lodestar::Scripting::CreateJscEngine(IID_IActiveScript, engine.put_void())) ||
            FAILED(engine.As(IID_IActiveScriptParse64, parser)) ||
            FAILED(engine->SetScriptSite(Lodestar::Com::MakeComObject<Site>().get())) || FAILED(parser->InitNew()) ||
            FAILED(engine->SetScriptState(SCRIPTSTATE_STARTED)) ||
            FAILED(parser->ParseScriptText(L"function shape(v, k) {\n"
                                           L"  switch (k) {\n"
                                           L"  case 0: return v;\n"
                                           L"  case 1: return v + '';\n"
                                           L"  case 2: return [v, v];\n"
                                           L"  case 3: return { a: v };\n"
                                           L"  case 4: return typeof v === 'number' ? v * 65536 : v;\n"
                                           L"  default: return function () { return v; };\n"
                                           L"  }\n"
                                           L"}\n",
                                           nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr)) ||
            FAILED(engine->GetScriptDispatch(nullptr, global.put()))) {
            std::abort();
        }
        LPOLESTR names[1] = {const_cast<LPOLESTR>(L"shape")};
        if (FAILED(global->GetIDsOfNames(IID_NULL, names, 1, 0, &shape))) std::abort();
    }
};

template <class T>
T Take(const std::uint8_t*& data, std::size_t& size) {
    T value{};
    const std::size_t n = std::min(size, sizeof value);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

// A string that held a lone surrogate may come back with a replacement character.
bool HasSurrogate(BSTR text) {
    for (UINT i = 0; i < SysStringLen(text); ++i)
        if (text[i] >= 0xD800 && text[i] <= 0xDFFF) return true;
    return false;
}

Engine& TheEngine() {
    static Engine engine;
    return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Engine& engine = TheEngine();
    if (size == 0) return 0;
    const unsigned selector = *data++;
    --size;
    const unsigned type = selector % 7;
    const int kind = static_cast<int>((selector / 7) % 6);

    VARIANT args[2];  // Automation order: the last argument first
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_I4;
    args[0].lVal = kind;
    VARIANT& value = args[1];
    switch (type) {
    case 0:
        value.vt = VT_I4;
        value.lVal = Take<std::int32_t>(data, size);
        break;
    case 1:
        value.vt = VT_R8;
        value.dblVal = Take<double>(data, size);
        break;
    case 2: {
        // UTF-16 units as they come: lone surrogates and NULs included.
        std::u16string text(size / 2, u'\0');
        std::memcpy(text.data(), data, text.size() * 2);
        const std::wstring wide = Lodestar::Text::Utf16ToWide(text);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        break;
    }
    case 3:
        value.vt = VT_BOOL;
        value.boolVal = (size > 0 && data[0] & 1) ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case 4:
        value.vt = VT_NULL;
        break;
    case 5:
        value.vt = VT_UI4;
        value.ulVal = Take<std::uint32_t>(data, size);
        break;
    default:
        break;  // VT_EMPTY
    }

    VARIANT result;
    VariantInit(&result);
    DISPPARAMS params{args, nullptr, 2, 0};
    const HRESULT hr =
        engine.global->Invoke(engine.shape, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        if (kind == 0 && value.vt == VT_I4 && (result.vt != VT_I4 || result.lVal != value.lVal)) std::abort();
        if (kind == 0 && value.vt == VT_BSTR && !HasSurrogate(value.bstrVal) &&
            (result.vt != VT_BSTR || SysStringLen(result.bstrVal) != SysStringLen(value.bstrVal) ||
             std::wmemcmp(result.bstrVal, value.bstrVal, SysStringLen(value.bstrVal)) != 0)) {
            std::abort();
        }
        Zentra::Script::ScriptVariable variable;
        variable = result;
        VARIANT again;
        VariantInit(&again);
        Zentra::Script::ScriptVariable::ConvertToVariant(&again, variable);
        VariantClear(&again);
    }
    VariantClear(&result);
    VariantClear(&value);
    return 0;
}

// The engine is made, and every kind of value goes through it once, before the first input: the
// script engine interns names and builds caches on first use, which it keeps for the life of the
// process where the leak check cannot see them; made during an input, they would read as leaks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Lodestar::Fuzz::EnterSandbox("script_value_fuzz");  // diagnostics stay out of the machine's folders
    for (unsigned selector = 0; selector < 7 * 6; ++selector) {
        const std::uint8_t input[] = {static_cast<std::uint8_t>(selector), 'a', 0, 'b', 0, 1, 2, 3, 4};
        LLVMFuzzerTestOneInput(input, sizeof input);
    }
    return 0;
}

// The script engine is not built with the leak checker and keeps pointers to its own allocations
// where the checker cannot follow them (every engine's interned names read as leaked). Allocations
// made by its code are not checked; ours, the values converted for it included, still are.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
