// How lodestar-da shows a query's points: as a table with a small bar per point, as CSV, as JSON,
// and as an SVG chart (bars for day, week, month and total buckets; a line for raw points and
// seconds), with times as local dates. Pure functions of the points and the time zone; any thread;
// nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Lodestar::DaTool {

struct Point {
    std::int64_t time = 0;
    std::int64_t value = 0;
};

struct SeriesView {
    std::uint32_t id = 0;
    std::int32_t aggregation = 0;  // the aggregation the points were read as
    std::string description;       // what the values are ("count of records", "sum of Value", ...)
    std::vector<Point> points;
};

// The local date (and time, where the aggregation has one) of a point: "2024-05-06 Mon",
// "week of 2024-05-05", "2024-05 (May)", "2024-05-06 14:30:15", "since 2024-05-06 14:30:15".
std::string PointLabel(std::int64_t time, std::int32_t aggregation);

std::string RenderTable(const SeriesView& view);
std::string RenderCsv(const SeriesView& view);
std::string RenderJson(const SeriesView& view);
std::string RenderSvg(const SeriesView& view);

}  // namespace Lodestar::DaTool
