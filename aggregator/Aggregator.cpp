/*
 * Matches records from ProcessNewData against the configured items and folds them into point
 * series keyed by id. Queries read those series back, regrouped if asked and optionally
 * zero-filled. A background saver thread writes changed series to disk. One mutex guards the
 * series, the running flag and the dirty flag, and each public operation and each save holds it
 * throughout. The constructor loads the configuration and then runs Initialize, which loads stored
 * data and starts the saver; the destructor forces a last save and joins the saver.
 */
#include "aggregator/Aggregator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <filesystem>

#include "aggregator/AggregationTypes.h"
#include "aggregator/AggregatorStatus.h"
#include "aggregator/LocalTime.h"
#include "platform/com/ComRuntime.h"
#include "platform/files/FilePath.h"
#include "platform/files/KnownFolders.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "Aggregator";
constexpr const char* kInitialize = "Zentra::Analytics::CAggregator::Initialize";
constexpr const char* kSaver = "Zentra::Analytics::CAggregator::thread";
constexpr const char* kProcessNewData = "Zentra::Analytics::CAggregator::ProcessNewData";
constexpr const char* kProcessData = "Zentra::Analytics::CAggregator::aggregator_process_data";
constexpr const char* kQueryData = "Zentra::Analytics::CAggregator::QueryData";
constexpr const char* kQueryAvailable = "Zentra::Analytics::CAggregator::QueryAvailable";
constexpr const char* kInitZeroes = "Zentra::Analytics::CAggregator::InitZeroesInResult";
constexpr const char* kDestructor = "Zentra::Analytics::CAggregator::~CAggregator";

// A temporary file of an interrupted save older than this is removed at start.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(10);

// Adds through unsigned arithmetic so that overflow wraps instead of being undefined: INT64_MAX
// plus 1 gives INT64_MIN.
std::int64_t Add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Leading white space, an optional sign and the leading decimal digits; nullopt when there are no
// digits or the number does not fit in 64 bits.
std::optional<std::int64_t> LeadingNumber(const std::wstring& text) {
    const wchar_t* begin = text.c_str();
    wchar_t* end = nullptr;
    // errno is cleared first because wcstoll only sets it on failure; " 42abc" gives 42, "abc"
    // gives nullopt, and a value beyond 64 bits sets ERANGE and gives nullopt.
    errno = 0;
    const long long value = std::wcstoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// The value a record field contributes: its leading number, the nearest 64-bit number when it is
// too large, 0 when the field is absent or holds no number.
std::int64_t FieldValue(const AggregatorRecord& record, const std::wstring& field) {
    const auto it = record.find(field);
    if (it == record.end()) return 0;
    const wchar_t* begin = it->second.c_str();
    wchar_t* end = nullptr;
    // Unlike LeadingNumber, this does not check errno, so an out-of-range field takes the limit
    // value wcstoll returns, while "x12" contributes 0.
    const long long value = std::wcstoll(begin, &end, 10);
    return end == begin ? 0 : static_cast<std::int64_t>(value);
}

// Whether a series stored in one aggregation can answer a query in another. Raw points can be
// regrouped any way, and days roll up into weeks and months. Weeks do not nest in months, so
// monthly queries cannot use weekly data. A total accepts any valid stored type.
bool Compatible(std::int32_t requested, std::int32_t stored) {
    switch (requested) {
    case AG_NONE:
        return stored == AG_NONE;
    case AG_BYSECOND:
        return stored == AG_NONE || stored == AG_BYSECOND;
    case AG_DAILY:
        return stored == AG_NONE || stored == AG_DAILY;
    case AG_WEEKLY:
        return stored == AG_NONE || stored == AG_DAILY || stored == AG_WEEKLY;
    case AG_MONTHLY:
        return stored == AG_NONE || stored == AG_DAILY || stored == AG_MONTHLY;
    case AG_TOTAL:
        return IsAggregationType(stored);
    default:
        return false;
    }
}

// Creates only the last path component; an existing directory counts as success, while an existing
// non-directory or a missing parent gives false.
bool CreateOneFolder(const std::wstring& folder) {
    if (folder.empty()) return false;
    const std::string posix = Lodestar::Files::ToPosixPath(folder);
    if (::mkdir(posix.c_str(), 0755) == 0) return true;
    struct stat st {};
    return errno == EEXIST && ::stat(posix.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Temporary files that a save killed half-way left beside the data file.
void RemoveStaleTemporaryFiles(const std::wstring& dataFile) {
    namespace fs = std::filesystem;
    const fs::path target(Lodestar::Files::ToPosixPath(dataFile));
    const std::string prefix = target.filename().string() + ".tmp-";
    std::error_code error;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(target.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || !it->is_regular_file(error)) continue;
        const auto written = it->last_write_time(error);
        // Only matching files last written more than kStaleTemporaryAge ago are removed, and
        // removal failures are ignored.
        if (!error && now - written > kStaleTemporaryAge) fs::remove(it->path(), error);
        // The loop ends on the first error, so the error is cleared after each entry; otherwise a
        // failed type or time check on one file would stop the scan.
        error.clear();
    }
}

}  // namespace

std::wstring DefaultStorageFolder() {
    wchar_t* folder = nullptr;
    std::wstring path;
    // The shell allocates the returned buffer, which is freed below whether or not the call
    // succeeded; on failure the path stays empty.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder)) && folder != nullptr) {
        path = std::wstring(folder) + L"\\Veltra\\Trellis";
    }
    CoTaskMemFree(folder);
    return path;
}

