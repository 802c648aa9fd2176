// Windows-style command lines come from update files and installers: splitting must never fail on
// any text, and quoting any argument must give it back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/process/CommandLine.h"
#include "platform/text/Utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring line = Lodestar::Text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto arguments = Lodestar::Process::SplitCommandLine(line);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring quoted = L"program " + Lodestar::Process::QuoteArgument(arguments[i]);
        const auto back = Lodestar::Process::SplitCommandLine(quoted);
        if (back.size() != 2 || back[1] != arguments[i]) std::abort();
    }
    return 0;
}
