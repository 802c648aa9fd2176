// CFileService: the loopback server's file serving, standing in for the web servers that update
// files and cached resources come from. It answers GET (and HEAD) for the files below one folder:
//
//   - ETag  "<size hex>-<modification time in ns, hex>" and Last-Modified (HTTP date, seconds) on
//     every answer; a request whose If-None-Match names the current ETag (or "*"), or, without
//     If-None-Match, whose If-Modified-Since is not older than the file, gets 304 with no body;
//   - the body streamed from the file (large files are not read into memory);
//   - 404 for a missing file, a folder, or a path that would leave the folder ("..", links out).
//
// Faults for tests and demos, per path ("/update.xml"): answer with a status and no body, answer
// after a delay, send the headers and only the first bytes of the body and then drop the
// connection, send the body chunked (without Content-Length), or redirect (302) elsewhere. Headers
// per path: a header given replaces the one the service would send ("ETag", "Last-Modified",
// "Content-Type" included) or is added; an empty value leaves it out (except Content-Type, which is
// always sent), and a validator left out is not compared either (no ETag: If-None-Match never
// matches; no Last-Modified: If-Modified-Since is ignored). Every request is recorded (method, path,
// conditional headers, user agent, status).
//
// Ownership: the server it is registered with owns the connections; the service must outlive it.
// Threads: SetFault, ClearFaults and Requests from any thread; handlers run on the server's threads.
// Failure: none to report; problems become HTTP statuses.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/threads/Mutex.h"

namespace httplib {
class Server;
}

namespace Lodestar::Collector {

struct FileFault {
    enum class Kind { Status, Delay, CutBody, Chunked, Redirect };
    Kind kind = Kind::Status;
    int status = 500;                    // Status: the answer
    std::chrono::milliseconds delay{0};  // Delay: before the answer
    std::size_t bytesBeforeCut = 0;      // CutBody: body bytes sent before the connection drops
    std::string location{};              // Redirect: the Location of the 302 answer
};

struct FileRequest {
    std::string method;
    std::string path;
    std::string ifNoneMatch;
    std::string ifModifiedSince;
    std::string userAgent;
    int status = 0;
};

class CFileService {
public:
    explicit CFileService(std::string folder);

    // Adds the GET route for every path to `server`.
    void Register(httplib::Server& server);

    void SetFault(const std::string& path, FileFault fault);
    void ClearFaults();
    // The headers of later answers for `path` (name, value); replaces those set before for it.
    void SetHeaders(const std::string& path, std::vector<std::pair<std::string, std::string>> headers);
    std::vector<FileRequest> Requests() const;

    // The validators the service sends for a file (empty when it cannot be read).
    static std::string ETagOf(const std::string& file);
    static std::string LastModifiedOf(const std::string& file);

private:
    std::string folder_;
    mutable Lodestar::Threads::Mutex mutex_;
    std::map<std::string, FileFault> faults_ LS_GUARDED_BY(mutex_);
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> headers_ LS_GUARDED_BY(mutex_);
    std::vector<FileRequest> requests_ LS_GUARDED_BY(mutex_);
};

}  // namespace Lodestar::Collector
