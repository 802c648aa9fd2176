// The check values of DAData.bin: a 64-bit combining step over 64-bit FNV-1a hashes of 32-bit
// quantities, one value per series section and one over the whole file. All arithmetic is modulo
// 2^64; only the low 32 bits of times and values enter a section's value.
//
// Pure functions; any thread; nothing fails.
#pragma once

#include <cstdint>

#include "aggregator/DataSeries.h"

namespace Zentra::Analytics::internal {

inline constexpr std::uint64_t kHashSeed = 45;

// seed XOR (v + 0x9E3779B9 + (seed << 6) + (seed >> 2)).
constexpr std::uint64_t HashCombine(std::uint64_t seed, std::uint64_t v) {
    return seed ^ (v + 0x9E3779B9ull + (seed << 6) + (seed >> 2));
}

// 64-bit FNV-1a over the four bytes of x, least significant first.
constexpr std::uint64_t Hash32(std::uint32_t x) {
    constexpr std::uint64_t kPrime = 0x100000001B3ull;
    std::uint64_t h = 0xCBF29CE484222325ull;
    h = (h ^ (x & 0xFFu)) * kPrime;
    h = (h ^ ((x >> 8) & 0xFFu)) * kPrime;
    h = (h ^ ((x >> 16) & 0xFFu)) * kPrime;
    return (h ^ (x >> 24)) * kPrime;
}

// The running section value after one more point.
constexpr std::uint64_t HashPoint(std::uint64_t seed, std::int64_t time, std::int64_t value) {
    seed = HashCombine(seed, Hash32(static_cast<std::uint32_t>(time)));
    return HashCombine(seed, Hash32(static_cast<std::uint32_t>(value)));
}

// The section value before its points: seed, id, type.
constexpr std::uint64_t SectionHashStart(std::uint32_t id, std::int32_t type) {
    return HashCombine(HashCombine(kHashSeed, Hash32(id)), Hash32(static_cast<std::uint32_t>(type)));
}

inline std::uint64_t SectionHash(std::uint32_t id, const DataSeries& series) {
    std::uint64_t hash = SectionHashStart(id, series.type);
    for (const DataPoint& p : series.points) hash = HashPoint(hash, p.time, p.value);
    return hash;
}

// Combines the section value of every series, in ascending id order.
inline std::uint64_t FileHash(const SeriesMap& series) {
    std::uint64_t hash = kHashSeed;
    for (const auto& [id, s] : series) hash = HashCombine(hash, SectionHash(id, s));
    return hash;
}

}  // namespace Zentra::Analytics::internal
