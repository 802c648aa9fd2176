/*
 * Fills a GUID from 16 kernel random bytes, then overwrites the version and variant bits so the
 * result reads as a version-4 GUID.
 */
#include "platform/os/RandomGuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

HRESULT CoCreateGuid(GUID* guid) {
    if (guid == nullptr) return E_POINTER;
    std::uint8_t bytes[16];
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked, so the loop asks again for the rest; EINTR is
    // retried, and any other error gives E_FAIL.
    while (filled < sizeof bytes) {
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return E_FAIL;
        }
        filled += static_cast<std::size_t>(n);
    }
    GUID g{};
    // bytes[0] is the most significant byte of Data1; Data2 and Data3 take bytes 4 to 7 the same
    // way.
    g.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
              static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>(((bytes[6] << 8 | bytes[7]) & 0x0FFF) | 0x4000);  // version 4
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    *guid = g;
    return S_OK;
}
