// Downloads over real HTTPS on loopback: into memory and onto disk with MD5, and the faults that
// must leave nothing half-written behind.
#include "updater/DownloadFile.h"

#include <filesystem>
#include <set>

#include "support/crypto/MD5Checksum.h"
#include "tests/testing/RunProgram.h"
#include "tests/updater/UpdaterTesting.h"

namespace NBoot::NHttp::NDownloadFile {
namespace {

namespace fs = std::filesystem;
using Lodestar::Collector::FileFault;
using Lodestar::Testing::ReadWholeFile;
using NXmlUpdater::Testing::ServedUpdaterTest;
using namespace std::chrono_literals;

// Hashes the whole buffer in one Update and widens the hex digest character by character, which is
// lossless for hex digits; it is compared with the md5 returned by StoreOnDisk.
std::wstring Md5(const std::string& bytes) {
    CMD5Checksum digest;
    digest.Update(bytes.data(), bytes.size());
    const std::string hex = digest.Final();
    return std::wstring(hex.begin(), hex.end());
}

// Lists only the top level of the folder; tests use it to prove no temporary or backup file is
// left beside the expected ones.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Each test gets an existing, empty downloads folder under the test root. destination_ uses root_
// from the base class, which is constructed first.
class DownloadTest : public ServedUpdaterTest {
protected:
    void SetUp() override {
        ServedUpdaterTest::SetUp();
        fs::create_directories(destination_);
    }
    std::wstring Destination() const { return Lodestar::Text::Utf8ToWide(destination_.string()); }

