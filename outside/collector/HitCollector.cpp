/*
 * Runs a loopback HTTPS endpoint that records posted hits. Listen builds an httplib SSLServer with
 * a thread-per-connection task queue, a client-hello hook, POST routes for "/collect" and
 * "/mp/collect" and, optionally, the file service, then runs the accept loop on thread_. Each post
 * passes AnswerFault, then the configured delay and status. Only a 200 turns it into a Hit, which
 * Record writes as a JSON line and keeps in hits_ under mutex_, waking WaitForHits callers. Answer
 * and fault settings are atomics read per request. Refuse alone tears the server down, and ending
 * it builds a new one on the same port.
 */
#include "outside/collector/HitCollector.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/socket.h>

#include <openssl/evp.h>
#include <sys/socket.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>

#include "platform/text/Utf.h"

namespace Lodestar::Collector {
namespace {

// Returns -1 for anything that is not a hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' becomes a blank and "%41" becomes 'A'. A '%' without two hex digits after it is kept as is,
// so "%zz" stays "%zz". Decoded bytes need not be UTF-8.
std::string FormDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// `text` where it is UTF-8; otherwise with each stray byte replaced by U+FFFD, so that a JSON line
// stays text whatever a client posts.
std::string AsUtf8(const std::string& text) {
    if (Text::TryUtf8ToWide(text)) return text;
    return Text::WideToUtf8(Text::Utf8ToWide(text));
}

// EVP_EncodeBlock writes 4 characters per 3 input bytes, padded, plus a NUL. For example, 5 bytes
// need 8 + 1. The resize to the returned length drops the NUL.
std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The server's connection handling: a thread for every connection, up to kMaxConnections at once
// (the accept loop waits for one to end beyond that), so that connections left idle, each held
// until its read time-out, never keep a real post waiting. Shutdown joins every thread.
class ConnectionThreads : public httplib::TaskQueue {
public:
    static constexpr std::size_t kMaxConnections = 512;

    ~ConnectionThreads() override { shutdown(); }

    // Called by the accept loop for each connection. While 512 threads exist it blocks that loop,
    // and before starting a thread it joins the ones that ended, so running_ holds only live or
    // returning threads.
    void enqueue(std::function<void()> work) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return running_.size() < kMaxConnections; });
        JoinFinished(lock);
        const std::uint64_t id = ++lastId_;
        // After its work the thread records its id and notifies, which wakes both a blocked
        // enqueue and shutdown.
        running_.emplace(id, std::thread([this, id, work = std::move(work)] {
                             work();
                             std::lock_guard done(mutex_);
                             finished_.push_back(id);
                             changed_.notify_all();
                         }));
    }

    void shutdown() override {
        std::unique_lock lock(mutex_);
        // Waits until every thread started has reported its end, then joins them all. This is why
        // the destructor leaves no joinable std::thread, whose destruction would terminate the
        // process.
        changed_.wait(lock, [&] { return finished_.size() == running_.size(); });
        JoinFinished(lock);
    }

private:
    // The lock argument is not used; it requires the caller to hold mutex_ while running_ and
    // finished_ change.
    void JoinFinished(std::unique_lock<std::mutex>&) {
        for (const std::uint64_t id : finished_) {
            auto it = running_.find(id);
            it->second.join();  // it has left its work and is only returning
            running_.erase(it);
        }
        finished_.clear();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::thread> running_;
    std::vector<std::uint64_t> finished_;
    std::uint64_t lastId_ = 0;
};

// Uses gmtime_r because hits are recorded from many connection threads. The resolution is one
// second.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%SZ", &parts);
    return text;
}

}  // namespace

// A linear scan that returns the first match, so later duplicates of a name are not returned. Has
// uses the same scan.
std::string Hit::Param(std::string_view name) const {
    for (const auto& [key, value] : params) {
        if (key == name) return value;
    }
    return {};
}

bool Hit::Has(std::string_view name) const {
    for (const auto& entry : params) {
        if (entry.first == name) return true;
    }
    return false;
}

