/*
 * Writes and reads DAData.bin. Saving first computes every section value and the file value, then
 * streams six header words and the sections through WordWriter in 64 KiB chunks, either into a
 * string or into a ReplacementWriter that is committed only when every chunk has been written.
 * Loading reads the header and checks its magic and version, reads the stated number of sections
 * through DABinReader, then recomputes the file value over the resulting map and compares it with
 * the stored one. Each outcome is recorded in a DALoadReport.
 */
#include "aggregator/DASerializer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "aggregator/DAHash.h"
#include "platform/files/FilePath.h"
#include "platform/files/ReplaceFile.h"
#include "platform/text/Utf.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

using internal::DABinReader;
using internal::SectionOutcome;
using internal::WordReader;

constexpr const char* kFile = "DASerializer";
constexpr const char* kSave = "Zentra::Analytics::DASerializer::Save";
constexpr const char* kLoad = "Zentra::Analytics::DASerializer::Load";
constexpr std::size_t kChunk = 1 << 16;

// The system's text for an errno value (std::strerror is not thread-safe; this is).
std::wstring ErrorText(int error) { return Lodestar::Text::Utf8ToWide(std::generic_category().message(error)); }

// Collects words into chunks and hands each full chunk to `sink`.
class WordWriter {
public:
    // The sink returns false to report a failed write; the buffer is reserved to one chunk so
    // appends do not reallocate.
    explicit WordWriter(std::function<bool(std::string_view)> sink) : sink_(std::move(sink)) {
        buffer_.reserve(kChunk);
    }

    void Put(std::uint64_t word) {
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        char bytes[8];
        std::memcpy(bytes, &word, sizeof bytes);
        buffer_.append(bytes, sizeof bytes);
        ++words_;
        // Words are 8 bytes, so each flush here hands over at least kChunk bytes. The sink's
        // result is kept in ok_ instead of being returned from Put.
        if (buffer_.size() >= kChunk) Flush();
    }
    bool Flush() {
        // After a failed sink call, later chunks are dropped but still cleared, so memory stays
        // bounded; the failure surfaces from the final Flush.
        if (!buffer_.empty() && ok_) ok_ = sink_(buffer_);
        buffer_.clear();
        return ok_;
    }
    // Counts every Put, including words dropped after a failure.
    std::uint64_t Words() const { return words_; }

private:
    std::function<bool(std::string_view)> sink_;
    std::string buffer_;
    std::uint64_t words_ = 0;
    bool ok_ = true;
};

// Writes the whole file through `writer`; the file size word is known in advance.
bool WriteSeries(const SeriesMap& series, WordWriter& writer) {
    std::vector<std::uint64_t> sectionHashes;
    sectionHashes.reserve(series.size());
    // The first word is the file size in bytes: the header words plus 4 + 2N words per section. A
    // series of 3 points adds 10 words, which is 80 bytes.
    std::uint64_t words = DASerializer::kHeaderWords;
    std::uint64_t fileHash = internal::kHashSeed;
    for (const auto& [id, s] : series) {
        sectionHashes.push_back(internal::SectionHash(id, s));
        fileHash = internal::HashCombine(fileHash, sectionHashes.back());
        words += 4 + 2 * static_cast<std::uint64_t>(s.points.size());
    }
    writer.Put(words * 8);
    writer.Put(DASerializer::kHeaderConstant);
    writer.Put(DASerializer::kMagic);
    writer.Put(DASerializer::kVersion);
    writer.Put(fileHash);
    writer.Put(series.size());
    std::size_t index = 0;
    // Walks the map in the same ascending-id order as the loop above, so sectionHashes[index]
    // belongs to the section being written.
    for (const auto& [id, s] : series) {
        writer.Put(sectionHashes[index++]);
        writer.Put(id);
        // Sign-extended to 64 bits; the reader takes back only the low 32 bits.
        writer.Put(static_cast<std::uint64_t>(static_cast<std::int64_t>(s.type)));
        writer.Put(s.points.size());
        for (const DataPoint& p : s.points) {
            writer.Put(static_cast<std::uint64_t>(p.time));
            writer.Put(static_cast<std::uint64_t>(p.value));
        }
    }
    return writer.Flush();
}

