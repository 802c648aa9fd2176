/*
 * Builds the bytes of one ETW-style event. EncodePayload serialises an EventRecord as a run of
 * id/type/length/data items. EncodeEventHeader builds the fixed 64-byte header, whose MOF length
 * field carries the payload size, so a caller encodes the payload first and passes its size on.
 */
#include "support/logbackends/EtwEvent.h"

#include <cstring>

#include "platform/text/Utf.h"

namespace ETWLogging {
namespace {

constexpr std::uint32_t kTypeNumber = 2;
constexpr std::uint32_t kTypeText = 4;
constexpr std::uint32_t kTypeLine = 5;

void Put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Refuses the item instead of truncating it, because the 16-bit length cannot describe more than
// 0xFFFF bytes. For example, a 40000-character text becomes 80000 UTF-16LE bytes and is refused.
bool PutItem(std::string& out, std::uint32_t id, std::uint32_t type, const std::string& data) {
    if (data.size() > 0xFFFF) return false;
    Put32(out, id);
    Put32(out, type);
    Put16(out, static_cast<std::uint16_t>(data.size()));
    out += data;
    return true;
}

std::string Number(std::uint32_t v) {
    std::string s;
    Put32(s, v);
    return s;
}

std::string Text(const std::wstring& text) { return Lodestar::Text::WideToUtf16LeBytes(text); }

// Copies in host byte order, unlike Put32, which writes little-endian explicitly.
template <std::size_t N>
void Store(std::array<std::uint8_t, N>& a, std::size_t at, const void* data, std::size_t size) {
    std::memcpy(a.data() + at, data, size);
}

}  // namespace

std::optional<std::string> EncodePayload(const EventRecord& r) {
    std::string out;
    // The && chain stops at the first refused item, so a partly built payload is discarded rather
    // than returned.
    const bool ok =
        PutItem(out, 4, kTypeNumber, Number(r.processId)) && PutItem(out, 5, kTypeNumber, Number(r.threadId)) &&
        PutItem(out, 13, kTypeText, Text(r.processName)) && PutItem(out, 6, kTypeText, Text(r.file)) &&
        PutItem(out, 7, kTypeLine, Number(r.line)) && PutItem(out, 8, kTypeText, Text(r.function)) &&
        PutItem(out, 9, kTypeText, Text(r.moduleName)) && PutItem(out, 10, kTypeText, Text(r.moduleVersion)) &&
        PutItem(out, 11, kTypeText, Text(r.group)) && PutItem(out, 12, kTypeText, Text(r.message));
    if (!ok) return std::nullopt;
    return out;
}

std::uint8_t EventLevelFor(std::uint32_t level) {
    // Levels 0, 6 and above map to 3.
    return level >= 1 && level <= 5 ? static_cast<std::uint8_t>(level) : 3;
}

std::array<std::uint8_t, kEventHeaderSize> EncodeEventHeader(std::uint32_t level, std::uint32_t payloadLength,
                                                             std::uint32_t processId, std::uint32_t threadId) {
    // EVENT_TRACE_HEADER: Size(2) HeaderType(1) MarkerFlags(1) Class{Type(1) Level(1) Version(2)}
    // ThreadId(4) ProcessId(4) TimeStamp(8) Guid(16) ClientContext(4) Flags(4); then MOF_FIELD:
    // DataPtr(8) Length(4) DataType(4).
    std::array<std::uint8_t, kEventHeaderSize> h{};
    // The array starts zeroed, so the header type, marker flags, timestamp, client context, MOF
    // data pointer and data type all stay 0.
    const std::uint16_t size = kEventHeaderSize;
    const std::uint16_t classVersion = 1;
    Store(h, 0, &size, 2);
    h[4] = 1;  // class type
    h[5] = EventLevelFor(level);
    Store(h, 6, &classVersion, 2);
    Store(h, 8, &threadId, 4);
    Store(h, 12, &processId, 4);
    Store(h, 24, &kEventClassGuid, 16);
    Store(h, 44, &kEventHeaderFlags, 4);
    Store(h, 56, &payloadLength, 4);
    return h;
}

}  // namespace ETWLogging
