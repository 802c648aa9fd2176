// The app registry file is shared by every installer that runs the registrar: any bytes must load
// or be refused cleanly, and the codes read from a loaded file must survive being written back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "registrar/JSONParser.h"

using Zentra::Registrar::JSONParser;

namespace {

bool Parse(JSONParser& parser, const void* bytes, std::size_t size) {
    if (size == 0) return false;  // fmemopen refuses an empty buffer
    std::FILE* file = fmemopen(const_cast<void*>(bytes), size, "rb");
    if (file == nullptr) return false;
    const bool parsed = parser.ParseFile(file);
    std::fclose(file);
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JSONParser parser;
    if (!Parse(parser, data, size)) return 0;
    (void)parser.IsEmpty();
    std::vector<std::wstring> codes;
    if (!parser.ReadArrayStrings("registry", "appcode", codes)) return 0;

    JSONParser rebuilt;
    rebuilt.RemoveAllMembers();
    for (const auto& code : codes) rebuilt.AppendToArray("registry", "appcode", code);
    const std::string text = rebuilt.Serialize();
    JSONParser reread;
    std::vector<std::wstring> back;
    if (!Parse(reread, text.data(), text.size())) {
        if (!codes.empty()) std::abort();
        return 0;
    }
    if (!codes.empty() && (!reread.ReadArrayStrings("registry", "appcode", back) || back != codes)) std::abort();
    return 0;
}
