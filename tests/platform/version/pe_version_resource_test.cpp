/*
 * Tests reading a PE file's version resource and querying it. Queries cover string values by path
 * with case-insensitive keys, the translation table, and the root's fixed binary value, for PE32
 * and PE32+ samples from PeBuilder. Broken files, truncated images, hand-corrupted blocks and
 * random byte changes must yield no block or no value instead of reading outside the input.
 */
#include "platform/version/PeVersionResource.h"

#include <random>

#include <gtest/gtest.h>

#include "tests/testing/ScopedEnv.h"
#include "tests/testing/PeBuilder.h"
#include "tests/testing/TempRoot.h"

using namespace Lodestar::Version;
using namespace Lodestar::Testing;

namespace {

TEST(PeVersionResource, ReadsStringsTranslationsAndFixedInfoFromPe32AndPe32Plus) {
    TempRoot sandbox;
    // The same expectations must hold for both header layouts.
    for (bool pe32Plus : {true, false}) {
        const std::string path = sandbox.Path().string() + (pe32Plus ? "/x64.dll" : "/x86.dll");
        WriteFileBytes(path, BuildSamplePe(u"1.2.3.4 (beta)", {.pe32Plus = pe32Plus}));
        const auto block = ReadVersionResource(path);
        ASSERT_TRUE(block) << pe32Plus;
        EXPECT_EQ(QueryVersionString(*block, L"\\StringFileInfo\\040904B0\\FileVersion"), L"1.2.3.4 (beta)");
        // Keys match regardless of case; repeated separators are skipped.
        EXPECT_EQ(QueryVersionString(*block, L"\\stringfileinfo\\040904b0\\\\productversion"), L"9.8");
        // A key missing from the table and a language-codepage pair that is not in the block both
        // give nullopt.
        EXPECT_EQ(QueryVersionString(*block, L"\\StringFileInfo\\040904B0\\CompanyName"), std::nullopt);
        EXPECT_EQ(QueryVersionString(*block, L"\\StringFileInfo\\040704B0\\FileVersion"), std::nullopt);
        EXPECT_EQ(QueryTranslations(*block), (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0409, 0x04B0}}));
        const auto fixed = QueryVersionValue(*block, L"\\");
        ASSERT_TRUE(fixed);
        ASSERT_EQ(fixed->bytes.size(), 52u);
        EXPECT_FALSE(fixed->isText);
        EXPECT_EQ(fixed->bytes[0], 0xBD);
        EXPECT_EQ(fixed->bytes[3], 0xFE);
    }
}

TEST(PeVersionResource, FilesWithoutAVersionResourceHaveNone) {
    TempRoot sandbox;
    const std::string path = sandbox.Path().string() + "/f";
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Each damaged image below starts from a valid sample and changes a single field.
    Bytes hugePeOffset = BuildSamplePe(u"1.0");
    // Points the PE header offset near the top of the 32-bit range, far past the end of the file.
    Put32(hugePeOffset, 0x3C, 0xFFFFFFF0u);
    // More directory entries than there are bytes, none of them a version.
    Bytes manyEntries = BuildSamplePe(u"1.0", {.resourceType = 3});
    Put16(manyEntries, kRawDataOffset + 14, 0xFFFF);
    Bytes selfReferencing = BuildSamplePe(u"1.0");
    Put32(selfReferencing, kRawDataOffset + 0x18 + 20, 0x80000000u);  // name level points back at the root
    Bytes outsideSection = BuildSamplePe(u"1.0");
    Put32(outsideSection, kRawDataOffset + 0x48, 0x7FFF0000u);  // data RVA in no section
    const Case cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"MZ only", {'M', 'Z'}},
        {"no resource directory", BuildSamplePe(u"1.0", {.withResourceDirectory = false})},
        {"icons but no version", BuildSamplePe(u"1.0", {.resourceType = 3})},
        {"PE offset past the end", hugePeOffset},
        {"entry count past the end", manyEntries},
        {"cyclic directory", selfReferencing},
        {"data outside every section", outsideSection},
    };
    for (const auto& c : cases) {
        WriteFileBytes(path, c.bytes);
        // Both entry points, the file reader and the in-memory extractor, must refuse every case.
        EXPECT_FALSE(ReadVersionResource(path)) << c.what;
        EXPECT_FALSE(ExtractVersionResource(c.bytes)) << c.what;
    }
    EXPECT_FALSE(ReadVersionResource(sandbox.Path().string() + "/missing.dll"));
    EXPECT_FALSE(ReadVersionResource(sandbox.Path().string()));  // a directory
}

