// Update files come from web servers: any bytes must be parsed and walked without fault, with
// every precondition evaluated and every substitution expanded. Commands that reach outside the
// process (REDIRECT and whatever else a build registers) are held back; SETVAR and LOG run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/updater/FuzzSandbox.h"
#include "updater/Updater.h"

namespace {

class LocalCommandsOnly : public NBoot::NXmlUpdater::IUpdateObserver {
public:
    bool OnCommand(const std::wstring& name, const NBoot::NXmlUpdater::AttributeMap&,
                   NBoot::NXmlUpdater::CSubstitutionManager&) override {
        return name == L"SETVAR" || name == L"LOG";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return 0;
    Lodestar::Fuzz::EnterSandbox("update_file_fuzz");
    static LocalCommandsOnly observer;
    NBoot::NXmlUpdater::CUpdater updater({[](std::uint32_t& value) {
        value = 12345;
        return true;
    }});
    if (!updater.Initialize(nullptr, false)) return 0;
    updater.SetObserver(&observer);
    std::int32_t code = 0;
    updater.ProcessBuffer(data, size, code);
    return 0;
}
