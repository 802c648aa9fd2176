/*
 * Builds a working bus connection in the constructor: it loads the bus library unless one is
 * given, asks its CreateObject export for the function table, opens a handle and wraps it in an
 * inner shim. Every failure is logged and rethrown as ModuleException, and the destructor undoes
 * the steps in reverse.
 */
#include "hostbinding/MessageBusLib.h"

#include "hostbinding/MessageBusShimImpl.h"
#include "hostbinding/ModuleException.h"
#include "hostbinding/PerfTimer.h"
#include "support/logging/Log.h"

namespace Zentra {
namespace {
constexpr const char* kFile = "MessageBusLib";
constexpr const char* kFunction = "Zentra::MessageBusLib::MessageBusLib";
}  // namespace

const LibraryDescriptor& MessageBusLib::BusLibraryDescriptor() {
    static const LibraryDescriptor descriptor{L"libcourier.so", {L"$(App.Folder)", L"$(PlinthHost.InstallDir)"}};
    return descriptor;
}

MessageBusLib::MessageBusLib(std::shared_ptr<SharedLibrary> library, std::shared_ptr<MessageBusShim> inner)
    : library_(std::move(library)) {
    internal::PerfTimer timer(L"MessageBusLib::MessageBusLib");
    // With no library supplied, it is loaded from the descriptor; a failed load throws from
    // SharedLibrary before any handle exists.
    if (!library_) library_ = std::make_shared<SharedLibrary>(BusLibraryDescriptor());
    const auto* exports = library_->functions();
    // A missing CreateObject export is treated like a null table, so both cases end in the same
    // log and throw.
    functions_ = exports->CreateObject != nullptr
                     ? static_cast<const MessageBusFunctions*>(exports->CreateObject(kMessageBusObjectId))
                     : nullptr;
    if (functions_ == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                  L"Failed to get message bus functions object. Throwing ModuleException.");
        throw ModuleException("Failed to get message bus functions object");
    }
    if (const MODULE_STATUS status = functions_->Open(&handle_); status != MODULE_STATUS_SUCCESS) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                  L"Failed to get message bus handle. Error code: %ls(%lu). Throwing ModuleException.",
                  ModuleStatusName(status), status);
        throw ModuleException("Failed to get message bus handle");
    }
    // A throw here means the destructor never runs for this partly built object, so the handle
    // just opened must be closed before rethrowing.
    try {
        inner_ = inner ? std::move(inner) : std::make_shared<MessageBusShimImpl>(handle_, functions_);
    } catch (...) {
        functions_->Close(handle_);
        throw;
    }
    timer.stop();
}

MessageBusLib::~MessageBusLib() {
    // The inner shim goes first, so a default MessageBusShimImpl cancels its replies while the
    // handle is still open.
    inner_.reset();
    // Close failures are only logged and any exception is swallowed, because a destructor must not
    // throw.
    try {
        if (const MODULE_STATUS status = functions_->Close(handle_); status != MODULE_STATUS_SUCCESS) {
            LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::MessageBusLib::~MessageBusLib",
                      L"Failed to release message bus. Error code %ls(%lu).", ModuleStatusName(status), status);
        }
    } catch (...) {
    }
    // The library is released last because functions_ points into memory that the library owns.
    library_.reset();
}

}  // namespace Zentra
