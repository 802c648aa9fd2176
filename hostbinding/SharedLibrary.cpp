/*
 * Loads one plugin library and resolves its four exports. The constructor runs loadLibrary and
 * then importFunctions, and throws ModuleException if either fails. loadLibrary expands the
 * descriptor's folders, keeps only the absolute ones, finds the file through PathSearch, checks
 * the block list and loads the library. Every helper is injected or defaulted, except the version
 * reader and block-list key, which isBlocked creates on each call when none was given.
 */
#include "hostbinding/SharedLibrary.h"

#include <cwctype>

#include "hostbinding/ModuleException.h"
#include "platform/text/Utf.h"
#include "support/logging/Log.h"

namespace Zentra {
namespace {

constexpr const char* kFile = "SharedLibrary";

std::wstring Lower(std::wstring text) {
    // towlower works one character at a time, following the current C locale.
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Only a leading slash or backslash counts, so a drive-letter path such as C:\x is treated as not
// absolute.
bool IsAbsolute(const std::wstring& folder) { return !folder.empty() && (folder[0] == L'/' || folder[0] == L'\\'); }

}  // namespace

// Names that are never checked against the block list. They are stored in lower case to match
// Lower(name).
const std::vector<std::wstring>& SharedLibrary::ExemptLibraries() {
    static const std::vector<std::wstring> names{L"libsentinel.so", L"libalmanac.so", L"libsteward.so",
                                                 L"libcourier.so"};
    return names;
}

SharedLibrary::SharedLibrary(const LibraryDescriptor& descriptor, std::shared_ptr<DllLoader> loader,
                             std::shared_ptr<PathHelpers> expander, std::shared_ptr<PathSearch> search,
                             std::shared_ptr<Mantle::FileVersionInfo> versionReader,
                             std::shared_ptr<BlockListKey> blockList)
    : name_(descriptor.fileName),
      folders_(descriptor.searchFolders),
      loader_(loader ? std::move(loader) : std::make_shared<DllLoader>()),
      expander_(expander ? std::move(expander) : std::make_shared<PathHelpers>()),
      search_(search ? std::move(search) : std::make_shared<PathSearch>()),
      blockList_(std::move(blockList)),
      versionReader_(std::move(versionReader)) {
    if (loadLibrary() != MODULE_STATUS_SUCCESS) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::SharedLibrary::SharedLibrary",
                  L"Failed to load library: %ls. Throwing ModuleException.", name_);
        throw ModuleException("Failed to load library");
    }
    if (importFunctions() != MODULE_STATUS_SUCCESS) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::SharedLibrary::SharedLibrary",
                  L"Failed to import functions from library: %ls. Throwing ModuleException.", name_);
        // A throwing constructor never runs the destructor, so the loaded handle must be freed
        // here.
        unloadLibrary();
        throw ModuleException("Failed to import functions from library");
    }
}

SharedLibrary::~SharedLibrary() { unloadLibrary(); }

MODULE_STATUS SharedLibrary::loadLibrary() {
    constexpr const char* kFunction = "Zentra::SharedLibrary::loadLibrary";
    std::vector<std::wstring> usable;
    // Expand rewrites the folder entries in place. A single folder that fails to expand aborts the
    // whole load with NOT_FOUND.
    for (auto& folder : folders_) {
        if (!expander_->Expand(folder)) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to resolve file path, %ls, for library: %ls.",
                      folder, name_);
            return MODULE_STATUS_NOT_FOUND;
        }
        if (!IsAbsolute(folder)) {
            LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction,
                      L"Skipping search folder %ls for library %ls: not an absolute path.", folder, name_);
            continue;
        }
        usable.push_back(folder);
    }
    // Appends to whatever folders an injected PathSearch already holds, and those earlier entries
    // are searched first.
    search_->addSearchPaths(usable);
    std::wstring folder;
    if (!search_->findFilePath(name_, folder)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to find valid path for library: %ls.", name_);
        return MODULE_STATUS_NOT_FOUND;
    }
    LS_LOG_AT(ETWLogging::kLevelNormal, kFile, kFunction, L"Loading %ls from %ls.", name_, folder);
    const std::wstring path = folder + L"\\" + name_;
    // The block check runs before the library is loaded, so a blocked file is never mapped.
    if (isBlocked(name_, folder)) {
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kFunction, L"Blocked library: %ls.", path);
        return MODULE_STATUS_NOT_SUPPORTED;
    }
    if (!loader_->loadDLL(path, &handle_)) {
        // Any value the loader left behind is cleared, so unloadLibrary treats the library as not
        // loaded.
        handle_ = nullptr;
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to load library: %ls.", name_);
        return MODULE_STATUS_UNSUCCESSFUL;
    }
    folder_ = folder;
    return MODULE_STATUS_SUCCESS;
}

