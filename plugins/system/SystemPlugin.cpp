/*
 * Serves the system plugin's script methods. ExecuteOwn dispatches by name through a static table
 * to handlers that check their arguments, call platform services and store the answer in `result`.
 * The plugin holds no state, so calls do not depend on their order. A false return means the call
 * failed. ReadFile and GetFileVersion instead succeed with an empty or unset result when the file
 * cannot be read.
 */
#include "plugins/system/SystemPlugin.h"

#include <cstdlib>

#include "platform/com/ComRuntime.h"
#include "platform/com/Guid.h"
#include "platform/files/KnownFolders.h"
#include "platform/os/RandomGuid.h"
#include "plugins/system/FileUtility.h"
#include "support/logging/Log.h"
#include "support/placeholders/CommonReplacements.h"
#include "support/placeholders/FileVersionInfo.h"

namespace Zentra::Analytics {
namespace {

using Script::ScriptVariable;

constexpr const char* kSource = "SystemPlugin";
// This is far more than the 39 wide characters, terminator included, that StringFromGUID2 writes
// for a braced GUID, so the conversion does not fail for lack of room.
constexpr std::size_t kGuidBuffer = 128;

const Script::MethodTable<CSystemPlugin>& Table() {
    static const Script::MethodTable<CSystemPlugin> table{
        LS_METHOD(CSystemPlugin, GetKnownFolder), LS_METHOD(CSystemPlugin, CreateGUID),
        LS_METHOD(CSystemPlugin, GetGeo),         LS_METHOD(CSystemPlugin, GetPlatform),
        LS_METHOD(CSystemPlugin, ReadFile),       LS_METHOD(CSystemPlugin, GetFileVersion),
    };
    return table;
}

// The user's locale as the C library would choose it for addresses: LC_ALL, then LC_ADDRESS, then
// LANG (the first that is set and not empty).
std::string UserLocale() {
    for (const char* name : {"LC_ALL", "LC_ADDRESS", "LANG"})
        if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') return value;
    return {};
}

// "en_US.UTF-8" / "de_DE@euro" / "pt_BR" -> "US" / "DE" / "BR"; empty when there is no two-letter
// territory.
std::wstring TerritoryOf(const std::string& locale) {
    // Trace for "de_DE@euro": underscore = 2 and end = 5, so territory = substr(3, 5 - 2 - 1 = 2)
    // = "DE". Lowercase letters are raised, so "en_us" gives "US". A three-character territory
    // such as "es_419", or one with a digit, gives empty.
    const std::size_t underscore = locale.find('_');
    if (underscore == std::string::npos) return {};
    const std::size_t end = locale.find_first_of(".@", underscore + 1);
    const std::string territory =
        locale.substr(underscore + 1, end == std::string::npos ? std::string::npos : end - underscore - 1);
    if (territory.size() != 2) return {};
    std::wstring code;
    for (char c : territory) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') return {};
        code.push_back(static_cast<wchar_t>(c));
    }
    return code;
}

}  // namespace

bool CSystemPlugin::ExecuteOwn(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                               const ScriptVariable* argv) {
    return Table().Dispatch(this, name, result, argc, argv);
}

bool CSystemPlugin::HandleJScriptFunc_GetKnownFolder(ScriptVariable& result, unsigned argc,
                                                     const ScriptVariable* argv) {
    if (argc < 1 || argv == nullptr || argv[0].kind != Script::String) return false;
    // Flags come only from an Int second argument; any other argument means 0.
    const DWORD flags = argc >= 2 && argv[1].kind == Script::Int ? static_cast<DWORD>(argv[1].intVal) : 0;
    const std::wstring text(argv[0].Text());

    std::wstring expanded = text;
    Mantle::CommonReplacements replacements;
    // Placeholder expansion is tried first. It wins only when at least one placeholder was found
    // and every one found was replaced. Text with no placeholders, or with any left unresolved,
    // falls through to the GUID route using the original text.
    replacements.Expand(expanded);
    const auto counts = replacements.GetCounts();
    if (counts.found >= 1 && counts.found == counts.replaced) {
        result = ScriptVariable(expanded);
        return true;
    }

    CLSID folderId{};
    // Text that CLSIDFromString cannot convert fails the call.
    if (FAILED(CLSIDFromString(text.c_str(), &folderId))) return false;
    wchar_t* path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(folderId, flags, nullptr, &path);
    const bool ok = SUCCEEDED(hr) && path != nullptr;
    if (ok) result = ScriptVariable(path);
    // The path is freed whether or not the lookup succeeded; CoTaskMemFree accepts the null left
    // by a failed call.
    CoTaskMemFree(path);
    return ok;
}

bool CSystemPlugin::HandleJScriptFunc_CreateGUID(ScriptVariable& result, unsigned, const ScriptVariable*) {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) return false;
    wchar_t buffer[kGuidBuffer];
    if (StringFromGUID2(guid, buffer, static_cast<int>(kGuidBuffer)) == 0) return false;
    result = ScriptVariable(buffer);
    return true;
}

bool CSystemPlugin::HandleJScriptFunc_GetGeo(ScriptVariable& result, unsigned, const ScriptVariable*) {
    const std::wstring country = TerritoryOf(UserLocale());
    // An unset locale, or one like "C" or "POSIX", has no underscore, so the call fails rather
    // than returning empty text.
    if (country.empty()) return false;
    result = ScriptVariable(country);
    return true;
}

bool CSystemPlugin::HandleJScriptFunc_GetPlatform(ScriptVariable& result, unsigned, const ScriptVariable*) {
    result = ScriptVariable(L"x64");
    return true;
}

bool CSystemPlugin::HandleJScriptFunc_ReadFile(ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kSource, "Zentra::Analytics::CSystemPlugin::HandleJScriptFunc_ReadFile",
                  L"Incorrect parameters: %d", argc);
        return false;
    }
    // Always true after the argument check, because an unreadable file reaches the script as an
    // empty string, not as a failure.
    result = ScriptVariable(CFileUtility::ReadFile(argv[0].bstrVal));
    return true;
}

bool CSystemPlugin::HandleJScriptFunc_GetFileVersion(ScriptVariable& result, unsigned argc,
                                                     const ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kSource,
                  "Zentra::Analytics::CSystemPlugin::HandleJScriptFunc_GetFileVersion", L"Incorrect parameters: %d",
                  argc);
        return false;
    }
    // The result is reset first, so a null path leaves it Empty. A file without a loadable version
    // resource gives an empty string instead.
    result.Reset();
    GetFileVersion(argv[0].bstrVal, result);
    return true;
}

void CSystemPlugin::GetFileVersion(const wchar_t* path, ScriptVariable& result) {
    if (path == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kSource, "Zentra::Analytics::CSystemPlugin::GetFileVersion",
                  L"Provided file path is empty or null");
        return;
    }
    Mantle::FileVersionInfo info;
    if (info.Load(path)) {
        result = ScriptVariable(info.GetString(L"FileVersion"));
        return;
    }
    LS_LOG_AT(ETWLogging::kLevelWarning, kSource, "Zentra::Analytics::CSystemPlugin::GetFileVersion",
              L"Could not find file version for file: %s", path);
    result = ScriptVariable(L"");
}

}  // namespace Zentra::Analytics
