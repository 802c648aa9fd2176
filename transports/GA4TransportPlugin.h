// CGA4TransportPlugin: the "ga4" plugin, the transport plugin over the GA4 Measurement Protocol
// sender (GA4Sender.h), version "1". Registered as "ga4" in the registration list
// (engine/BuiltInPlugins.cpp). Ownership, threads and failures: as CTransportPlugin.
#pragma once

#include <memory>

#include "transports/GA4Sender.h"
#include "transports/TransportPlugin.h"

namespace Zentra::Analytics {

template <>
struct TransportSenderTypeName<GA4Sender> {
    static constexpr const char* value = "class Zentra::Analytics::GA4Sender";
};

class CGA4TransportPlugin : public CTransportPlugin<GA4Sender> {
public:
    explicit CGA4TransportPlugin(std::shared_ptr<GA4Sender> sender = nullptr)
        : CTransportPlugin<GA4Sender>(L"1", std::move(sender)) {}
};

}  // namespace Zentra::Analytics
