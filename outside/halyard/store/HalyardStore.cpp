/*
 * Keeps three JSON files in one folder. It appends validated event documents as single lines to an
 * events log, hands out one generated id per application from a client-id file, and answers
 * lookups in a two-level config file. Each public function wraps an OrThrow helper and turns any
 * exception into E_OUTOFMEMORY, so all results are HRESULTs. Files are checked in two passes
 * before a document is built: UTF-8 first, then IsJson runs a streaming parse with a depth limit.
 * Writers to the events and client-id files first take a FileLock on that file's path, and every
 * call reads the files afresh.
 */
#include "outside/halyard/store/HalyardStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/files/FileLock.h"
#include "platform/files/KnownFolders.h"
#include "platform/files/ReadFile.h"
#include "platform/files/ReplaceFile.h"
#include "platform/os/RandomGuid.h"
#include "platform/process/FileError.h"
#include "platform/text/Utf.h"

namespace Lodestar::Halyard {
namespace {

// Lock waits in ClientIdOrThrow and AppendEventOrThrow give up after 30 seconds.
constexpr int kLockTimeoutMs = 30000;
constexpr DWORD kErrorTimeout = 1460;  // ERROR_TIMEOUT
// Deeper files are refused before anything walks them recursively (events are only checked, by an
// iterative parser, and may nest as deep as they like).
constexpr int kMaxFileDepth = 64;
// Passed as maxDepth, this makes DepthCheck accept any nesting, which EventLine relies on for
// events.
constexpr int kUnlimitedDepth = 0;
// Encoding is checked before parsing: the parser's own UTF-8 check reads past the end of a text
// that ends inside a multi-byte sequence.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;

// kInvalidData marks text that is not UTF-8, not JSON or not the expected shape; kNotFound marks a
// section, application or item that the config lacks.
const HRESULT kInvalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// ETIMEDOUT is mapped here to the Win32 time-out code. Any other errno goes through
// FileErrorFromErrno, with ERROR_FUNCTION_FAILED as its second argument, and is then wrapped as an
// HRESULT.
HRESULT FromErrno(int error) {
    if (error == ETIMEDOUT) return HRESULT_FROM_WIN32(kErrorTimeout);
    return HRESULT_FROM_WIN32(Process::FileErrorFromErrno(error, ERROR_FUNCTION_FAILED));
}

// Checks a JSON text without building it; refuses nesting deeper than `maxDepth` (0: any depth).
class DepthCheck : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthCheck> {
public:
    explicit DepthCheck(int maxDepth) : maxDepth_(maxDepth) {}
    bool StartObject() { return Enter(); }
    // Every close lowers the count again, so depth_ is the current nesting and not the total of
    // containers seen; the comma expression returns true so parsing goes on.
    bool EndObject(rapidjson::SizeType) { return --depth_, true; }
    bool StartArray() { return Enter(); }
    bool EndArray(rapidjson::SizeType) { return --depth_, true; }

private:
    // The new level is counted before the comparison. With maxDepth 64 the 64th nested container
    // passes and the 65th makes Enter return false, which stops the Reader with an error;
    // kUnlimitedDepth (0) skips the limit.
    bool Enter() { return ++depth_ <= maxDepth_ || maxDepth_ == kUnlimitedDepth; }
    const int maxDepth_;
    int depth_ = 0;
};

// `text` (valid UTF-8) is one well-formed JSON value and nothing else (white space aside).
bool IsJson(const std::string& text, int maxDepth) {
    // StringStream reads a C string and stops at the first NUL, so without this check anything
    // after an embedded NUL would escape validation.
    if (text.find('\0') != std::string::npos) return false;  // never part of JSON text
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    DepthCheck handler(maxDepth);
    // Parse also fails on anything but white space after the first value, which is what makes this
    // a check for exactly one value.
    return !reader.Parse<kParseFlags>(stream, handler).IsError();
}

std::string_view WithoutBom(std::string_view text) {
    // Drops one leading UTF-8 byte order mark, so a file saved with one parses like one without; a
    // text shorter than three bytes compares unequal and comes back unchanged.
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// The folder, created when missing.
HRESULT Folder(std::string& folder) {
    // Returns E_FAIL when no folder is known and the filesystem error, as an errno value, when
    // creating it fails; folder is written only on success.
    const auto path = StoreFolder();
    if (!path) return E_FAIL;
    std::error_code error;
    std::filesystem::create_directories(*path, error);
    if (error) return FromErrno(error.value());
    folder = *path;
    return S_OK;
}

// Offset just past the last line end before `size`; 0 when there is none.
off_t EndOfLastLine(int fd, off_t size) {
    // Scans backwards in 4096-byte windows. For example, the 4-byte file a, line end, b, c is read
    // as one window, the line end is found at index 1, and 2 is returned, which keeps the first
    // line. A read that fails or returns nothing gives 0, as does a file with no line end at all.
    char buffer[4096];
    off_t end = size;
    while (end > 0) {
        const off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
        const ssize_t n = ::pread(fd, buffer, static_cast<std::size_t>(end - start), start);
        if (n <= 0) return 0;
        for (ssize_t i = n - 1; i >= 0; --i) {
            if (buffer[i] == '\n') return start + i + 1;
        }
        end = start;
    }
    return 0;
}

HRESULT WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 would loop forever, so it is reported as ENOSPC; a write
        // interrupted by a signal is simply retried.
        if (n <= 0) return FromErrno(n < 0 ? errno : ENOSPC);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return S_OK;
}

// The client-id file as a document: an object (empty when the file is absent).
HRESULT ReadClientIds(const std::string& path, rapidjson::Document& ids) {
    std::string text;
    const int error = Lodestar::Files::ReadWholeFile(path, text);
    // A missing file counts as an empty set of ids, not an error, so the first request of any
    // application goes on to create the file.
    if (error == ENOENT) {
        ids.SetObject();
        return S_OK;
    }
    if (error != 0) return FromErrno(error);
    const std::string json(WithoutBom(text));
    // A file that is not UTF-8, not JSON, nested deeper than kMaxFileDepth or not an object fails
    // here. ClientIdOrThrow then returns before the lock and the write, so such a file is never
    // overwritten.
    if (!Text::TryUtf8ToWide(json) || !IsJson(json, kMaxFileDepth)) return kInvalidData;
    ids.Parse<kParseFlags>(json.c_str());
    if (ids.HasParseError() || !ids.IsObject()) return kInvalidData;
    return S_OK;
}

// The id stored for `app` (S_FALSE when there is none yet).
HRESULT StoredId(const rapidjson::Document& ids, const std::string& app, std::wstring& clientId) {
    // StringRef with an explicit length compares the whole key, embedded NULs included, without
    // copying it.
    const auto it = ids.FindMember(rapidjson::StringRef(app.data(), app.size()));
    if (it == ids.MemberEnd()) return S_FALSE;
    if (!it->value.IsString()) return kInvalidData;
    clientId = Text::Utf8ToWide(std::string_view(it->value.GetString(), it->value.GetStringLength()));
    return S_OK;
}

HRESULT ClientIdOrThrow(std::wstring_view applicationId, std::wstring& clientId) {
    const auto app = Text::TryWideToUtf8(applicationId);
    // An empty id, or one that cannot be converted to UTF-8, is refused before the folder is
    // touched.
    if (applicationId.empty() || !app) return E_INVALIDARG;
    std::string folder;
    if (const HRESULT hr = Folder(folder); FAILED(hr)) return hr;
    const std::string path = folder + "/" + kClientIdsFile;

    // The file is only ever replaced whole, so a read without the lock sees a complete one.
    rapidjson::Document ids;
    HRESULT hr = ReadClientIds(path, ids);
    if (FAILED(hr)) return hr;
    // S_OK or a failure ends the call here; only S_FALSE, meaning no entry yet, goes on to take
    // the lock.
    if (hr = StoredId(ids, *app, clientId); hr != S_FALSE) return hr;

    Files::FileLock lock;
    if (const int error = lock.Acquire(path, kLockTimeoutMs); error != 0) return FromErrno(error);
    hr = ReadClientIds(path, ids);  // another process may have made the id meanwhile
    if (FAILED(hr)) return hr;
    // Checking again under the lock is what gives concurrent first requests the same id: the
    // process that loses the race finds the winner's entry here.
    if (hr = StoredId(ids, *app, clientId); hr != S_FALSE) return hr;

    GUID guid{};
    if (hr = CoCreateGuid(&guid); FAILED(hr)) return hr;
    const std::wstring fresh = Com::FormatGuid(guid);
    const std::string freshText = Text::WideToUtf8(fresh);
    auto& allocator = ids.GetAllocator();
    // Both strings are copied into the document's allocator, so the new member does not point into
    // app or freshText.
    ids.AddMember(rapidjson::Value(app->c_str(), static_cast<rapidjson::SizeType>(app->size()), allocator),
                  rapidjson::Value(freshText.c_str(), static_cast<rapidjson::SizeType>(freshText.size()), allocator),
                  allocator);
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    ids.Accept(writer);
    std::string contents(buffer.GetString(), buffer.GetSize());
    contents.push_back('\n');
    // clientId is assigned only after the replacement succeeds, so a caller never receives an id
    // that was not stored.
    if (const int error = Files::ReplaceFileContents(path, contents); error != 0) return FromErrno(error);
    clientId = fresh;
    return S_OK;
}

HRESULT AppendEventOrThrow(std::wstring_view document) {
    std::string line;
    // The document is validated and flattened before the folder or the lock is touched, so a bad
    // document costs no file access.
    if (const HRESULT hr = EventLine(document, line); FAILED(hr)) return hr;
    line.push_back('\n');
    std::string folder;
    if (const HRESULT hr = Folder(folder); FAILED(hr)) return hr;
    const std::string path = folder + "/" + kEventsFile;

    Files::FileLock lock;
    if (const int error = lock.Acquire(path, kLockTimeoutMs); error != 0) return FromErrno(error);
    // O_NOFOLLOW makes open fail when the final path component is a symbolic link; O_APPEND places
    // each write at the current end of the file.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return FromErrno(errno);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return E_ACCESSDENIED;
    }
    // A writer that died mid-line left a torn tail: cut it off so that every line stays whole.
    off_t keep = status.st_size;
    // For example, a file holding {}, a line end, then a quote and the letter a (6 bytes) ends in
    // a, so it is cut to 3 bytes; a file with no line end at all is cut to empty.
    if (keep > 0) {
        char last = 0;
        if (::pread(fd, &last, 1, keep - 1) != 1 || last != '\n') {
            keep = EndOfLastLine(fd, keep);
            if (::ftruncate(fd, keep) != 0) {
                const int error = errno;
                ::close(fd);
                return FromErrno(error);
            }
        }
    }
    // keep is the end of the last whole line, so truncating to it after a failed write removes
    // exactly the part of this line that got written.
    HRESULT hr = WriteAll(fd, line);
    if (FAILED(hr)) {
        // Undo a partial line; should that fail as well, the next append cuts it off.
        [[maybe_unused]] const int undone = ::ftruncate(fd, keep);
    }
    // A close error is reported only when the write succeeded, so a failed write's own error is
    // the one returned.
    if (::close(fd) != 0 && SUCCEEDED(hr)) hr = FromErrno(errno);
    return hr;
}

HRESULT LookUpOrThrow(std::string_view configText, const char* section, std::wstring_view applicationId,
                      std::wstring_view name, std::wstring& value) {
    const auto app = Text::TryWideToUtf8(applicationId);
    const auto key = Text::TryWideToUtf8(name);
    // Empty or unconvertible application ids and names are refused before the config text is
    // examined.
    if (applicationId.empty() || name.empty() || !app || !key) return E_INVALIDARG;
    const std::string json(WithoutBom(configText));
    if (!Text::TryUtf8ToWide(json) || !IsJson(json, kMaxFileDepth)) return kInvalidData;
    rapidjson::Document config;
    config.Parse<kParseFlags>(json.c_str());
    // The root must be an object. The walk then goes through section, application and item: a
    // missing level gives kNotFound, and a section or application that is not an object gives
    // kInvalidData.
    if (config.HasParseError() || !config.IsObject()) return kInvalidData;

    const rapidjson::Value& root = config;
    const auto sectionIt = root.FindMember(section);
    if (sectionIt == root.MemberEnd()) return kNotFound;
    if (!sectionIt->value.IsObject()) return kInvalidData;
    const auto appIt = sectionIt->value.FindMember(rapidjson::StringRef(app->data(), app->size()));
    if (appIt == sectionIt->value.MemberEnd()) return kNotFound;
    if (!appIt->value.IsObject()) return kInvalidData;
    const auto itemIt = appIt->value.FindMember(rapidjson::StringRef(key->data(), key->size()));
    if (itemIt == appIt->value.MemberEnd()) return kNotFound;

    const rapidjson::Value& found = itemIt->value;
    // A string is returned without quotes; any other value is written compactly, so [1, 2] comes
    // back as [1,2] and true as true.
    if (found.IsString()) {
        value = Text::Utf8ToWide(std::string_view(found.GetString(), found.GetStringLength()));
        return S_OK;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    found.Accept(writer);
    value = Text::Utf8ToWide(std::string_view(buffer.GetString(), buffer.GetSize()));
    return S_OK;
}

}  // namespace

std::optional<std::string> StoreFolder() {
    auto data = Files::KnownFolderPosixPath(FOLDERID_ProgramData);
    if (!data) return std::nullopt;
    // Only builds the path; Folder creates it when an append or a client-id request needs it, and
    // LookUpConfig never creates it.
    return *data + "/Veltra/Halyard";
}

HRESULT EventLine(std::wstring_view document, std::string& line) {
    try {
        auto text = Text::TryWideToUtf8(document);
        // Text that is not UTF-8, or is not a single JSON value, is refused; no document is built,
        // so any nesting depth passes.
        if (!text || !IsJson(*text, kUnlimitedDepth)) return kInvalidData;
        // Valid JSON holds line breaks only as white space between tokens.
        std::replace_if(
            text->begin(), text->end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        line = std::move(*text);
        return S_OK;
    } catch (...) {
        // Any exception, not only a failed allocation, is reported as E_OUTOFMEMORY; line is
        // assigned only on the success path.
        return E_OUTOFMEMORY;
    }
}

HRESULT AppendEvent(std::wstring_view document) {
    try {
        // The same exception wrapper as EventLine; ClientId and LookUp repeat it, and LookUpConfig
        // has its own.
        return AppendEventOrThrow(document);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ClientId(std::wstring_view applicationId, std::wstring& clientId) {
    try {
        return ClientIdOrThrow(applicationId, clientId);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT LookUp(std::string_view configText, const char* section, std::wstring_view applicationId,
               std::wstring_view name, std::wstring& value) {
    try {
        return LookUpOrThrow(configText, section, applicationId, name, value);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT LookUpConfig(const char* section, std::wstring_view applicationId, std::wstring_view name,
                     std::wstring& value) {
    try {
        const auto folder = StoreFolder();
        if (!folder) return E_FAIL;
        std::string text;
        if (const int error = Lodestar::Files::ReadWholeFile(*folder + "/" + kConfigFile, text); error != 0) {
            // A missing config file gets ERROR_FILE_NOT_FOUND, which differs from the
            // ERROR_NOT_FOUND that LookUp returns for a missing section, application or item.
            return error == ENOENT ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : FromErrno(error);
        }
        return LookUp(text, section, applicationId, name, value);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace Lodestar::Halyard
