// DAData.bin: the exact words and check values, round trips, damage contained per series (changed
// words, every truncation length, types out of range, repeated ids, points out of order), the
// header checks, atomic replacement, and saves interrupted by kill -9.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "aggregator/AggregationTypes.h"
#include "aggregator/DASerializer.h"
#include "platform/text/Utf.h"
#include "tests/aggregator/AggregatorTestSupport.h"
#include "tests/testing/RunProgram.h"

using namespace Zentra::Analytics;

namespace {

namespace fs = std::filesystem;

// The check values as the file format defines them, written out again independently.
std::uint64_t RefCombine(std::uint64_t seed, std::uint64_t v) {
    // Mixes v into seed with an added constant and two shifted copies of seed. Every expected
    // check value below is built from this.
    return seed ^ (v + 0x9E3779B9ull + (seed << 6) + (seed >> 2));
}
std::uint64_t RefH32(std::uint32_t x) {
    // Hashes the four bytes of x, least significant first, by xor then multiply. Only the low 32
    // bits of any wider value ever count.
    std::uint64_t h = 0xCBF29CE484222325ull;
    const unsigned char bytes[4] = {static_cast<unsigned char>(x), static_cast<unsigned char>(x >> 8),
                                    static_cast<unsigned char>(x >> 16), static_cast<unsigned char>(x >> 24)};
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}
std::uint64_t RefSection(std::uint32_t id, std::int32_t type,
                         const std::vector<std::pair<std::int64_t, std::int64_t>>& points) {
    // A section's check value starts from 45, then takes the id, the type, and each point's time
    // and value in the order given.
    std::uint64_t h = RefCombine(RefCombine(45, RefH32(id)), RefH32(static_cast<std::uint32_t>(type)));
    for (auto [t, v] : points) {
        h = RefCombine(h, RefH32(static_cast<std::uint32_t>(t)));
        h = RefCombine(h, RefH32(static_cast<std::uint32_t>(v)));
    }
    return h;
}

// Reinterprets bytes as 64-bit words in host byte order; a trailing partial word is dropped.
std::vector<std::uint64_t> Words(const std::string& bytes) {
    std::vector<std::uint64_t> words(bytes.size() / 8);
    std::memcpy(words.data(), bytes.data(), words.size() * 8);
    return words;
}
std::string Bytes(const std::vector<std::uint64_t>& words) {
    std::string bytes(words.size() * 8, '\0');
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// Section words for a hand-made file: hash (of the given points in the given order), id, type, N, points.
std::vector<std::uint64_t> Section(std::uint32_t id, std::int32_t type,
                                   const std::vector<std::pair<std::int64_t, std::int64_t>>& points,
                                   std::optional<std::uint64_t> hash = std::nullopt) {
    // Section layout: check value, id, type sign-extended to 64 bits, point count, then time and
    // value for each point. A given hash takes the place of the computed check value.
    std::vector<std::uint64_t> words{hash.value_or(RefSection(id, type, points)), id,
                                     static_cast<std::uint64_t>(static_cast<std::int64_t>(type)), points.size()};
    for (auto [t, v] : points) {
        words.push_back(static_cast<std::uint64_t>(t));
        words.push_back(static_cast<std::uint64_t>(v));
    }
    return words;
}

DataSeries Series(std::int32_t type, const std::vector<std::pair<std::int64_t, std::int64_t>>& points) {
    DataSeries s;
    s.type = type;
    // Points go in through Insert, so repeated times stay in insertion order.
    for (auto [t, v] : points) s.points.Insert(t, v);
    return s;
}

// A few series of every kind, with negative and large numbers and repeated times.
SeriesMap Sample() {
    SeriesMap m;
    // Id 0 carries a repeated time 7, a time of 2^40 and the int64 minimum as a value. Id 10 is
    // empty, and 0xFFFFFFFF is the largest id.
    m[0] = Series(AG_NONE, {{-5, 1}, {7, -9}, {7, 3}, {1LL << 40, std::numeric_limits<std::int64_t>::min()}});
    m[2] = Series(AG_DAILY, {{1714968000, 3}, {1715054400, 1}});
    m[9] = Series(AG_TOTAL, {{1700000000, 123456789012345}});
    m[10] = Series(AG_MONTHLY, {});
    m[0xFFFFFFFFu] = Series(AG_WEEKLY, {{1, 1}, {2, 2}, {3, 3}});
    return m;
}

class SerializerTest : public Lodestar::Testing::AggregatorTest {
protected:
    SerializerTest() { fs::create_directories(DataFolder()); }
    std::wstring Folder() const { return Lodestar::Text::Utf8ToWide(DataFolder().string()); }
    std::string ReadData() const { return Lodestar::Testing::ReadWholeFile(DataFile()); }
    void WriteData(const std::string& bytes) const { std::ofstream(DataFile(), std::ios::binary) << bytes; }
};

TEST_F(SerializerTest, AnEmptyMapIsA48ByteFile) {
    ASSERT_EQ(DASerializer::Save(Folder(), SeriesMap{}), 0u);
    // The header words are the byte size 48, the constant 40, the magic, version 1, the file check
    // value 45 (the seed with no sections), and the section count 0.
    EXPECT_EQ(Words(ReadData()), (std::vector<std::uint64_t>{48, 40, 0xDEADBEEF, 1, 45, 0}));
    EXPECT_EQ(ReadData().size(), 48u);
    EXPECT_EQ(Find(L"Wrote a total of 6 counters (48 bytes) to file ").size(), 1u);
    SeriesMap loaded;
    EXPECT_EQ(DASerializer::Load(Folder(), loaded), 0u);
    EXPECT_TRUE(loaded.empty());
    const auto warning = Find(L"Warning while deserializing data - no sections found");
    ASSERT_EQ(warning.size(), 1u);
    // An empty file still loads with status 0; finding no sections is only a level-2 warning.
    EXPECT_EQ(warning[0].level, 2u);
}

TEST_F(SerializerTest, OneSeriesWithTwoPointsIs112Bytes) {
    SeriesMap m;
    m[1] = Series(AG_DAILY, {{100, 5}, {200, 7}});
    ASSERT_EQ(DASerializer::Save(Folder(), m), 0u);
    // One section is 4 words plus 2 per point. With the 6 header words that makes 14 words, or 112
    // bytes. The file check value combines 45 with each section's value.
    const std::uint64_t section = RefSection(1, 2, {{100, 5}, {200, 7}});
    EXPECT_EQ(Words(ReadData()), (std::vector<std::uint64_t>{112, 40, 0xDEADBEEF, 1, RefCombine(45, section), 1,
                                                             section, 1, 2, 2, 100, 5, 200, 7}));
    EXPECT_EQ(Find(L"Wrote a total of 14 counters (112 bytes) to file ").size(), 1u);
}

TEST_F(SerializerTest, SeriesComeBackAsTheyWereSaved) {
    const SeriesMap original = Sample();
    ASSERT_EQ(DASerializer::Save(Folder(), original), 0u);
    EXPECT_EQ(ReadData(), DASerializer::Serialize(original));
    SeriesMap loaded;
    EXPECT_EQ(DASerializer::Load(Folder(), loaded), 0u);
    EXPECT_EQ(loaded, original);
    // Equal times keep their order; the type word is sign-extended.
    EXPECT_EQ(Words(ReadData())[6 + 4 + 2 * 1 + 1], static_cast<std::uint64_t>(-9));
}

TEST_F(SerializerTest, ADamagedSeriesIsDroppedAndTheOthersKept) {
    const SeriesMap original = Sample();
    std::string bytes = DASerializer::Serialize(original);
    // The value word of id 2's first point: header 6, id 0's section 4 + 8, id 2's header 4, time 1.
    const std::size_t valueWord = 6 + 12 + 4 + 1;
    ASSERT_EQ(Words(bytes)[valueWord], 3u);
    // Flipping one bit in the first byte of that word breaks id 2's check value. The load as a
    // whole reports failure, yet the four intact series still load.
    bytes[valueWord * 8] ^= 0x10;
    WriteData(bytes);
    SeriesMap loaded;
    DALoadReport report;
    EXPECT_EQ(DASerializer::Load(Folder(), loaded, &report), 0x80000002u);
    SeriesMap expected = original;
    expected.erase(2);
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(Find(L"Error possible corruption in deserializing data_result section, expected hash: ").size(), 1u);
    EXPECT_EQ(Find(L"Failed to deserialize datalist - possible corruption. Expected file hash ").size(), 1u);
    // The report lists the sections in file order, so id 2 is the second.
    ASSERT_EQ(report.sections.size(), 5u);
    EXPECT_EQ(report.sections[1].outcome, internal::SectionOutcome::HashMismatch);
    EXPECT_EQ(report.sections[1].id, 2u);
}

TEST_F(SerializerTest, ChangesInTheUpperHalfOfTimesAndValuesGoUnnoticed) {
    SeriesMap m;
    m[1] = Series(AG_NONE, {{100, 5}});
    // With one point, the time is word 10 and the value is word 11. Adding multiples of 2^32
    // leaves the low 32 bits, the only hashed bits, unchanged, so the altered point loads with
    // status 0.
    auto words = Words(DASerializer::Serialize(m));
    words[10] += 1ull << 32;
    words[11] += 1ull << 40;
    WriteData(Bytes(words));
    SeriesMap loaded;
    EXPECT_EQ(DASerializer::Load(Folder(), loaded), 0u);
    EXPECT_EQ(loaded.at(1).points.front(), (DataPoint{100 + (1LL << 32), 5 + (1LL << 40)}));
}

TEST_F(SerializerTest, AWrongMagicOrVersionLoadsNothing) {
    auto words = Words(DASerializer::Serialize(Sample()));
    // Word 3 is the version.
    words[3] = 2;
    WriteData(Bytes(words));
    SeriesMap loaded;
    EXPECT_EQ(DASerializer::Load(Folder(), loaded), 0x80000002u);
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(Find(L"Failed to deserialize from file - data version {2} is incompatible with current build {1}").size(),
              1u);
    EXPECT_EQ(Find(L"Failed to deserialize from file - error occurred while reading header").size(), 1u);

    // Version 1 in the low half passes, so the load now stops at the magic word. The log prints
    // both magic numbers as signed 32-bit values.
    words[3] = 1 | (7ull << 32);  // only the low half counts
    words[2] = 0xDEADBEEE;
    WriteData(Bytes(words));
    EXPECT_EQ(DASerializer::Load(Folder(), loaded), 0x80000002u);
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(Find(L"Expected magic #: -559038737, Actual magic #: -559038738").size(), 1u);
}

TEST_F(SerializerTest, EveryTruncationLoadsTheSeriesBeforeTheCut) {
    const SeriesMap original = Sample();
    const std::string bytes = DASerializer::Serialize(original);
    // Each length short of the full file must fail, load exactly the sections that end at or
    // before the cut, and set stoppedEarly once the 48-byte header is whole. Sample's sections end
    // at 144, 208, 256, 288 and 368 bytes, so a 200-byte cut loads only id 0.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        WriteData(bytes.substr(0, length));
        SeriesMap loaded;
        DALoadReport report;
        ASSERT_EQ(DASerializer::Load(Folder(), loaded, &report), 0x80000002u) << length;
        // Exactly the sections that end before the cut.
        std::size_t end = 48, complete = 0;
        for (const auto& [id, s] : original) {
            end += 32 + 16 * s.points.size();
            if (end > length) break;
            EXPECT_EQ(loaded.at(id), s) << length;
            ++complete;
        }
        EXPECT_EQ(loaded.size(), length < 48 ? 0u : complete) << length;
        EXPECT_EQ(report.stoppedEarly, length >= 48) << length;
    }
}

// Three series of 3000 points make sections of 32 + 48000 bytes, 144144 bytes in all. The cut
// lengths straddle 65536 and fall just inside the second section, which ends at 96112.
TEST_F(SerializerTest, ALargeFileCutAcrossReadBuffers) {
    SeriesMap original;
    for (std::uint32_t id = 0; id < 3; ++id) {
        DataSeries& s = original[id];
        for (std::int64_t i = 0; i < 3000; ++i) s.points.Insert(i * 60, i * id);
    }
    const std::string bytes = DASerializer::Serialize(original);
    ASSERT_GT(bytes.size(), 2u * 65536);
    for (std::size_t length : {std::size_t{65535}, std::size_t{65536}, std::size_t{65541}, std::size_t{96064},
                               std::size_t{96072}, bytes.size() - 1, bytes.size()}) {
        WriteData(bytes.substr(0, length));
        SeriesMap loaded;
        const auto status = DASerializer::Load(Folder(), loaded);
        EXPECT_EQ(status, length == bytes.size() ? 0u : 0x80000002u) << length;
        const std::size_t complete = length == bytes.size()            ? 3
                                     : length >= 48 + 2 * (32 + 48000) ? 2
                                     : length >= 48 + 32 + 48000       ? 1
                                                                       : 0;
        EXPECT_EQ(loaded.size(), complete) << length;
        for (const auto& [id, s] : loaded) EXPECT_EQ(s, original.at(id)) << length;
    }
}

TEST_F(SerializerTest, AnyOneChangedWordLoadsOnlyTrustedSeries) {
    const SeriesMap original = Sample();
    const auto words = Words(DASerializer::Serialize(original));
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Each word gets three changes: xor with a byte pattern, inverting every bit, and
        // overwriting with 0x7FFFFFFF. The overwrite may equal the original word, in which case
        // nothing changed.
        for (std::uint64_t change : {0x0101010101010101ull, ~0ull, 0x7FFFFFFFull}) {
            auto damaged = words;
            damaged[i] = change == 0x7FFFFFFFull ? change : damaged[i] ^ change;
            SeriesMap loaded;
            // Whatever loads must be an original series, unchanged.
            const auto status = DASerializer::LoadBytes(Bytes(damaged), loaded);
            for (const auto& [id, s] : loaded) {
                ASSERT_EQ(original.count(id), 1u) << "word " << i;
                EXPECT_EQ(s, original.at(id)) << "word " << i;
            }
            // The size and constant words are not checked; every other change is noticed.
            if (i >= 2 && damaged[i] != words[i]) {
                EXPECT_EQ(status, 0x80000002u) << "word " << i;
            }
        }
    }
}

