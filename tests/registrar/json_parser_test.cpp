// The app registry document in process: encodings of the file and the ordinal order of codes.
#include <gtest/gtest.h>

#include <fstream>

#include "registrar/ReferenceManager.h"
#include "tests/testing/TempRoot.h"

using namespace Zentra::Registrar;

namespace {

// The file is UTF-16LE with a byte order mark, so reading has to detect the encoding. The codes
// are sorted by UTF-16 code units, not by code points.
TEST(AppRegistryTest, ReadsUtf16FilesAndWritesUtf8InUtf16OrdinalOrder) {
    Lodestar::Testing::TempRoot root;
    const std::u16string text =
        u"{\"registry\":[{\"appcode\":\"\uFF21\"},{\"appcode\":\"\U0001F600\"},{\"appcode\":\"a\"}]}";
    std::string bytes = "\xFF\xFE";
    // Each UTF-16 code unit is written low byte first; the emoji's surrogate pair is two such
    // units.
    for (char16_t c : text) bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    const auto path = root.Write("appregistry.dat", bytes);

    auto provider = std::make_shared<JSONReferenceProvider>(std::make_shared<JSONParser>(), std::make_shared<FileIO>(),
                                                            path.wstring());
    ReferenceManager registry(provider);
    ASSERT_TRUE(registry.Load());
    ASSERT_EQ(registry.Count(), 3u);
    // By UTF-16 code units: "a" (0x61), the surrogate pair (0xD83D...), then U+FF21.
    EXPECT_EQ(std::vector<std::wstring>(registry.Codes().begin(), registry.Codes().end()),
              (std::vector<std::wstring>{L"a", L"\U0001F600", L"\uFF21"}));
    EXPECT_TRUE(registry.Remove(L"a"));
    // Remove reports true only when the code was present, so a second removal of "a" returns
    // false.
    EXPECT_FALSE(registry.Remove(L"a"));
    ASSERT_TRUE(registry.Save());
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Saved as UTF-8 with no byte order mark, still in code-unit order: the emoji's four bytes
    // come before U+FF21's three, although U+FF21 is the lower code point.
    EXPECT_EQ(written, "{\"registry\":[{\"appcode\":\"\xF0\x9F\x98\x80\"},{\"appcode\":\"\xEF\xBC\xA1\"}]}");
}

TEST(AppRegistryTest, NestingIsBoundedAtTheMaximumDepth) {
    Lodestar::Testing::TempRoot root;
    // Two levels for the root object and its array; the rest nest inside an unrelated member.
    auto nested = [](int depth) {
        // For depth d, the member x holds d-1 nested arrays, so with the root object the deepest
        // value sits at level d. For example, with d = 3, x is [[]].
        const int extra = depth - 1;
        return R"({"registry":[{"appcode":"A"}],"x":)" + std::string(extra, '[') + std::string(extra, ']') + "}";
    };
    for (const auto& [depth, parses] : {std::pair{JSONParser::kMaxDepth, true}, {JSONParser::kMaxDepth + 1, false}}) {
        const auto path = root.Write("appregistry.dat", nested(depth));
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        JSONParser parser;
        EXPECT_EQ(parser.ParseFile(file), parses) << depth;
        std::fclose(file);
        std::vector<std::wstring> codes;
        // After a refused parse, reading the registry array fails too.
        EXPECT_EQ(parser.ReadArrayStrings("registry", "appcode", codes), parses) << depth;
    }
}

}  // namespace
