// The event of the ETW back end: one record per message, its binary payload and its event header.
//
// Payload: a sequence of items, each an item id (32-bit little-endian), an item type (32-bit), the
// data length in bytes (16-bit) and the data; texts are UTF-16LE without a terminator. In order:
//
//   id  type  data                      id  type  data
//    4    2   process id (4 bytes)       8    4   function name
//    5    2   thread id (4 bytes)        9    4   file name of the module holding the logger
//   13    4   process file name         10    4   that module's file version
//    6    4   source file name          11    4   group name
//    7    5   line number (4 bytes)     12    4   message text
//
// Header: the 64 bytes of an EVENT_TRACE_HEADER followed by one MOF_FIELD (size 64, flags
// WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_MOF_PTR, class type 1, class version 1, class level,
// the event class GUID; the MOF field's pointer is 0 here, its length the payload's).
//
// Pure functions; any thread; nothing throws but std::bad_alloc.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/com/Guid.h"

namespace ETWLogging {

// {CD1DAAD0-54CC-11E0-B8AF-0800200C9A66}
inline constexpr GUID kEventClassGuid{0xCD1DAAD0, 0x54CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
inline constexpr std::uint32_t kEventHeaderFlags = 0x00120000;  // WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_MOF_PTR
inline constexpr std::size_t kEventHeaderSize = 64;

struct EventRecord {
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::wstring processName;
    std::wstring file;
    std::uint32_t line = 0;
    std::wstring function;
    std::wstring moduleName;
    std::wstring moduleVersion;
    std::wstring group;
    std::wstring message;
};

// The payload; nullopt when an item's data would not fit its 16-bit length.
std::optional<std::string> EncodePayload(const EventRecord& record);

// The event level for a message level: the level itself for 1 to 5, else 3.
std::uint8_t EventLevelFor(std::uint32_t level);

std::array<std::uint8_t, kEventHeaderSize> EncodeEventHeader(std::uint32_t level, std::uint32_t payloadLength,
                                                             std::uint32_t processId, std::uint32_t threadId);

}  // namespace ETWLogging
