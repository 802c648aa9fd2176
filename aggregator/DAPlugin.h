// DAPlugin: the "da" plugin, the transport plugin over the data aggregator sender (DASender.h),
// version "1". Registered as "da" in the registration list (engine/BuiltInPlugins.cpp), which the
// module and lodestar-script both use.
// Each plugin object makes its own sender, hence its own aggregator and bus connection; a script is
// expected to create one. "Initialize" needs a non-empty dictionary JSON (the template's check) that
// the sender never reads. Ownership, threads and failures: as CTransportPlugin.
#pragma once

#include <memory>

#include "aggregator/DASender.h"
#include "transports/TransportPlugin.h"

namespace Zentra::Analytics {

template <>
struct TransportSenderTypeName<DASender> {
    static constexpr const char* value = "class Zentra::Analytics::DASender";
};

class DAPlugin : public CTransportPlugin<DASender> {
public:
    explicit DAPlugin(std::shared_ptr<DASender> sender = nullptr)
        : CTransportPlugin<DASender>(L"1", std::move(sender)) {}
};

}  // namespace Zentra::Analytics