TEST_F(SerializerTest, SectionsOfAnUnknownTypeOrARepeatedIdAreDropped) {
    // This is a hand-made file whose size and file check value are 0, with four sections. Id 1 is
    // valid, id 2 has type 7, and id 3 appears twice, with values 2 and 9.
    std::vector<std::uint64_t> words{0, 40, 0xDEADBEEF, 1, 0, 4};
    for (const auto& section :
         {Section(1, 2, {{10, 1}}), Section(2, 7, {{10, 1}}), Section(3, 5, {{10, 2}}), Section(3, 5, {{10, 9}})}) {
        words.insert(words.end(), section.begin(), section.end());
    }
    WriteData(Bytes(words));
    SeriesMap loaded;
    DALoadReport report;
    DASerializer::Load(Folder(), loaded, &report);
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded.count(2), 0u);
    EXPECT_EQ(loaded.at(3).points.front().value, 2);  // the first section of id 3
    EXPECT_EQ(Find(L"Dropping the section of id 2: aggregation type 7 is not between 0 and 5").size(), 1u);
    ASSERT_EQ(report.sections.size(), 4u);
    EXPECT_EQ(report.sections[1].outcome, internal::SectionOutcome::TypeOutOfRange);
    EXPECT_EQ(report.sections[3].outcome, internal::SectionOutcome::DuplicateId);
}

