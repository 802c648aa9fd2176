// CSysLogger: writes one syslog message per call as a datagram "<PRI>" + UTF-8 text (facility
// local0; no time stamp, host name or tag) through its own UDP sender.
//
// Message types (case-insensitive): "emerg" <128>, "alert" <129>, "critical" <130>, "error" <131>,
// "warn" <132>, "notice" <133>, "info" <134>, "debug" <135>.
// Ownership: owned by its CLoggingPlugin; owns the sender. Threads: the script host thread; no locks.
// Failure: Write returns false for a type not in the table (an "error" message saying so is sent
// instead) or when the datagram could not be sent (the sender logs why). Nothing throws.
#pragma once

#include <cstdint>
#include <string_view>

#include "plugins/logging/SimpleIPv4UDPPacketSender.h"

namespace Zentra::Analytics {

class CSysLogger {
public:
    explicit CSysLogger(std::uint16_t port = CSimpleIPv4UDPPacketSender::kSyslogPort);

    bool Write(std::wstring_view type, std::wstring_view message);

private:
    CSimpleIPv4UDPPacketSender sender_;
};

}  // namespace Zentra::Analytics
