// The status codes of the aggregator, its query API and their answers on the message bus, as
// 32-bit patterns; requesters see them as signed numbers ("Error": -2147418097).
#pragma once

#include <cstdint>

namespace Zentra::Analytics {

inline constexpr std::uint32_t kDAInvalidRequest = 0x8001000F;     // malformed request, bad range or type
inline constexpr std::uint32_t kDAVersionMismatch = 0x80010110;    // unsupported "Version"
inline constexpr std::uint32_t kDAUnsupportedMethod = 0x80010107;  // unsupported "Method"
inline constexpr std::uint32_t kDANotInitialized = 0x80010105;     // the aggregator does not work
inline constexpr std::uint32_t kDAProcessFailed = 0x80000002;      // ProcessData: record refused
inline constexpr std::uint32_t kDAInvalidMessage = 0x800000FF;     // OnMessage without client, aggregator or message

inline constexpr std::int32_t AsStatus(std::uint32_t code) { return static_cast<std::int32_t>(code); }

}  // namespace Zentra::Analytics
