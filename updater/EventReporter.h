// IEventReporter: where the SET_CD and SEND_EVENT commands of an update file pass what they carry.
// The updater's client may give one to CUpdater::Initialize; the script's "xmlUpdate" plugin gives
// none, and those commands then only log that they were met.
// Called on the updater's thread; implementations report their own failures.
#pragma once

#include <optional>
#include <string>

namespace NBoot::NXmlUpdater {

class IEventReporter {
public:
    virtual void SendEvent(const std::wstring& name, const std::optional<std::wstring>& value) = 0;
    virtual bool SetCustomDimension(const std::wstring& name, const std::wstring& value) = 0;
    virtual ~IEventReporter() = default;
};

}  // namespace NBoot::NXmlUpdater