CAggregator::CAggregator() : CAggregator(AggregatorOptions{}) {}

CAggregator::CAggregator(AggregatorOptions options)
    : options_(std::move(options)), config_(options_.configPath.value_or(DefaultConfigPath())) {
    storageFolder_ = options_.storageFolder.value_or(DefaultStorageFolder());
    // Without a loaded configuration running_ stays false, so Initialize logs and returns and
    // every later operation refuses work.
    running_ = config_.loaded;
    dirty_ = false;
    Initialize();
}

CAggregator::~CAggregator() {
    {
        Lodestar::Threads::LockGuard lock(lock_);
        running_ = false;
        // Marking the data dirty makes the saver write once more even if nothing changed since its
        // last save.
        dirty_ = true;
    }
    // Wakes the saver out of its timed wait; its predicate now sees running_ false.
    wake_.NotifyAll();
    // No saver exists in read-only mode, or when Initialize returned before starting it, so there
    // is nothing to join.
    if (!saver_.joinable()) return;
    if (saver_.get_id() == std::this_thread::get_id()) {
        // Cannot happen through the interface: the saver thread never destroys its aggregator.
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kDestructor, L"The saver thread cannot join itself");
        saver_.detach();
        return;
    }
    saver_.join();
}

std::int64_t CAggregator::Now() const {
    if (options_.clock) return options_.clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool CAggregator::Initialize() {
    Lodestar::Threads::LockGuard lock(lock_);
    if (!running_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kInitialize,
                  L"Failed to initialize configuration for Data Aggregator");
        return false;
    }
    // Read-only mode loads the data but skips creating the folder, removing temporaries and
    // starting the saver, so nothing is ever written.
    if (options_.readOnly) {
        LoadLocked(options_.loadReport);
        return true;
    }
    // When the folder cannot be created, Initialize returns with running_ still true, so the
    // object keeps working from memory with no load and no saver.
    if (!CreateOneFolder(storageFolder_)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kInitialize,
                  L"Unable to create data storage location for Data Aggregator - %s", storageFolder_.c_str());
        return false;
    }
    // Stale temporaries are removed beside the data file in use, whether it was given explicitly
    // or is the default file in the storage folder.
    RemoveStaleTemporaryFiles(options_.dataFile.value_or(DASerializer::DataFilePath(storageFolder_)));
    LoadLocked(options_.loadReport);
    try {
        // The new thread first blocks on lock_, which this function still holds, so it cannot save
        // before the load has finished.
        saver_ = std::thread(&CAggregator::SaverLoop, this);
    } catch (const std::exception&) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kInitialize,
                  L"Could not start the saver thread; the data of this session will not be saved");
        return false;
    }
    return true;
}

std::uint32_t CAggregator::LoadLocked(DALoadReport* report) {
    return options_.dataFile ? DASerializer::LoadFile(*options_.dataFile, series_, report)
                             : DASerializer::Load(storageFolder_, series_, report);
}

std::uint32_t CAggregator::SaveLocked() {
    return options_.dataFile ? DASerializer::SaveFile(*options_.dataFile, series_)
                             : DASerializer::Save(storageFolder_, series_);
}

void CAggregator::SaverLoop() {
    Lodestar::Threads::UniqueLock lock(lock_);
    for (;;) {
        if (running_) {
            const auto deadline = std::chrono::steady_clock::now() + options_.saveInterval;
            // Only the deadline or the end of running ends the wait.
            wake_.WaitUntil(lock, deadline, [&]() LS_REQUIRES(lock_) { return !running_; });
        }
        if (dirty_) {
            if (SaveLocked() == 0) {
                dirty_ = false;
            } else {
                LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kSaver,
                          L"Saving the aggregated data failed; the next save tries again");
            }
        }
        // The destructor ends running after marking the data changed: that last save is done.
        if (!running_) return;
    }
}

