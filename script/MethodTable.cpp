#include "script/MethodTable.h"

namespace Zentra::Script {

bool CheckParameters(std::uint32_t argc, const ScriptVariable* argv, std::initializer_list<std::uint32_t> codes) {
    if (codes.size() == 0) return true;
    if ((argc != 0 && argv == nullptr) || (argc == 0 && argv != nullptr)) return false;
    std::uint32_t i = 0;
    for (const std::uint32_t code : codes) {
        if (argv == nullptr || i >= argc) {
            // Out of arguments: passes exactly when this code is optional (bit 24) or any-kind.
            return (code & kOptional) != 0;
        }
        if ((code >> 24) != 0xFF && static_cast<std::int32_t>(code & 0x00FFFFFF) != argv[i].kind) return false;
        ++i;
    }
    return true;
}

}  // namespace Zentra::Script
