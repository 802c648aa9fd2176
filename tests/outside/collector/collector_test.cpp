// The loopback collector: form decoding, its JSON lines, and a real post over HTTPS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "outside/collector/HitCollector.h"
#include "outside/collector/SelfSignedCertificate.h"
#include "platform/http/HttpConnection.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpSession.h"
#include "platform/text/Utf.h"
#include "tests/testing/TempRoot.h"

using namespace Lodestar::Collector;
using namespace std::chrono_literals;

TEST(Collector, DecodesFormBodies) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The first body shows that the empty pair between "&&" is dropped, "+" decodes to a space and
    // %2F to "/", a key with no "=" gets an empty value, a trailing "=" gives an empty value, and
    // pairs keep their order in the body.
    EXPECT_EQ(ParseForm("v=1&tid=UA-1&&ec=a+b%2Fc&flag&qt="),
              (Pairs{{"v", "1"}, {"tid", "UA-1"}, {"ec", "a b/c"}, {"flag", ""}, {"qt", ""}}));
    // Escapes that cannot be decoded, "%zz" with no hex digits and "%4" cut short, are kept as
    // literal text instead of failing the whole parse.
    EXPECT_EQ(ParseForm("a=%zz%4"), (Pairs{{"a", "%zz%4"}}));
    // An empty body gives no pairs at all, not one pair with an empty key.
    EXPECT_TRUE(ParseForm("").empty());
}

TEST(Collector, WritesOneJsonLinePerHit) {
    const Hit hit{"2024-05-01 12:00:00Z", "/collect", "v=1&ec=\"q\"", {{"v", "1"}, {"ec", "\"q\""}}};
    // The line has a fixed key order (received, path, params in body order, then body) even though
    // the Hit is built with the body before the pairs, and embedded quotes are escaped. There is
    // no bodyBase64 key because this body is valid UTF-8.
    EXPECT_EQ(
        HitToJsonLine(hit),
        R"({"received":"2024-05-01 12:00:00Z","path":"/collect","params":{"v":"1","ec":"\"q\""},"body":"v=1&ec=\"q\""})");
}

TEST(Collector, JsonLinesStayValidUtf8AndKeepABinaryBodyInBase64) {
    // The body mixes a percent-escaped byte that is not UTF-8, an escaped NUL, a raw valid
    // two-byte sequence, and the raw bytes \xFE (in a key) and \x80 (in a value), which are not
    // valid UTF-8 on their own.
    const std::string body = "v=1&x=%FF%00\xC3\xA9&\xFE=\x80";
    const Hit hit{"2024-05-01 12:00:00Z", "/collect", body, ParseForm(body)};
    const std::string line = HitToJsonLine(hit);
    // If the conversion to wide text fails, a raw invalid byte reached the output line.
    EXPECT_TRUE(Lodestar::Text::TryUtf8ToWide(line)) << line;
    rapidjson::Document doc;
    // This is an ASSERT so the member lookups below never run on a document that failed to parse.
    ASSERT_FALSE(doc.Parse(line.data(), line.size()).HasParseError()) << line;
    // The value is compared by its length because it holds a NUL, and a plain C string comparison
    // would stop at that NUL.
    EXPECT_EQ(std::string(doc["params"]["x"].GetString(), doc["params"]["x"].GetStringLength()),
              std::string("\xEF\xBF\xBD\0\xC3\xA9", 6));  // the stray byte replaced, the NUL escaped
    // The invalid key byte is replaced the same way as the invalid value byte, so the key and its
    // value here are the same three bytes.
    EXPECT_STREQ(doc["params"]["\xEF\xBF\xBD"].GetString(), "\xEF\xBF\xBD");
    // bodyBase64 exists only when the raw body is not valid UTF-8; the ASSERT keeps the lookup
    // below from touching a missing member.
    ASSERT_TRUE(doc.HasMember("bodyBase64"));
    EXPECT_STREQ(doc["bodyBase64"].GetString(), "dj0xJng9JUZGJTAww6km/j2A");  // the body byte for byte
    // A body that is text has no second copy.
    EXPECT_EQ(HitToJsonLine(Hit{"t", "/collect", "v=\xC3\xA9", ParseForm("v=\xC3\xA9")}).find("bodyBase64"),
              std::string::npos);
}

TEST(Collector, ReadsTheFaultsOfTheCommandLine) {
    using Kind = CollectFault::Kind;
    // "500" and "429" both map to Kind::Status; the status code itself is kept in a separate
    // field, which is checked for 429 just below.
    const std::pair<const char*, Kind> cases[] = {
        {"none", Kind::None}, {"refuse", Kind::Refuse}, {"500", Kind::Status}, {"429", Kind::Status},
        {"slow", Kind::Slow}, {"cut", Kind::CutBody},   {"tls", Kind::Tls}};
    for (const auto& [text, kind] : cases) {
        CollectFault fault;
        ASSERT_TRUE(ParseCollectFault(text, fault)) << text;
        EXPECT_EQ(fault.kind, kind) << text;
    }
    CollectFault fault;
    ASSERT_TRUE(ParseCollectFault("429", fault));
    EXPECT_EQ(fault.status, 429);
    // Refused inputs are an empty string, a two-digit, a three-digit and a four-digit code outside
    // the accepted range, a number with a letter in it, a name in the wrong case, and an unknown
    // word.
    for (const char* bad : {"", "99", "600", "5000", "50x", "Refuse", "timeout"}) {
        EXPECT_FALSE(ParseCollectFault(bad, fault)) << bad;
    }
}

