// The reading side of DAData.bin: WordReader hands out the file's 8-byte little-endian words from
// memory or from an open file (through a buffer), and DABinReader reads one series section with
// it and decides whether the series can be trusted.
//
// A section is (hash, id, type, N, N x (time, value)). ReadTo keeps the series when its recomputed
// section value matches the stored one and its type is 0..5 and its id is new; otherwise the
// series is dropped and the outcome says why. A section whose N points cannot all be in the rest
// of the file, or whose words cannot be read, is Incomplete: nothing of it is kept and the caller
// stops reading there.
//
// Used by DASerializer under the aggregator's lock (or by the query tool); one thread at a time.
// Diagnostics use file "DASerializer", function "Zentra::Analytics::internal::DABinReader::ReadTo".
// Nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "aggregator/DataSeries.h"

namespace Zentra::Analytics::internal {

class WordReader {
public:
    // The words of `bytes` (which must outlive the reader).
    explicit WordReader(std::string_view bytes);
    // The words of the open file `fd` (not closed here) of `size` bytes, from its current offset.
    WordReader(int fd, std::uint64_t size);
    WordReader(const WordReader&) = delete;
    WordReader& operator=(const WordReader&) = delete;

    // The next word; false at the end (a partial last word counts as the end) or on a read error.
    bool Read(std::uint64_t& word) {
        if (end_ - next_ >= 8) {
            word = Decode(next_);
            next_ += 8;
            consumed_ += 8;
            return true;
        }
        return ReadSlow(word);
    }
    // Appends the next `count` (time, value) word pairs; false when the words run out first.
    bool ReadPoints(std::vector<DataPoint>& points, std::size_t count);
    // Bytes not yet read, by the size the reader was given.
    std::uint64_t Remaining() const { return size_ > consumed_ ? size_ - consumed_ : 0; }
    // Bytes read so far.
    std::uint64_t Offset() const { return consumed_; }
    // errno of a failed read, 0 otherwise.
    int Error() const { return error_; }

private:
    static std::uint64_t Decode(const char* bytes);
    bool ReadSlow(std::uint64_t& word);

    const char* next_ = nullptr;
    const char* end_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t consumed_ = 0;
    int fd_ = -1;
    int error_ = 0;
    std::vector<char> buffer_;
};

enum class SectionOutcome {
    Loaded,          // kept in the map
    HashMismatch,    // dropped: the stored section value differs from the recomputed one
    TypeOutOfRange,  // dropped: the stored aggregation type is not 0..5
    DuplicateId,     // dropped: an earlier section had the same id (the earlier one is kept)
    Incomplete,      // dropped: the file ends (or cannot be read) inside the section; loading stops
};

const wchar_t* SectionOutcomeText(SectionOutcome outcome);

// What DABinReader found in one section.
struct SectionReport {
    std::uint64_t offset = 0;  // of the section's first word in the file
    std::uint64_t storedHash = 0;
    std::uint64_t computedHash = 0;
    std::uint32_t id = 0;
    std::int32_t type = 0;
    std::uint64_t points = 0;  // N as stored
    SectionOutcome outcome = SectionOutcome::Incomplete;
};

class DABinReader {
public:
    explicit DABinReader(WordReader& words) : words_(words) {}

    // Reads the next section and inserts its series into `series` when it can be trusted.
    SectionOutcome ReadTo(SeriesMap& series, SectionReport* report = nullptr);

private:
    WordReader& words_;
};

}  // namespace Zentra::Analytics::internal
