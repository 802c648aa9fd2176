// DASender: the sender behind the script plugin "da". Every record the script sends goes, as it
// is, to the local data aggregator through its query API (CAPI); creating the sender brings the
// aggregator into being (configuration read, stored series loaded, "Data_Aggregator" answered on
// the bus through a connection of its own), UnInitialize or destruction ends it (the aggregator
// saves its data) for good: a later Send fails with "Aggregator API not yet initialized".
//
// GetName is always "DA_Sender"; SetName ignores the name; Initialize accepts any configuration
// without reading it. Without a bus connection (no bus library) the aggregator still aggregates and
// saves, and queries cannot arrive.
//
// Threads: every operation on the script thread (the aggregator locks inside). Failure: false
// results with level-4 diagnostics (file "DASender"); nothing throws.
#pragma once

#include <memory>
#include <string>

#include "aggregator/IDAMessageHandler.h"
#include "transports/ISink.h"

namespace Zentra::Analytics {

class DASender : public ISink {
public:
    // A new bus connection (MessageBusClient::getInstance, may be none) and a CAPI with its own
    // CAggregator.
    DASender();
    // Over the given query API (may be null).
    explicit DASender(std::unique_ptr<IDAMessageHandler> api);
    ~DASender() override;

    std::wstring GetName() override { return L"DA_Sender"; }
    void SetName(const std::wstring&) override {}
    bool Send(const ITrackingItem& item) override;
    bool Initialize(std::shared_ptr<IConfiguration>) override { return true; }
    bool UnInitialize() override;

private:
    std::unique_ptr<IDAMessageHandler> api_;
};

}  // namespace Zentra::Analytics
