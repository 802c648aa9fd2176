// NBoot::NHttp::NDownloadFile: one synchronous HTTP(S) GET of an update file into memory (From)
// or of a payload file onto disk with its MD5 (StoreOnDisk), over the platform HTTP layer
// (platform/http: libcurl, TLS peers always verified against the system store plus the extra CA
// bundle that the registry value "CABundle" names).
//
// Both send "GET" with the user agent "Orvan", no further headers, and require status 200 and a
// Content-Length header (chunked answers are refused). Redirections are followed as the HTTP layer
// follows them (at most 10, never from https to http). There is no retry and no resume.
//
// From keeps the whole body in memory: a body announced larger than kMaxInMemoryBytes is refused.
// StoreOnDisk writes the body to a new temporary file beside the destination and, only when every
// announced byte arrived, moves it into place: an existing file of that name is first kept as
// "<name>.bak" (replacing an older one), then the new one takes its name. A failure of any kind
// (network, TLS, status, a body cut short, a full disk) leaves the destination as it was and no
// partial file behind.
//
// Failures are logged to the updater log (level 1) with the messages named in DownloadFile.cpp;
// the "%d" in the HTTP ones is the HTTP layer's error code. Threads: the calling thread; nothing
// is shared between calls. Nothing throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace NBoot::NHttp::NDownloadFile {

inline constexpr std::uint64_t kMaxInMemoryBytes = 64ull << 20;
inline constexpr std::size_t kTransferBufferBytes = 0x100000;

// Bytes received so far and the announced total; called after each piece of the body.
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// The body of `url`; false (and `data` empty) on any failure.
bool From(const std::wstring& url, std::vector<std::uint8_t>& data, const DownloadProgress& progress = nullptr);

// Stores the body of `url` in `destinationFolder` (which must exist) under `fileName`, or, when
// `fileName` is null, under the last segment of the URL's path (without its query). `storedPath`
// is "<folder>\<name>" once the name is known, also when a later step fails. Without `overwrite`
// an existing file is kept and the answer is true without downloading. `md5` is the digest of the
// stored bytes as 32 lower-case hexadecimal digits.
bool StoreOnDisk(const std::wstring& url, const std::wstring& destinationFolder, const wchar_t* fileName,
                 std::wstring& storedPath, bool overwrite, std::wstring& md5,
                 const DownloadProgress& progress = nullptr);

}  // namespace NBoot::NHttp::NDownloadFile
