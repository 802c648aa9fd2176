// DASerializer: the aggregator's series in the file "DAData.bin" of its storage folder.
//
// Format: 8-byte little-endian words. A 48-byte header (file size, the constant 40, the magic
// 0xDEADBEEF, the format version 1, the file check value, the number of series), then one section
// per series in ascending id order: its check value, id, stored type, N, and N (time, value)
// pairs in time order. 32-bit fields are widened (id zero-, type sign-extended) and only their low
// 32 bits are read back. Check values: see DAHash.h.
//
// Save replaces the file atomically (a temporary file in the same folder, fsync, rename, fsync of
// the folder; platform/files/ReplaceFile.h): a crash or power cut during a save leaves the previous
// complete file. Load keeps every series it can trust: a section whose check value does not
// match, whose type is not 0..5 or whose id repeats is dropped and the others are kept; a header
// with the wrong magic or version, or cut short, loads nothing; a file that ends inside a section
// (or cannot be read further) ends loading there, keeping the series before it. Load inserts into the map it is
// given (the aggregator passes it empty) and reports the outcome per series when asked.
//
// Results: 0 success, 0x80000002 (MODULE_STATUS_UNSUCCESSFUL) failure, including a partial load.
// Stateless; callers serialise access to the map (the aggregator holds its lock). Diagnostics use
// file "DASerializer"; nothing throws.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aggregator/DABinReader.h"
#include "aggregator/DataSeries.h"

namespace Zentra::Analytics {

inline constexpr std::uint32_t kDASerializerFailure = 0x80000002;

// Everything Load found, for people who look at a damaged file (lodestar-da check).
struct DALoadReport {
    enum class File { Missing, Unreadable, Read };
    enum class Header { NotRead, Complete, BadMagic, BadVersion, CutShort };

    File file = File::Missing;
    int error = 0;                          // errno when the file could not be opened or read
    std::uint64_t fileBytes = 0;            // actual length
    std::array<std::uint64_t, 6> header{};  // size, constant, magic, version, file hash, count (0 if missing)
    Header headerOutcome = Header::NotRead;
    std::vector<internal::SectionReport> sections;
    bool stoppedEarly = false;                      // a section was incomplete; later ones were not read
    std::optional<std::uint64_t> computedFileHash;  // over the series kept, when loading got that far
    std::uint64_t bytesAfterSections = 0;           // bytes left after the last section read
    std::uint32_t status = kDASerializerFailure;
};

class DASerializer {
public:
    static constexpr std::uint64_t kMagic = 0xDEADBEEF;
    static constexpr std::uint64_t kVersion = 1;
    static constexpr std::uint64_t kHeaderConstant = 40;
    static constexpr std::size_t kHeaderWords = 6;

    // "<folder>\DAData.bin".
    static std::wstring DataFilePath(const std::wstring& folder);

    // Writes `series` to DAData.bin in `folder`, which must exist.
    static std::uint32_t Save(const std::wstring& folder, const SeriesMap& series);
    // Reads DAData.bin from `folder` into `series`.
    static std::uint32_t Load(const std::wstring& folder, SeriesMap& series, DALoadReport* report = nullptr);

    // The same for a file named in full.
    static std::uint32_t SaveFile(const std::wstring& path, const SeriesMap& series);
    static std::uint32_t LoadFile(const std::wstring& path, SeriesMap& series, DALoadReport* report = nullptr);
    // Load from the bytes of a file.
    static std::uint32_t LoadBytes(std::string_view bytes, SeriesMap& series, DALoadReport* report = nullptr);
    // The bytes Save writes for `series`.
    static std::string Serialize(const SeriesMap& series);
};

}  // namespace Zentra::Analytics