// An empty folder is refused without calling stat.
bool IsFolder(const std::wstring& folder) {
    struct stat st {};
    return !folder.empty() && ::stat(Lodestar::Files::ToPosixPath(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::uint32_t LoadWords(WordReader& words, const std::wstring& path, SeriesMap& series, DALoadReport& report) {
    std::size_t headerWords = 0;
    while (headerWords < DASerializer::kHeaderWords && words.Read(report.header[headerWords])) ++headerWords;
    // A short file leaves the missing words 0.
    const auto magic = static_cast<std::uint32_t>(report.header[2]);
    const auto version = static_cast<std::uint32_t>(report.header[3]);
    const bool complete = headerWords == DASerializer::kHeaderWords;
    if (magic != static_cast<std::uint32_t>(DASerializer::kMagic) ||
        version != static_cast<std::uint32_t>(DASerializer::kVersion) || !complete) {
        // When magic and version are both right but the header is short, the outcome is CutShort.
        // A wrong magic is BadMagic even in a short file, and a right magic with a wrong version
        // is BadVersion.
        if (!complete && magic == static_cast<std::uint32_t>(DASerializer::kMagic) &&
            version == static_cast<std::uint32_t>(DASerializer::kVersion)) {
            // Magic and version are there, the check value or the count is not: not an empty file.
            report.headerOutcome = DALoadReport::Header::CutShort;
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kLoad,
                      L"Failed to deserialize from file - %s ends inside the header", path.c_str());
        } else if (magic != static_cast<std::uint32_t>(DASerializer::kMagic)) {
            report.headerOutcome = DALoadReport::Header::BadMagic;
            LS_LOG_AT(
                ETWLogging::kLevelError, kFile, kLoad,
                L"Failed to deserialize from file - possible corruption. Expected magic #: %d, Actual magic #: %d",
                static_cast<std::int32_t>(DASerializer::kMagic), static_cast<std::int32_t>(magic));
        } else {
            report.headerOutcome = DALoadReport::Header::BadVersion;
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kLoad,
                      L"Failed to deserialize from file - data version {%d} is incompatible with current build {%d}",
                      static_cast<std::int32_t>(version), static_cast<std::int32_t>(DASerializer::kVersion));
        }
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kLoad,
                  L"Failed to deserialize from file - error occurred while reading header");
        return report.status = kDASerializerFailure;
    }
    report.headerOutcome = DALoadReport::Header::Complete;
    const auto count = static_cast<std::uint32_t>(report.header[5]);
    // A header with zero sections succeeds, leaves the map untouched and skips the file value
    // check.
    if (count == 0) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kLoad, L"Warning while deserializing data - no sections found");
        // Bytes beyond the stated sections are only recorded, never treated as an error.
        report.bytesAfterSections = words.Remaining();
        return report.status = 0;
    }
    DABinReader reader(words);
    // Sections dropped for hash, type or duplicate id have had their words consumed, so reading
    // goes on; only Incomplete stops the loop.
    for (std::uint32_t i = 0; i < count; ++i) {
        internal::SectionReport section;
        const SectionOutcome outcome = reader.ReadTo(series, &section);
        report.sections.push_back(section);
        if (outcome == SectionOutcome::Incomplete) {
            report.stoppedEarly = true;
            if (words.Error() != 0) report.error = words.Error();
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kLoad,
                      L"Failed to deserialize datalist - %s ends inside section %u of %u (at byte %llu); the %zu "
                      L"series before it are kept",
                      path.c_str(), i + 1, count, static_cast<unsigned long long>(section.offset), series.size());
            // Series inserted before the cut stay in the caller's map despite the failure status.
            return report.status = kDASerializerFailure;
        }
    }
    report.bytesAfterSections = words.Remaining();
    // The file check value over the map as it now stands; the series loaded here already have
    // their section values (they matched the stored ones).
    std::uint64_t fileHash = internal::kHashSeed;
    // Reuses the section values computed while loading. The map is in ascending id order, while
    // the reports are in file order; when the two match, as files from WriteSeries do, each loaded
    // series finds its report. Any other series gets its value recomputed.
    auto section = report.sections.begin();
    for (const auto& [id, s] : series) {
        while (section != report.sections.end() && (section->outcome != SectionOutcome::Loaded || section->id < id)) {
            ++section;
        }
        const bool known = section != report.sections.end() && section->id == id;
        // Covers every series in the map, including any the caller's map held before loading.
        fileHash = internal::HashCombine(fileHash, known ? section->computedHash : internal::SectionHash(id, s));
    }
    report.computedFileHash = fileHash;
    // On a mismatch the loaded series remain in the map; only the status reports the failure.
    if (fileHash != report.header[4]) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kLoad,
                  L"Failed to deserialize datalist - possible corruption. Expected file hash %d, Actual file hash %d",
                  static_cast<std::int32_t>(report.header[4]), static_cast<std::int32_t>(fileHash));
        return report.status = kDASerializerFailure;
    }
    return report.status = 0;
}

}  // namespace

// Backslash-separated; ToPosixPath converts it before any file call.
std::wstring DASerializer::DataFilePath(const std::wstring& folder) { return folder + L"\\DAData.bin"; }

std::string DASerializer::Serialize(const SeriesMap& series) {
    std::string bytes;
    WordWriter writer([&](std::string_view chunk) {
        bytes.append(chunk);
        return true;
    });
    // The in-memory sink never fails, so the result is not checked.
    WriteSeries(series, writer);
    return bytes;
}