TEST(Collector, RecordsPostsToCollectAndAnswersOthers404) {
    Lodestar::Testing::TempRoot root;
    const std::string certificate = (root.Path() / "cert.pem").string();
    const std::string key = (root.Path() / "key.pem").string();
    const std::string output = (root.Path() / "hits.jsonl").string();
    std::string error;
    // The certificate and key go into the temporary root; the next check requires that the key
    // file is not readable by others.
    ASSERT_TRUE(MakeSelfSignedCertificate(certificate, key, 1, error)) << error;
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
    // Port 0 lets the system pick a free port, which Port() reports after Start. Hits are appended
    // to the output file, one JSON line each.
    CHitCollector collector({"127.0.0.1", 0, certificate, key, output});
    ASSERT_TRUE(collector.Start()) << collector.Error();

    Lodestar::Http::HttpSessionOptions options;
    // The session trusts the self-signed certificate as an extra CA, so the HTTPS handshake with
    // the collector can succeed.
    options.extraCaBundle = certificate;
    auto session = Lodestar::Http::HttpSession::Open(options);
    // Each call opens a new request on the shared session. A connection the session keeps alive
    // outlives the call, which is why the session is reset before Stop.
    auto post = [&](const wchar_t* path, const std::string& body) {
        auto request =
            Lodestar::Http::HttpRequest::Open(Lodestar::Http::HttpConnection::Connect(
                                                  session, L"localhost", static_cast<std::uint16_t>(collector.Port())),
                                              L"POST", path, Lodestar::Http::WINHTTP_FLAG_SECURE);
        EXPECT_TRUE(request->Send(body) && request->ReceiveResponse()) << request->LastError();
        return request->StatusCode();
    };
    EXPECT_EQ(post(L"/collect", "v=1&t=event"), 200u);
    // Posts to any path other than /collect are answered 404 and count neither as an attempt nor
    // as a hit.
    EXPECT_EQ(post(L"/elsewhere", "v=1"), 404u);
    // SetAnswer changes the status returned to later posts to /collect.
    collector.SetAnswer(500);
    EXPECT_EQ(post(L"/collect", "v=2"), 500u);
    session.reset();  // closes the kept-alive connection, which Stop would otherwise wait for
    collector.Stop();

    // Both posts to /collect count as attempts, including the one answered 500. Only the one
    // answered 200 is counted as a hit and written to the file.
    EXPECT_EQ(collector.Attempts(), 2u);
    ASSERT_EQ(collector.HitCount(), 1u);
    std::ifstream in(output);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find(R"("params":{"v":"1","t":"event"},"body":"v=1&t=event"})"), std::string::npos) << line;
    // The file must hold exactly one line, so the 500 post left nothing behind.
    EXPECT_FALSE(std::getline(in, line));

    // This collector has an empty output path and a certificate path that does not exist; Start
    // has to fail and Error has to name the certificate.
    CHitCollector broken({"127.0.0.1", 0, certificate + ".missing", key, ""});
    EXPECT_FALSE(broken.Start());
    EXPECT_NE(broken.Error().find("cannot load the certificate"), std::string::npos);
}

TEST(Collector, IdleConnectionsDoNotHoldUpAPost) {
    Lodestar::Testing::TempRoot root;
    const std::string certificate = (root.Path() / "cert.pem").string();
    const std::string key = (root.Path() / "key.pem").string();
    std::string error;
    ASSERT_TRUE(MakeSelfSignedCertificate(certificate, key, 1, error)) << error;
    CHitCollector collector({"127.0.0.1", 0, certificate, key, ""});
    ASSERT_TRUE(collector.Start()) << collector.Error();

    // Connections that never send a byte, each holding a server thread while it waits for them.
    std::vector<int> idle;
    // These 64 plain TCP connections send no TLS handshake, so each one can tie up a server thread
    // that is waiting for input.
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(collector.Port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // connect returns once the kernel completes the TCP handshake, whether or not the server
        // has accepted the socket yet.
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        idle.push_back(fd);
    }
    // Served one batch of idle connections after another, the post would wait some 40 s.
    Lodestar::Http::HttpSessionOptions options;
    options.extraCaBundle = certificate;
    // Both timeouts are 20 s, half of the roughly 40 s a batch-by-batch server would need, so a
    // post stuck behind the idle sockets fails instead of passing late.
    options.requestTimeout = 20s;
    options.receiveTimeout = 20s;
    auto session = Lodestar::Http::HttpSession::Open(options);
    auto request = Lodestar::Http::HttpRequest::Open(
        Lodestar::Http::HttpConnection::Connect(session, L"localhost", static_cast<std::uint16_t>(collector.Port())),
        L"POST", L"/collect", Lodestar::Http::WINHTTP_FLAG_SECURE);
    EXPECT_TRUE(request->Send("v=1&t=event") && request->ReceiveResponse()) << request->LastError();
    EXPECT_EQ(request->StatusCode(), 200u);
    // The hit is already counted when the response arrives.
    EXPECT_EQ(collector.HitCount(), 1u);
    // The idle sockets and the session are released before Stop, as in the test above.
    for (const int fd : idle) ::close(fd);
    session.reset();
    collector.Stop();
}