TEST_F(SerializerTest, PointsOutOfOrderAreKeptInTimeOrder) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> sorted{{1, 10}, {5, 20}, {5, 21}, {9, 30}};
    const std::vector<std::pair<std::int64_t, std::int64_t>> shuffled{{9, 30}, {5, 20}, {1, 10}, {5, 21}};
    // Checked over the time order: loads, sorted.
    auto words = std::vector<std::uint64_t>{0, 40, 0xDEADBEEF, 1, RefCombine(45, RefSection(4, 0, sorted)), 1};
    // The check value is computed over the sorted points while the file lists them shuffled. The
    // loader sorts by time first, keeping 5→20 before 5→21, so the value matches and the series
    // loads sorted.
    auto section = Section(4, 0, shuffled, RefSection(4, 0, sorted));
    words.insert(words.end(), section.begin(), section.end());
    SeriesMap loaded;
    EXPECT_EQ(DASerializer::LoadBytes(Bytes(words), loaded), 0u);
    EXPECT_EQ(loaded.at(4), Series(0, sorted));
    // Checked over the file's order: the check value does not match the series.
    words.resize(6);
    section = Section(4, 0, shuffled);
    words.insert(words.end(), section.begin(), section.end());
    loaded.clear();
    EXPECT_EQ(DASerializer::LoadBytes(Bytes(words), loaded), 0x80000002u);
    EXPECT_TRUE(loaded.empty());
}

