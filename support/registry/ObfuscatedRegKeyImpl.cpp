#include "support/registry/ObfuscatedRegKeyImpl.h"

#include <cstring>
#include <new>
#include <random>

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

namespace Mantle::internal {
namespace {

// The payload starts here; Scramble leaves the bytes below this offset readable, so Reveal can
// check the header before undoing anything.
constexpr std::size_t kHeaderSize = 32;
constexpr char kTag[4] = {'L', 'S', 'O', 'B'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kTextAsUtf8 = 0x01;
constexpr std::uint64_t kStreamKey = 0x4C6F6465537461F2ULL;

// 32-bit FNV-1a over raw bytes; an empty range gives the starting value back unchanged.
std::uint32_t Fnv1a(const char* data, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= static_cast<std::uint8_t>(data[i]);
        h *= 16777619u;
    }
    return h;
}

// XORs every byte from offset on with a splitmix64 keystream, one 64-bit word per 8 bytes, low
// byte first; running it twice with the same seed restores the input, which Reveal relies on. For
// a 42-byte blob with offset 32, one word covers bytes 32-39 and the next covers only 40 and 41.
void Scramble(std::string& bytes, std::size_t offset, std::uint64_t seed) {
    std::uint64_t state = seed ^ kStreamKey;
    for (std::size_t i = offset; i < bytes.size(); i += 8) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        for (std::size_t j = 0; j < 8 && i + j < bytes.size(); ++j)
            bytes[i + j] = static_cast<char>(bytes[i + j] ^ static_cast<char>(z >> (8 * j)));
    }
}

// Little-endian on any host: 0x04030201 is written as 01 02 03 04.
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void Put64(std::string& s, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
std::uint32_t Get32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + i])) << (8 * i);
    return v;
}
std::uint64_t Get64(const std::string& s, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(s[at + i])) << (8 * i);
    return v;
}

// REG_EXPAND_SZ is not included, so such data are stored byte for byte.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_MULTI_SZ; }

std::u16string Units(const char* bytes, std::size_t size) {
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), bytes, units.size() * 2);
    return units;
}

std::string Bytes(const std::u16string& units) {
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

// There is one engine per thread, so concurrent writers need no lock; each write gets a new seed,
// so storing the same value twice gives different bytes.
std::uint64_t FreshSeed() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine();
}

}  // namespace

std::string CObfuscatedRegKeyImpl::Obfuscate(DWORD type, const void* data, std::size_t size, std::uint64_t seed) {
    std::string payload(static_cast<const char*>(data), size);
    std::uint8_t flags = 0;
    // Text of odd byte length, e.g. 5 bytes, skips conversion and is kept as it came.
    if (IsText(type) && size % 2 == 0) {
        // The narrow form, when it gives back exactly these UTF-16 units.
        const std::u16string units = Units(payload.data(), payload.size());
        if (Lodestar::Text::TryUtf16ToWide(units)) {
            std::string narrow = Lodestar::Text::Utf16ToUtf8(units);
            // UTF-8 is kept only when converting it back reproduces every unit, so Reveal's
            // reverse conversion restores the exact input.
            if (Lodestar::Text::Utf8ToUtf16(narrow) == units) {
                payload = std::move(narrow);
                flags |= kTextAsUtf8;
            }
        }
    }
    std::string blob(kHeaderSize, '\0');
    std::memcpy(blob.data(), kTag, 4);
    blob[4] = static_cast<char>(kVersion);
    blob[5] = static_cast<char>(flags);
    Put32(blob, 8, type);
    Put32(blob, 12, static_cast<std::uint32_t>(payload.size()));
    Put64(blob, 16, seed);
    Put32(blob, 24, Fnv1a(payload.data(), payload.size()));
    // Covers type, size, seed and payload checksum; it must be computed before the payload is
    // appended and scrambled.
    Put32(blob, 28, Fnv1a(blob.data(), 28));
    blob += payload;
    Scramble(blob, kHeaderSize, seed);
    return blob;
}

std::optional<std::string> CObfuscatedRegKeyImpl::Reveal(const std::string& blob, DWORD& type) {
    // The header checks need no unscrambling, and the size is checked before any fixed offset is
    // read.
    if (blob.size() < kHeaderSize || std::memcmp(blob.data(), kTag, 4) != 0) return std::nullopt;
    if (static_cast<std::uint8_t>(blob[4]) != kVersion || Get32(blob, 28) != Fnv1a(blob.data(), 28))
        return std::nullopt;
    const std::uint8_t flags = static_cast<std::uint8_t>(blob[5]);
    // Unknown flag bits or nonzero padding mean the blob is refused.
    if ((flags & ~kTextAsUtf8) != 0 || blob[6] != 0 || blob[7] != 0) return std::nullopt;
    if (Get32(blob, 12) != blob.size() - kHeaderSize) return std::nullopt;
    std::string plain = blob;
    Scramble(plain, kHeaderSize, Get64(blob, 16));
    std::string payload = plain.substr(kHeaderSize);
    if (Fnv1a(payload.data(), payload.size()) != Get32(blob, 24)) return std::nullopt;
    type = Get32(blob, 8);
    if (flags & kTextAsUtf8) {
        // The UTF-8 flag is accepted only on text types.
        if (!IsText(type) || !Lodestar::Text::TryUtf8ToWide(payload)) return std::nullopt;
        payload = Bytes(Lodestar::Text::Utf8ToUtf16(payload));
    }
    return payload;
}

LONG CObfuscatedRegKeyImpl::SetValue(const wchar_t* name, DWORD type, const void* data, ULONG size) {
    if (data == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
    try {
        const std::string blob = Obfuscate(type, data, size, FreshSeed());
        // The caller's type goes inside the blob; the registry sees only REG_BINARY.
        return CRegKeyImpl::SetValue(name, REG_BINARY, blob.data(), static_cast<ULONG>(blob.size()));
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LONG CObfuscatedRegKeyImpl::QueryValue(const wchar_t* name, DWORD* type, void* data, ULONG* size) {
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    try {
        DWORD storedType = 0;
        ULONG storedSize = 0;
        // Calls the base QueryValue explicitly so this override is not re-entered; the first pass
        // learns the blob size.
        LONG rc = CRegKeyImpl::QueryValue(name, &storedType, nullptr, &storedSize);
        if (rc != ERROR_SUCCESS) return rc;
        std::string blob(storedSize, '\0');
        if ((rc = CRegKeyImpl::QueryValue(name, &storedType, blob.data(), &storedSize)) != ERROR_SUCCESS) return rc;
        // The value may shrink between the two passes, so the string is trimmed to what the second
        // pass returned.
        blob.resize(storedSize);
        if (storedType != REG_BINARY) return ERROR_INVALID_DATA;
        DWORD valueType = 0;
        const auto payload = Reveal(blob, valueType);
        if (!payload) return ERROR_INVALID_DATA;
        if (type != nullptr) *type = valueType;
        if (size == nullptr) return ERROR_SUCCESS;
        const auto needed = static_cast<ULONG>(payload->size());
        // With data null, the needed size is reported as success. In both paths the type has
        // already been filled in.
        if (data != nullptr && *size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (data != nullptr && needed != 0) std::memcpy(data, payload->data(), needed);
        *size = needed;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

}  // namespace Mantle::internal
