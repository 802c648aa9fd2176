// CBaseIniReader and CObfuscatedIniReader: the text form, integers, atomic saves, and the
// obfuscated file form (with plain text accepted for a first hand-written file).
#include "support/logbackends/ObfuscatedIniReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/testing/TempRoot.h"

using Mantle::CBaseIniReader;
using Mantle::CObfuscatedIniReader;

namespace {

// Reads the whole file as raw bytes.
std::string ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::wstring W(const std::filesystem::path& p) { return p.wstring(); }

TEST(IniReaderTest, ParsesSectionsKeysAndCommentsCaseInsensitively) {
    // The path is never used, because FromText fills the document without touching a file.
    CBaseIniReader ini(L"unused");
    // Covers ';' and '#' comments, spaces around keys and values, a value split at its first '=',
    // a line without '=' that is skipped, and both line endings.
    ini.FromText(
        L"; comment\r\n[Config]\r\n  MaxSize = 0x80000 \r\n# more\r\nName=a=b\r\nstray line\r\n[other]\r\nMaxSize=7\n");
    // Section and key names match regardless of case.
    EXPECT_EQ(ini.ReadInteger(L"config", L"maxsize"), 0x80000);
    EXPECT_EQ(ini.ReadString(L"CONFIG", L"name"), L"a=b");
    EXPECT_EQ(ini.ReadInteger(L"Other", L"MaxSize"), 7);
    EXPECT_FALSE(ini.HasKey(L"Config", L"stray line"));
    EXPECT_FALSE(ini.ReadString(L"Missing", L"MaxSize"));
    // Writing an existing key replaces its value under the spelling first seen. ToText ends each
    // line with "\r\n".
    ini.WriteInteger(L"CONFIG", L"maxsize", 5);  // replaces, keeps the first spelling
    EXPECT_NE(ini.ToText().find(L"MaxSize=5\r\n"), std::wstring::npos);
}

TEST(IniReaderTest, IntegersAreDecimalOrHexadecimal) {
    const struct {
        const wchar_t* text;
        std::optional<long long> value;
    } cases[] = {{L"42", 42},           {L"-3", -3},
                 {L"0x10", 16},         {L"0XfF", 255},
                 {L"", std::nullopt},   {L"12abc", std::nullopt},
                 {L"0x", std::nullopt}, {L"99999999999999999999", std::nullopt}};
    // Decimal with a sign parses, and so does hexadecimal with 0x or 0X and digits in either case.
    // Empty text, trailing junk, a bare "0x" and a value too large for long long give
    // std::nullopt.
    for (const auto& c : cases) EXPECT_EQ(Mantle::ParseIniInteger(c.text), c.value) << c.text;
}

TEST(IniReaderTest, ObfuscatedFileHidesTheTextAndReadsBack) {
    Lodestar::Testing::TempRoot root;
    const auto path = root.Path() / "log.ini";
    {
        CObfuscatedIniReader ini(W(path));
        EXPECT_FALSE(ini.Exists());
        EXPECT_TRUE(ini.Load());  // a missing file is an empty document
        ini.WriteInteger(L"Config", L"Severity", 1);
        ini.WriteString(L"Config", L"Note", L"t\u00e9xt");
        ASSERT_TRUE(ini.Save());
    }
    const std::string bytes = ReadBytes(path);
    // The saved file begins with "LSOB", and key names do not appear in it as plain bytes.
    EXPECT_EQ(bytes.substr(0, 4), "LSOB");
    EXPECT_EQ(bytes.find("Severity"), std::string::npos);
    // Only log.ini is left in the folder after Save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.Path()), {}), 1);  // no temporary left

    CObfuscatedIniReader again(W(path));
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.ReadInteger(L"Config", L"Severity"), 1);
    EXPECT_EQ(again.ReadString(L"Config", L"Note"), L"t\u00e9xt");
}

TEST(IniReaderTest, PlainTextIsReadAndDamagedFilesAreRefused) {
    Lodestar::Testing::TempRoot root;
    // A plain text file, here with a UTF-8 byte-order mark, is read as it is.
    const auto plain = root.Write("plain.ini", "\xEF\xBB\xBF[Config]\nSeverity=2\n");
    CObfuscatedIniReader fromPlain(W(plain));
    ASSERT_TRUE(fromPlain.Load());
    EXPECT_EQ(fromPlain.ReadInteger(L"Config", L"Severity"), 2);
    // Saving that document rewrites the file in the LSOB form.
    ASSERT_TRUE(fromPlain.Save());
    EXPECT_EQ(ReadBytes(plain).substr(0, 4), "LSOB");

    std::string damaged = ReadBytes(plain);
    // Changing only the last byte is enough for Load to refuse the file, and no keys from it are
    // kept.
    damaged[damaged.size() - 1] ^= 0x55;
    const auto broken = root.Write("broken.ini", damaged);
    CObfuscatedIniReader fromBroken(W(broken));
    EXPECT_FALSE(fromBroken.Load());
    EXPECT_FALSE(fromBroken.HasKey(L"Config", L"Severity"));
    // A file holding little more than "LSOB" is refused too.
    const auto truncated = root.Write("short.ini", "LSOB\x01");
    EXPECT_FALSE(CObfuscatedIniReader(W(truncated)).Load());
}

}  // namespace
