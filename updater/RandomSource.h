// RandomSource: where the random draw of a CF precondition takes its 32-bit numbers. It answers
// false when it has none to give (then the draw falls back to the C library's generator). The
// default, SystemRandom, reads the kernel's cryptographic generator (getrandom). A test passes a
// source that answers fixed numbers. Called on the updater's thread.
#pragma once

#include <cstdint>
#include <functional>

namespace NBoot::NXmlUpdater {

using RandomSource = std::function<bool(std::uint32_t& value)>;

bool SystemRandom(std::uint32_t& value);

}  // namespace NBoot::NXmlUpdater
