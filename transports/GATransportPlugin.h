// CGATransportPlugin: the "ga" plugin, the transport plugin over the Google Analytics sender
// (GASender.h), version "3". Registered as "ga" in the registration list (engine/BuiltInPlugins.cpp).
// Ownership, threads and failures: as CTransportPlugin.
#pragma once

#include <memory>

#include "transports/GASender.h"
#include "transports/TransportPlugin.h"

namespace Zentra::Analytics {

template <>
struct TransportSenderTypeName<GASender> {
    static constexpr const char* value = "class Zentra::Analytics::GASender";
};

class CGATransportPlugin : public CTransportPlugin<GASender> {
public:
    explicit CGATransportPlugin(std::shared_ptr<GASender> sender = nullptr)
        : CTransportPlugin<GASender>(L"3", std::move(sender)) {}
};

}  // namespace Zentra::Analytics
