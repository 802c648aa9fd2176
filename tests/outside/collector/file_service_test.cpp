// The collector's file serving over real HTTPS: validators, conditional answers, streaming of a
// large file, refusal of paths that leave the folder, and the faults tests rely on.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "outside/collector/HitCollector.h"
#include "outside/collector/SelfSignedCertificate.h"
#include "tests/testing/TempRoot.h"

namespace Lodestar::Collector {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds what one curl transfer returned. status stays 0 if no response arrived, and result is
// curl's own outcome, separate from the HTTP status.
struct Answer {
    long status = 0;
    CURLcode result = CURLE_OK;
    std::string body;
    std::string etag;
    std::string lastModified;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string location;
    // Set only when Transfer-Encoding is exactly "chunked".
    bool chunked = false;
};

// This is curl's write callback. Returning the full byte count tells curl every byte was taken; a
// smaller count would abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// curl calls this once per header line, including the status line and the blank line that ends the
// headers. Those lines have no ": " and are skipped.
std::size_t Header(char* data, std::size_t size, std::size_t count, void* out) {
    auto* answer = static_cast<Answer*>(out);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // The line is split at the first ": " only, so a value that contains ": " stays whole. A
    // header written without a space after the colon is ignored.
    const auto colon = line.find(": ");
    if (colon != std::string::npos) {
        const std::string name = line.substr(0, colon);
        if (strcasecmp(name.c_str(), "ETag") == 0) answer->etag = line.substr(colon + 2);
        if (strcasecmp(name.c_str(), "Last-Modified") == 0) answer->lastModified = line.substr(colon + 2);
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // If a header name repeats, the map keeps the last value received.
        answer->headers[lower] = line.substr(colon + 2);
        if (strcasecmp(name.c_str(), "Location") == 0) answer->location = line.substr(colon + 2);
        if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) answer->chunked = line.substr(colon + 2) == "chunked";
    }
    return size * count;
}

// Each test gets its own temporary root, certificate and served folder. The folder holds a small
// XML file, a large binary file in a subfolder, and a symlink that points to a file outside the
// folder.
class FileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(MakeSelfSignedCertificate(certificate_, key_, 1, error)) << error;
        fs::create_directories(folder_ / "sub");
        root_.Write("www/update.xml", "<UPDATES/>");
        // The size is 3 MiB plus 17 bytes, so a body that is truncated or padded anywhere shows up
        // as a mismatch.
        root_.Write("www/sub/big.bin", std::string(3 * 1024 * 1024 + 17, 'b'));
        root_.Write("secret.txt", "outside the folder");
        // The link sits inside the served folder but resolves outside it; the streaming test
        // expects it to be refused with 404.
        fs::create_symlink(root_.Path() / "secret.txt", folder_ / "link.txt");
        // The output path is empty, and the folder is attached with ServeFolder before Start.
        collector_ = std::make_unique<CHitCollector>(CollectorOptions{"127.0.0.1", 0, certificate_, key_, ""});
        collector_->ServeFolder(folder_.string());
        ASSERT_TRUE(collector_->Start()) << collector_->Error();
    }

    // Every call uses a new curl handle, so no connection or conditional state carries over from
    // one request to the next. The extra header strings are sent as given.
    Answer Get(const std::string& path, const std::vector<std::string>& headers = {}) {
        Answer answer;
        CURL* curl = curl_easy_init();
        const std::string url = "https://127.0.0.1:" + std::to_string(collector_->Port()) + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, certificate_.c_str());
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "file-service-test");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
        // A 30 s limit keeps a stalled transfer, such as a cut body, from hanging the test.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_slist* list = nullptr;
        for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        answer.result = curl_easy_perform(curl);
        // This is read after perform; it stays 0 when the transfer failed before any status line
        // arrived.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
        curl_slist_free_all(list);
        curl_easy_cleanup(curl);
        return answer;
    }

    // Members are initialised in declaration order, so root_ must come before the paths that are
    // built from it.
    Testing::TempRoot root_;
    fs::path folder_ = root_.Path() / "www";
    std::string certificate_ = (root_.Path() / "cert.pem").string();
    std::string key_ = (root_.Path() / "key.pem").string();
    std::unique_ptr<CHitCollector> collector_;
};

TEST_F(FileServiceTest, ServesFilesWithValidatorsAndAnswersConditionalRequests) {
    const Answer first = Get("/update.xml");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "<UPDATES/>");
    // The validators sent must equal what the service's own helpers compute from the file on disk.
    EXPECT_EQ(first.etag, CFileService::ETagOf((folder_ / "update.xml").string()));
    EXPECT_EQ(first.lastModified, CFileService::LastModifiedOf((folder_ / "update.xml").string()));

    struct Case {
        const char* label;
        std::string header;
        long status;
    } cases[] = {
        {"same ETag", "If-None-Match: " + first.etag, 304},
        {"one of several, weak", "If-None-Match: \"x\", W/" + first.etag, 304},
        {"other ETag", "If-None-Match: \"other\"", 200},
        {"not modified since", "If-Modified-Since: " + first.lastModified, 304},
        {"modified since", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT", 200},
        {"unreadable date", "If-Modified-Since: yesterday", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Answer a = Get("/update.xml", {c.header});
        EXPECT_EQ(a.status, c.status);
        // A 304 answer carries no body.
        EXPECT_EQ(a.body, c.status == 304 ? "" : "<UPDATES/>");
    }
    // A changed file has a new ETag: the old one no longer matches.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ / "update.xml").c_str(), times, 0), 0);
    EXPECT_EQ(Get("/update.xml", {"If-None-Match: " + first.etag}).status, 200);

    // Requests() lists each GET in the order it arrived. Index 1 is the first conditional case,
    // "same ETag", which was answered 304.
    const auto requests = collector_->Files()->Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].ifNoneMatch, first.etag);
    EXPECT_EQ(requests[1].userAgent, "file-service-test");
    EXPECT_EQ(requests[1].status, 304);
}

