// ISink: what every transport sender offers the transport plugin: a name, one call per event
// record, and a configuration step at each end of its life.
//
// Threads: the transport plugin calls every operation on the script host thread; a sender that
// works on a thread of its own synchronises inside itself. Failure: false results (with the
// sender's diagnostics); nothing throws.
#pragma once

#include <memory>
#include <string>

#include "transports/IConfiguration.h"
#include "transports/ITrackingItem.h"

namespace Zentra::Analytics {

class ISink {
public:
    virtual std::wstring GetName() = 0;
    virtual void SetName(const std::wstring& name) = 0;
    virtual bool Send(const ITrackingItem& item) = 0;
    // `configuration` has the sections "dictionary" and "settings".
    virtual bool Initialize(std::shared_ptr<IConfiguration> configuration) = 0;
    // Releases what Initialize acquired; harmless on a sender that was never initialised.
    virtual bool UnInitialize() = 0;
    virtual ~ISink() = default;
};

}  // namespace Zentra::Analytics