// The `<=` lets the last pair be read. Empty pieces from "&&", a trailing '&' or an empty body are
// skipped. Only the first '=' splits, so "a=b=c" gives ("a", "b=c"), and a piece without '=' gets
// an empty value.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos) {
                pairs.emplace_back(FormDecode(pair), std::string());
            } else {
                pairs.emplace_back(FormDecode(pair.substr(0, equals)), FormDecode(pair.substr(equals + 1)));
            }
        }
        start = end + 1;
    }
    return pairs;
}

// Every string goes through AsUtf8. "body" is always written, while "bodyBase64" is added only
// when the body is not valid UTF-8, so the exact bytes can still be recovered.
std::string HitToJsonLine(const Hit& hit) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto string = [&](const std::string& raw) {
        const std::string text = AsUtf8(raw);
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    };
    writer.StartObject();
    writer.Key("received");
    string(hit.received);
    writer.Key("path");
    string(hit.path);
    writer.Key("params");
    writer.StartObject();
    for (const auto& [key, value] : hit.params) {
        const std::string name = AsUtf8(key);
        writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        string(value);
    }
    writer.EndObject();
    writer.Key("body");
    string(hit.body);
    const bool text = Text::TryUtf8ToWide(hit.body).has_value();
    if (!text) {
        writer.Key("bodyBase64");
        string(Base64(hit.body));
    }
    // Only a text body at "/mp/collect" that parses as JSON is embedded as "payload", written as
    // nested JSON rather than as a string.
    if (hit.path == "/mp/collect" && text) {
        rapidjson::Document payload;
        if (!payload.Parse(hit.body.data(), hit.body.size()).HasParseError()) {
            writer.Key("payload");
            payload.Accept(writer);
        }
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Wrapping the SSLServer keeps httplib out of the header. Its constructor loads the certificate
// and key, and Listen checks is_valid.
struct CHitCollector::Server {
    Server(const std::string& certificate, const std::string& key) : https(certificate.c_str(), key.c_str()) {}
    httplib::SSLServer https;
};

CHitCollector::CHitCollector(CollectorOptions options) : options_(std::move(options)) {}

CHitCollector::~CHitCollector() { Stop(); }

namespace {

// In the Tls fault every handshake ends at the client's hello.
int RefuseHello(SSL*, int* alert, void* collector) {
    if (static_cast<std::atomic<int>*>(collector)->load() != static_cast<int>(CollectFault::Kind::Tls)) {
        return SSL_CLIENT_HELLO_SUCCESS;
    }
    *alert = SSL_AD_HANDSHAKE_FAILURE;
    return SSL_CLIENT_HELLO_ERROR;
}

}  // namespace

// Only kind, and for a status also status, are set; delay keeps the caller's value. On false the
// fault is untouched. A status must be three digits from "100" to "599", a string comparison that
// works because the lengths are equal, so "404" passes and "099" and "600" fail.
bool ParseCollectFault(const std::string& text, CollectFault& fault) {
    using Kind = CollectFault::Kind;
    if (text == "none") {
        fault.kind = Kind::None;
    } else if (text == "refuse") {
        fault.kind = Kind::Refuse;
    } else if (text == "slow") {
        fault.kind = Kind::Slow;
    } else if (text == "cut") {
        fault.kind = Kind::CutBody;
    } else if (text == "tls") {
        fault.kind = Kind::Tls;
    } else if (text.size() == 3 && text.find_first_not_of("0123456789") == std::string::npos && text >= "100" &&
               text <= "599") {
        fault.kind = Kind::Status;
        fault.status = std::stoi(text);
    } else {
        return false;
    }
    return true;
}

// If Refuse was set before Start, the port is still bound first and then released, so port_ holds
// the port to listen on again when the fault ends.
bool CHitCollector::Start() {
    if (started_) return true;
    if (!Listen(options_.port)) return false;
    started_ = true;
    if (faultKind_.load() == static_cast<int>(CollectFault::Kind::Refuse)) StopListening();
    return true;
}

bool CHitCollector::Listen(int port) {
    // A new server is built on each Listen, because StopListening destroys the old one.
    server_ = std::make_unique<Server>(options_.certificateFile, options_.keyFile);
    httplib::SSLServer& https = server_->https;
    if (!https.is_valid()) {
        error_ = "cannot load the certificate " + options_.certificateFile + " and key " + options_.keyFile;
        server_.reset();
        return false;
    }
    https.new_task_queue = [] { return new ConnectionThreads(); };
    // The library listens with a backlog of 5: connections beyond it are dropped by the kernel and
    // retried by the client seconds later. Listening again on the bound socket widens it.
    auto listening = std::make_shared<int>(-1);
    // Keeps the descriptor of the listening socket so that it can be listened on again with a
    // wider backlog after the bind.
    https.set_socket_options([listening](socket_t sock) {
        httplib::default_socket_options(sock);
        *listening = sock;
    });
    // The pointer is to a member of this collector, so it stays valid while any server built here
    // exists.
    SSL_CTX_set_client_hello_cb(https.ssl_context(), &RefuseHello, &faultKind_);
    https.set_keep_alive_max_count(100000);
    https.set_keep_alive_timeout(5);  // Stop waits for idle kept-alive connections this long
    // The count is taken before any fault is answered, so posts answered with a fault or a non-200
    // status count too.
    https.Post("/collect", [this](const httplib::Request& request, httplib::Response& response) {
        attempts_.fetch_add(1);
        if (AnswerFault(request, response)) return;
        const auto delay = delayMs_.load();
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const int status = status_.load();
        response.status = status;
        if (status != 200) return;
        Record(Hit{UtcNow(), request.path, request.body, ParseForm(request.body)});
    });
    RegisterGa4(*server_);
    if (!serveFolder_.empty()) {
        // files_ is created once and kept across re-listens, so its faults, headers and recorded
        // requests survive a Refuse cycle.
        if (!files_) files_ = std::make_unique<CFileService>(serveFolder_);
        files_->Register(https);
    }
    // Port 0 takes whatever bind_to_any_port returns, while a given port becomes -1 on failure. A
    // re-listen passes the port_ chosen before, so the same port is reused.
    port_ = port == 0 ? https.bind_to_any_port(options_.host) : (https.bind_to_port(options_.host, port) ? port : -1);
    if (port_ > 0 && *listening >= 0) ::listen(*listening, SOMAXCONN);
    if (port_ <= 0) {
        error_ = "cannot listen on " + options_.host + ":" + std::to_string(port);
        server_.reset();
        port_ = 0;
        return false;
    }
    // listen_after_bind runs the accept loop until stop is called from StopListening.
    thread_ = std::thread([this] { server_->https.listen_after_bind(); });
    // The socket listens from the bind on; Stop needs the loop to be running.
    while (!https.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// The answer of a post while a fault is on; false when none is (the post is served as usual).
bool CHitCollector::AnswerFault(const httplib::Request& request, httplib::Response& response) {
    // faultKind_ holds the enum as an int. None and Refuse fall to the default, since under Refuse
    // no post arrives at all.
    switch (static_cast<CollectFault::Kind>(faultKind_.load())) {
    case CollectFault::Kind::Status:
        response.status = faultStatus_.load();
        return true;
    case CollectFault::Kind::Slow:
        // The sleep holds only this connection's own thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(faultDelayMs_.load()));
        response.status = 503;
        return true;
    case CollectFault::Kind::CutBody:
        response.status = 200;
        // Content-Length is announced as 64, but only 16 bytes are written before the provider
        // fails.
        response.set_content_provider(64, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("0123456789abcdef", 16);
            return false;  // drops the connection
        });
        return true;
    case CollectFault::Kind::Tls:
        // A connection whose handshake was made before the fault: dropped, so that the next
        // post needs a new handshake.
        if (request.ssl != nullptr) ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
        response.status = 503;
        return true;
    default:
        break;
    }
    return false;
}

// The GA4 batches: the query holds the stream's keys, the body the JSON events.
void CHitCollector::RegisterGa4(Server& server) {
    server.https.Post("/mp/collect", [this](const httplib::Request& request, httplib::Response& response) {
        attempts_.fetch_add(1);
        if (AnswerFault(request, response)) return;
        const auto delay = delayMs_.load();
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const int status = status_.load();
        response.status = status;
        if (status != 200) return;
        // The raw target is split by hand, so the query pairs keep their order and duplicates and
        // are form-decoded like a body.
        const auto query = request.target.find('?');
        Record(Hit{UtcNow(), request.path, request.body,
                   query == std::string::npos ? std::vector<std::pair<std::string, std::string>>()
                                              : ParseForm(std::string_view(request.target).substr(query + 1))});
    });
}

void CHitCollector::Record(Hit hit) {
    // The JSON is built before taking the lock, which keeps the locked section short.
    const std::string line = HitToJsonLine(hit);
    std::lock_guard lock(mutex_);
    if (!options_.outputFile.empty()) {
        // The file is reopened in append mode for each hit while mutex_ is held, so lines of
        // different hits are never mixed.
        std::ofstream out(options_.outputFile, std::ios::app | std::ios::binary);
        out << line << '\n';
        out.flush();
        // A failed write is only counted; the hit is still kept in memory.
        if (!out) writeFailures_.fetch_add(1);
    }
    hits_.push_back(std::move(hit));
    // Only a waiter whose count is reached is woken: a waiter for the end of a long run is not
    // woken (and put back to sleep) by every hit before it.
    if (!waitTargets_.empty() && hits_.size() >= *waitTargets_.begin()) arrived_.notify_all();
}

std::optional<Hit> CHitCollector::LastHit() const {
    std::lock_guard lock(mutex_);
    if (hits_.empty()) return std::nullopt;
    return hits_.back();
}

// The path is compared exactly, so the query takes no part.
std::vector<Hit> CHitCollector::HitsAt(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<Hit> hits;
    for (const Hit& hit : hits_) {
        if (hit.path == path) hits.push_back(hit);
    }
    return hits;
}

// Does nothing when not listening. After stop ends the loop and the thread is joined, the server
// is destroyed so that Listen can build a new one.
void CHitCollector::StopListening() {
    if (!server_) return;
    server_->https.stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

// Clearing started_ keeps a later SetFault from listening again.
void CHitCollector::Stop() {
    StopListening();
    started_ = false;
}

// Status and delay are stored before the kind. A handler that reads the new kind (sequentially
// consistent atomics) then also reads the new settings. Before Start only the settings change.
bool CHitCollector::SetFault(CollectFault fault) {
    const bool refuse = fault.kind == CollectFault::Kind::Refuse;
    faultStatus_.store(fault.status);
    faultDelayMs_.store(fault.delay.count());
    faultKind_.store(static_cast<int>(fault.kind));
    if (!started_) return true;
    if (refuse) {
        StopListening();
    } else if (!server_) {
        // Reached when ending Refuse, or when switching from Refuse to another fault: the
        // collector listens again on the port kept in port_.
        return Listen(port_);
    }
    return true;
}

// Both values are atomics read by each later post, so they change without a lock or a restart.
void CHitCollector::SetAnswer(int status, std::chrono::milliseconds delay) {
    status_.store(status);
    delayMs_.store(delay.count());
}

std::vector<Hit> CHitCollector::Hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

std::size_t CHitCollector::HitCount() const {
    std::lock_guard lock(mutex_);
    return hits_.size();
}

// If enough hits are already recorded, it returns at once. Otherwise it registers its count so
// that Record knows when to notify, and the predicate absorbs wake-ups meant for other counts.
bool CHitCollector::WaitForHits(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    if (hits_.size() >= count) return true;
    const auto target = waitTargets_.insert(count);
    const bool reached = arrived_.wait_for(lock, timeout, [&] { return hits_.size() >= count; });
    // It erases through the iterator, so only this waiter's entry goes when several wait for the
    // same count.
    waitTargets_.erase(target);
    return reached;
}

}  // namespace Lodestar::Collector