bool CAggregator::Running() const {
    Lodestar::Threads::LockGuard lock(lock_);
    return running_;
}

bool CAggregator::ProcessNewData(const AggregatorRecord& record) {
    try {
        Lodestar::Threads::LockGuard lock(lock_);
        if (!running_) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kProcessNewData,
                      L"Failed to process new data for Data Aggregator - not yet initialized!");
            return false;
        }
        std::int64_t t = 0;
        // A DATestTime field replaces the current time with its own number of seconds; a malformed
        // value rejects the whole record instead of falling back to now.
        if (const auto testTime = record.find(L"DATestTime"); testTime != record.end()) {
            const auto number = LeadingNumber(testTime->second);
            if (!number) {
                LS_LOG_AT(ETWLogging::kLevelError, kFile, kProcessNewData,
                          L"Refusing a record: DATestTime \"%s\" is not a number of seconds that fits in 64 bits",
                          testTime->second.c_str());
                return false;
            }
            t = *number;
        } else {
            t = Now();
        }
        // Returns true even when no item matched; only a match marks the data for saving.
        if (ProcessData(t, record) > 0) dirty_ = true;
        return true;
    } catch (const std::exception&) {  // out of memory
        return false;
    }
}

std::size_t CAggregator::ProcessData(std::int64_t t, const AggregatorRecord& record) {
    std::size_t matched = 0;
    for (const auto& [id, item] : config_.items) {
        // Items without conditions never match; every condition needs the record field to exist
        // and to equal its text exactly.
        if (item.conditions.empty()) continue;
        const bool matches = std::all_of(item.conditions.begin(), item.conditions.end(), [&](const auto& condition) {
            const auto field = record.find(condition.first);
            return field != record.end() && field->second == condition.second;
        });
        if (!matches) continue;
        ++matched;
        // operator[] creates the series on the first match of an id.
        DataSeries& series = series_[id];
        // A new series, or one that trimming emptied, takes the item's type.
        if (series.points.empty()) series.type = item.aggregationType;
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kProcessData, L"Adding data point for id: %d, type: %s", id,
                  AggregationTypeName(series.type));
        // The point's value is 1, counting occurrences, when no field is named; it is the event
        // time for [CURRENT_TIME] and otherwise the named field's number.
        std::int64_t value = 1;
        if (item.fieldName == L"[CURRENT_TIME]") {
            value = t;
        } else if (!item.fieldName.empty()) {
            value = FieldValue(record, item.fieldName);
        }
        switch (series.type) {
        // A total series holds one point, stamped with the time of its first contribution, and
        // that point's value accumulates every later one.
        case AG_TOTAL:
            if (series.points.empty()) {
                series.points.Insert(t, value);
            } else {
                series.points.front().value = Add(series.points.front().value, value);
            }
            break;
        case AG_NONE:
            series.points.Insert(t, value);
            break;
        default: {
            // Bucketed types add into the existing point at the bucket start, so two daily events
            // on the same local day sum into one point at that day's midnight.
            const std::int64_t bucket = BucketStart(t, item.aggregationType);
            if (DataPoint* point = series.points.Find(bucket)) {
                point->value = Add(point->value, value);
            } else {
                series.points.Insert(bucket, value);
            }
            break;
        }
        }
        if (item.historyType == HT_BYCOUNT) {
            // The unsigned subtraction wraps to a negative int32 when the series is under the
            // limit: 12 points with a limit of 10 removes 2, and 8 points gives -2 and no trim.
            const auto excess = static_cast<std::int32_t>(static_cast<std::uint32_t>(series.points.size()) -
                                                          static_cast<std::uint32_t>(item.historyValue));
            if (excess > 0) {
                LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kProcessData,
                          L"Removed %d entries from beginning as the size exceeds the limit", excess);
                series.points.EraseOldest(static_cast<std::size_t>(excess));
            }
        } else if (item.historyType == HT_BYDAYS) {
            // Day-based trimming counts back from today's local midnight by the clock, not from
            // the record's time: a limit of 7 drops points older than that midnight minus 604800
            // seconds.
            const std::uint32_t span = static_cast<std::uint32_t>(item.historyValue) * 86400u;
            series.points.EraseBefore(LocalMidnight(Now()) - static_cast<std::int64_t>(span));
        }
    }
    LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kProcessData,
              L"DataAggregator: %d data points matched for new data", static_cast<std::int64_t>(matched));
    return matched;
}

