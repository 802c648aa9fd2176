/*
 * Hosts an Active Scripting engine. InitScripting creates the engine, gives it the Site and
 * prepares the parser and the timer object. AddScript parses text, and RunScriptEngine registers
 * the items external, internal and timer, then starts the engine. The engine fetches those items
 * through GetItemInfo and reports events through the Site, which the host forwards by name to the
 * external object. Interrupter returns a callable that stops running script through a
 * mutex-guarded engine pointer. Close and the destructor stop the engine before releasing the
 * objects it uses.
 */
#include "script/JavaScriptHost.h"

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/VariantArray.h"
#include "platform/text/Utf.h"
#include "script/JavaScriptHostInternalAPI.h"
#include "script/SignatureCheck.h"
#include "script/TimerProvider.h"
#include "support/logging/Log.h"

namespace Zentra::Script {
namespace {

constexpr const char* kFile = "JavaScriptHost";
// Class IDs are tried in order: the first unless it is skipped, then the second as a fallback.
constexpr const wchar_t* kFirstEngine = L"{1b7cd997-e5ff-4932-a7a6-2a9e636da385}";
constexpr const wchar_t* kSecondEngine = L"{16d51579-a30b-4c8b-a276-0ff4dc41e755}";

// A malformed class ID fails before CoCreateInstance is reached.
HRESULT CreateEngine(const wchar_t* clsidText, IActiveScript** engine) {
    CLSID clsid;
    HRESULT hr = CLSIDFromString(clsidText, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IActiveScript, reinterpret_cast<void**>(engine));
}

}  // namespace

// The engine's site: forwards to the host until the host lets go of it.
class CJavaScriptHost::Site final : public Lodestar::Com::ComObject<IActiveScriptSite> {
public:
    // The site holds a plain pointer to the host; after Detach, every callback returns
    // E_UNEXPECTED.
    explicit Site(CJavaScriptHost* host) : host_(host) {}
    void Detach() { host_ = nullptr; }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_IActiveScriptSite) {
            *object = static_cast<IActiveScriptSite*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetLCID(LCID* lcid) override { return host_ ? host_->GetLCID(lcid) : E_UNEXPECTED; }
    HRESULT GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) override {
        return host_ ? host_->GetItemInfo(name, mask, item, info) : E_UNEXPECTED;
    }
    HRESULT GetDocVersionString(BSTR* version) override {
        return host_ ? host_->GetDocVersionString(version) : E_UNEXPECTED;
    }
    HRESULT OnScriptTerminate(const VARIANT* result, const EXCEPINFO* exception) override {
        return host_ ? host_->OnScriptTerminate(result, exception) : E_UNEXPECTED;
    }
    HRESULT OnStateChange(SCRIPTSTATE state) override { return host_ ? host_->OnStateChange(state) : E_UNEXPECTED; }
    HRESULT OnScriptError(IActiveScriptError* error) override {
        return host_ ? host_->OnScriptError(error) : E_UNEXPECTED;
    }
    HRESULT OnEnterScript() override { return host_ ? host_->OnEnterScript() : E_UNEXPECTED; }
    HRESULT OnLeaveScript() override { return host_ ? host_->OnLeaveScript() : E_UNEXPECTED; }

private:
    ~Site() override = default;
    CJavaScriptHost* host_;
};

CJavaScriptHost::CJavaScriptHost(bool skipFirstEngine)
    : site_(Lodestar::Com::MakeComObject<Site>(this)), skipFirstEngine_(skipFirstEngine) {
    auto api = std::make_shared<CScriptHostInternalAPI>(static_cast<IScriptHost*>(this));
    internal_ = Lodestar::Com::MakeComObject<CDispWrapper>(api);
}

CJavaScriptHost::~CJavaScriptHost() {
    // An engine still open is closed first, so that it never calls back into a host being destroyed.
    if (engine_) Close();
    // Detach comes after Close, so callbacks made while the engine closes still reach the host.
    site_->Detach();
    // The remaining objects are released only after the engine is closed; a reset of a pointer
    // that Close already cleared does nothing.
    timer_.reset();
    timerProvider_.reset();
    internal_.reset();
    external_.reset();
    parser_.reset();
    global_.reset();
    engine_.reset();
}

