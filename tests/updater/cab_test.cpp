// Cabinet extraction: cabinets made by gcab (MSZIP) and written byte by byte (stored and LZX
// folders, hostile names, a later cabinet of a set), unpacked into a folder of the sandbox.
#include "updater/CabParser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testing/RunProgram.h"
#include "tests/updater/CabinetBuilder.h"
#include "tests/updater/UpdaterTesting.h"

namespace NBoot::NXmlUpdater {
namespace {

namespace fs = std::filesystem;
using Lodestar::Testing::ReadWholeFile;
using Testing::BuildCabinet;
using Testing::CabEntry;
using Testing::CabFolderKind;
using Testing::CabOptions;

// Text that compresses, spread over several 32 KiB blocks.
std::string Sample(std::size_t size, unsigned seed) {
    std::string text;
    std::uint32_t x = seed;
    while (text.size() < size) {
        x = x * 1103515245u + 12345u;
        text += "line " + std::to_string(x >> 16) + " of the sample\n";
    }
    text.resize(size);
    return text;
}

class CabTest : public Testing::UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        fs::create_directories(dest_);
        fs::create_directories(outside_);
    }
    std::wstring Wide(const fs::path& path) const { return Lodestar::Text::Utf8ToWide(path.string()); }
    std::string WriteCab(const std::string& name, const std::string& bytes) {
        return root_.Write(name, bytes).string();
    }
    bool Extract(const std::string& cabinet) { return NArchive::NCab::ExtractCabinet(Wide(cabinet), Wide(dest_)); }
    // A cabinet made by gcab from files written into a folder of the sandbox.
    std::string GcabCabinet(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const fs::path folder = root_.Path() / (name + ".in");
        std::vector<std::string> args = {"-c", "-z", (root_.Path() / name).string()};
        for (const auto& [file, content] : files) {
            root_.Write(folder.filename() / file, content);
            args.push_back(file);
        }
        std::string script = "cd \"$1\" && shift && exec \"$@\"";
        std::vector<std::string> shellArgs = {"-c", script, "sh", folder.string(), LODESTAR_GCAB_PROGRAM};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        const auto made = Lodestar::Testing::RunProgram("sh", shellArgs, "", root_);
        EXPECT_EQ(made.status, 0) << made.err;
        return (root_.Path() / name).string();
    }

    fs::path dest_ = root_.Path() / "dest";
    fs::path outside_ = root_.Path() / "outside";
};

TEST_F(CabTest, ExtractsEveryFileOfAnMszipCabinetReplacingWhatWasThere) {
    const std::string big = Sample(200000, 7);
    const std::string cab = GcabCabinet("two.cab", {{"a.txt", "first file\n"}, {"b.txt", big}, {"empty", ""}});
    // An old a.txt is replaced; b.txt is a link out of the folder, which must be replaced, never
    // written through.
    root_.Write("dest/a.txt", "old content that is longer than the new one\n");
    root_.Write("outside/target.txt", "keep me");
    fs::create_symlink(outside_ / "target.txt", dest_ / "b.txt");

    ASSERT_TRUE(Extract(cab)) << Lodestar::Text::WideToUtf8(Failures().empty() ? L"" : Failures().back());
    EXPECT_EQ(ReadWholeFile(dest_ / "a.txt"), "first file\n");
    EXPECT_FALSE(fs::is_symlink(dest_ / "b.txt"));
    EXPECT_EQ(ReadWholeFile(dest_ / "b.txt"), big);
    EXPECT_TRUE(fs::exists(dest_ / "empty"));
    EXPECT_EQ(fs::file_size(dest_ / "empty"), 0u);
    EXPECT_EQ(ReadWholeFile(outside_ / "target.txt"), "keep me");
    EXPECT_TRUE(Failures().empty());
}

TEST_F(CabTest, ReadsStoredAndLzxFolders) {
    const std::string big = Sample(100000, 3);
    for (const CabFolderKind kind : {CabFolderKind::Stored, CabFolderKind::Lzx}) {
        SCOPED_TRACE(kind == CabFolderKind::Lzx ? "LZX" : "stored");
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        const std::string cab = WriteCab(
            "k.cab", BuildCabinet({{"odd.bin", "abc"}, {"big.txt", big}, {"tool", "#!/bin/sh\n", 0x60}}, {kind, 0}));
        ASSERT_TRUE(Extract(cab));
        EXPECT_EQ(ReadWholeFile(dest_ / "odd.bin"), "abc");
        EXPECT_EQ(ReadWholeFile(dest_ / "big.txt"), big);
        // An entry marked executable may be run; the others may not.
        EXPECT_EQ(::access((dest_ / "tool").c_str(), X_OK), 0);
        EXPECT_NE(::access((dest_ / "odd.bin").c_str(), X_OK), 0);
    }
}