std::int32_t CAggregator::InitZeroesInResult(QueryResult& result, std::int32_t type, std::int64_t a, std::int64_t b) {
    // Raw and total series have no buckets to fill, so the result is left unchanged and success is
    // returned.
    if (type == AG_TOTAL || type == AG_NONE) {
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kInitZeroes, L"filling zero is ignored for type %s",
                  AggregationTypeName(type));
        return 0;
    }
    if (!IsAggregationType(type)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kInitZeroes, L"Cannot fill zeroes for aggregate type {%d}", type);
        return AsStatus(kDAInvalidRequest);
    }
    // A b of 0 means a is a count of units back from now; RangeStartForLast turns, for example, 7
    // daily units into a start time, and the range ends now.
    if (b == 0) {
        if (a < 1 || a > kMaxLastUnits) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kInitZeroes,
                      L"Invalid range for last 'x' time units, where x=%jd, must be between %jd and %jd", a,
                      std::int64_t{0}, kMaxLastUnits);
            return AsStatus(kDAInvalidRequest);
        }
        b = Now();
        a = RangeStartForLast(type, b, a);
    }
    std::vector<std::int64_t> starts;
    // Walks back from the end one bucket at a time. For daily buckets with a at day 1 midnight and
    // b at day 3 midnight, it collects day 2 and then day 1 midnight, covering [a, b). An a inside
    // a day also collects that day's start.
    for (std::int64_t s = b; s > a;) {
        const std::int64_t next = BucketStart(s - 1, type);
        // Refuses if the calendar fails to step strictly backwards, which would otherwise loop
        // forever, or once the bucket limit is reached.
        if (next >= s || starts.size() >= kMaxZeroFillPoints) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kInitZeroes,
                      L"Refusing to fill zeroes over { %s : %s }: more than %zu buckets or a range the calendar "
                      L"cannot count back through",
                      DescribeTime(a).c_str(), DescribeTime(b).c_str(), kMaxZeroFillPoints);
            return AsStatus(kDAInvalidRequest);
        }
        s = next;
        starts.push_back(s);
    }
    // Starts were collected newest first, so inserting them in reverse appends in ascending order
    // at the end hint; an existing entry for a start keeps its value.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) result.emplace_hint(result.end(), *it, 0);
    return 0;
}