bool CJavaScriptHost::LoadBestJScriptEngine() {
    if (!skipFirstEngine_) {
        if (FAILED(CreateEngine(kFirstEngine, engine_.put()))) {
            LS_LOG_AT(ETWLogging::kLevelInformation, kFile, "Zentra::Script::CJavaScriptHost::LoadBestJScriptEngine",
                      L"Unable to load Chakra engine (%s)", kFirstEngine);
        }
    }
    if (!engine_) CreateEngine(kSecondEngine, engine_.put());
    SetInterruptTarget(engine_);
    return static_cast<bool>(engine_);
}

void CJavaScriptHost::SetInterruptTarget(Lodestar::Com::ComPtr<IActiveScript> engine) {
    Lodestar::Com::ComPtr<IActiveScript> previous;
    {
        std::lock_guard lock(interruptTarget_->mutex);
        previous = std::exchange(interruptTarget_->engine, std::move(engine));
    }
    // `previous` is released here, outside the lock.
}

// The callable copies interruptTarget_ and never uses the host; it does nothing while the target
// holds no engine.
std::function<void()> CJavaScriptHost::Interrupter() const {
    return [target = interruptTarget_] {
        std::lock_guard lock(target->mutex);
        if (target->engine) target->engine->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
    };
}

bool CJavaScriptHost::InitScripting() {
    if (!LoadBestJScriptEngine()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CJavaScriptHost::InitScripting",
                  L"Unable to load a javascript engine");
        return false;
    }
    // The site is set before the parse interface is taken, and InitNew readies the engine for
    // ParseScriptText.
    if (FAILED(engine_->SetScriptSite(site_.get()))) return false;
    if (FAILED(engine_->QueryInterface(IID_IActiveScriptParse64, parser_.put_void())) || !parser_) return false;
    if (FAILED(parser_->InitNew())) return false;
    auto provider = std::make_shared<CTimerProvider>();
    // initialised_ stays false on any failure, so a later AddScript calls InitScripting again.
    if (!provider->Create()) return false;
    timerProvider_ = provider;
    timer_ = Lodestar::Com::MakeComObject<CDispWrapper>(provider);
    initialised_ = true;
    return true;
}

bool CJavaScriptHost::AddScript(const wchar_t* text) {
    if (!initialised_ && !InitScripting()) return false;
    if (!parser_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CJavaScriptHost::AddScript",
                  L"Parser not initialized");
        return false;
    }
    if (verifySignature_) {
        // The signature covers the script's bytes as installed, UTF-8 here; the engine still gets
        // the unchanged wide text, signature comment included.
        const std::string narrow = Lodestar::Text::WideToUtf8(text ? text : L"");
        std::size_t signedLength = 0;
        // A script whose signature does not verify is never given to the engine.
        if (!SignatureCheck::VerifySignature(narrow.c_str(), narrow.size(), signedLength)) return false;
    }
    EXCEPINFO info{};
    const HRESULT hr = parser_->ParseScriptText(text ? text : L"", nullptr, nullptr, nullptr, 0, 0,
                                                SCRIPTTEXT_ISVISIBLE, nullptr, &info);
    // ParseScriptText may fill these strings; they are freed whether or not the parse failed.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    if (FAILED(hr)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CJavaScriptHost::AddScript",
                  L"Parsing script failed. Result: %x", static_cast<unsigned>(hr));
        return false;
    }
    // Each successful AddScript runs RunScriptEngine, which registers the items and sets the
    // states again.
    return RunScriptEngine();
}

bool CJavaScriptHost::RunScriptEngine() {
    if (!engine_) return false;
    constexpr const char* fn = "Zentra::Script::CJavaScriptHost::RunScriptEngine";
    constexpr DWORD flags = SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE;
    // Items are registered by name only, and the engine fetches each object later through
    // GetItemInfo; ISVISIBLE lets script code use the name.
    if (FAILED(engine_->AddNamedItem(L"external", flags))) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Could not add 'external' object");
        return false;
    }
    if (FAILED(engine_->AddNamedItem(L"internal", flags))) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Could not add 'internal' object");
        return false;
    }
    if (FAILED(engine_->AddNamedItem(L"timer", flags))) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Could not add 'timer' object");
        return false;
    }
    // STARTED runs the parsed global code, and CONNECTED then hooks up event handlers.
    if (FAILED(engine_->SetScriptState(SCRIPTSTATE_STARTED))) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Could not start script");
        return false;
    }
    if (FAILED(engine_->SetScriptState(SCRIPTSTATE_CONNECTED))) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Could not connect script");
        return false;
    }
    return true;
}

