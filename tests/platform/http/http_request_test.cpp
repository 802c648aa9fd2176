// The HTTP layer against real loopback servers: an HTTPS server with a certificate made for the
// test, a plain one acting as a proxy, and a raw socket that cuts a response short.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "outside/collector/SelfSignedCertificate.h"
#include "platform/http/HttpConnection.h"
#include "platform/http/HttpErrors.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpSession.h"
#include "platform/text/Utf.h"
#include "platform/window/MessageQueue.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/LoopbackListener.h"
#include "tests/testing/TempRoot.h"

using namespace Lodestar::Http;
using namespace std::chrono_literals;

namespace {

// Runs an httplib server on its own thread for the life of the object.
template <class Server>
class Running {
public:
    template <class... Args>
    explicit Running(const std::string& host, Args&&... args) : server(std::forward<Args>(args)...) {
        // Kept for Start, which binds to this host.
        host_ = host;
    }
    void Start() {
        // Port 0 is never requested; the server picks a free port, which tests read back.
        port = server.bind_to_any_port(host_);
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~Running() {
        // stop makes listen_after_bind return, so the join does not block.
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    Server server;
    int port = 0;

private:
    std::string host_;
    std::thread thread_;
};

// Accepts one connection on 127.0.0.1, reads the request head and answers `reply` verbatim, then
// closes the connection.
class RawServer {
public:
    // The port is known as soon as the object exists, before any client connects.
    explicit RawServer(std::string reply) : listener_(4), reply_(std::move(reply)) {
        port = listener_.Port();
        thread_ = std::thread([this] {
            const int client = listener_.Accept();
            // A negative descriptor, as after Shutdown with no client, ends the thread without
            // sending.
            if (client < 0) return;
            std::string head;
            char buffer[1024];
            // Reads until the blank line that ends the request head, or until the peer closes or
            // errors.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    ~RawServer() {
        // Shutdown comes first so a thread still blocked in Accept returns and the join cannot
        // hang.
        listener_.Shutdown();
        thread_.join();
    }
    std::uint16_t port = 0;

private:
    Lodestar::Testing::LoopbackListener listener_;
    std::string reply_;
    std::thread thread_;
};

struct Response {
    // true only when the whole body was read to its end.
    bool ok = false;
    DWORD error = 0;
    DWORD status = 0;
    std::string body;
    // Kept so tests can query headers or call the request again after the exchange.
    std::unique_ptr<HttpRequest> request;
};

}  // namespace

class HttpRequestTest : public Lodestar::Testing::LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        std::string error;
        certificate_ = (root_.Path() / "cert.pem").string();
        key_ = (root_.Path() / "key.pem").string();
        // Each test gets a fresh certificate and key in its own temporary root.
        ASSERT_TRUE(Lodestar::Collector::MakeSelfSignedCertificate(certificate_, key_, 2, error)) << error;
    }

    // An HTTPS server on `host` with the test's routes.
    std::unique_ptr<Running<httplib::SSLServer>> StartServer(const std::string& host = "127.0.0.1") {
        auto running = std::make_unique<Running<httplib::SSLServer>>(host, certificate_.c_str(), key_.c_str());
        auto& server = running->server;
        // Handlers run on the server's thread, so the headers seen are stored under mutex_, which
        // tests lock before reading them.
        server.Post("/echo", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            seen_ = request.headers;
            response.set_header("X-Seen", "yes");
            response.set_content(request.body, "application/octet-stream");
        });
        server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            // 3 << 20 is 3,145,728 bytes; the repeating 23-letter pattern lets a sample at any
            // offset show whether pieces arrived out of place.
            std::string body(3 << 20, '\0');
            for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
            response.set_content(body, "application/octet-stream");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("missing", "text/plain");
        });
        server.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
            // Longer than the timeouts the tests set, so the client gives up before any answer.
            std::this_thread::sleep_for(3s);
            response.set_content("late", "text/plain");
        });
        // Redirects for both GET and POST, to show which verbs follow the redirect.
        server.Get("/old", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/new"); });
        server.Post("/old",
                    [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/new"); });
        server.Get("/new", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("arrived", "text/plain");
        });
        server.Get("/peer", [](const httplib::Request& request, httplib::Response& response) {
            // Echoes the client's source port, so two requests on the same connection return the
            // same text.
            response.set_content(std::to_string(request.remote_port), "text/plain");
        });
        running->Start();
        return running;
    }

    // A session that trusts the test's certificate besides the system store.
    std::shared_ptr<HttpSession> Session(HttpSessionOptions options = {}) {
        // Overrides any bundle in the options, so every session from here trusts the test's
        // certificate.
        options.extraCaBundle = certificate_;
        auto session = HttpSession::Open(std::move(options));
        EXPECT_NE(session, nullptr);
        return session;
    }

    // One whole exchange, the body read in pieces of `chunk` bytes.
    static Response Exchange(const std::shared_ptr<HttpSession>& session, const std::wstring& host, int port,
                             const wchar_t* verb, const wchar_t* path, std::string_view body = {},
                             DWORD flags = WINHTTP_FLAG_SECURE, std::size_t chunk = 4096) {
        Response out;
        auto connection = HttpConnection::Connect(session, host, static_cast<std::uint16_t>(port));
        // On failure only the default Response returns, with ok false and error 0.
        out.request = HttpRequest::Open(connection, verb, path, flags);
        if (!out.request) return out;
        HttpRequest& request = *out.request;
        // Send and ReceiveResponse stop at the first failure, whose code is taken from the
        // request.
        if (!request.Send(body) || !request.ReceiveResponse()) {
            out.error = request.LastError();
            return out;
        }
        out.status = request.StatusCode();
        std::string buffer(chunk, '\0');
        for (;;) {
            std::size_t read = 0;
            if (!request.ReadData(buffer.data(), buffer.size(), read)) {
                out.error = request.LastError();
                return out;
            }
            // A read of 0 bytes marks the end of the body; only then is the exchange counted ok.
            if (read == 0) break;
            out.body.append(buffer.data(), read);
        }
        out.ok = true;
        return out;
    }

    Lodestar::Testing::TempRoot root_;
    std::string certificate_;
    std::string key_;
    std::mutex mutex_;
    httplib::Headers seen_;
};

