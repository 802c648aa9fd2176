// MessageBusLib: a MessageBusShim that loads the host framework's message bus library itself,
// opens a connection of its own and forwards every operation to an inner shim (by default a
// MessageBusShimImpl over that connection).
//
// The bus library is "libcourier.so" (the Linux name of the host's bus library), searched in
// "$(App.Folder)" (the host executable's folder) and then "$(PlinthHost.InstallDir)" (the host
// framework's install folder from the registry). Construction throws ModuleException when the
// library cannot be loaded (SharedLibrary's texts), "Failed to get message bus functions object"
// or "Failed to get message bus handle". Destruction releases the inner shim (which cancels
// outstanding replies), closes the connection and then releases the library. Any thread.
#pragma once

#include <memory>

#include "hostbinding/LibraryDescriptor.h"
#include "hostbinding/MessageBusFunctions.h"
#include "hostbinding/MessageBusShim.h"
#include "hostbinding/SharedLibrary.h"

namespace Zentra {

class MessageBusLib : public MessageBusShim {
public:
    // The bus library's descriptor.
    static const LibraryDescriptor& BusLibraryDescriptor();

    explicit MessageBusLib(std::shared_ptr<SharedLibrary> library = nullptr,
                           std::shared_ptr<MessageBusShim> inner = nullptr);
    ~MessageBusLib() override;

    MODULE_STATUS publish(const MessagePtr& message) override { return inner_->publish(message); }
    MODULE_STATUS request(const MessagePtr& message, std::uint64_t requestIndex, void* context,
                          std::chrono::milliseconds timeout) override {
        return inner_->request(message, requestIndex, context, timeout);
    }
    MODULE_STATUS cancelReplies() override { return inner_->cancelReplies(); }
    std::uint32_t subscribe(const std::wstring& name, void* context) override {
        return inner_->subscribe(name, context);
    }
    std::uint32_t subscribeFilter(const std::wstring& nameRegex, void* context) override {
        return inner_->subscribeFilter(nameRegex, context);
    }
    MODULE_STATUS unsubscribe(std::uint32_t subscriptionId) override { return inner_->unsubscribe(subscriptionId); }

private:
    std::shared_ptr<SharedLibrary> library_;
    const MessageBusFunctions* functions_ = nullptr;
    MessageBusHandle handle_ = nullptr;
    std::shared_ptr<MessageBusShim> inner_;
};

}  // namespace Zentra