void CJavaScriptHost::SetExternal(std::shared_ptr<IScriptableObject> object) {
    // GetItemInfo refuses 'external' while no object has been set.
    external_ = Lodestar::Com::MakeComObject<CDispWrapper>(std::move(object));
}

void CJavaScriptHost::Close() {
    // The timer objects and the cached global dispatch go first. The interrupt target is cleared
    // before the engine is disconnected and closed, so no other thread can interrupt an engine
    // that is closing.
    timer_.reset();
    timerProvider_.reset();
    parser_.reset();
    global_.reset();
    if (engine_) {
        SetInterruptTarget(nullptr);
        engine_->SetScriptState(SCRIPTSTATE_DISCONNECTED);
        engine_->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
        engine_->Close();
        engine_.reset();
    }
    // internal_ is released last, after the engine is closed.
    internal_.reset();
}

// Looks up `name`, then invokes it as a method; `args` must already be in Automation's last-first
// order.
HRESULT CJavaScriptHost::InvokeDispatchMethod(IDispatch* dispatch, const wchar_t* name, VARIANT* args, UINT argc,
                                              VARIANT* result) {
    constexpr const char* fn = "Zentra::Script::CJavaScriptHost::InvokeDispatchMethod";
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(hr)) {
        DISPPARAMS params{argc ? args : nullptr, nullptr, argc, 0};
        hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
    }
    if (FAILED(hr)) {
        if (argc == 0) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Function %s will throw an exception from Invoke0", name);
        } else {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Function %s will throw an exception from InvokeN", name);
        }
    }
    return hr;
}

bool CJavaScriptHost::Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                              const ScriptVariable* argv) {
    // A count with no array is read as no arguments.
    if (argc != 0 && argv == nullptr) argc = 0;
    Lodestar::Com::VariantArray args(argc);
    // The array is filled last-first, the reverse of CDispWrapper::Invoke. Example: f(1, 2) gives
    // args[0]=2 and args[1]=1.
    for (std::uint32_t i = 0; i < argc; ++i) ScriptVariable::ConvertToVariant(&args[argc - 1 - i], argv[i]);
    VARIANT value;
    VariantInit(&value);
    bool ok = false;
    if (engine_ && name != nullptr) {
        // The global object never changes while the engine lives; its dispatch object is asked for
        // once and keeps the DISPIDs of the functions called through it.
        if (!global_) engine_->GetScriptDispatch(nullptr, global_.put());
        // If the engine gives no global dispatch, the call fails and the next Execute asks again.
        if (global_) ok = SUCCEEDED(InvokeDispatchMethod(global_.get(), name, args.data(), argc, &value));
    }
    LS_LOG_AT(ETWLogging::kLevelInformation, kFile, "Zentra::Script::CJavaScriptHost::Execute",
              L"Executing CallScriptFcn '%s' = %s", name ? name : L"", ok ? L"Succeeded" : L"Failed");
    // On failure `result` gets whatever `value` holds, which is VT_EMPTY unless Invoke filled it.
    result = value;
    VariantClear(&value);
    return ok;  // the arguments are released with `args`
}

