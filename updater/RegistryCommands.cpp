/*
 * Implements the REGISTRY command for the 32-bit and 64-bit registry views. Execute reads and
 * substitutes Key, Type, Value and Name, and EncodeRegistryValue turns the Type and Value text
 * into a registry type and its bytes. The value is then written under HKEY_LOCAL_MACHINE with the
 * view flag that each subclass constructor chooses. An encoding error fails the command, but a
 * failed registry write is only logged and the command still answers true.
 */
#include "updater/RegistryCommands.h"

#include <cwctype>
#include <limits>

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "updater/CommandSupport.h"
#include "updater/SubstitutionManager.h"

namespace NBoot::NXmlUpdater {
namespace {

// strtoul's reading of a decimal number into `bits` bits: white space, a sign, the digits; a
// negative number is negated modulo 2^bits. Nothing when there are no digits or it overflows.
std::optional<std::uint64_t> ParseUnsigned(const std::wstring& text, int bits) {
    // For 32 bits max is 0xFFFFFFFF; 64 bits is handled on its own because shifting by 64 is
    // undefined.
    const std::uint64_t max = bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i, ++digits) {
        const unsigned digit = static_cast<unsigned>(text[i] - L'0');
        // Tests for overflow before multiplying. Example with 32 bits: 429496729 followed by 6
        // gives (4294967295-6)/10 = 429496728, which is less than the value, so it is refused;
        // followed by 5 the limit is 429496729, and 4294967295 is accepted.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (digits == 0) return std::nullopt;
    // Negation is two's complement masked to the width, so "-1" with 32 bits gives 0xFFFFFFFF and
    // "-0" gives 0.
    return negative ? (~value + 1) & max : value;
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Puts the least significant byte first, the layout of REG_DWORD and REG_QWORD data.
template <class T>
std::vector<std::uint8_t> LittleEndian(T value) {
    std::vector<std::uint8_t> bytes(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

}  // namespace

std::optional<EncodedRegistryValue> EncodeRegistryValue(const std::wstring& type, const std::wstring& value) {
    if (type == L"STR") {
        // The string is stored as UTF-16LE with two zero bytes appended as its terminator, so the
        // stored size includes the terminator.
        std::string bytes = Lodestar::Text::WideToUtf16LeBytes(value);
        bytes.append(2, '\0');
        return EncodedRegistryValue{REG_SZ, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }
    // NUM and DWORD both take 32 bits; only QWORD takes 64.
    if (type == L"NUM" || type == L"DWORD" || type == L"QWORD") {
        const bool quad = type == L"QWORD";
        const auto number = ParseUnsigned(value, quad ? 64 : 32);
        if (!number) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to convert %s to an integer type", value);
            return std::nullopt;
        }
        return quad ? EncodedRegistryValue{REG_QWORD, LittleEndian<std::uint64_t>(*number)}
                    : EncodedRegistryValue{REG_DWORD, LittleEndian<std::uint32_t>(static_cast<std::uint32_t>(*number))};
    }
    if (type == L"BIN") {
        EncodedRegistryValue encoded{REG_BINARY, {}};
        // Hex digits are read in pairs, so an odd last digit is ignored, and an empty value gives
        // empty binary data.
        for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
            const int high = HexDigit(value[i]);
            const int low = HexDigit(value[i + 1]);
            if (high < 0 || low < 0) {
                UPD_LOG(kUpdaterLevelFailure, L"Unable to convert %s to hex", value);
                return std::nullopt;
            }
            encoded.data.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        return encoded;
    }
    UPD_LOG(kUpdaterLevelFailure, L"Unknown registry key type: %s", type);
    return std::nullopt;
}

// Each subclass only chooses the view flag that is ORed into the access mask.
CSetReg32Command::CSetReg32Command() : CRegistryCommand(KEY_WOW64_32KEY) {}
CSetReg64Command::CSetReg64Command() : CRegistryCommand(KEY_WOW64_64KEY) {}

bool CRegistryCommand::Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter*) {
    if (!HaveSubstitutor(manager)) return false;
    // Any exception thrown while reading, substituting, encoding or writing is logged and answered
    // false.
    try {
        auto key = FindAttribute(attributes, L"Key");
        auto type = FindAttribute(attributes, L"Type");
        auto value = FindAttribute(attributes, L"Value");
        if (!key || !type || !value) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to read Key or Type or Value attribute of REGISTRY command");
            return false;
        }
        // Name defaults to empty, which RegSetValueExW writes as the key's default value.
        std::wstring name = FindAttribute(attributes, L"Name").value_or(L"");
        const auto volatileText = FindAttribute(attributes, L"Volatile");
        // Volatile is not substituted, and only exactly "TRUE" or "1" makes the key volatile;
        // "true" does not.
        const bool isVolatile = volatileText && (*volatileText == L"TRUE" || *volatileText == L"1");
        if (!manager->Substitute(*key) || !manager->Substitute(*type) || !manager->Substitute(*value) ||
            !manager->Substitute(name)) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to substitute variables for the REGISTRY command");
            return false;
        }
        const auto encoded = EncodeRegistryValue(*type, *value);
        if (!encoded) return false;

        HKEY handle = nullptr;
        // RegCreateKeyExW opens the key when it already exists, and in that case the volatile
        // option has no effect on it.
        LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key->c_str(), 0, nullptr,
                                         isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS | view_, nullptr, &handle, nullptr);
        if (status == ERROR_SUCCESS) {
            status = RegSetValueExW(handle, name.c_str(), 0, encoded->type, encoded->data.data(),
                                    static_cast<DWORD>(encoded->data.size()));
            RegCloseKey(handle);
        }
        // A failed create or write is logged, but the command still answers true, so the update
        // goes on.
        if (status != ERROR_SUCCESS) UPD_LOG(kUpdaterLevelFailure, L"Unable to write registry key %s", *key);
        return true;
    } catch (...) {
        UPD_LOG(kUpdaterLevelFailure, L"REGISTRY failed unexpectedly");
        return false;
    }
}

}  // namespace NBoot::NXmlUpdater