std::int32_t CAggregator::QueryData(QueryResult& result, std::int32_t id, std::int32_t type, std::int64_t start,
                                    std::int64_t end, bool zeroFilling) {
    try {
        Lodestar::Threads::LockGuard lock(lock_);
        if (!running_) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kQueryData,
                      L"Failed to QueryData(..) - DataAggregator is not yet initialized!");
            return AsStatus(kDANotInitialized);
        }
        const auto found = series_.find(static_cast<std::uint32_t>(id));
        if (found == series_.end()) {
            LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kQueryData, L"Failed to find data for id {%d}, type {%s}",
                      id, AggregationTypeName(type));
            // An unknown id is not an error: the result gets only zero buckets when they are
            // requested, and otherwise stays untouched.
            return zeroFilling ? InitZeroesInResult(result, type, start, end) : 0;
        }
        const DataSeries& series = found->second;
        if (!Compatible(type, series.type)) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kQueryData,
                      L"Failed to validate aggregate type for id {%d}, type {%d}", id, type);
            return AsStatus(kDAInvalidRequest);
        }
        const PointSeries& points = series.points;
        const std::size_t before = result.size();
        if (type == AG_TOTAL) {
            // A start and end of 0 ask for the total of every point, keyed at the oldest point's
            // time, or at 0 for an empty series.
            if (start == 0 && end == 0) {
                std::int64_t sum = 0;
                for (const DataPoint& p : points) sum = Add(sum, p.value);
                result.emplace(points.empty() ? 0 : points.front().time, sum);
                LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kQueryData,
                          L"QueryData(%d, %s, %d, %d) returning all data since install/first occurrence", id,
                          AggregationTypeName(type), start, end);
            } else if (start < end) {
                // Points with start <= time < end are summed and keyed at the first of them; when
                // every point lies before start or at or after end, the single entry is (0, 0).
                const auto from = points.LowerBound(start);
                const auto to = points.LowerBound(end);
                if (from == points.end() || to == points.begin()) {
                    LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kQueryData,
                              L"QueryData(..) returning sum of data in range { %s : %s }", DescribeTime(start).c_str(),
                              DescribeTime(end).c_str());
                    result.emplace(0, 0);
                } else {
                    std::int64_t sum = 0;
                    for (auto it = from; it != to; ++it) sum = Add(sum, it->value);
                    LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kQueryData,
                              L"QueryData(..) returning sum of all data: %ld", sum);
                    result.emplace(from->time, sum);
                }
            } else {
                LS_LOG_AT(ETWLogging::kLevelError, kFile, kQueryData,
                          L"Failed to validate time range data - t_from {%s} must be less than t_to {%s}",
                          DescribeTime(start).c_str(), DescribeTime(end).c_str());
                return AsStatus(kDAInvalidRequest);
            }
        } else if (type == AG_NONE) {
            // For raw points a non-zero end selects points in [start, end), and an empty or
            // reversed range returns nothing without error; an end of 0 makes start a count of the
            // newest points.
            if (end != 0) {
                if (start < end) {
                    for (auto it = points.LowerBound(start), to = points.LowerBound(end); it != to; ++it) {
                        result.emplace_hint(result.end(), it->time, it->value);
                    }
                }
                LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kQueryData,
                          L"QueryData(..) returning all items in range { %s : %s }", DescribeTime(start).c_str(),
                          DescribeTime(end).c_str());
            } else {
                // start is clamped to the series length, so a start of 5 on 3 points returns all
                // 3.
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(points.size(), static_cast<std::uint64_t>(start)));
                for (auto it = points.end() - static_cast<std::ptrdiff_t>(n); it != points.end(); ++it) {
                    result.emplace_hint(result.end(), it->time, it->value);
                }
                LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kQueryData, L"QueryData(..) returning last %d items",
                          static_cast<std::int64_t>(n));
            }
        } else {
            // An end of 0 turns start into a count of the last 1..kMaxLastUnits buckets ending
            // now.
            if (end == 0) {
                if (start < 1 || start > kMaxLastUnits) {
                    LS_LOG_AT(ETWLogging::kLevelError, kFile, kQueryData,
                              L"Invalid range for last 'x' time units, where x=%d, must be between %d and %d", start, 0,
                              kMaxLastUnits);
                    return AsStatus(kDAInvalidRequest);
                }
                end = Now();
                start = RangeStartForLast(type, end, start);
            }
            // With zero filling, the result is first seeded with every bucket in the range, and
            // points then only add into buckets that already exist.
            if (zeroFilling) {
                if (const std::int32_t status = InitZeroesInResult(result, type, start, end); status != 0) {
                    return status;
                }
            }
            if (start < end) {
                // Points come in time order, so their buckets ascend. With seeding, the cursor
                // walks forward through the seeded buckets. Without it, the cursor stays on the
                // last appended bucket, so consecutive points of one bucket add into it.
                auto cursor = zeroFilling ? result.begin() : result.end();
                for (auto it = points.LowerBound(start), to = points.LowerBound(end); it != to; ++it) {
                    const std::int64_t bucket = BucketStart(it->time, type);
                    if (zeroFilling) {
                        while (cursor != result.end() && cursor->first < bucket) ++cursor;
                        if (cursor != result.end() && cursor->first == bucket)
                            cursor->second = Add(cursor->second, it->value);
                    } else if (cursor != result.end() && cursor->first == bucket) {
                        cursor->second = Add(cursor->second, it->value);
                    } else {
                        cursor = result.emplace_hint(result.end(), bucket, it->value);
                    }
                }
            }
        }
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kQueryData, L"QueryData(..) returned %d entries",
                  static_cast<std::int64_t>(result.size() - before));
        return 0;
    } catch (const std::exception&) {  // out of memory
        // A thrown exception, such as a failed allocation, becomes kDAInvalidRequest instead of
        // leaving the call.
        return AsStatus(kDAInvalidRequest);
    }
}

std::int32_t CAggregator::QueryAvailable(std::vector<std::int32_t>& ids) {
    try {
        Lodestar::Threads::LockGuard lock(lock_);
        if (!running_) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kQueryAvailable,
                      L"Failed to QueryAvailable(..) - DataAggregator is not yet initialized!");
            return AsStatus(kDANotInitialized);
        }
        // Ids are appended to whatever the vector already holds, in the map's iteration order.
        for (const auto& entry : series_) ids.push_back(static_cast<std::int32_t>(entry.first));
        return 0;
    } catch (const std::exception&) {  // out of memory
        return AsStatus(kDAInvalidRequest);
    }
}

std::vector<CAggregator::SeriesSummary> CAggregator::Summaries() const {
    Lodestar::Threads::LockGuard lock(lock_);
    std::vector<SeriesSummary> summaries;
    for (const auto& [id, series] : series_) {
        SeriesSummary s{id, series.type, series.points.size(), 0, 0};
        if (!series.points.empty()) {
            s.first = series.points.front().time;
            s.last = series.points.back().time;
        }
        summaries.push_back(s);
    }
    return summaries;
}

}  // namespace Zentra::Analytics
