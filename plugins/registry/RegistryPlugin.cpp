#include "plugins/registry/RegistryPlugin.h"

#include <utility>
#include <vector>

#include "platform/registry/Registry.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "RegistryPlugin";
constexpr std::uint32_t kOptionalBool = Script::kOptional | Script::Bool;

// The root names in the order they are looked for in a path.
const std::vector<std::pair<std::wstring, HKEY>>& RootKeys() {
    // Each root name is searched for anywhere in the path, in this order. The first table entry
    // that occurs wins, not the name that comes first in the text.
    static const std::vector<std::pair<std::wstring, HKEY>> roots{
        {L"HKLM", HKEY_LOCAL_MACHINE},
        {L"HKCU", HKEY_CURRENT_USER},
        {L"HKU", HKEY_USERS},
        {L"HKCR", HKEY_CLASSES_ROOT},
    };
    return roots;
}

// Splits "HKLM\SOFTWARE\X" into the root handle and "SOFTWARE\X"; false without a root name.
bool ParsePath(std::wstring_view path, HKEY& root, std::wstring& subKey) {
    // For "HKLM\SOFTWARE\X": at = 0 and start = 0 + 4 + 1 = 5, so subKey = "SOFTWARE\X". For a
    // bare "HKLM", start is 5, past the size 4, so the subkey is empty. Any text before the root
    // name is ignored.
    for (const auto& [name, handle] : RootKeys()) {
        const std::size_t at = path.find(name);
        if (at == std::wstring_view::npos) continue;
        root = handle;
        const std::size_t start = at + name.size() + 1;  // the separator is skipped unseen
        subKey = start < path.size() ? std::wstring(path.substr(start)) : std::wstring();
        return true;
    }
    return false;
}

// True only when the argument at `index` was passed and is a Bool set to true. A missing argument
// or any other kind selects the plain key.
bool Obfuscated(unsigned argc, const Script::ScriptVariable* argv, unsigned index) {
    return argc > index && argv[index].kind == Script::Bool && argv[index].boolVal;
}

const Script::MethodTable<CRegistryPlugin>& Methods() {
    using Table = Script::MethodTable<CRegistryPlugin>;
    // The table is built once, on first dispatch. Each Open or Create entry binds the REGSAM that
    // the handler receives as its last argument. KEY_WOW64_32KEY and KEY_WOW64_64KEY pick the
    // 32-bit or 64-bit registry view, and the plain entries use the process's own view.
    static const Table table{
        {L"OpenReg", Table::Bind(&CRegistryPlugin::HandleJScriptFunc_OpenReg, REGSAM{KEY_QUERY_VALUE})},
        {L"OpenReg32",
         Table::Bind(&CRegistryPlugin::HandleJScriptFunc_OpenReg, REGSAM{KEY_QUERY_VALUE | KEY_WOW64_32KEY})},
        {L"OpenReg64",
         Table::Bind(&CRegistryPlugin::HandleJScriptFunc_OpenReg, REGSAM{KEY_QUERY_VALUE | KEY_WOW64_64KEY})},
        {L"CreateReg", Table::Bind(&CRegistryPlugin::HandleJScriptFunc_CreateReg, REGSAM{KEY_ALL_ACCESS})},
        {L"CreateReg32",
         Table::Bind(&CRegistryPlugin::HandleJScriptFunc_CreateReg, REGSAM{KEY_ALL_ACCESS | KEY_WOW64_32KEY})},
        {L"CreateReg64",
         Table::Bind(&CRegistryPlugin::HandleJScriptFunc_CreateReg, REGSAM{KEY_ALL_ACCESS | KEY_WOW64_64KEY})},
        LS_METHOD(CRegistryPlugin, QueryValue),
        LS_METHOD(CRegistryPlugin, SetValue),
    };
    return table;
}

}  // namespace

// A null argument is replaced by a default-constructed key object, so neither member is null after
// construction. Passing objects in lets callers share them or substitute their own.
CRegistryPlugin::CRegistryPlugin(std::shared_ptr<Mantle::CRegKey> plainKey,
                                 std::shared_ptr<Mantle::CObfuscatedRegKey> obfuscatedKey)
    : plainKey_(plainKey ? std::move(plainKey) : std::make_shared<Mantle::CRegKey>()),
      obfuscatedKey_(obfuscatedKey ? std::move(obfuscatedKey) : std::make_shared<Mantle::CObfuscatedRegKey>()) {}

bool CRegistryPlugin::ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                                 const Script::ScriptVariable* argv) {
    return Methods().Dispatch(this, name, result, argc, argv);
}

std::shared_ptr<Mantle::CRegKey> CRegistryPlugin::GetKey(bool obfuscated) {
    if (obfuscated) return obfuscatedKey_;
    return plainKey_;
}

bool CRegistryPlugin::HandleJScriptFunc_OpenReg(Script::ScriptVariable& result, unsigned argc,
                                                const Script::ScriptVariable* argv, REGSAM access) {
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CRegistryPlugin::HandleJScriptFunc_OpenReg",
                  L"Incorrect number of parameters: %d", argc);
        return false;
    }
    HKEY root = nullptr;
    std::wstring subKey;
    bool opened = false;
    // Both objects are opened on the same path, and the result is true only when both succeed. A
    // path without a root name leaves both objects untouched and yields false.
    if (ParsePath(argv[0].Text(), root, subKey)) {
        const LONG plain = plainKey_->Open(root, subKey.c_str(), access);
        const LONG hidden = obfuscatedKey_->Open(root, subKey.c_str(), access);
        opened = plain == ERROR_SUCCESS && hidden == ERROR_SUCCESS;
    }
    // Bad paths and registry errors still return true from the handler, so the script sees them
    // only as a false Bool.
    result = Script::ScriptVariable(opened);
    return true;
}

