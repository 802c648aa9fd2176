/*
 * Gives the script objects by plugin name, from the shared registry, or by class id, through COM.
 * A class-id request resolves the text to a class object and asks it for an IDispatch instance,
 * first through the instance-source interface and, only when the script allows it, through
 * IClassFactory, then wraps the result for script and native use. Wrong arguments fail the script
 * call; lookup and creation failures succeed with an empty result.
 */
#include "engine/PluginFactory.h"

#include "platform/com/ComPtr.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Unknown.h"
#include "script/ScriptableObjectDispatchWrapper.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "PluginFactory";

// A class object that makes instances directly: its first method after IUnknown's returns the
// requested interface of a new instance.
constexpr IID IID_IInstanceSource{0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};
// Only slot order matters: CreateInstance is called through the vtable entry after IUnknown's
// three methods.
struct IInstanceSource : IUnknown {
    virtual HRESULT CreateInstance(REFIID iid, void** object) = 0;

protected:
    ~IInstanceSource() = default;
};

const Script::MethodTable<CPluginFactory>& Methods() {
    static const Script::MethodTable<CPluginFactory> table{
        LS_METHOD(CPluginFactory, GetVersion),
        LS_METHOD(CPluginFactory, Create),
        LS_METHOD(CPluginFactory, CreateFromGuid),
    };
    return table;
}

}  // namespace

CPluginFactory::CPluginFactory(std::shared_ptr<const CPluginRegistry> plugins) : plugins_(std::move(plugins)) {}

bool CPluginFactory::Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                             const Script::ScriptVariable* argv) {
    return Methods().Dispatch(this, name, result, argc, argv);
}

std::shared_ptr<Script::IScriptableObject> CPluginFactory::Create(const std::wstring& name) {
    // A factory made without a registry finds nothing and takes the same warning path as an
    // unknown name.
    auto plugin = plugins_ ? plugins_->Create(name) : nullptr;
    if (!plugin) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::Analytics::CPluginFactory::Create",
                  L"Unable to find plugin: %s", name);
        return nullptr;
    }
    return plugin;
}

bool CPluginFactory::HandleJScriptFunc_GetVersion(Script::ScriptVariable& result, unsigned,
                                                  const Script::ScriptVariable*) {
    result = Script::ScriptVariable(L"2");
    return true;
}

bool CPluginFactory::HandleJScriptFunc_Create(Script::ScriptVariable& result, unsigned argc,
                                              const Script::ScriptVariable* argv) {
    // Needs a string first argument; otherwise the argument count is logged and the script call
    // fails.
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CPluginFactory::HandleJScriptFunc_Create",
                  L"Incorrect parameters: %d", argc);
        return false;
    }
    // Succeeds even for an unknown name; the result then holds a null object.
    result = Script::ScriptVariable(Create(std::wstring(argv[0].Text())));
    return true;
}

bool CPluginFactory::HandleJScriptFunc_CreateFromGuid(Script::ScriptVariable& result, unsigned argc,
                                                      const Script::ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String, Script::kOptional + Script::Bool})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CPluginFactory::HandleJScriptFunc_CreateFromGuid",
                  L"Incorrect parameters: %d", argc);
        return false;
    }
    // The flag counts only when passed and true: CreateFromGuid(clsid) and CreateFromGuid(clsid,
    // false) both use the instance source alone.
    const bool allowClassFactory = argc > 1 && argv[1].boolVal;
    // The first argument was checked to be a string; a null string gives null without a
    // diagnostic.
    result = Script::ScriptVariable(GetDispatchWrappedObject(argv[0].bstrVal, allowClassFactory));
    return true;
}

std::shared_ptr<Script::IScriptableObject> CPluginFactory::GetDispatchWrappedObject(const wchar_t* clsidText,
                                                                                    bool allowClassFactory) {
    constexpr const char* fn = "Zentra::Analytics::CPluginFactory::GetDispatchWrappedObject";
    if (clsidText == nullptr) return nullptr;
    CLSID clsid{};
    // Text that CLSIDFromString cannot turn into a class id is logged and gives null.
    if (FAILED(CLSIDFromString(clsidText, &clsid))) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Failed to extract CLSID from string: %s", clsidText);
        return nullptr;
    }
    Lodestar::Com::ComPtr<IUnknown> classObject;
    if (FAILED(CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IUnknown, classObject.put_void())) || !classObject) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Failed to GetClassObject");
        return nullptr;
    }
    Lodestar::Com::ComPtr<IDispatch> dispatch;
    Lodestar::Com::ComPtr<IInstanceSource> source;
    // The HRESULT of CreateInstance is ignored; success is judged solely by whether dispatch was
    // filled.
    if (SUCCEEDED(classObject->QueryInterface(IID_IInstanceSource, source.put_void())) && source) {
        source->CreateInstance(IID_IDispatch, dispatch.put_void());
    }
    // The standard class factory is tried only on request, e.g. CreateFromGuid(clsid, true), and
    // only after the instance source gave nothing.
    if (!dispatch && allowClassFactory) {
        Lodestar::Com::ComPtr<IClassFactory> factory;
        if (SUCCEEDED(classObject->QueryInterface(IID_IClassFactory, factory.put_void())) && factory) {
            factory->CreateInstance(nullptr, IID_IDispatch, dispatch.put_void());
        }
    }
    // Both paths end here: a class offering neither interface, or whose creation fails, is logged
    // and gives null.
    if (!dispatch) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"IDispatch object is NULL");
        return nullptr;
    }
    return std::make_shared<Script::CScriptableObjectDispatchWrapper>(dispatch.get());
}

}  // namespace Zentra::Analytics
