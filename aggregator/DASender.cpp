/*
 * Passes each tracked record's name/value pairs unchanged to the aggregator's query API, logging
 * them first when informational logging is on. The API is created once, in the constructor.
 * UnInitialize or destruction releases it, and every later Send then fails.
 */
#include "aggregator/DASender.h"

#include "aggregator/API.h"
#include "hostbinding/MessageBusClient.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "DASender";
constexpr const char* kSend = "Zentra::Analytics::DASender::Send";

// A failed allocation gives a null API instead of an exception from the constructor; Send then
// reports that the API is not initialized.
std::unique_ptr<IDAMessageHandler> MakeApi() {
    try {
        return std::make_unique<CAPI>(MessageBusClient::getInstance(), nullptr);
    } catch (...) {  // out of memory
        return nullptr;
    }
}

}  // namespace

DASender::DASender() : api_(MakeApi()) {}

DASender::DASender(std::unique_ptr<IDAMessageHandler> api) : api_(std::move(api)) {}

DASender::~DASender() { api_.reset(); }

bool DASender::Send(const ITrackingItem& item) {
    try {
        const ITrackingItem::Values values = item.GetValues();
        // The packet text, one "[name=text]" per pair such as "[a=1][b=2]", is built only when an
        // informational message would actually be written.
        if (CDiagnosticLogger::Get()->WillWrite(ETWLogging::kLevelInformation)) {
            std::wstring packet;
            for (const auto& [name, text] : values) packet += L"[" + name + L"=" + text + L"]";
            LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kSend, L"Aggregator data packet received: {%s}",
                      packet.c_str());
        }
        if (!api_) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kSend, L"Aggregator API not yet initialized");
            return false;
        }
        // Only status 0 from ProcessData counts as sent.
        return api_->ProcessData(values) == 0;
    } catch (...) {  // out of memory
        return false;
    }
}

bool DASender::UnInitialize() {
    api_.reset();
    return true;
}

}  // namespace Zentra::Analytics