std::uint32_t DASerializer::Save(const std::wstring& folder, const SeriesMap& series) {
    if (!IsFolder(folder)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kSave, L"Failed to serialize datalist - couldn't open location {%s}",
                  folder.c_str());
        return kDASerializerFailure;
    }
    return SaveFile(DataFilePath(folder), series);
}

std::uint32_t DASerializer::SaveFile(const std::wstring& path, const SeriesMap& series) {
    try {
        Lodestar::Files::ReplacementWriter file;
        // A nonzero result is an errno value, which ErrorText turns into system text.
        if (const int error = file.Open(Lodestar::Files::ToPosixPath(path)); error != 0) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kSave,
                      L"Failed to open file for write - {%s} eof: %d, fail: %d, bad: %d", path.c_str(), 0, 2, 0);
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kSave, L"Could not create a file beside %s: %s", path.c_str(),
                      ErrorText(error).c_str());
            return kDASerializerFailure;
        }
        int writeError = 0;
        // Holds the status of the last write; a failed Commit overwrites it with the commit's
        // status.
        WordWriter writer([&](std::string_view chunk) {
            writeError = file.Write(chunk);
            return writeError == 0;
        });
        // Short-circuit evaluation: Commit runs only when every chunk was written.
        if (!WriteSeries(series, writer) || (writeError = file.Commit()) != 0) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kSave, L"Exception occurred while saving datalist - %s",
                      (ErrorText(writeError) + L" (" + path + L" is unchanged)").c_str());
            return kDASerializerFailure;
        }
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kSave, L"Wrote a total of %d counters (%d bytes) to file %s",
                  static_cast<std::int64_t>(writer.Words()), static_cast<std::int64_t>(writer.Words() * 8),
                  path.c_str());
        return 0;
    } catch (const std::exception& e) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kSave, L"Exception occurred while saving datalist - %s",
                  Lodestar::Text::Utf8ToWide(e.what()).c_str());
        return kDASerializerFailure;
    }
}

std::uint32_t DASerializer::Load(const std::wstring& folder, SeriesMap& series, DALoadReport* report) {
    // An empty folder resets the report and fails without touching the file system.
    if (folder.empty()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kLoad,
                  L"Failed to deserialize datalist - couldn't open location {%s}", DataFilePath(folder).c_str());
        if (report != nullptr) *report = DALoadReport{};
        return kDASerializerFailure;
    }
    return LoadFile(DataFilePath(folder), series, report);
}

std::uint32_t DASerializer::LoadFile(const std::wstring& path, SeriesMap& series, DALoadReport* report) {
    DALoadReport local;
    DALoadReport& r = report != nullptr ? *report : local;
    r = DALoadReport{};
    const std::string posix = Lodestar::Files::ToPosixPath(path);
    struct stat st {};
    // A missing path records errno and leaves r.file at its default.
    if (::stat(posix.c_str(), &st) != 0) {
        r.error = errno;
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kLoad,
                  L"Failed to deserialize datalist - couldn't open location {%s}", path.c_str());
        return r.status = kDASerializerFailure;
    }
    // fstat on the descriptor checks the type and size of the file actually opened. Directories
    // and other non-regular files are refused with EINVAL.
    const int fd = ::open(posix.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.file = DALoadReport::File::Unreadable;
        r.error = fd < 0 ? errno : EINVAL;
        if (fd >= 0) ::close(fd);
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kLoad,
                  L"Failed to open file for read - {%s} eof: %d, fail: %d, bad: %d", path.c_str(), 0, 2, 0);
        return r.status = kDASerializerFailure;
    }
    r.file = DALoadReport::File::Read;
    // This size bounds Remaining, which ReadTo uses to refuse point counts the file cannot hold.
    r.fileBytes = static_cast<std::uint64_t>(st.st_size);
    try {
        WordReader words(fd, r.fileBytes);
        const std::uint32_t status = LoadWords(words, path, series, r);
        ::close(fd);
        return status;
    } catch (const std::exception& e) {
        ::close(fd);
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kLoad, L"Exception occurred while loading datalist - %s",
                  Lodestar::Text::Utf8ToWide(e.what()).c_str());
        return r.status = kDASerializerFailure;
    }
}

std::uint32_t DASerializer::LoadBytes(std::string_view bytes, SeriesMap& series, DALoadReport* report) {
    DALoadReport local;
    DALoadReport& r = report != nullptr ? *report : local;
    r = DALoadReport{};
    r.file = DALoadReport::File::Read;
    r.fileBytes = bytes.size();
    try {
        WordReader words(bytes);
        // Diagnostics name the source "(memory)" in place of a path.
        return LoadWords(words, L"(memory)", series, r);
    } catch (const std::exception& e) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kLoad, L"Exception occurred while loading datalist - %s",
                  Lodestar::Text::Utf8ToWide(e.what()).c_str());
        return r.status = kDASerializerFailure;
    }
}

}  // namespace Zentra::Analytics