TEST_F(HttpRequestTest, PostsTheBodyAsItIsAndReadsStatusHeadersAndBody) {
    auto server = StartServer();
    HttpSessionOptions options;
    options.userAgent = L"GA";
    // The body includes UTF-8 bytes, which must reach the server byte for byte.
    const std::string body = "v=1&tid=UA-1&t=event&ec=caf\xC3\xA9";
    Response response = Exchange(Session(options), L"127.0.0.1", server->port, L"POST", L"/echo", body);
    ASSERT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, body);
    // The header is found although the server sent it as "X-Seen", so lookup ignores case.
    EXPECT_EQ(response.request->QueryHeader("x-seen"), "yes");
    EXPECT_EQ(response.request->ContentLength(), body.size());
    EXPECT_FALSE(response.request->QueryHeader("X-Absent").has_value());
    // A missing header yields no value and leaves the code in the thread's last error.
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_HEADER_NOT_FOUND);

    std::lock_guard lock(mutex_);
    EXPECT_EQ(seen_.find("User-Agent")->second, "GA");
    EXPECT_EQ(seen_.find("Content-Length")->second, std::to_string(body.size()));
    // Nothing the caller did not ask for.
    for (const char* header : {"Content-Type", "Accept", "Expect"}) EXPECT_EQ(seen_.count(header), 0u) << header;
}

