// DllLoader: exception-safe loading, symbol lookup and unloading over a DllAPI.
//
// loadDLL answers false (with a diagnostic naming the MODULE_STATUS) when the path cannot be
// loaded or the handle pointer is null; getProcAddress answers null for a missing symbol. An
// exception from the DllAPI never leaves these calls. The DllAPI is shared and injectable (null:
// the default). One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "hostbinding/DllAPI.h"

namespace Zentra {

class DllLoader {
public:
    explicit DllLoader(std::shared_ptr<DllAPI> api = nullptr);
    virtual ~DllLoader() = default;

    virtual bool loadDLL(const std::wstring& path, LibraryHandle* handle);
    virtual void* getProcAddress(LibraryHandle handle, const char* name);
    virtual bool freeLibrary(LibraryHandle handle);

private:
    std::shared_ptr<DllAPI> api_;
};

}  // namespace Zentra