TEST(PeVersionResource, EveryTruncationHasNoVersion) {
    const Bytes image = BuildSamplePe(u"1.2.3.4");
    ASSERT_TRUE(ExtractVersionResource(image));
    // The padding after the block is not needed; everything before its end is.
    const std::size_t blockEnd =
        kRawDataOffset + 0x58 +
        BuildVersionBlock({{u"040904B0", {{u"FileVersion", u"1.2.3.4"}, {u"ProductVersion", u"9.8"}}}},
                          {{0x0409, 0x04B0}})
            .size();
    // blockEnd is the resource data offset plus 0x58 plus the size of a block rebuilt with the
    // sample's strings. Every shorter prefix must fail, and the prefix that just contains the
    // block must succeed.
    for (std::size_t size = 0; size < blockEnd; ++size)
        EXPECT_FALSE(ExtractVersionResource(std::span(image.data(), size))) << size;
    EXPECT_TRUE(ExtractVersionResource(std::span(image.data(), blockEnd)));
}

TEST(PeVersionResource, CorruptBlocksAreNeverReadPastTheirEnd) {
    // The corruptions below are applied to the raw block, so the query functions are tested
    // without the PE reader.
    Bytes block = BuildVersionBlock({{u"040904B0", {{u"FileVersion", u"1.0"}}}}, {{0x0409, 0x04B0}});
    // A root claiming more bytes than there are.
    Bytes longRoot = block;
    // The root's length field is set 8 bytes beyond the buffer's size.
    Put16(longRoot, 0, static_cast<std::uint16_t>(block.size() + 8));
    EXPECT_FALSE(QueryVersionValue(longRoot, L"\\"));
    // A key without its terminator inside the node.
    Bytes unterminated = {12, 0, 0, 0, 0, 0, 'A', 0, 'B', 0, 'C', 0};
    EXPECT_FALSE(QueryVersionValue(unterminated, L"\\"));
    // A text length far beyond the node is clamped to the node.
    Bytes bigText = block;
    // Finds the offset of the FileVersion key inside the block. The Put16 calls below change the
    // fields 4 and 6 bytes before it.
    const std::size_t fileVersionKey = [&] {
        const Bytes key = Utf16z(u"FileVersion");
        return static_cast<std::size_t>(std::search(bigText.begin(), bigText.end(), key.begin(), key.end()) -
                                        bigText.begin());
    }();
    Put16(bigText, fileVersionKey - 4, 0x7FFF);
    EXPECT_EQ(QueryVersionString(bigText, L"\\StringFileInfo\\040904B0\\FileVersion"), L"1.0");
    // A child of length zero ends the search instead of looping.
    Bytes zeroChild = block;
    Put16(zeroChild, fileVersionKey - 6, 0);
    EXPECT_FALSE(QueryVersionValue(zeroChild, L"\\StringFileInfo\\040904B0\\FileVersion"));
    // No translation table: no pairs.
    EXPECT_TRUE(QueryTranslations(BuildVersionBlock({{u"040904B0", {{u"FileVersion", u"1.0"}}}}, {})).empty());
    // An empty block has no root value.
    EXPECT_FALSE(QueryVersionValue({}, L"\\"));
}

TEST(PeVersionResource, RandomCorruptionNeverCrashes) {
    const Bytes image = BuildSamplePe(u"1.2.3.4");
    // A fixed seed makes the 3000 rounds identical on every run.
    std::mt19937 random(20240611);
    int withVersion = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes copy = image;
        // Between 1 and 8 bytes are changed in each round.
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
            // Aim at the headers and the resource tree, where the offsets are.
            const std::size_t at = random() % 2 ? random() % 0x200 : kRawDataOffset + random() % 0x100;
            copy[at] = static_cast<std::uint8_t>(random());
        }
        if (auto block = ExtractVersionResource(copy)) {
            ++withVersion;
            // The results are discarded, because the rounds only check that querying a corrupted
            // block completes.
            for (const auto& [lang, cp] : QueryTranslations(*block)) (void)lang, (void)cp;
            (void)QueryVersionString(*block, L"\\StringFileInfo\\040904B0\\FileVersion");
            (void)QueryVersionValue(*block, L"\\");
        }
    }
    EXPECT_GT(withVersion, 0);  // most flips hit bytes the reader ignores
}

}  // namespace