bool SharedLibrary::isBlocked(const std::wstring& name, const std::wstring& folder) {
    // An empty name or folder, an exempt name, an unreadable file, a missing FileVersion, an
    // unopenable key or a missing value all give false, so the library is loaded.
    if (name.empty() || folder.empty()) return false;
    const std::wstring lowerName = Lower(name);
    for (const auto& exempt : ExemptLibraries())
        if (lowerName == exempt) return false;

    auto reader = versionReader_ ? versionReader_ : std::make_shared<Mantle::FileVersionInfo>();
    // The file is read under its real name: POSIX file names are case-sensitive.
    if (!reader->Load(folder + L"\\" + name)) return false;
    const std::wstring version = reader->GetString(L"FileVersion");
    if (version.empty()) return false;

    auto key = blockList_ ? blockList_ : std::make_shared<BlockListKey>();
    if (!key->Open(L"SOFTWARE\\Veltra\\Plinth\\List\\" + lowerName)) return false;
    std::wstring listed;
    // The library is blocked only when the key for its lower-cased name has a value named by the
    // exact FileVersion, holding that same string.
    return key->QueryString(version, listed) && listed == version;
}

MODULE_STATUS SharedLibrary::importFunctions() {
    constexpr const char* kFunction = "Zentra::SharedLibrary::importFunctions";
    const std::pair<const char*, void**> exports[] = {
        {"CreateObject", reinterpret_cast<void**>(&functions_.CreateObject)},
        {"ReleaseObject", reinterpret_cast<void**>(&functions_.ReleaseObject)},
        {"GetVersionStr", reinterpret_cast<void**>(&functions_.GetVersionStr)},
        {"GetVersionNum", reinterpret_cast<void**>(&functions_.GetVersionNum)},
    };
    // The first missing export stops the loop with NOT_FOUND. Exports resolved before it stay in
    // functions_.
    for (const auto& [exportName, slot] : exports) {
        void* address = loader_->getProcAddress(handle_, exportName);
        if (address == nullptr) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to load %hs function from library: %ls.",
                      Lodestar::Text::Utf8ToWide(exportName), name_);
            return MODULE_STATUS_NOT_FOUND;
        }
        *slot = address;
    }
    return MODULE_STATUS_SUCCESS;
}

MODULE_STATUS SharedLibrary::unloadLibrary() {
    try {
        // Without a handle there is nothing to free, so unloading twice succeeds.
        if (handle_ == nullptr) return MODULE_STATUS_SUCCESS;
        if (!loader_->freeLibrary(handle_)) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::SharedLibrary::unloadLibrary",
                      L"Failed to free library: %ls.", name_);
            // On failure the handle is kept.
            return MODULE_STATUS_UNSUCCESSFUL;
        }
        handle_ = nullptr;
        return MODULE_STATUS_SUCCESS;
    } catch (...) {
        return MODULE_STATUS_UNKNOWN_EXCEPTION;
    }
}

}  // namespace Zentra