TEST_F(FileServiceTest, HeadersPerPathReplaceAddAndLeaveOutValidators) {
    CFileService& files = *collector_->Files();
    // An empty value removes a header, here the ETag. The other entries replace the default
    // Content-Type or add a new header.
    files.SetHeaders("/update.xml",
                     {{"Content-Type", "text/xml"}, {"Expires", "Thu, 01 Jan 2037 00:00:00 GMT"}, {"ETag", ""}});
    const Answer plain = Get("/update.xml");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.headers.count("etag"), 0u);
    EXPECT_EQ(plain.headers.at("content-type"), "text/xml");
    EXPECT_EQ(plain.headers.at("expires"), "Thu, 01 Jan 2037 00:00:00 GMT");
    // Without an ETag nothing matches If-None-Match; Last-Modified still answers If-Modified-Since.
    EXPECT_EQ(Get("/update.xml", {"If-None-Match: *"}).status, 200);
    EXPECT_EQ(Get("/update.xml", {"If-Modified-Since: " + plain.lastModified}).status, 304);

    // A second SetHeaders replaces the whole per-path set instead of merging with it, so the ETag
    // and the default Content-Type come back.
    files.SetHeaders("/update.xml", {{"Last-Modified", ""}});
    const Answer bare = Get("/update.xml", {"If-Modified-Since: " + plain.lastModified});
    EXPECT_EQ(bare.status, 200);  // no Last-Modified: the condition is not evaluated
    EXPECT_EQ(bare.headers.count("last-modified"), 0u);
    // The default Content-Type does not depend on the file extension: .xml gets it too.
    EXPECT_EQ(bare.headers.at("content-type"), "application/octet-stream");
    EXPECT_FALSE(bare.etag.empty());  // the earlier headers were replaced
    EXPECT_EQ(Get("/sub/big.bin").headers.at("content-type"), "application/octet-stream");  // other paths unchanged
}

TEST_F(FileServiceTest, StreamsLargeFilesAndRefusesWhatIsNotAFileBelowTheFolder) {
    EXPECT_EQ(Get("/sub/big.bin").body, std::string(3 * 1024 * 1024 + 17, 'b'));
    root_.Write("www/empty.txt", "");
    const Answer empty = Get("/empty.txt");  // answered with a length of 0, not left open
    EXPECT_EQ(empty.result, CURLE_OK);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.headers.at("content-length"), "0");
    // Each of these must get 404: a path that does not exist, a directory, a symlink that leaves
    // the folder, a dot-dot path, and a percent-encoded dot-dot path.
    for (const char* path : {"/missing", "/sub", "/link.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Get(path).status, 404);
    }
}

TEST_F(FileServiceTest, FaultsAnswerWithAStatusLateOrWithABodyCutShort) {
    CFileService& files = *collector_->Files();
    files.SetFault("/update.xml", {FileFault::Kind::Status, 503});
    EXPECT_EQ(Get("/update.xml").status, 503);
    // The fields after the kind are the status, the delay and a byte count. With CutBody the
    // connection closes after 1000 bytes, fewer than announced, so curl reports an error.
    files.SetFault("/sub/big.bin", {FileFault::Kind::CutBody, 0, 0ms, 1000});
    const Answer cut = Get("/sub/big.bin");
    EXPECT_NE(cut.result, CURLE_OK);
    EXPECT_EQ(cut.body.size(), 1000u);
    // Setting a fault on the same path replaces the 503 fault, so the body is now served normally,
    // only later.
    files.SetFault("/update.xml", {FileFault::Kind::Delay, 0, 300ms});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get("/update.xml").body, "<UPDATES/>");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // The redirect works for a path that has no file behind it.
    files.SetFault("/old.xml", {FileFault::Kind::Redirect, 0, 0ms, 0, "/update.xml"});
    const Answer moved = Get("/old.xml");
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.location, "/update.xml");
    // With Chunked the same content arrives with chunked transfer encoding instead of a fixed
    // length.
    files.SetFault("/sub/big.bin", {FileFault::Kind::Chunked});
    const Answer chunked = Get("/sub/big.bin");
    EXPECT_EQ(chunked.body, std::string(3 * 1024 * 1024 + 17, 'b'));
    EXPECT_TRUE(chunked.chunked);
    // ClearFaults removes the faults on every path, so the large file is served plainly again.
    files.ClearFaults();
    EXPECT_EQ(Get("/sub/big.bin").status, 200);
}

}  // namespace
}  // namespace Lodestar::Collector
