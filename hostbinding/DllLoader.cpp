/*
 * Wraps a DllAPI so that loading, symbol lookup and unloading report failure through return values
 * and log lines instead of exceptions; each call forwards to the shared api_ and catches anything
 * it throws.
 */
#include "hostbinding/DllLoader.h"

#include "hostbinding/ModuleStatus.h"
#include "support/logging/Log.h"

namespace Zentra {
namespace {
constexpr const char* kFile = "DllLoader";
}

// A null api falls back to a fresh default DllAPI, so api_ is never null after construction.
DllLoader::DllLoader(std::shared_ptr<DllAPI> api) : api_(api ? std::move(api) : std::make_shared<DllAPI>()) {}

bool DllLoader::loadDLL(const std::wstring& path, LibraryHandle* handle) {
    if (handle == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::DllLoader::loadDLL",
                  L"Invalid pHandle specified. Exiting.");
        return false;
    }
    MODULE_STATUS status = MODULE_STATUS_SUCCESS;
    try {
        // A throw becomes MODULE_STATUS_UNKNOWN_EXCEPTION, which the log keeps apart from a plain
        // false from loadLibrary.
        if (!api_->loadLibrary(path, handle)) status = MODULE_STATUS_UNSUCCESSFUL;
    } catch (...) {
        status = MODULE_STATUS_UNKNOWN_EXCEPTION;
    }
    if (status != MODULE_STATUS_SUCCESS) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::DllLoader::loadDLL",
                  L"Failed to load library. Error code: %ls(%lu).", ModuleStatusName(status), status);
        return false;
    }
    return true;
}

void* DllLoader::getProcAddress(LibraryHandle handle, const char* name) {
    void* address = nullptr;
    try {
        address = api_->getProcAddress(handle, name);
    } catch (...) {
        address = nullptr;
    }
    // A thrown lookup and a missing symbol both end here, with one warning and a null result.
    if (address == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::DllLoader::getProcAddress",
                  L"getProcAddress was unsuccessful in finding the handle's address");
    }
    return address;
}

bool DllLoader::freeLibrary(LibraryHandle handle) {
    try {
        return api_->freeLibrary(handle);
    } catch (...) {
        return false;
    }
}

}  // namespace Zentra
