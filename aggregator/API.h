// CAPI: the aggregator's face to the rest of the machine. It owns one aggregator and one message
// bus connection, subscribes to "Data_Aggregator" (alias the same name) and answers each such
// message with a reply named "<name>_Resp", sent by "Data_Aggregator_Server", whose payload is the
// JSON answer (Requests.h, Responses.h); every request gets an answer unless the reply cannot be
// made or published. It also hands the script's records to the aggregator.
//
// Construction takes over a bus client and an aggregator; without an aggregator it makes a
// CAggregator (which loads configuration and data). Without a client it works but answers nothing
// (level-4 diagnostic). Destruction unsubscribes (the bus waits for a request being answered), drops
// the client, then destroys the aggregator, which saves its data.
//
// Threads: OnMessage runs on bus threads, ProcessData on the script thread; the aggregator
// serialises them, CAPI has no lock of its own. The client is only used to publish replies, which
// any thread may do. Diagnostics use file "API"; nothing throws to the bus or the caller.
#pragma once

#include <memory>

#include "aggregator/IAggregator.h"
#include "aggregator/IDAMessageHandler.h"
#include "hostbinding/MessageBus.h"

namespace Zentra::Analytics {

inline constexpr const wchar_t* kDataAggregatorMessage = L"Data_Aggregator";
inline constexpr const wchar_t* kDataAggregatorServer = L"Data_Aggregator_Server";

class CAPI : public IDAMessageHandler {
public:
    CAPI(std::unique_ptr<MessageBus> client, std::unique_ptr<IAggregator> aggregator);
    ~CAPI() override;
    CAPI(const CAPI&) = delete;
    CAPI& operator=(const CAPI&) = delete;

    std::uint32_t OnMessage(const MessagePtr& message) override;
    std::uint32_t ProcessData(const AggregatorRecord& record) override;

    bool Subscribed() const { return subscribed_; }
    // The JSON answer to a request payload (what OnMessage publishes).
    std::wstring Answer(const std::wstring& payload);

private:
    std::unique_ptr<MessageBus> client_;
    std::unique_ptr<IAggregator> aggregator_;
    bool subscribed_ = false;
};

}  // namespace Zentra::Analytics
