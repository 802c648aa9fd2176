// Mantle::PlaceholderCounts: what the last expansion of a CommonReplacements found.
#pragma once

#include <cstdint>

namespace Mantle {

struct PlaceholderCounts {
    std::uint64_t found = 0;     // placeholders matched
    std::uint64_t replaced = 0;  // placeholders whose value differed from the placeholder text
};

}  // namespace Mantle
