/*
 * Serves the 8-byte little-endian words of DAData.bin and checks one series section at a time.
 * WordReader takes words either from a fixed span or from a file through a refilled buffer. It
 * counts the bytes it hands out against the size it was given, and that count drives Offset and
 * Remaining. DABinReader::ReadTo reads a section's four header words and its points and recomputes
 * the section check value. It inserts the series only when the hash, the type range and the id
 * uniqueness checks all pass, and it fills a SectionReport in every case.
 */
#include "aggregator/DABinReader.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "aggregator/AggregationTypes.h"
#include "aggregator/DAHash.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics::internal {
namespace {

constexpr const char* kFile = "DASerializer";
constexpr const char* kReadTo = "Zentra::Analytics::internal::DABinReader::ReadTo";
// Size of the refill buffer; each refill asks read() for as much as fits.
constexpr std::size_t kBufferSize = 1 << 16;

}  // namespace

// Memory mode: fd_ stays -1, so ReadSlow returns false once fewer than 8 bytes remain, and a
// trailing 1 to 7 bytes are never handed out.
WordReader::WordReader(std::string_view bytes)
    : next_(bytes.data()), end_(bytes.data() + bytes.size()), size_(bytes.size()) {}

WordReader::WordReader(int fd, std::uint64_t size) : size_(size), fd_(fd), buffer_(kBufferSize) {
    // File mode starts with an empty window, so the first Read goes through ReadSlow and fills the
    // buffer.
    next_ = end_ = buffer_.data();
}

std::uint64_t WordReader::Decode(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    // The file stores words little-endian, so big-endian hosts swap them. memcpy lets the words
    // sit at any alignment inside the buffer.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

bool WordReader::ReadSlow(std::uint64_t& word) {
    // Memory readers end here, and so does a reader that has hit a read error: error_ is never
    // cleared.
    if (fd_ < 0 || error_ != 0) return false;
    // Keep the partial word, refill behind it.
    const std::size_t kept = static_cast<std::size_t>(end_ - next_);
    std::memmove(buffer_.data(), next_, kept);
    std::size_t filled = kept;
    // read() may return short counts, so the loop continues until at least one whole word is
    // buffered, the file ends, or a non-EINTR error is stored.
    while (filled < 8) {
        const ssize_t n = ::read(fd_, buffer_.data() + filled, buffer_.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = errno;
            break;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    next_ = buffer_.data();
    end_ = buffer_.data() + filled;
    if (filled < 8) return false;
    word = Decode(next_);
    next_ += 8;
    // Only bytes handed out are counted, not bytes buffered, so Offset and Remaining track the
    // logical position in the file.
    consumed_ += 8;
    return true;
}

bool WordReader::ReadPoints(std::vector<DataPoint>& points, std::size_t count) {
    // Reserves for every point at once. ReadTo has already checked that `count` fits in what
    // remains of the file.
    points.reserve(points.size() + count);
    for (std::size_t left = count; left > 0;) {
        // Whole points straight from the buffer, then one at a time across a refill.
        const std::size_t available = std::min(left, static_cast<std::size_t>(end_ - next_) / 16);
        for (std::size_t k = 0; k < available; ++k, next_ += 16) {
            points.push_back({static_cast<std::int64_t>(Decode(next_)), static_cast<std::int64_t>(Decode(next_ + 8))});
        }
        consumed_ += 16 * available;
        left -= available;
        if (left == 0) break;
        std::uint64_t time = 0, value = 0;
        // On failure, `points` may already hold some of the section; the caller discards them.
        if (!Read(time) || !Read(value)) return false;
        points.push_back({static_cast<std::int64_t>(time), static_cast<std::int64_t>(value)});
        --left;
    }
    return true;
}

// Incomplete, and any value outside the enumerators, falls out of the switch to the last text.
const wchar_t* SectionOutcomeText(SectionOutcome outcome) {
    switch (outcome) {
    case SectionOutcome::Loaded:
        return L"loaded";
    case SectionOutcome::HashMismatch:
        return L"dropped: section check value does not match";
    case SectionOutcome::TypeOutOfRange:
        return L"dropped: aggregation type is not between 0 and 5";
    case SectionOutcome::DuplicateId:
        return L"dropped: an earlier section has the same id";
    case SectionOutcome::Incomplete:
        break;
    }
    return L"dropped: the file ends inside the section";
}

SectionOutcome DABinReader::ReadTo(SeriesMap& series, SectionReport* report) {
    SectionReport local;
    // A local report stands in when the caller passes none, so the code below can always write to
    // `r`. Resetting it stops fields from an earlier section from carrying over.
    SectionReport& r = report != nullptr ? *report : local;
    r = SectionReport{};
    // Taken before the four header words are read, so it is the section's first byte.
    r.offset = words_.Offset();
    std::uint64_t hash = 0, id = 0, type = 0, count = 0;
    if (!words_.Read(hash) || !words_.Read(id) || !words_.Read(type) || !words_.Read(count)) {
        return r.outcome = SectionOutcome::Incomplete;
    }
    r.storedHash = hash;
    r.id = static_cast<std::uint32_t>(id);
    // Only the low 32 bits are kept, read as signed: a stored 0xFFFFFFFF becomes -1 and later
    // fails the type check.
    r.type = static_cast<std::int32_t>(static_cast<std::uint32_t>(type));
    // N is recorded as stored, even when the section then proves Incomplete.
    r.points = count;
    // N points cannot be more than the rest of the file holds: do not even start.
    if (count > words_.Remaining() / 16) return r.outcome = SectionOutcome::Incomplete;

    DataSeries fresh;
    fresh.type = r.type;
    std::vector<DataPoint> points;
    if (!words_.ReadPoints(points, static_cast<std::size_t>(count))) return r.outcome = SectionOutcome::Incomplete;
    // The value is built in file order while the points are scanned, and the same pass detects
    // whether the times ever decrease.
    std::uint64_t computed = SectionHashStart(r.id, r.type);
    bool sorted = true;
    for (std::size_t i = 0; i < points.size(); ++i) {
        computed = HashPoint(computed, points[i].time, points[i].value);
        if (i > 0 && points[i].time < points[i - 1].time) sorted = false;
    }
    fresh.points.Assign(std::move(points));
    if (!sorted) {
        // The series is kept in time order; its check value is computed over that order.
        fresh.points.Normalise();
        computed = SectionHash(r.id, fresh);
    }
    r.computedHash = computed;
    // The hash is tested before the type and the id, so a section that is corrupt and also out of
    // range is reported as HashMismatch.
    if (computed != hash) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kReadTo,
                  L"Error possible corruption in deserializing data_result section, expected hash: %d, actual hash: %d",
                  static_cast<std::int32_t>(hash), static_cast<std::int32_t>(computed));
        return r.outcome = SectionOutcome::HashMismatch;
    }
    if (!IsAggregationType(r.type)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kReadTo,
                  L"Dropping the section of id %u: aggregation type %d is not between 0 and 5", r.id, r.type);
        return r.outcome = SectionOutcome::TypeOutOfRange;
    }
    // emplace never overwrites: the first section with a given id stays, and `fresh` is discarded.
    if (!series.emplace(r.id, std::move(fresh)).second) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kReadTo,
                  L"Dropping a second section of id %u; the first one is kept", r.id);
        return r.outcome = SectionOutcome::DuplicateId;
    }
    return r.outcome = SectionOutcome::Loaded;
}

}  // namespace Zentra::Analytics::internal
