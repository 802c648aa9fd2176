// "log.ini" may be edited by hand or damaged: any bytes must decode (plain or obfuscated) or be
// refused, and a decoded document must survive being stored and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/logbackends/ObfuscatedIniReader.h"

namespace {

class Reader : public Mantle::CObfuscatedIniReader {
public:
    Reader() : CObfuscatedIniReader(L"/nonexistent/log.ini") {}
    using CObfuscatedIniReader::Decode;
    using CObfuscatedIniReader::Encode;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader reader;
    const auto text = reader.Decode(std::string(reinterpret_cast<const char*>(data), size));
    if (!text) return 0;
    reader.FromText(*text);
    (void)reader.ReadString(L"Logging", L"Severity");
    (void)reader.ReadInteger(L"Logging", L"Severity");
    const std::wstring document = reader.ToText();
    const auto stored = reader.Decode(reader.Encode(document));
    if (!stored || *stored != document) std::abort();
    Reader again;
    again.FromText(document);
    if (again.ToText() != document) std::abort();
    return 0;
}