TEST_F(CabTest, EntriesGoIntoExistingSubfoldersOnly) {
    const std::string cab = WriteCab("sub.cab", BuildCabinet({{"top.txt", "t"}, {"sub\\inner.txt", "i"}}));
    EXPECT_FALSE(Extract(cab));
    EXPECT_EQ(ReadWholeFile(dest_ / "top.txt"), "t");  // what came before the failure stays
    EXPECT_EQ(Failures().front(), L"CreateFile failed: 2");

    fs::create_directories(dest_ / "sub");
    EXPECT_TRUE(Extract(cab));
    EXPECT_EQ(ReadWholeFile(dest_ / "sub" / "inner.txt"), "i");
}

TEST_F(CabTest, RefusesNamesThatLeaveTheFolder) {
    fs::create_directories(dest_ / "sub");
    fs::create_symlink(outside_, dest_ / "link");
    const std::string absolute = (outside_ / "abs.txt").string();
    const char* names[] = {"..\\evil.txt",  "sub\\..\\..\\evil.txt",
                           "../evil.txt",   "link\\evil.txt",
                           "C:evil.txt",    "\\evil.txt",
                           "sub\\\\x",      ".",
                           absolute.c_str()};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ClearMessages();
        const std::string cab = WriteCab("evil.cab", BuildCabinet({{"fine.txt", "ok"}, {name, "owned"}}));
        EXPECT_FALSE(Extract(cab));
        EXPECT_EQ(ReadWholeFile(dest_ / "fine.txt"), "ok");
        ASSERT_FALSE(Failures().empty());
        EXPECT_NE(Failures().front().find(L"would be written outside the destination folder"), std::wstring::npos);
    }
    EXPECT_TRUE(fs::is_empty(outside_));
    EXPECT_FALSE(fs::exists(root_.Path() / "evil.txt"));
}

TEST_F(CabTest, FailsOnCabinetsItCannotUse) {
    // A later cabinet of a set.
    EXPECT_FALSE(Extract(WriteCab("second.cab", BuildCabinet({{"a.txt", "a"}}, {CabFolderKind::Stored, 1}))));
    EXPECT_FALSE(fs::exists(dest_ / "a.txt"));

    // A file continued into the next cabinet fails; the whole files before it are unpacked.
    CabOptions spanned;
    spanned.lastContinuesInNext = true;
    EXPECT_FALSE(
        Extract(WriteCab("first.cab", BuildCabinet({{"whole.txt", "w"}, {"half.bin", Sample(90000, 5)}}, spanned))));
    EXPECT_EQ(ReadWholeFile(dest_ / "whole.txt"), "w");
    EXPECT_FALSE(fs::exists(dest_ / "half.bin") && fs::file_size(dest_ / "half.bin") == 90000u);

    // A missing cabinet.
    ClearMessages();
    const std::string missing = (root_.Path() / "missing.cab").string();
    EXPECT_FALSE(Extract(missing));
    EXPECT_TRUE(Logged(L"Failed to open the file: 2\n"));
    EXPECT_TRUE(Logged(L"Failed to load cab " + Wide(missing)));

    // Damaged data: gcab writes block checksums, so one changed byte is noticed.
    std::string bytes = ReadWholeFile(GcabCabinet("good.cab", {{"c.txt", Sample(50000, 1)}}));
    bytes[bytes.size() - 100] ^= 0x40;
    EXPECT_FALSE(Extract(WriteCab("damaged.cab", bytes)));

    // Not a cabinet, and a cabinet cut short.
    EXPECT_FALSE(Extract(WriteCab("text.cab", "just text, no cabinet")));
    EXPECT_FALSE(Extract(WriteCab("short.cab", bytes.substr(0, bytes.size() / 2))));
    EXPECT_FALSE(Extract(WriteCab("empty.cab", "")));
}

}  // namespace
}  // namespace NBoot::NXmlUpdater