TEST_F(SerializerTest, CountsLargerThanTheFileEndLoading) {
    auto words = Words(DASerializer::Serialize(Sample()));
    // Word 5 is the section count. A count beyond the sections present still loads all five, but
    // the load reports failure.
    words[5] = 0xFFFFFFFF;
    SeriesMap loaded;
    EXPECT_EQ(DASerializer::LoadBytes(Bytes(words), loaded), 0x80000002u);
    EXPECT_EQ(loaded, Sample());
    words = Words(DASerializer::Serialize(Sample()));
    words[6 + 3] = 1ull << 60;  // N of the first section
    loaded.clear();
    DALoadReport report;
    EXPECT_EQ(DASerializer::LoadBytes(Bytes(words), loaded, &report), 0x80000002u);
    // A point count no file could hold ends the load inside the first section, before any series
    // is kept.
    EXPECT_TRUE(loaded.empty());
    EXPECT_TRUE(report.stoppedEarly);
    EXPECT_EQ(Find(L"ends inside section 1 of 5").size(), 1u);
}

TEST_F(SerializerTest, MissingPlacesAreReported) {
    SeriesMap loaded;
    EXPECT_EQ(DASerializer::Load(Folder(), loaded), 0x80000002u);  // no file yet
    EXPECT_EQ(Find(L"Failed to deserialize datalist - couldn't open location {").size(), 1u);
    // An empty folder name is refused.
    EXPECT_EQ(DASerializer::Load(L"", loaded), 0x80000002u);
    const std::wstring missing = Folder() + L"\\missing";
    // Save does not create a missing folder.
    EXPECT_EQ(DASerializer::Save(missing, Sample()), 0x80000002u);
    EXPECT_EQ(Find(L"Failed to serialize datalist - couldn't open location {" + missing + L"}").size(), 1u);
    EXPECT_EQ(DASerializer::Save(L"", Sample()), 0x80000002u);
    fs::create_directory(DataFile());  // the target is a folder: refused, left alone
    EXPECT_EQ(DASerializer::Save(Folder(), Sample()), 0x80000002u);
    EXPECT_EQ(Find(L"Failed to open file for write - {").size(), 1u);
    EXPECT_EQ(DASerializer::Load(Folder(), loaded), 0x80000002u);
    EXPECT_EQ(Find(L"Failed to open file for read - {").size(), 1u);
}

