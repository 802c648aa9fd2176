// appregistry.dat in any encoding and shape: the parser never crashes or recurses without bound,
// and the codes it reads survive being written back and read again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "registrar/JSONParser.h"

namespace {

bool Parse(const void* data, std::size_t size, Zentra::Registrar::JSONParser& parser) {
    if (size == 0) return parser.ParseFile(nullptr);
    std::FILE* file = fmemopen(const_cast<void*>(data), size, "rb");
    if (file == nullptr) return false;
    const bool parsed = parser.ParseFile(file);
    std::fclose(file);
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Zentra::Registrar::JSONParser;
    JSONParser parser;
    if (!Parse(data, size, parser)) return 0;
    std::vector<std::wstring> codes;
    if (!parser.ReadArrayStrings("registry", "appcode", codes)) return 0;

    JSONParser written;
    written.RemoveAllMembers();
    for (const auto& code : codes) written.AppendToArray("registry", "appcode", code);
    const std::string text = written.Serialize();
    JSONParser reread;
    std::vector<std::wstring> again;
    if (!Parse(text.data(), text.size(), reread)) {
        if (!codes.empty()) std::abort();  // what was written must parse
        return 0;
    }
    if (!codes.empty() && (!reread.ReadArrayStrings("registry", "appcode", again) || again != codes)) std::abort();
    return 0;
}
