// Every attribute of an update file goes through the substitution scan. The input is
// "name=value" lines that set variables, then the text to expand: no text or set of variables may
// crash the scan or keep it going without end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/updater/FuzzSandbox.h"
#include "platform/text/Utf.h"
#include "updater/BuiltInSubstitutions.h"
#include "updater/PluginSubstitutions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16 * 1024) return 0;
    Lodestar::Fuzz::EnterSandbox("substitution_fuzz");
    auto manager = NBoot::NXmlUpdater::MakeSubstitutionManager();
    manager->RegisterSubstitution(L"TXTVER", &NBoot::NXmlUpdater::CTxtVerSubstitution::Create);
    manager->RegisterSubstitution(L"HASH", &NBoot::NXmlUpdater::CHashSubstitution::Create);
    std::wstring input = Lodestar::Text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    std::size_t start = 0;
    for (std::size_t end; (end = input.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        const std::wstring line = input.substr(start, end - start);
        const std::size_t equals = line.find(L'=');
        if (equals != std::wstring::npos) manager->SetVariable(line.substr(0, equals), line.substr(equals + 1));
    }
    std::wstring text = input.substr(start);
    manager->Substitute(text);
    return 0;
}
