// CAggregator: numeric time series kept on this machine, derived from the engine's event records.
//
// Each configured item (DAConfig.json, AggregatorConfig.h) whose conditions a record meets adds a
// data point to the series of its id: a count (1), the event time, or a record field read as a
// signed 64-bit number; bucketed by second, local day, local week or local month, kept as raw
// points, or totalled; trimmed by count or by days. Queries read a series in its own or a coarser
// aggregation over a time range or the last x buckets, optionally with zero points for empty
// buckets. The series are loaded from DAData.bin in the storage folder at construction and saved
// by a saver thread every thirty minutes when something changed, and once more on destruction.
//
// Construction loads the configuration; without one the object refuses all work (ProcessNewData
// false, queries 0x80010105). When only the storage folder cannot be created (one level, like the
// folder it lives in) it works from memory: nothing is loaded or saved. A failed save keeps the
// data marked as changed, so the next round tries again. Records whose "DATestTime" is not a number
// of seconds are refused. Sums wrap around at 64 bits. Zero filling over an explicit range is
// bounded (kMaxZeroFillPoints): a wider range is refused with 0x8001000F.
//
// Threads: the script thread (ProcessNewData), bus threads (queries) and the saver thread share one
// mutex held for each whole operation, saves included. The destructor stops and joins the saver
// thread after its last save; no thread outlives the object. Diagnostics use file "Aggregator".
// Nothing throws out of the public operations.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aggregator/AggregatorConfig.h"
#include "aggregator/DASerializer.h"
#include "aggregator/IAggregator.h"
#include "platform/threads/Mutex.h"

namespace Zentra::Analytics {

// How an aggregator is built. Every member left empty means the installed behaviour.
struct AggregatorOptions {
    std::optional<std::wstring> configPath;     // default: DefaultConfigPath()
    std::optional<std::wstring> storageFolder;  // default: DefaultStorageFolder()
    std::optional<std::wstring> dataFile;       // default: DAData.bin in the storage folder
    std::function<std::int64_t()> clock;        // seconds since 1970 UTC; default: the system clock
    std::chrono::milliseconds saveInterval = std::chrono::minutes(30);
    // Load only: no folder is created, no saver thread runs and the data file is never written.
    bool readOnly = false;
    // Receives what the initial load found (null: not wanted).
    DALoadReport* loadReport = nullptr;
};

// "$(FOLDERID_ProgramData)\Veltra\Trellis"; empty when ProgramData cannot be resolved.
std::wstring DefaultStorageFolder();

class CAggregator : public IAggregator {
public:
    using config_t = CAggregatorConfig;

    // The most zero points one query may ask for over an explicit range.
    static constexpr std::size_t kMaxZeroFillPoints = 100000;
    // "last x" queries take x in 1..kMaxLastUnits.
    static constexpr std::int64_t kMaxLastUnits = 1000;

    CAggregator();
    explicit CAggregator(AggregatorOptions options);
    ~CAggregator() override;
    CAggregator(const CAggregator&) = delete;
    CAggregator& operator=(const CAggregator&) = delete;

    bool ProcessNewData(const AggregatorRecord& record) override;
    std::int32_t QueryData(QueryResult& result, std::int32_t id, std::int32_t type, std::int64_t start,
                           std::int64_t end, bool zeroFilling) override;
    std::int32_t QueryAvailable(std::vector<std::int32_t>& ids) override;

    // For people looking at the data (lodestar-da) and for tests.
    struct SeriesSummary {
        std::uint32_t id = 0;
        std::int32_t type = 0;
        std::size_t points = 0;
        std::int64_t first = 0;  // time of the oldest point (0 without points)
        std::int64_t last = 0;   // time of the newest point
    };
    std::vector<SeriesSummary> Summaries() const;
    bool Running() const;
    // The configuration as loaded (immutable).
    const config_t& Config() const { return config_; }

private:
    bool Initialize();
    void SaverLoop();
    std::uint32_t SaveLocked() LS_REQUIRES(lock_);
    std::uint32_t LoadLocked(DALoadReport* report) LS_REQUIRES(lock_);
    std::size_t ProcessData(std::int64_t t, const AggregatorRecord& record) LS_REQUIRES(lock_);
    std::int32_t InitZeroesInResult(QueryResult& result, std::int32_t type, std::int64_t a, std::int64_t b);
    std::int64_t Now() const;

    AggregatorOptions options_;
    mutable Lodestar::Threads::Mutex lock_;
    Lodestar::Threads::CondVar wake_;
    std::thread saver_;
    const config_t config_;
    SeriesMap series_ LS_GUARDED_BY(lock_);
    std::wstring storageFolder_;  // set by the constructor, then only read
    bool running_ LS_GUARDED_BY(lock_) = false;
    bool dirty_ LS_GUARDED_BY(lock_) = false;
};

}  // namespace Zentra::Analytics
