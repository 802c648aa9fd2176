/*
 * Serves the files below one folder through an httplib server for tests, with faults and header
 * overrides set per path, and records each request. SetFault, SetHeaders and ClearFaults fill maps
 * under mutex_. The one GET handler copies the entry for its path from those maps, then goes
 * through the fault checks, path resolution and stat, the validators (possibly overridden), the
 * conditional check and finally a body streamed with pread. Every outcome is appended to requests_
 * under the same mutex, so Requests returns a consistent snapshot while handlers run.
 */
#include "outside/collector/FileService.h"

#include <fcntl.h>
#include <httplib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

namespace Lodestar::Collector {
namespace {

// The tag is the quoted size and the modification time in nanoseconds, both in hex. For example,
// 4096 bytes modified at 1 s + 5 ns gives "1000-3b9aca05" in quotes, so any change of size or of
// mtime down to the nanosecond changes it.
std::string HexETag(const struct stat& st) {
    const long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    char text[64];
    std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(st.st_size),
                  static_cast<unsigned long long>(ns));
    return text;
}

// gmtime_r is the reentrant form, needed because handlers run on several server threads at once.
std::string HttpDate(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// Seconds since the epoch of an HTTP date; -1 when it cannot be read.
std::time_t ParseHttpDate(const std::string& text) {
    std::tm parts{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    if (end == nullptr) return -1;
    return timegm(&parts);
}

// A candidate matches if it equals etag once blanks, tabs and a leading "W/" are removed. For
// example, the header `W/"a", "b"` matches etag `"a"`. Only the candidate loses its "W/", not
// etag.
bool MatchesETag(const std::string& header, const std::string& etag) {
    // A list of entity tags, weak ones compared by their opaque part.
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(',', start);
        if (end == std::string::npos) end = header.size();
        std::string tag = header.substr(start, end - start);
        while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.erase(0, 1);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.pop_back();
        if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
        if (tag == "*" || tag == etag) return true;
        // The step past the comma ends the loop after the last item, where end equals the size.
        // Empty items trim to "" and match only an empty etag, which the caller never passes.
        start = end + 1;
    }
    return false;
}

// The file for a request path: below `folder`, no ".." component, not through a link leaving it.
bool Resolve(const std::string& folder, const std::string& path, std::string& file) {
    // Only absolute request paths are accepted. An empty path fails here.
    if (path.empty() || path[0] != '/') return false;
    std::size_t start = 1;
    // The `<=` makes the segment after the last slash get checked too. For example, "/a/../b"
    // yields "a", "..", "b" and is refused at the second segment.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // The compare takes the whole segment, so only a segment exactly equal to ".." is refused.
        // "/..x" goes on.
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    // realpath resolves symlinks and fails for a path that does not exist, which then ends as a
    // 404. With a null buffer it allocates, hence the two frees.
    char* real = ::realpath((folder + path).c_str(), nullptr);
    char* base = ::realpath(folder.c_str(), nullptr);
    // The resolved file must start with the base plus "/". The folder itself is refused, and so is
    // a sibling such as "/data2" when the base is "/data".
    const bool inside = real != nullptr && base != nullptr && std::string(real).rfind(std::string(base) + "/", 0) == 0;
    if (inside) file = real;
    std::free(real);
    std::free(base);
    return inside;
}

}  // namespace

CFileService::CFileService(std::string folder) : folder_(std::move(folder)) {}

// Computes the same validators the handler sends when no override is set, so callers can predict
// them. A failed stat gives an empty string.
std::string CFileService::ETagOf(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? HexETag(st) : std::string();
}

std::string CFileService::LastModifiedOf(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? HttpDate(st.st_mtim.tv_sec) : std::string();
}

// One fault per path: a later SetFault for the same path replaces the earlier one.
void CFileService::SetFault(const std::string& path, FileFault fault) {
    Lodestar::Threads::LockGuard lock(mutex_);
    faults_[path] = fault;
}

void CFileService::SetHeaders(const std::string& path, std::vector<std::pair<std::string, std::string>> headers) {
    Lodestar::Threads::LockGuard lock(mutex_);
    headers_[path] = std::move(headers);
}

// Only faults are cleared. Header overrides and recorded requests stay.
void CFileService::ClearFaults() {
    Lodestar::Threads::LockGuard lock(mutex_);
    faults_.clear();
}

// Returns a copy, so callers can read it while handlers keep appending.
std::vector<FileRequest> CFileService::Requests() const {
    Lodestar::Threads::LockGuard lock(mutex_);
    return requests_;
}

void CFileService::Register(httplib::Server& server) {
    // The pattern matches every path, so all GETs come here. Faults and headers are looked up by
    // request.path exactly as sent, without the query.
    server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        FileRequest seen{request.method,
                         request.path,
                         request.get_header_value("If-None-Match"),
                         request.get_header_value("If-Modified-Since"),
                         request.get_header_value("User-Agent"),
                         0};
        // The fault and header overrides are copied under the lock, and the lock is released
        // before any sleep or file access. A Delay fault therefore does not block SetFault or
        // other requests.
        bool haveFault = false;
        FileFault fault;
        std::vector<std::pair<std::string, std::string>> headers;
        {
            Lodestar::Threads::LockGuard lock(mutex_);
            if (const auto it = faults_.find(request.path); it != faults_.end()) {
                fault = it->second;
                haveFault = true;
            }
            if (const auto it = headers_.find(request.path); it != headers_.end()) headers = it->second;
        }
        // Every return goes through answer, so each request is recorded once with its final
        // status. For streamed bodies the status is recorded as 200 before any body byte is
        // written.
        auto answer = [&](int status) {
            response.status = status;
            seen.status = status;
            Lodestar::Threads::LockGuard lock(mutex_);
            requests_.push_back(seen);
        };
        // Delay is the one fault that waits and then serves the file normally. CutBody and Chunked
        // also go on, but they change the body further down.
        if (haveFault && fault.kind == FileFault::Kind::Delay) std::this_thread::sleep_for(fault.delay);
        if (haveFault && fault.kind == FileFault::Kind::Status) return answer(fault.status);
        if (haveFault && fault.kind == FileFault::Kind::Redirect) {
            response.set_header("Location", fault.location);
            return answer(302);
        }

        std::string file;
        struct stat st {};
        // Refused paths, missing files, folders and failed stats all answer 404.
        if (!Resolve(folder_, request.path, file) || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return answer(404);
        std::string etag = HexETag(st);
        std::string lastModified = HttpDate(st.st_mtim.tv_sec);
        std::string contentType = "application/octet-stream";
        // An ETag or Last-Modified override replaces the computed one even when empty, and an
        // empty value then removes it. Content-Type changes only when the value is non-empty.
        // Other headers are added only when non-empty.
        for (const auto& [name, value] : headers) {
            if (strcasecmp(name.c_str(), "ETag") == 0) {
                etag = value;
            } else if (strcasecmp(name.c_str(), "Last-Modified") == 0) {
                lastModified = value;
            } else if (strcasecmp(name.c_str(), "Content-Type") == 0) {
                if (!value.empty()) contentType = value;
            } else if (!value.empty()) {
                response.set_header(name.c_str(), value);
            }
        }
        if (!etag.empty()) response.set_header("ETag", etag);
        if (!lastModified.empty()) response.set_header("Last-Modified", lastModified);
        const std::string ifNoneMatch = request.get_header_value("If-None-Match");
        bool notModified = false;
        // If-None-Match takes precedence: when it is present, If-Modified-Since is ignored, and an
        // empty etag never yields 304.
        if (!ifNoneMatch.empty()) {
            notModified = !etag.empty() && MatchesETag(ifNoneMatch, etag);
        } else if (!lastModified.empty() && request.has_header("If-Modified-Since")) {
            const std::time_t since = ParseHttpDate(request.get_header_value("If-Modified-Since"));
            // The comparison uses the file's real mtime in seconds, not an overridden
            // Last-Modified. For example, with mtime 1000, a parsed date of 1000 gives 304 and 999
            // serves the file. An unreadable date (-1) never gives 304.
            notModified = since >= 0 && st.st_mtim.tv_sec <= since;
        }
        if (notModified) return answer(304);

        if (st.st_size == 0) {  // a provider of no bytes would leave the length unsaid
            response.set_content("", contentType);
            return answer(200);
        }
        // The descriptor is shared by the content provider and the release callback, and the
        // release callback closes it. A file that vanished after stat answers 404.
        auto fd = std::make_shared<int>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (*fd < 0) return answer(404);
        const std::size_t size = static_cast<std::size_t>(st.st_size);
        // A chunked body is always labelled application/octet-stream. offset is the total already
        // written, and each call sends at most 64 KiB until done() at the file's size.
        if (haveFault && fault.kind == FileFault::Kind::Chunked) {
            response.set_chunked_content_provider(
                "application/octet-stream",
                [fd, size](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= size) {
                        sink.done();
                        return true;
                    }
                    char buffer[64 * 1024];
                    const ssize_t got =
                        ::pread(*fd, buffer, std::min(sizeof buffer, size - offset), static_cast<off_t>(offset));
                    // A read error, or an early end because the file shrank, aborts the transfer.
                    if (got <= 0) return false;
                    return sink.write(buffer, static_cast<std::size_t>(got));
                },
                [fd](bool) { ::close(*fd); });
            return answer(200);
        }
        const bool cut = haveFault && fault.kind == FileFault::Kind::CutBody;
        // Content-Length still announces the full size. For example, size 1000 with bytesBeforeCut
        // 100 sends 100 bytes and then fails the provider. A cut at or beyond the size leaves the
        // limit equal to the size.
        const std::size_t limit = cut ? std::min(fault.bytesBeforeCut, size) : size;
        response.set_content_provider(
            size, contentType.c_str(),
            [fd, limit, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= limit) return !cut;  // false drops the connection mid-body
                char buffer[64 * 1024];
                // Each read is bounded by the length the library asks for, the buffer, and the
                // bytes left before the limit, so no read crosses the cut.
                const std::size_t want = std::min({length, sizeof buffer, limit - offset});
                const ssize_t got = ::pread(*fd, buffer, want, static_cast<off_t>(offset));
                if (got <= 0) return false;
                return sink.write(buffer, static_cast<std::size_t>(got));
            },
            [fd](bool) { ::close(*fd); });
        answer(200);
    });
}

}  // namespace Lodestar::Collector
