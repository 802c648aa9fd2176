// CHalyardTransportPlugin: the "halyard" plugin, the transport plugin over the Halyard sender
// (HalyardSender.h), version "3". Registered as "halyard" in the registration list
// (engine/BuiltInPlugins.cpp).
// Ownership, threads and failures: as CTransportPlugin.
#pragma once

#include <memory>

#include "transports/HalyardSender.h"
#include "transports/TransportPlugin.h"

namespace Zentra::Analytics {

template <>
struct TransportSenderTypeName<HalyardSender> {
    static constexpr const char* value = "class Zentra::Analytics::HalyardSender";
};

class CHalyardTransportPlugin : public CTransportPlugin<HalyardSender> {
public:
    explicit CHalyardTransportPlugin(std::shared_ptr<HalyardSender> sender = nullptr)
        : CTransportPlugin<HalyardSender>(L"3", std::move(sender)) {}
};

}  // namespace Zentra::Analytics