TEST_F(SerializerTest, ASaveReplacesTheFileAndLeavesNothingElse) {
    ASSERT_EQ(DASerializer::Save(Folder(), Sample()), 0u);
    ::chmod(DataFile().c_str(), 0600);
    SeriesMap smaller;
    smaller[3] = Series(AG_TOTAL, {{1, 1}});
    ASSERT_EQ(DASerializer::Save(Folder(), smaller), 0u);
    SeriesMap loaded;
    EXPECT_EQ(DASerializer::Load(Folder(), loaded), 0u);
    EXPECT_EQ(loaded, smaller);
    // The owner-only permissions set before the second save survive the replacement. Afterwards
    // the folder holds just the data file, with nothing left over from the save.
    EXPECT_EQ(fs::status(DataFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(DataFolder()), fs::directory_iterator()), 1);
}

// A child saves a growing set of series over and over and reports each completed save; it is
// killed at a random moment. The file then loads completely, with at least the reported series.
TEST_F(SerializerTest, AKillDuringSavesNeverLosesACompleteSave) {
    // A fixed seed repeats the same kill moments on every run.
    std::mt19937 random(20240510);
    for (int round = 0; round < 10; ++round) {
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // In the child, series id gets 4000 points valued id. After each successful Save, the
        // child writes the number of saved series to the pipe. A failed Save or write exits with 3
        // or 4, which the WIFSIGNALED check catches.
        if (child == 0) {
            ::close(reports[0]);
            SeriesMap m;
            for (std::uint32_t id = 0;; ++id) {
                DataSeries& s = m[id];
                for (std::int64_t i = 0; i < 4000; ++i) s.points.Insert(i, id);
                if (DASerializer::Save(Folder(), m) != 0) ::_exit(3);
                const std::uint32_t saved = id + 1;
                if (::write(reports[1], &saved, sizeof saved) != sizeof saved) ::_exit(4);
            }
        }
        ::close(reports[1]);
        // The parent waits for between 1 and 6 reported saves, or for the pipe to end. It then
        // kills the child after up to 20 ms.
        const unsigned wanted = 1 + random() % 6;
        std::uint32_t lastSaved = 0, saved = 0;
        while (lastSaved < wanted && ::read(reports[0], &saved, sizeof saved) == sizeof saved) lastSaved = saved;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;
        while (::read(reports[0], &saved, sizeof saved) == sizeof saved) lastSaved = saved;
        ::close(reports[0]);

        // Reports written before the kill have been drained, so lastSaved is the last save the
        // child completed. The file must load with status 0 and hold at least that many series.
        SeriesMap loaded;
        ASSERT_EQ(DASerializer::Load(Folder(), loaded), 0u) << "round " << round;
        EXPECT_GE(loaded.size(), lastSaved) << "round " << round;
        for (const auto& [id, s] : loaded) {
            // Every series must have all 4000 points and end at {3999, id}.
            ASSERT_EQ(s.points.size(), 4000u);
            EXPECT_EQ(s.points.back(), (DataPoint{3999, id}));
        }
    }
}

}  // namespace
