#include "updater/DownloadFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/files/FilePath.h"
#include "platform/files/ReplaceFile.h"
#include "platform/http/HttpConnection.h"
#include "platform/http/HttpErrors.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpSession.h"
#include "platform/http/Url.h"
#include "platform/window/MessageQueue.h"
#include "support/crypto/MD5Checksum.h"
#include "support/placeholders/CaBundleSetting.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NHttp::NDownloadFile {
namespace {

using NXmlUpdater::kUpdaterLevelFailure;
using NXmlUpdater::kUpdaterLevelInfo;
using namespace Lodestar::Http;

constexpr const wchar_t* kUserAgent = L"Orvan";

// CHttpTransaction: the session, connection and request of one GET in flight; they close (are
// destroyed) request first, then the connection, then the session, on every path.
struct CHttpTransaction {
    std::shared_ptr<HttpSession> session;
    std::shared_ptr<HttpConnection> connection;
    std::unique_ptr<HttpRequest> request;
    std::uint64_t contentLength = 0;
};

// The steps every download shares: session, URL, connection, request, send, response, status 200
// and Content-Length. False after one log entry (none for a session that does not open unless
// `reportSession`).
bool OpenGet(const std::wstring& url, CHttpTransaction& exchange, bool reportSession) {
    HttpSessionOptions options;
    options.userAgent = kUserAgent;
    options.extraCaBundle = Mantle::ConfiguredCaBundle();
    exchange.session = HttpSession::Open(std::move(options));
    if (!exchange.session) {
        if (reportSession) UPD_LOG(kUpdaterLevelFailure, L"Unable to open HTTP transaction");
        return false;
    }
    const auto parts = CrackUrl(url);
    if (!parts) {
        UPD_LOG(kUpdaterLevelFailure, L"WinHttpCrackUrl failed (%d), url: %s", ERROR_WINHTTP_INVALID_URL, url);
        return false;
    }
    const std::uint16_t port = parts->port != 0 ? parts->port : (parts->Secure() ? 443 : 80);
    exchange.connection = HttpConnection::Connect(exchange.session, parts->host, port);
    if (!exchange.connection) {
        UPD_LOG(kUpdaterLevelFailure, L"HTTP connection failed (%d), url: %s", GetLastError(), url);
        return false;
    }
    exchange.request =
        HttpRequest::Open(exchange.connection, L"GET", parts->path, parts->Secure() ? WINHTTP_FLAG_SECURE : 0);
    if (!exchange.request) {
        UPD_LOG(kUpdaterLevelFailure, L"HTTP GET request failed (%d), url: %s", GetLastError(), url);
        return false;
    }
    HttpRequest& request = *exchange.request;
    if (!request.Send()) {
        UPD_LOG(kUpdaterLevelFailure, L"HTTP send request failed (%d), url: %s", request.LastError(), url);
        return false;
    }
    if (!request.ReceiveResponse()) {
        UPD_LOG(kUpdaterLevelFailure, L"HTTP receive response failed (%d), url: %s", request.LastError(), url);
        return false;
    }
    if (const DWORD status = request.StatusCode(); status != 200) {
        UPD_LOG(kUpdaterLevelFailure, L"HTTP status (%d) error (%d), url: %s", status, request.LastError(), url);
        return false;
    }
    const auto length = request.ContentLength();
    if (!length) {
        UPD_LOG(kUpdaterLevelFailure, L"HTTP query content length (%d), url: %s", request.LastError(), url);
        return false;
    }
    exchange.contentLength = *length;
    return true;
}

bool ReportShortBody(const std::wstring& url, const CHttpTransaction& exchange, std::uint64_t received) {
    UPD_LOG(kUpdaterLevelFailure, L"HTTP body ended after %llu of %llu bytes (%d), url: %s",
            static_cast<unsigned long long>(received), static_cast<unsigned long long>(exchange.contentLength),
            exchange.request->LastError(), url);
    return false;
}

// The last segment of the URL's path, without its query or fragment; empty when there is none or
// when it could name anything but a file in the destination folder.
std::wstring FileNameOf(const std::wstring& url) {
    const auto parts = CrackUrl(url);
    if (!parts) return {};
    std::wstring path = parts->path.substr(0, parts->path.find_first_of(L"?#"));
    std::wstring name = path.substr(path.rfind(L'/') + 1);
    if (name == L"." || name == L".." || name.find(L'\\') != std::wstring::npos) return {};
    return name;
}

// Writes chunks of the body to the temporary file and adds them to the digest on a thread of its
// own, so that hashing and writing overlap with receiving the next chunk. One chunk is in hand at
// a time: Submit waits until the previous one is done. The thread ends when the sink goes.
class DiskSink {
public:
    explicit DiskSink(Lodestar::Files::ReplacementWriter& writer) : writer_(writer), worker_([this] { Run(); }) {}
    ~DiskSink() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    DiskSink(const DiskSink&) = delete;
    DiskSink& operator=(const DiskSink&) = delete;

    // Hands over `size` bytes at `data`, which must stay untouched until the next Submit or Finish
    // returns. The first write error (an errno value), or 0.
    int Submit(const std::uint8_t* data, std::size_t size) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return chunk_ == nullptr; });
        if (error_ == 0) {
            chunk_ = data;
            size_ = size;
            changed_.notify_all();
        }
        return error_;
    }
    // Waits for the last chunk; the first write error or 0, and the digest.
    int Finish(std::string& md5) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return chunk_ == nullptr; });
        md5 = digest_.Final();
        return error_;
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [this] { return chunk_ != nullptr || stop_; });
            if (chunk_ == nullptr) return;
            const std::uint8_t* data = chunk_;
            const std::size_t size = size_;
            lock.unlock();
            const int error = writer_.Write(data, size);
            if (error == 0) digest_.Update(data, size);
            lock.lock();
            if (error_ == 0) error_ = error;
            chunk_ = nullptr;
            changed_.notify_all();
        }
    }

    Lodestar::Files::ReplacementWriter& writer_;
    CMD5Checksum digest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::uint8_t* chunk_ = nullptr;
    std::size_t size_ = 0;
    int error_ = 0;
    bool stop_ = false;
    std::thread worker_;  // last: starts once everything above is ready
};

