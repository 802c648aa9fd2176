// CHitCollector: a Measurement Protocol collection endpoint on loopback, over HTTPS, standing in for
// the analytics service so that the engine's hits can be seen arriving.
//
// Every POST to "/collect" is one hit. Its body (name=value pairs joined by '&', form-decoded) is
// recorded as one JSON line, {"received":"<UTC time>","path":"/collect","params":{...},"body":"<raw>"},
// appended to the output file (when one is set) and flushed, and kept in memory for Hits(). The
// line is always valid UTF-8: bytes that are not are written as U+FFFD, and a body that is not
// text is also given byte for byte as "bodyBase64". The
// answer is the configured status (200 by default) with an empty body, after the configured delay.
// Every POST to "/mp/collect" is one GA4 batch: recorded the same way, with the query's pairs
// (measurement_id, api_secret) as "params", and the JSON body also as "payload" (parsed, when it is
// JSON). It answers like "/collect" and counts in Attempts().
// With a serve folder, GET and HEAD of any path serve the files below it (CFileService, with
// validators, conditional answers and faults); otherwise other paths and methods answer 404 and
// are not recorded.
//
// Every connection is served on a thread of its own (up to 512 at once), so idle connections, each
// dropped after 5 s without a request, never hold up another client.
//
// Faults of "/collect" and "/mp/collect", for outages on demand (SetFault; lodestar-collector
// --fault), during which no hit is recorded:
//   - Refuse: nothing listens on the port (connections are refused); the port is kept and listened
//     on again when the fault ends;
//   - Status: every post is answered at once with the fault's status (500 by default);
//   - Slow: every post is answered only after the fault's delay, and then with 503;
//   - CutBody: every post is answered 200 with a Content-Length of 64 but only 16 bytes of the
//     body, then the connection is dropped (an answer cut short is no answer);
//   - Tls: every TLS handshake fails (the server refuses the client's hello); a post on a
//     connection made before the fault has its connection dropped.
//
// Ownership: owns its server thread(s); Stop (or destruction) ends them, after the answers under
// way and after idle kept-alive connections have closed or timed out (5 s).
// Threads: Start/Stop from one thread; SetAnswer, Hits, HitCount and WaitForHits from any.
// Failure: Start returns false (and Error() says why) when the certificate cannot be loaded or the
// address cannot be bound; a failed write of the output file is counted in WriteFailures().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "outside/collector/FileService.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace Lodestar::Collector {

struct CollectorOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: a free port, see Port()
    std::string certificateFile;
    std::string keyFile;
    std::string outputFile;  // empty: hits are only kept in memory
};

struct CollectFault {
    enum class Kind { None, Refuse, Status, Slow, CutBody, Tls };
    Kind kind = Kind::None;
    int status = 500;                       // Status: the answer
    std::chrono::milliseconds delay{2000};  // Slow: how long each answer waits
};

// "none", "refuse", "500" (or any status from 100 to 599), "slow", "cut", "tls"; false for
// anything else.
bool ParseCollectFault(const std::string& text, CollectFault& fault);

struct Hit {
    std::string received;  // "2024-05-01 12:00:00Z"
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> params;  // in body order ("/mp/collect": query order)

    // The value of the first parameter of that name, or "" (use Has to tell absent from empty).
    std::string Param(std::string_view name) const;
    bool Has(std::string_view name) const;
};

// Form-decodes a body: pairs split at '&' and the first '=', '+' as a blank, %XX as a byte.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view body);
// The JSON line recorded for a hit (without the line end).
std::string HitToJsonLine(const Hit& hit);

class CHitCollector {
public:
    explicit CHitCollector(CollectorOptions options);
    ~CHitCollector();
    CHitCollector(const CHitCollector&) = delete;
    CHitCollector& operator=(const CHitCollector&) = delete;

    // Before Start: GET serves the files below `folder` (see FileService.h).
    void ServeFolder(std::string folder) { serveFolder_ = std::move(folder); }
    bool Start();
    void Stop();
    int Port() const { return port_; }
    const std::string& Error() const { return error_; }

    // The status and delay of later answers.
    void SetAnswer(int status, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // The fault of later connections and posts (Kind::None ends it). Refuse stops listening
    // before it returns; ending it listens again on the same port (false, with Error(), when the
    // port cannot be had again). Call it from the thread that starts and stops the collector.
    bool SetFault(CollectFault fault);

    // The file service; null without a serve folder.
    CFileService* Files() { return files_.get(); }

    std::vector<Hit> Hits() const;
    std::size_t HitCount() const;
    // Requests to "/collect" seen, answered with 200 or not.
    std::size_t Attempts() const { return attempts_.load(); }
    // True once at least `count` hits were recorded (answered with 200), false after `timeout`.
    bool WaitForHits(std::size_t count, std::chrono::milliseconds timeout) const;
    // The latest hit recorded, if any.
    std::optional<Hit> LastHit() const;
    // The hits recorded for `path` ("/collect", "/mp/collect").
    std::vector<Hit> HitsAt(std::string_view path) const;
    std::size_t WriteFailures() const { return writeFailures_.load(); }

private:
    struct Server;
    void RegisterGa4(Server& server);
    // Appends the hit's line to the output file and keeps the hit.
    void Record(Hit hit);
    bool Listen(int port);
    void StopListening();
    bool AnswerFault(const httplib::Request& request, httplib::Response& response);

    CollectorOptions options_;
    std::string serveFolder_;
    std::unique_ptr<CFileService> files_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string error_;

    std::atomic<int> status_{200};
    std::atomic<std::int64_t> delayMs_{0};
    std::atomic<int> faultKind_{0};
    std::atomic<int> faultStatus_{500};
    std::atomic<std::int64_t> faultDelayMs_{0};
    bool started_ = false;
    std::atomic<std::size_t> attempts_{0};
    std::atomic<std::size_t> writeFailures_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    mutable std::multiset<std::size_t> waitTargets_;  // the counts WaitForHits callers wait for
    std::vector<Hit> hits_;
};

}  // namespace Lodestar::Collector
