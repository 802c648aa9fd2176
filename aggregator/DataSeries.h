// DataSeries: one id's time series as the aggregator keeps it, and the containers around it.
//
// PointSeries holds (time, value) points ordered by time; points with equal times stay in the
// order they were inserted (an ordered multimap's order). It is one contiguous array with a moving
// start: appending at the new end, trimming at the old end (amortised) and binary search are
// cheap, which is what records (mostly in time order), history limits and queries need, and a
// series loads with one allocation; an insertion in the middle moves the points after it.
//
// DataSeries is the stored aggregation type (AG_...) with its points; SeriesMap holds every series
// by id in ascending order; QueryResult is what a query fills (time -> value, ordered, owned by the
// caller).
//
// Plain values: not synchronised (the aggregator's lock guards them); nothing throws except
// std::bad_alloc.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Zentra::Analytics {

struct DataPoint {
    std::int64_t time = 0;   // seconds since 1970-01-01 UTC
    std::int64_t value = 0;  // the count, sum or time the point holds
    bool operator==(const DataPoint&) const = default;
};

class PointSeries {
public:
    using Container = std::vector<DataPoint>;
    using iterator = Container::iterator;
    using const_iterator = Container::const_iterator;

    bool empty() const { return size() == 0; }
    std::size_t size() const { return points_.size() - head_; }
    const_iterator begin() const { return points_.begin() + static_cast<std::ptrdiff_t>(head_); }
    const_iterator end() const { return points_.end(); }
    iterator begin() { return points_.begin() + static_cast<std::ptrdiff_t>(head_); }
    iterator end() { return points_.end(); }
    const DataPoint& front() const { return points_[head_]; }
    const DataPoint& back() const { return points_.back(); }
    DataPoint& front() { return points_[head_]; }

    // After every point with the same or an earlier time.
    void Insert(std::int64_t time, std::int64_t value) {
        if (empty() || points_.back().time <= time) {
            points_.push_back({time, value});
        } else {
            points_.insert(UpperBound(time), {time, value});
        }
    }
    // The first point with exactly this time, or null.
    DataPoint* Find(std::int64_t time) {
        const auto it = LowerBound(time);
        return it != end() && it->time == time ? &*it : nullptr;
    }
    // The first point whose time is not before `time`.
    iterator LowerBound(std::int64_t time) {
        if (empty() || points_.back().time < time) return end();
        return std::lower_bound(begin(), end(), time, [](const DataPoint& p, std::int64_t t) { return p.time < t; });
    }
    const_iterator LowerBound(std::int64_t time) const { return const_cast<PointSeries*>(this)->LowerBound(time); }
    // The first point whose time is after `time`.
    iterator UpperBound(std::int64_t time) {
        return std::upper_bound(begin(), end(), time, [](std::int64_t t, const DataPoint& p) { return t < p.time; });
    }
    // Removes the `count` oldest points (all of them when there are fewer).
    void EraseOldest(std::size_t count) {
        head_ += std::min(count, size());
        if (head_ == points_.size()) {
            points_.clear();
            head_ = 0;
        } else if (head_ >= 64 && head_ * 2 >= points_.size()) {
            // The trimmed space is given back once it is half the array: amortised constant time.
            points_.erase(points_.begin(), begin());
            head_ = 0;
        }
    }
    // Removes every point whose time is before `time`.
    void EraseBefore(std::int64_t time) { EraseOldest(static_cast<std::size_t>(LowerBound(time) - begin())); }

    // Loading: the points in file order; then Normalise restores the time order if the file had
    // another one (equal times keep their order).
    void Assign(std::vector<DataPoint> points) {
        points_ = std::move(points);
        head_ = 0;
    }
    void Normalise() {
        if (!std::is_sorted(begin(), end(), ByTime)) std::stable_sort(begin(), end(), ByTime);
    }
    void clear() {
        points_.clear();
        head_ = 0;
    }

    bool operator==(const PointSeries& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

private:
    static bool ByTime(const DataPoint& a, const DataPoint& b) { return a.time < b.time; }
    Container points_;
    std::size_t head_ = 0;  // points before it are trimmed away
};

struct DataSeries {
    std::int32_t type = 0;  // the stored aggregation type (AG_...)
    PointSeries points;
    bool operator==(const DataSeries&) const = default;
};

using SeriesMap = std::map<std::uint32_t, DataSeries>;
using QueryResult = std::multimap<std::int64_t, std::int64_t>;

}  // namespace Zentra::Analytics