bool IsFolder(const std::wstring& path) {
    struct stat st {};
    return !path.empty() && ::stat(Lodestar::Files::ToPosixPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool From(const std::wstring& url, std::vector<std::uint8_t>& data, const DownloadProgress& progress) {
    data.clear();
    try {
        CHttpTransaction exchange;
        if (!OpenGet(url, exchange, false)) return false;
        const std::uint64_t length = exchange.contentLength;
        if (length > kMaxInMemoryBytes) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to allocate %d bytes", static_cast<unsigned long long>(length));
            return false;
        }
        try {
            data.resize(static_cast<std::size_t>(length));
        } catch (const std::bad_alloc&) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to allocate %d bytes", static_cast<unsigned long long>(length));
            return false;
        }
        std::size_t offset = 0;
        while (offset < data.size()) {
            std::size_t read = 0;
            if (!exchange.request->ReadData(data.data() + offset, data.size() - offset, read) || read == 0) break;
            offset += read;
            if (progress) progress(offset, length);
        }
        if (offset != data.size()) {
            ReportShortBody(url, exchange, offset);
            data.clear();
            return false;
        }
        return true;
    } catch (...) {
        data.clear();
        UPD_LOG(kUpdaterLevelFailure, L"Unable to download %s", url);
        return false;
    }
}

bool StoreOnDisk(const std::wstring& url, const std::wstring& destinationFolder, const wchar_t* fileName,
                 std::wstring& storedPath, bool overwrite, std::wstring& md5, const DownloadProgress& progress) {
    md5.clear();
    try {
        if (!IsFolder(destinationFolder)) {
            UPD_LOG(kUpdaterLevelFailure, L"Destination directory does not exist");
            return false;
        }
        CHttpTransaction exchange;
        if (!OpenGet(url, exchange, true)) return false;
        const std::uint64_t length = exchange.contentLength;
        // Two transfer buffers: one is filled while the other is written and hashed.
        const std::size_t bufferSize =
            static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(length, kTransferBufferBytes)));
        std::unique_ptr<std::uint8_t[]> buffers[2] = {
            std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bufferSize]),
            std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bufferSize])};
        if (!buffers[0] || !buffers[1]) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to allocate %d bytes", static_cast<unsigned long long>(bufferSize));
            return false;
        }

        std::wstring name;
        if (fileName != nullptr) {
            name = fileName;
            if (name.empty()) {
                UPD_LOG(kUpdaterLevelFailure, L"empty filename");
                return false;
            }
        } else {
            name = FileNameOf(url);
            if (name.empty()) {
                UPD_LOG(kUpdaterLevelFailure, L"Unable to extract the filename from url (%s)", url);
                return false;
            }
        }
        storedPath = destinationFolder + L"\\" + name;
        const std::string target = Lodestar::Files::ToPosixPath(storedPath);
        struct stat existing {};
        const bool exists = ::lstat(target.c_str(), &existing) == 0;
        if (exists && !overwrite) {
            UPD_LOG(kUpdaterLevelInfo, L"File already exists: %s", storedPath);
            return true;
        }

        Lodestar::Files::ReplacementWriter writer;
        if (const int error = writer.Open(target); error != 0) {
            UPD_LOG(kUpdaterLevelFailure, L"CreateFile failed (%d)", error);
            return false;
        }
        // The body arrives in pieces of a TLS record or so; each transfer buffer is filled before it
        // goes to the sink.
        std::string digest;
        std::uint64_t received = 0;
        {
            DiskSink sink(writer);
            int current = 0;
            std::size_t filled = 0;
            bool more = true;
            int error = 0;
            while (more && error == 0) {
                std::size_t read = 0;
                std::uint8_t* buffer = buffers[current].get();
                more = exchange.request->ReadData(buffer + filled, bufferSize - filled, read) && read > 0;
                filled += read;
                received += read;
                if (filled == 0 || (more && filled < bufferSize)) continue;
                error = sink.Submit(buffer, filled);
                current ^= 1;
                filled = 0;
                if (progress) progress(received, length);
            }
            if (const int last = sink.Finish(digest); error == 0) error = last;
            if (error != 0) {
                UPD_LOG(kUpdaterLevelFailure, L"WriteFile failed (%d)", error);
                return false;
            }
        }
        if (received != length) return ReportShortBody(url, exchange, received);

        if (exists) {
            // The old file stays reachable as "<name>.bak" while the new one takes its place.
            const std::string backup = target + ".bak";
            ::unlink(backup.c_str());
            if (::link(target.c_str(), backup.c_str()) != 0) {
                UPD_LOG(kUpdaterLevelFailure, L"Unable to rename the old file (%d): %s", errno, storedPath);
                return false;
            }
        }
        if (const int error = writer.Commit(); error != 0) {
            UPD_LOG(kUpdaterLevelFailure, L"WriteFile failed (%d)", error);
            return false;
        }
        md5.assign(digest.begin(), digest.end());
        return true;
    } catch (...) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to download %s", url);
        return false;
    }
}

}  // namespace NBoot::NHttp::NDownloadFile
