/*
 * Turns a message type and its text into one syslog datagram and hands it to the owned UDP sender.
 * The type is looked up without regard to case in a fixed table. Each prefix is the priority
 * "<facility*8+severity>" with facility 16, so "warn" gives 16*8+4 = 132, which is "<132>". The
 * UTF-8 text follows the prefix with nothing between. An unknown type sends an "error" notice that
 * names it and returns false, whatever that send did.
 */
#include "plugins/logging/SysLogger.h"

#include <array>
#include <string>

#include "platform/text/Utf.h"

namespace Zentra::Analytics {
namespace {

struct MessageType {
    std::wstring_view name;
    std::string_view prefix;
};

constexpr std::array<MessageType, 8> kTypes{{
    {L"emerg", "<128>"},
    {L"alert", "<129>"},
    {L"critical", "<130>"},
    {L"error", "<131>"},
    {L"warn", "<132>"},
    {L"notice", "<133>"},
    {L"info", "<134>"},
    {L"debug", "<135>"},
}};

// Folds only ASCII A to Z, so "WARN" finds "warn" but any other character must match exactly.
wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

const MessageType* FindType(std::wstring_view type) {
    for (const MessageType& entry : kTypes)
        if (EqualsIgnoringCase(entry.name, type)) return &entry;
    return nullptr;
}

std::string Datagram(std::string_view prefix, std::wstring_view message) {
    const std::string text = Lodestar::Text::WideToUtf8(message);
    std::string datagram;
    datagram.reserve(prefix.size() + text.size());
    datagram.append(prefix).append(text);
    return datagram;
}

}  // namespace

CSysLogger::CSysLogger(std::uint16_t port) : sender_(port) {}

bool CSysLogger::Write(std::wstring_view type, std::wstring_view message) {
    try {
        const MessageType* entry = FindType(type);
        if (entry == nullptr) {
            std::wstring dropped = L"Invalid Message type: '";
            dropped.append(type).append(L"' - message dropped");
            sender_.sendBuffer(Datagram(FindType(L"error")->prefix, dropped));
            return false;
        }
        return sender_.sendBuffer(Datagram(entry->prefix, message));
    } catch (...) {  // out of memory while building the datagram
        return false;
    }
}

}  // namespace Zentra::Analytics