    fs::path destination_ = root_.Path() / "downloads";
};

TEST_F(DownloadTest, IntoMemory) {
    Serve("update.xml", "<UPDATEARRAY/>");
    std::vector<std::uint8_t> data;
    std::vector<std::uint64_t> progress;
    ASSERT_TRUE(From(Url("/update.xml"), data, [&](std::uint64_t received, std::uint64_t total) {
        EXPECT_EQ(total, 14u);
        progress.push_back(received);
    }));
    EXPECT_EQ(std::string(data.begin(), data.end()), "<UPDATEARRAY/>");
    EXPECT_EQ(progress.back(), 14u);
    ASSERT_FALSE(Files().Requests().empty());
    EXPECT_EQ(Files().Requests().back().userAgent, "Orvan");
    EXPECT_EQ(Files().Requests().back().method, "GET");

    // /old.xml answers with a redirect to /update.xml, and From follows it to the same 14 bytes.
    Files().SetFault("/old.xml", {FileFault::Kind::Redirect, 0, 0ms, 0, "/update.xml"});
    ASSERT_TRUE(From(Url("/old.xml"), data));  // redirections are followed
    EXPECT_EQ(data.size(), 14u);
}

// Each failure must clear the caller's vector, which starts as {1, 2, 3}, and report exactly one
// message with the error code and URL. A chunked reply has no Content-Length, so it fails even
// though the body is complete. A body cut at 1000 of 5000 bytes is reported with both counts.
TEST_F(DownloadTest, FailuresIntoMemoryGiveNothing) {
    Serve("big.xml", std::string(100000, 'x'));
    Files().SetFault("/cut.xml", {FileFault::Kind::CutBody, 0, 0ms, 1000});
    Serve("cut.xml", std::string(5000, 'x'));
    Files().SetFault("/chunked.xml", {FileFault::Kind::Chunked});
    Serve("chunked.xml", "<UPDATEARRAY/>");
    Files().SetFault("/error.xml", {FileFault::Kind::Status, 503});
    const std::string port = std::to_string(server_->Port());
    struct Case {
        std::wstring url;
        std::wstring failure;
    };
    const Case cases[] = {
        {Url("/missing.xml"), L"HTTP status (404) error (0), url: " + Url("/missing.xml")},
        {Url("/error.xml"), L"HTTP status (503) error (0), url: " + Url("/error.xml")},
        {Url("/chunked.xml"), L"HTTP query content length (12150), url: " + Url("/chunked.xml")},
        {Url("/cut.xml"), L"HTTP body ended after 1000 of 5000 bytes (12030), url: " + Url("/cut.xml")},
        {L"not a url", L"WinHttpCrackUrl failed (12005), url: not a url"},
        {L"ftp://127.0.0.1/x", L"WinHttpCrackUrl failed (12005), url: ftp://127.0.0.1/x"},
    };
    for (const Case& c : cases) {
        ClearMessages();
        std::vector<std::uint8_t> data{1, 2, 3};
        EXPECT_FALSE(From(c.url, data));
        EXPECT_TRUE(data.empty());
        EXPECT_EQ(Failures(), std::vector<std::wstring>{c.failure});
    }
}

TEST_F(DownloadTest, UntrustedServersAreRefused) {
    TrustCertificate((root_.Path() / "nothing.pem").string());
    Serve("update.xml", "<UPDATEARRAY/>");
    std::vector<std::uint8_t> data;
    EXPECT_FALSE(From(Url("/update.xml"), data));
    EXPECT_EQ(Failures(), std::vector<std::wstring>{L"HTTP send request failed (12175), url: " + Url("/update.xml")});
    std::wstring stored, md5;
    EXPECT_FALSE(StoreOnDisk(Url("/update.xml"), Destination(), nullptr, stored, true, md5));
    EXPECT_FALSE(fs::exists(destination_ / "update.xml"));
}

TEST_F(DownloadTest, OntoDiskThroughTheTransferBufferWithMd5) {
    // The bytes are i*7 mod 251, so they are not uniform and a chunk written at the wrong place
    // would change both the content and the MD5.
    std::string payload(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
    Serve("pkg/setup.exe", payload);
    std::wstring stored, md5;
    int calls = 0;
    // The query string is not part of the stored name, so the file is saved as setup.exe, joined
    // to the folder with a backslash.
    ASSERT_TRUE(StoreOnDisk(Url("/pkg/setup.exe?token=1"), Destination(), nullptr, stored, true, md5,
                            [&](std::uint64_t, std::uint64_t) { ++calls; }));
    EXPECT_EQ(stored, Destination() + L"\\setup.exe");
    EXPECT_EQ(ReadWholeFile(destination_ / "setup.exe"), payload);
    EXPECT_EQ(md5, Md5(payload));
    EXPECT_GE(calls, 4);  // at most 1 MiB at a time
    EXPECT_EQ(Names(destination_), std::set<std::string>{"setup.exe"});

    // Again, under a name of our own: the earlier file stays as ".bak".
    Serve("pkg/setup.exe", "second");
    // When an existing file is overwritten it is first kept as setup.exe.bak. The next overwrite
    // replaces that backup, so only one .bak ever exists.
    ASSERT_TRUE(StoreOnDisk(Url("/pkg/setup.exe"), Destination(), L"setup.exe", stored, true, md5));
    EXPECT_EQ(ReadWholeFile(destination_ / "setup.exe"), "second");
    EXPECT_EQ(ReadWholeFile(destination_ / "setup.exe.bak"), payload);
    Serve("pkg/setup.exe", "third");
    ASSERT_TRUE(StoreOnDisk(Url("/pkg/setup.exe"), Destination(), nullptr, stored, true, md5));
    EXPECT_EQ(ReadWholeFile(destination_ / "setup.exe.bak"), "second");
    EXPECT_EQ(Names(destination_), (std::set<std::string>{"setup.exe", "setup.exe.bak"}));

    // Without overwrite an existing file is kept and nothing is fetched.
    const auto requests = Files().Requests().size();
    // With overwrite false the existing file is kept, md5 comes back empty, and the call still
    // succeeds.
    ASSERT_TRUE(StoreOnDisk(Url("/pkg/setup.exe"), Destination(), nullptr, stored, false, md5));
    EXPECT_EQ(ReadWholeFile(destination_ / "setup.exe"), "third");
    EXPECT_TRUE(md5.empty());
    EXPECT_TRUE(Logged(L"File already exists: " + stored, NXmlUpdater::kUpdaterLevelInfo));
    EXPECT_EQ(Files().Requests().size(), requests + 1);  // the request was made, its body not read
}

// A cut body (70000 of 200000 bytes), a server error and a missing Content-Length must each leave
// the old a.exe unchanged, with no partial, temporary or backup file beside it.
TEST_F(DownloadTest, AFailedDownloadLeavesTheDestinationAsItWas) {
    root_.Write("downloads/a.exe", "old");
    Serve("a.exe", std::string(200000, 'n'));
    struct Case {
        const char* name;
        FileFault fault;
    };
    const Case cases[] = {
        {"cut short", {FileFault::Kind::CutBody, 0, 0ms, 70000}},
        {"server error", {FileFault::Kind::Status, 500}},
        {"no Content-Length", {FileFault::Kind::Chunked}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files().SetFault("/a.exe", c.fault);
        std::wstring stored, md5;
        EXPECT_FALSE(StoreOnDisk(Url("/a.exe"), Destination(), nullptr, stored, true, md5));
        EXPECT_EQ(ReadWholeFile(destination_ / "a.exe"), "old");
        EXPECT_EQ(Names(destination_), std::set<std::string>{"a.exe"});
    }
}

TEST_F(DownloadTest, RefusedBeforeOrWithoutAName) {
    Serve("dir/file", "x");
    Serve("dir/a\\b", "x");
    // Requesting /dir/ would redirect to a valid file, but the name is taken from the URL as
    // given, so the download fails before any redirect could supply one.
    Files().SetFault("/dir/", {FileFault::Kind::Redirect, 0, 0ms, 0, "/dir/file"});
    std::wstring stored, md5;
    EXPECT_FALSE(StoreOnDisk(Url("/dir/file"), Destination() + L"/missing", nullptr, stored, true, md5));
    EXPECT_TRUE(Files().Requests().empty());  // no network before the folder is known to exist
    EXPECT_TRUE(Logged(L"Destination directory does not exist"));
    struct Case {
        std::wstring url;
        const wchar_t* name;
        std::wstring failure;
    };
    const Case cases[] = {
        {Url("/dir/"), nullptr, L"Unable to extract the filename from url (" + Url("/dir/") + L")"},
        {Url("/dir/a\\b"), nullptr, L"Unable to extract the filename from url (" + Url("/dir/a\\b") + L")"},
        {Url("/dir/file"), L"", L"empty filename"},
    };
    for (const Case& c : cases) {
        ClearMessages();
        EXPECT_FALSE(StoreOnDisk(c.url, Destination(), c.name, stored, true, md5));
        EXPECT_EQ(Failures(), std::vector<std::wstring>{c.failure});
    }
    EXPECT_TRUE(Names(destination_).empty());
}

}  // namespace
}  // namespace NBoot::NHttp::NDownloadFile