bool CJavaScriptHost::HasFunction(const wchar_t* name) {
    if (!engine_ || name == nullptr) return false;
    // Unlike Execute, this asks for the global dispatch on every call and does not keep it.
    Lodestar::Com::ComPtr<IDispatch> global;
    if (FAILED(engine_->GetScriptDispatch(nullptr, global.put())) || !global) return false;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    return SUCCEEDED(global->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
}

HRESULT CJavaScriptHost::GetLCID(LCID*) { return E_NOTIMPL; }

HRESULT CJavaScriptHost::GetDocVersionString(BSTR*) { return E_NOTIMPL; }

// Returns a referenced wrapper for one of the three named items; any other name, or an item not
// yet made, gives E_FAIL.
HRESULT CJavaScriptHost::GetItemInfo(LPCOLESTR name, DWORD returnMask, IUnknown** item, ITypeInfo**) {
    constexpr const char* fn = "Zentra::Script::CJavaScriptHost::GetItemInfo";
    if (name == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"pstrName is NULL");
        return E_FAIL;
    }
    if (item == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"ppunkItem is NULL");
        return E_FAIL;
    }
    *item = nullptr;
    if (!(returnMask & SCRIPTINFO_IUNKNOWN)) return E_NOTIMPL;
    IDispatch* wrapper = nullptr;
    if (std::wcscmp(name, L"external") == 0) {
        wrapper = external_.get();
    } else if (std::wcscmp(name, L"internal") == 0) {
        wrapper = internal_.get();
    } else if (std::wcscmp(name, L"timer") == 0) {
        wrapper = timer_.get();
    }
    if (wrapper == nullptr) return E_FAIL;
    wrapper->AddRef();
    *item = wrapper;
    return S_OK;
}

void CJavaScriptHost::NotifyExternal(const wchar_t* name, VARIANT* args, UINT argc) {
    if (!external_) return;
    Lodestar::Com::ComPtr<IDispatch> external = external_;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    // A name the external object cannot resolve is skipped silently, and nothing about the call's
    // result is read.
    if (FAILED(external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return;
    DISPPARAMS params{argc ? args : nullptr, nullptr, argc, 0};
    external->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

HRESULT CJavaScriptHost::OnScriptTerminate(const VARIANT*, const EXCEPINFO* exception) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    // Without an exception description an empty string is passed, so the handler always gets one
    // BSTR argument.
    arg.bstrVal = SysAllocString(exception && exception->bstrDescription ? exception->bstrDescription : L"");
    NotifyExternal(L"OnScriptTerminate", &arg, 1);
    VariantClear(&arg);
    return S_OK;
}

HRESULT CJavaScriptHost::OnStateChange(SCRIPTSTATE state) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = state;
    NotifyExternal(L"OnStateChange", &arg, 1);
    return S_OK;
}

HRESULT CJavaScriptHost::OnEnterScript() {
    NotifyExternal(L"OnEnterScript", nullptr, 0);
    return S_OK;
}

HRESULT CJavaScriptHost::OnLeaveScript() {
    NotifyExternal(L"OnLeaveScript", nullptr, 0);
    return S_OK;
}

HRESULT CJavaScriptHost::OnScriptError(IActiveScriptError* error) {
    if (error == nullptr) return E_POINTER;
    EXCEPINFO info{};
    error->GetExceptionInfo(&info);
    // An engine may defer filling the EXCEPINFO; pfnDeferredFillIn completes it before the
    // description is read.
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    BSTR lineText = nullptr;
    error->GetSourceLineText(&lineText);
    DWORD context = 0;
    ULONG line = 0;
    LONG column = 0;
    // The error is logged and forwarded only when its source position is known and an external
    // object exists.
    if (SUCCEEDED(error->GetSourcePosition(&context, &line, &column)) && external_) {
        const wchar_t* description = info.bstrDescription ? info.bstrDescription : L"";
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CJavaScriptHost::OnScriptError",
                  L"Script errored at Line:%d Column:%d. Description: %s", static_cast<int>(line),
                  static_cast<int>(column), description);
        // Automation order: the line (last parameter) first, then the description.
        VARIANT args[2];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        args[0].vt = VT_UI4;
        args[0].ulVal = line;
        args[1].vt = VT_BSTR;
        args[1].bstrVal = SysAllocString(description);
        NotifyExternal(L"OnScriptError", args, 2);
        VariantClear(&args[0]);
        VariantClear(&args[1]);
    }
    // The source line and the EXCEPINFO strings are freed on every path, whether or not the error
    // was forwarded.
    SysFreeString(lineText);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    return S_OK;
}

}  // namespace Zentra::Script