bool CRegistryPlugin::HandleJScriptFunc_CreateReg(Script::ScriptVariable& result, unsigned argc,
                                                  const Script::ScriptVariable* argv, REGSAM access) {
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CRegistryPlugin::HandleJScriptFunc_CreateReg",
                  L"Incorrect number of parameters: %d", argc);
        return false;
    }
    HKEY root = nullptr;
    std::wstring subKey;
    bool created = false;
    // Works like OpenReg, but creates the subkey in both objects when it does not exist.
    if (ParsePath(argv[0].Text(), root, subKey)) {
        const LONG plain = plainKey_->Create(root, subKey.c_str(), nullptr, 0, access, nullptr, nullptr);
        const LONG hidden = obfuscatedKey_->Create(root, subKey.c_str(), nullptr, 0, access, nullptr, nullptr);
        created = plain == ERROR_SUCCESS && hidden == ERROR_SUCCESS;
    }
    result = Script::ScriptVariable(created);
    return true;
}

std::uint32_t CRegistryPlugin::QueryValue(const wchar_t* name, bool obfuscated, Script::ScriptVariable& result) {
    result.Reset();
    if (name == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CRegistryPlugin::QueryValue",
                  L"strQueryValue is empty");
        return static_cast<std::uint32_t>(E_INVALIDARG);
    }
    const std::shared_ptr<Mantle::CRegKey> key = GetKey(obfuscated);
    // GetKey is virtual, so a derived class may return null; the constructor alone never leaves a
    // key null.
    if (!key) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CRegistryPlugin::QueryValue",
                  L"regKey is not initialized");
        return static_cast<std::uint32_t>(E_FAIL);
    }
    DWORD type = 0;
    ULONG size = 0;
    // This first query passes no buffer, only to learn the value's type and its size in bytes. A
    // missing value ends here with its Win32 code.
    LONG status = key->QueryValue(name, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ: {  // the string query refuses REG_MULTI_SZ
        // The byte size becomes a count of wide characters plus one extra, zero-filled element.
        // For example, 10 bytes give a 6-element buffer and a capacity of 5.
        std::vector<wchar_t> buffer(size / 2 + 1, L'\0');
        ULONG chars = static_cast<ULONG>(size / 2);
        status = key->QueryStringValue(name, buffer.data(), &chars);
        if (status == ERROR_SUCCESS) result = Script::ScriptVariable(buffer.data());
        return static_cast<std::uint32_t>(status);
    }
    case REG_DWORD: {
        DWORD value = 0;
        status = key->QueryDWORDValue(name, value);
        // The DWORD is reinterpreted as signed, so 0xFFFFFFFF reaches the script as -1.
        if (status == ERROR_SUCCESS) result = Script::ScriptVariable(static_cast<std::int32_t>(value));
        return static_cast<std::uint32_t>(status);
    }
    default:
        // Other types, such as REG_BINARY or REG_QWORD, are not read, and the result stays empty.
        return ERROR_NOT_SUPPORTED;
    }
}

bool CRegistryPlugin::HandleJScriptFunc_QueryValue(Script::ScriptVariable& result, unsigned argc,
                                                   const Script::ScriptVariable* argv) {
    result.Reset();
    if (!Script::CheckParameters(argc, argv, {Script::String, kOptionalBool})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CRegistryPlugin::HandleJScriptFunc_QueryValue",
                  L"Incorrect number of parameters: %d", argc);
        return false;
    }
    // Any nonzero code, whether Win32 or HRESULT, fails the call and resets the result, so no
    // partial value reaches the script. The code itself is only logged, in hex.
    const std::uint32_t status = QueryValue(argv[0].bstrVal, Obfuscated(argc, argv, 1), result);
    LS_LOG_AT(ETWLogging::kLevelInformation, kFile, "Zentra::Analytics::CRegistryPlugin::HandleJScriptFunc_QueryValue",
              L"QueryValue returned %x", status);
    if (status != 0) result.Reset();
    return status == 0;
}

bool CRegistryPlugin::HandleJScriptFunc_SetValue(Script::ScriptVariable& result, unsigned argc,
                                                 const Script::ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String, Script::kAnyKind, kOptionalBool})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CRegistryPlugin::HandleJScriptFunc_SetValue",
                  L"Incorrect parameters");
        return false;
    }
    const std::shared_ptr<Mantle::CRegKey> key = GetKey(Obfuscated(argc, argv, 2));
    const std::wstring name(argv[0].Text());
    LONG status = ERROR_NOT_SUPPORTED;
    if (argc >= 2) {  // a call with only the name writes nothing
        const Script::ScriptVariable& value = argv[1];
        // A String is written as REG_SZ. An Int is cast to DWORD, so -1 is stored as 0xFFFFFFFF. A
        // Bool becomes 1 or 0. Any other kind keeps ERROR_NOT_SUPPORTED and gives false.
        switch (value.kind) {
        case Script::String:
            status = key->SetStringValue(name.c_str(), std::wstring(value.Text()).c_str(), REG_SZ);
            break;
        case Script::Int:
            status = key->SetDWORDValue(name.c_str(), static_cast<DWORD>(value.intVal));
            break;
        case Script::Bool:
            status = key->SetDWORDValue(name.c_str(), value.boolVal ? 1u : 0u);
            break;
        default:
            break;
        }
    }
    result = Script::ScriptVariable(status == ERROR_SUCCESS);
    return true;
}

}  // namespace Zentra::Analytics
