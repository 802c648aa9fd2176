/*
 * Finds a COM class registered under HKEY_CLASSES_ROOT, loads its server library with dlopen and
 * asks that library's DllGetClassObject for the requested interface. ServerPath reads the
 * InprocServer32 default value, and ResolveRegisteredClass turns that value into a POSIX path.
 * Each path is loaded once and recorded in a process-wide table guarded by a mutex.
 * InstallComClassResolver registers this lookup with the COM runtime.
 */
#include "platform/registry/ComClassResolver.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComRuntime.h"
#include "platform/files/FilePath.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

namespace Lodestar::Registry {
namespace {

using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);

// The server library named by the class's registration; empty when there is none.
std::wstring ServerPath(REFCLSID clsid) {
    const std::wstring keyName = L"CLSID\\" + Com::FormatGuid(clsid) + L"\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
    std::wstring path;
    DWORD type = 0;
    DWORD size = 0;
    // The first query, with no buffer, only reports the value's type and size in bytes.
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::string bytes(size, '\0');
        if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) ==
            ERROR_SUCCESS) {
            bytes.resize(size);
            path = Text::Utf16LeBytesToWide(bytes);
            // Cuts at the first NUL, so the stored terminator and anything after it are dropped.
            path = path.substr(0, path.find(L'\0'));
        }
    }
    RegCloseKey(key);
    return path;
}

struct Libraries {
    std::mutex mutex;
    std::map<std::string, void*> loaded;
};

Libraries& TheLibraries() {
    // Allocated and never freed, so the table and the handles it records are not torn down at
    // exit.
    static Libraries* libraries = new Libraries;  // lives for the whole process
    return *libraries;
}

}  // namespace

HRESULT ResolveRegisteredClass(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    try {
        const std::wstring server = ServerPath(clsid);
        if (server.empty()) return REGDB_E_CLASSNOTREG;
        const std::string path = Files::ToPosixPath(server);
        void* library = nullptr;
        {
            Libraries& libraries = TheLibraries();
            std::lock_guard lock(libraries.mutex);
            auto it = libraries.loaded.find(path);
            if (it == libraries.loaded.end()) {
                // RTLD_LOCAL keeps each server's symbols out of the global namespace, so several
                // servers can each export DllGetClassObject; the handles are never closed.
                library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (library == nullptr) return CO_E_DLLNOTFOUND;
                it = libraries.loaded.emplace(path, library).first;
            }
            library = it->second;
        }
        // Looked up outside the lock; the handle stays valid because nothing removes entries from
        // the table.
        auto entry = reinterpret_cast<GetClassObject>(dlsym(library, "DllGetClassObject"));
        if (entry == nullptr) return CO_E_ERRORINDLL;
        return entry(clsid, iid, object);
    } catch (...) {
        // Any exception, such as bad_alloc from the path and string conversions, becomes
        // E_OUTOFMEMORY.
        return E_OUTOFMEMORY;
    }
}

void InstallComClassResolver() { Com::SetClassObjectResolver(&ResolveRegisteredClass); }

}  // namespace Lodestar::Registry