TEST_F(HttpRequestTest, AddedHeadersAreSent) {
    auto server = StartServer();
    auto request = HttpRequest::Open(HttpConnection::Connect(Session(), L"127.0.0.1", server->port), L"POST", L"/echo",
                                     WINHTTP_FLAG_SECURE);
    // Several headers may be passed at once, separated by CRLF.
    ASSERT_TRUE(request->AddHeaders(L"Content-Type: text/plain\r\nX-Extra: 1"));
    // A line without a colon is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(request->AddHeaders(L"no colon here"));
    EXPECT_EQ(request->LastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(request->Send("x"));
    ASSERT_TRUE(request->ReceiveResponse());
    // Once the response has been received, headers can no longer be added.
    EXPECT_FALSE(request->AddHeaders(L"X-Late: 1"));
    EXPECT_EQ(request->LastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(seen_.find("Content-Type")->second, "text/plain");
    EXPECT_EQ(seen_.find("X-Extra")->second, "1");
}

TEST_F(HttpRequestTest, VerifiesThePeerAlways) {
    auto server = StartServer();
    // Not in the system store, and no CA bundle configured.
    auto untrusted = HttpSession::Open({});
    Response response = Exchange(untrusted, L"127.0.0.1", server->port, L"POST", L"/echo", "x");
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.error, ERROR_WINHTTP_SECURE_FAILURE);
    // The failure code is also left in the thread's last error.
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_SECURE_FAILURE);

    // A trusted certificate that does not name the host.
    auto other = StartServer("127.0.0.2");
    response = Exchange(Session(), L"127.0.0.2", other->port, L"POST", L"/echo", "x");
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.error, ERROR_WINHTTP_SECURE_FAILURE);

    // The same certificate named by its host: accepted.
    response = Exchange(Session(), L"localhost", server->port, L"POST", L"/echo", "x");
    EXPECT_TRUE(response.ok) << response.error;
}

TEST_F(HttpRequestTest, AnUnreadableCaBundleIsLeftOut) {
    auto server = StartServer();
    // A readable bundle is kept as given.
    EXPECT_EQ(Session()->ExtraCaBundle(), certificate_);
    HttpSessionOptions options;
    options.extraCaBundle = (root_.Path() / "nowhere" / "bundle.pem").string();
    auto session = HttpSession::Open(options);
    ASSERT_NE(session, nullptr);
    // An unreadable bundle is dropped rather than failing the session, which then trusts only the
    // system store.
    EXPECT_TRUE(session->ExtraCaBundle().empty());
    EXPECT_EQ(Exchange(session, L"127.0.0.1", server->port, L"POST", L"/echo", "x").error,
              ERROR_WINHTTP_SECURE_FAILURE);
}

