// `.reg` files are imported from wherever a person got them: any bytes must parse or be refused with
// a message, and what was parsed must come back the same after being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/lodestar-reg/RegFile.h"

using Lodestar::RegTool::RegFileKey;

namespace {

bool Same(const std::vector<RegFileKey>& a, const std::vector<RegFileKey>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].path != b[i].path || a[i].remove != b[i].remove || a[i].values.size() != b[i].values.size())
            return false;
        for (std::size_t j = 0; j < a[i].values.size(); ++j) {
            const auto &x = a[i].values[j], &y = b[i].values[j];
            if (x.name != y.name || x.remove != y.remove || (!x.remove && (x.type != y.type || x.bytes != y.bytes)))
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<RegFileKey> keys;
    std::string error;
    if (!Lodestar::RegTool::ReadRegFile(std::string(reinterpret_cast<const char*>(data), size), keys, error)) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    std::vector<RegFileKey> back;
    if (!Lodestar::RegTool::ReadRegFile(Lodestar::RegTool::WriteRegFile(keys), back, error) || !Same(keys, back)) {
        std::abort();
    }
    return 0;
}
