// The times people give lodestar-da: "2024-05-06", "2024-05-06 14:30", "2024-05-06 14:30:15" (or
// with a 'T' between date and time) in local time, or "@1714990000" / "1714990000" in seconds since
// 1970-01-01 UTC. Pure; any thread; nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Lodestar::DaTool {

// nullopt for anything else, a date that does not exist (2024-02-30) included.
std::optional<std::int64_t> ParseTimeArgument(const std::string& text);

}  // namespace Lodestar::DaTool