TEST_F(HttpRequestTest, SecureProtocolsLimitTheTlsVersions) {
    // A server that speaks TLS 1.2 at most.
    Running<httplib::SSLServer> server("127.0.0.1", [this](SSL_CTX& context) {
        return SSL_CTX_use_certificate_chain_file(&context, certificate_.c_str()) == 1 &&
               SSL_CTX_use_PrivateKey_file(&context, key_.c_str(), SSL_FILETYPE_PEM) == 1 &&
               SSL_CTX_set_max_proto_version(&context, TLS1_2_VERSION) == 1;
    });
    server.server.Get(
        "/", [](const httplib::Request&, httplib::Response& response) { response.set_content("tls", "text/plain"); });
    server.Start();
    auto only = [](DWORD protocols) {
        HttpSessionOptions options;
        options.secureProtocols = protocols;
        return options;
    };
    // Offering 1.2 as well as 1.3 lets the handshake settle on 1.2.
    Response modern = Exchange(Session(only(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3)),
                               L"127.0.0.1", server.port, L"GET", L"/");
    EXPECT_TRUE(modern.ok) << modern.error;
    // With only TLS 1.3 offered there is no common version, so the handshake fails.
    EXPECT_EQ(
        Exchange(Session(only(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3)), L"127.0.0.1", server.port, L"GET", L"/").error,
        ERROR_WINHTTP_SECURE_FAILURE);
    // SSL 3.0 (0x20), TLS 1.0 (0x80) and TLS 1.1 (0x200) are not offered.
    for (DWORD old : {0x20u, 0x80u, 0x200u}) {
        // Asking for any older protocol, even alongside TLS 1.2, makes Open fail with no session.
        EXPECT_EQ(HttpSession::Open(only(old | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)), nullptr) << old;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST_F(HttpRequestTest, ReadsALargeBodyInPiecesThroughTheBoundedBuffer) {
    auto server = StartServer();
    // Reads in 1000-byte pieces, far smaller than the body, so the body arrives over many reads.
    Response response = Exchange(Session(), L"127.0.0.1", server->port, L"GET", L"/big", {}, WINHTTP_FLAG_SECURE, 1000);
    ASSERT_TRUE(response.ok) << response.error;
    ASSERT_EQ(response.body.size(), 3u << 20);
    // Samples about every 100 KB instead of comparing all 3 MB.
    for (std::size_t i = 0; i < response.body.size(); i += 99991) {
        ASSERT_EQ(response.body[i], static_cast<char>('a' + i % 23)) << i;
    }
}

TEST_F(HttpRequestTest, ErrorStatusesAreResponsesNotFailures) {
    auto server = StartServer();
    Response response = Exchange(Session(), L"127.0.0.1", server->port, L"GET", L"/missing");
    // A 404 is a complete response with its own body, not a transport failure.
    ASSERT_TRUE(response.ok);
    EXPECT_EQ(response.status, 404u);
    EXPECT_EQ(response.body, "missing");
}

TEST_F(HttpRequestTest, FollowsRedirectsForGetOnlyAndReusesTheConnection) {
    auto server = StartServer();
    auto session = Session();
    // GET follows the redirect, so the final status and body come from "/new".
    Response get = Exchange(session, L"127.0.0.1", server->port, L"GET", L"/old");
    ASSERT_TRUE(get.ok);
    EXPECT_EQ(get.status, 200u);
    EXPECT_EQ(get.body, "arrived");
    Response post = Exchange(session, L"127.0.0.1", server->port, L"POST", L"/old", "x");
    ASSERT_TRUE(post.ok);
    // POST is not followed; the 302 and its Location header are returned as they are.
    EXPECT_EQ(post.status, 302u);
    EXPECT_EQ(post.request->QueryHeader("Location"), "/new");

    // Two requests read to their end share one kept-alive connection (the same client port).
    Response first = Exchange(session, L"127.0.0.1", server->port, L"GET", L"/peer");
    Response second = Exchange(session, L"127.0.0.1", server->port, L"GET", L"/peer");
    ASSERT_TRUE(first.ok && second.ok);
    // Equal ports show that the second request reused the first one's connection.
    EXPECT_EQ(first.body, second.body);
}

TEST_F(HttpRequestTest, NetworkFailuresAndTimeOutsCarryTheirCodes) {
    auto server = StartServer();
    HttpSessionOptions options;
    // Only the wait for response data is limited; the slow route answers after 3 s.
    options.receiveTimeout = 100ms;
    const auto start = std::chrono::steady_clock::now();
    Response slow = Exchange(Session(options), L"127.0.0.1", server->port, L"GET", L"/slow");
    EXPECT_FALSE(slow.ok);
    EXPECT_EQ(slow.error, ERROR_WINHTTP_TIMEOUT);
    // Well under the 3 s sleep, showing the timeout cut the wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);  // well before the answer (3 s)
    // A failed request stays failed.
    EXPECT_FALSE(slow.request->ReceiveResponse());
    EXPECT_EQ(slow.request->LastError(), ERROR_WINHTTP_TIMEOUT);

    options = {};
    // The overall request limit produces the same timeout code.
    options.requestTimeout = 100ms;
    EXPECT_EQ(Exchange(Session(options), L"127.0.0.1", server->port, L"GET", L"/slow").error, ERROR_WINHTTP_TIMEOUT);

    int port = 0;
    {
        // An empty reply; once the object is gone, nothing listens on the port.
        RawServer closed("");  // a port that refuses once the object is gone
        port = closed.port;
    }
    EXPECT_EQ(Exchange(Session(), L"127.0.0.1", port, L"GET", L"/").error, ERROR_WINHTTP_CANNOT_CONNECT);
    // The reserved .invalid domain never resolves.
    EXPECT_EQ(Exchange(Session(), L"name.invalid", 443, L"GET", L"/").error, ERROR_WINHTTP_NAME_NOT_RESOLVED);
}

TEST_F(HttpRequestTest, ABodyCutShortFails) {
    // Promises 100 bytes but sends 50 and then closes.
    RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'));
    // Flags 0 means plain HTTP, because the raw server does not speak TLS.
    Response response = Exchange(Session(), L"127.0.0.1", raw.port, L"GET", L"/", {}, 0);
    EXPECT_FALSE(response.ok);
    // The status line arrived, so the status is set even though reading the body failed.
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.error, ERROR_WINHTTP_CONNECTION_ERROR);
}

TEST_F(HttpRequestTest, StepsOutOfOrderAndBadArgumentsAreRefused) {
    // Port 1 is never contacted; every check below fails or stops before anything is sent.
    auto connection = HttpConnection::Connect(Session(), L"127.0.0.1", 1);
    EXPECT_EQ(HttpConnection::Connect(nullptr, L"h", 1), nullptr);
    EXPECT_EQ(HttpConnection::Connect(Session(), L"", 1), nullptr);
    // The path must start with a slash.
    EXPECT_EQ(HttpRequest::Open(connection, L"GET", L"no-slash", 0), nullptr);
    EXPECT_EQ(HttpRequest::Open(connection, L"", L"/", 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    auto request = HttpRequest::Open(connection, L"GET", L"/", 0);
    ASSERT_NE(request, nullptr);
    // Receiving before sending is out of order and leaves the request's state unchanged.
    EXPECT_FALSE(request->ReceiveResponse());
    EXPECT_EQ(request->LastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    std::size_t read = 0;
    char byte;
    EXPECT_FALSE(request->ReadData(&byte, 1, read));
    // No status is reported before a response has been received.
    EXPECT_EQ(request->StatusCode(), 0u);
}

TEST_F(HttpRequestTest, TakesTheProxyFromTheEnvironment) {
    // A plain HTTP server acting as the proxy records the target line it is sent.
    Running<httplib::Server> proxy("127.0.0.1");
    std::string target;
    proxy.server.Get(R"(.*)", [&](const httplib::Request& request, httplib::Response& response) {
        target = request.target;
        response.set_content("via proxy", "text/plain");
    });
    proxy.Start();
    // The current value is saved so it can be put back after the exchange.
    const std::string saved = std::getenv("http_proxy") ? std::getenv("http_proxy") : "";
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port)).c_str(), 1);
    // Both spellings are removed so no exclusion list can bypass the proxy.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    // Port 0 with plain HTTP; the recorded target below carries no port.
    Response response = Exchange(Session(), L"proxied.invalid", 0, L"GET", L"/x?y=1", {}, 0);
    // The environment is restored before any assertion, so a failing ASSERT cannot leave the proxy
    // set for later tests.
    if (saved.empty())
        unsetenv("http_proxy");
    else
        setenv("http_proxy", saved.c_str(), 1);
    ASSERT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.body, "via proxy");
    // Requests through a proxy use the absolute URL as their target.
    EXPECT_EQ(target, "http://proxied.invalid/x?y=1");
}

// libcurl (and the TLS, Kerberos and LDAP libraries under it) is loaded by the first session that
// opens, not when a program linked with the HTTP layer starts. Checked in a fresh process.
TEST(HttpLibraryLoading, LibcurlIsLoadedByTheFirstSessionOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child re-runs the program from its start
    // RTLD_NOLOAD only reports whether the library is already loaded; it never loads it.
    const auto loaded = [] { return dlopen(LODESTAR_CURL_SONAME, RTLD_NOW | RTLD_NOLOAD) != nullptr; };
    EXPECT_EXIT(
        {
            const bool before = loaded();
            const auto session = Lodestar::Http::HttpSession::Open({});
            std::_Exit(!before && session != nullptr && loaded() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
