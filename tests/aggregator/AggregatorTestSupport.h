// Test support for the aggregator: a sandbox root with a DAConfig.json, aggregator options that
// point into it with a settable clock, a scoped time zone, and local times built through the C
// library so that expectations follow the zone under test.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "aggregator/Aggregator.h"
#include "platform/text/Utf.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/TempRoot.h"

namespace Lodestar::Testing {

// Sets TZ for the life of the object (POSIX rules need no time-zone database).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

// US Eastern rules: daylight saving from the second Sunday of March to the first Sunday of November.
inline constexpr const char* kEasternZone = "EST5EDT,M3.2.0/2,M11.1.0/2";

// Seconds since 1970 of a local date and time in the current zone.
inline std::int64_t LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

// A sandbox root (the data folder's parent exists) plus helpers to build aggregators in it.
class AggregatorTest : public LoggerTest {
protected:
    AggregatorTest() { std::filesystem::create_directories(root_.Path() / "var/lib/Veltra"); }

    std::filesystem::path ConfigFile() const { return root_.Path() / "opt/common/Veltra/Trellis/DAConfig.json"; }
    std::filesystem::path DataFolder() const { return root_.Path() / "var/lib/Veltra/Trellis"; }
    std::filesystem::path DataFile() const { return DataFolder() / "DAData.bin"; }

    // Installs DAConfig.json at its standard place.
    void WriteConfig(const std::string& json) const { root_.Write("opt/common/Veltra/Trellis/DAConfig.json", json); }

    // Options with the standard places and this fixture's clock.
    Zentra::Analytics::AggregatorOptions Options() const {
        Zentra::Analytics::AggregatorOptions options;
        auto now = now_;
        options.clock = [now] { return now->load(); };
        return options;
    }
    std::unique_ptr<Zentra::Analytics::CAggregator> Make() const {
        return std::make_unique<Zentra::Analytics::CAggregator>(Options());
    }
    void SetNow(std::int64_t t) { now_->store(t); }

    TempRoot root_;
    std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(1700000000);
};

// One configuration item as JSON text.
inline std::string Item(unsigned id, const std::string& aggregation, const std::string& history, int historyValue,
                        const std::string& field, const std::string& conditions) {
    return "{\"id\":" + std::to_string(id) + ",\"aggregate_type\":\"" + aggregation + "\",\"history_type\":\"" +
           history + "\",\"history_value\":" + std::to_string(historyValue) + ",\"field_name\":\"" + field +
           "\",\"conditions\":" + conditions + "}";
}

inline std::string Config(std::initializer_list<std::string> items) {
    std::string json = "{\"data\":[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) json += ",";
        json += item;
        first = false;
    }
    return json + "]}";
}

}  // namespace Lodestar::Testing
