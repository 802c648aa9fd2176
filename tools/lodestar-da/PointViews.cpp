/*
 * Turns a SeriesView into four outputs: a text table with a proportional block-character bar per
 * row, CSV, compact JSON and a standalone SVG chart. Each renderer walks view.points once, in the
 * order given, and labels every point through PointLabel, so all four show the same local time
 * text; the SVG also puts the shorter AxisLabel under its x axis. The table scales its bars by the
 * largest value magnitude. The SVG fits a rounded value range from TickStep, then draws bars for
 * day, week, month and total aggregations and a polyline with dots for any other.
 */
#include "tools/lodestar-da/PointViews.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "aggregator/AggregationTypes.h"
#include "aggregator/LocalTime.h"
#include "platform/text/Utf.h"

namespace Lodestar::DaTool {
namespace {

using namespace Zentra::Analytics;

// Width in character cells of the bar for the value with the largest magnitude.
constexpr int kBarCells = 40;

// Absolute value as unsigned without negating INT64_MIN: -(v + 1) + 1 gives 2^63 for it instead of
// overflowing.
std::uint64_t Magnitude(std::int64_t v) {
    return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
}

// A bar of |value| / largest in eighths of a cell (block characters); negative values are shaded.
std::string Bar(std::int64_t value, std::uint64_t largest) {
    // Gives an empty bar for zero values and when every value is zero, which also keeps the
    // division below away from zero.
    if (largest == 0 || value == 0) return {};
    // Example: value 3 with largest 7 gives 3 / 7 * 40 = 17.14 cells.
    const double cells = static_cast<double>(Magnitude(value)) / static_cast<double>(largest) * kBarCells;
    std::string bar;
    if (value < 0) {
        // Negative values use whole light-shade cells, at least one, with no partial glyphs.
        for (int i = 0, n = std::max(1, static_cast<int>(std::lround(cells))); i < n; ++i) bar += "\u2591";
        return bar;
    }
    // Continuing the example, lround(137.1) = 137 eighths, which is 17 full blocks and
    // kPartial[1]. The floor of one eighth keeps a tiny nonzero value visible.
    const int eighths = std::max(1, static_cast<int>(std::lround(cells * 8)));
    for (int i = 0; i < eighths / 8; ++i) bar += "\u2588";
    // Left blocks from one to seven eighths wide, indexed by the remainder of eighths.
    static const char* const kPartial[] = {"", "\u258F", "\u258E", "\u258D", "\u258C", "\u258B", "\u258A", "\u2589"};
    return bar + kPartial[eighths % 8];
}

// Replaces the characters that are special in XML text and in double-quoted attributes; an & that
// already starts an entity is escaped like any other.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Fixed one-decimal text for SVG coordinates, such as 388.0.
std::string Number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A short x-axis label.
std::string AxisLabel(std::int64_t time, std::int32_t aggregation) {
    // Shorter than PointLabel so the rotated axis labels stay compact; total and unknown
    // aggregations fall to the month, day and clock form.
    switch (aggregation) {
    case AG_DAILY:
    case AG_WEEKLY:
        return FormatLocalTime(time, "%Y-%m-%d");
    case AG_MONTHLY:
        return FormatLocalTime(time, "%Y-%m");
    default:
        return FormatLocalTime(time, "%m-%d %H:%M:%S");
    }
}

// Round step for about `count` ticks over span.
double TickStep(double span, int count) {
    // Example: span 730 and count 5 give raw 146, magnitude 100 and normalised 1.46, which rounds
    // up to 2, so the step is 200. A span below count is lifted to 1, and the final max keeps the
    // step at least 1 so tick labels stay whole numbers.
    const double raw = std::max(span / count, 1.0);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double normalised = raw / magnitude;
    const double step = (normalised <= 1 ? 1 : normalised <= 2 ? 2 : normalised <= 5 ? 5 : 10) * magnitude;
    return std::max(step, 1.0);
}

}  // namespace

// A total bucket carries its start time, and a time of 0 is shown as a dash; unknown aggregations
// print the full date and time.
std::string PointLabel(std::int64_t time, std::int32_t aggregation) {
    switch (aggregation) {
    case AG_DAILY:
        return FormatLocalTime(time, "%Y-%m-%d %a");
    case AG_WEEKLY:
        return "week of " + FormatLocalTime(time, "%Y-%m-%d");
    case AG_MONTHLY:
        return FormatLocalTime(time, "%Y-%m (%b)");
    case AG_TOTAL:
        return time == 0 ? std::string("-") : "since " + FormatLocalTime(time, "%Y-%m-%d %H:%M:%S");
    default:
        return FormatLocalTime(time, "%Y-%m-%d %H:%M:%S");
    }
}

std::string RenderTable(const SeriesView& view) {
    std::string out = "series " + std::to_string(view.id) + " as " +
                      Lodestar::Text::WideToUtf8(AggregationTypeName(view.aggregation)) + " (" + view.description +
                      "), local time";
    if (view.points.empty()) return out + ": no points\n";
    out += ", " + std::to_string(view.points.size()) + (view.points.size() == 1 ? " point\n" : " points\n");
    std::vector<std::string> labels;
    // These minimums fit the TIME and VALUE headers.
    std::size_t labelWidth = 4, valueWidth = 5;
    std::uint64_t largest = 0;
    // One pass fixes both column widths and the bar scale before any row is printed; the labels
    // are kept so each is formatted only once.
    for (const Point& p : view.points) {
        labels.push_back(PointLabel(p.time, view.aggregation));
        labelWidth = std::max(labelWidth, labels.back().size());
        valueWidth = std::max(valueWidth, std::to_string(p.value).size());
        largest = std::max(largest, Magnitude(p.value));
    }
    char line[256];
    std::snprintf(line, sizeof line, "%-*s  %*s\n", static_cast<int>(labelWidth), "TIME", static_cast<int>(valueWidth),
                  "VALUE");
    out += line;
    for (std::size_t i = 0; i < view.points.size(); ++i) {
        // Label left-aligned and value right-aligned to the widths found above, followed by the
        // bar.
        std::snprintf(line, sizeof line, "%-*s  %*lld  ", static_cast<int>(labelWidth), labels[i].c_str(),
                      static_cast<int>(valueWidth), static_cast<long long>(view.points[i].value));
        out += line + Bar(view.points[i].value, largest) + "\n";
    }
    return out;
}

std::string RenderCsv(const SeriesView& view) {
    // The time column holds the raw stored seconds; the local column holds the PointLabel text.
    std::string out = "time,local,value\n";
    for (const Point& p : view.points) {
        out +=
            std::to_string(p.time) + "," + PointLabel(p.time, view.aggregation) + "," + std::to_string(p.value) + "\n";
    }
    return out;
}

std::string RenderJson(const SeriesView& view) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("id");
    writer.Uint(view.id);
    writer.Key("aggregation");
    writer.String(Lodestar::Text::WideToUtf8(AggregationTypeName(view.aggregation)).c_str());
    writer.Key("values");
    // The description goes under the key values.
    writer.String(view.description.c_str());
    writer.Key("points");
    writer.StartArray();
    for (const Point& p : view.points) {
        writer.StartObject();
        writer.Key("time");
        writer.Int64(p.time);
        writer.Key("local");
        writer.String(PointLabel(p.time, view.aggregation).c_str());
        writer.Key("value");
        writer.Int64(p.value);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    // Takes the length from GetSize and ends with a newline like the other renderers.
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

std::string RenderSvg(const SeriesView& view) {
    // The plot area inside these margins is 776 by 276 pixels.
    constexpr double kWidth = 880, kHeight = 420, kLeft = 80, kRight = 24, kTop = 48, kBottom = 96;
    const double plotWidth = kWidth - kLeft - kRight, plotHeight = kHeight - kTop - kBottom;
    const bool bars = view.aggregation == AG_DAILY || view.aggregation == AG_WEEKLY || view.aggregation == AG_MONTHLY ||
                      view.aggregation == AG_TOTAL;
    // Both start at 0, so zero is always in range and the baseline at y(0) lies inside the plot.
    double low = 0, high = 0;
    for (const Point& p : view.points) {
        low = std::min(low, static_cast<double>(p.value));
        high = std::max(high, static_cast<double>(p.value));
    }
    // Example: values 120 and -30 span 150, so the step is 50, low becomes -50 and high 150. With
    // every value 0 the step is 1 and high becomes 1, so high - low in y is never zero.
    const double step = TickStep(high - low, 5);
    low = std::floor(low / step) * step;
    high = std::max(std::ceil(high / step) * step, low + step);
    // Maps high to the top margin and low to the bottom of the plot.
    const auto y = [&](double v) { return kTop + plotHeight * (high - v) / (high - low); };

    const std::string title = "Series " + std::to_string(view.id) + ": " + view.description + ", " +
                              Lodestar::Text::WideToUtf8(AggregationTypeName(view.aggregation));
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" +
                      Number(kHeight) + "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(kHeight) +
                      "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<title>" + Escape(title) + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + Number(kWidth / 2) + "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" + Escape(title) +
           "</text>\n";
    // Horizontal grid lines with their values.
    for (double v = low; v <= high + step / 2; v += step) {
        // The half-step slack in the loop condition lets the line at high still be drawn despite
        // accumulated rounding; value labels are truncated to integers.
        svg += "<line x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kLeft + plotWidth) + "\" y1=\"" + Number(y(v)) +
               "\" y2=\"" + Number(y(v)) + "\" stroke=\"#ddd\"/>\n";
        svg += "<text x=\"" + Number(kLeft - 8) + "\" y=\"" + Number(y(v) + 4) + "\" text-anchor=\"end\">" +
               std::to_string(static_cast<long long>(v)) + "</text>\n";
    }
    svg += "<line x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kLeft) + "\" y1=\"" + Number(kTop) + "\" y2=\"" +
           Number(kTop + plotHeight) + "\" stroke=\"#333\"/>\n";
    // The horizontal axis sits at value zero rather than at the bottom, so negative bars hang
    // below it.
    svg += "<line x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kLeft + plotWidth) + "\" y1=\"" + Number(y(0)) +
           "\" y2=\"" + Number(y(0)) + "\" stroke=\"#333\"/>\n";

    const std::size_t n = view.points.size();
    // x of point i: slots for bars, time-proportional for a line.
    const std::int64_t first = n ? view.points.front().time : 0, last = n ? view.points.back().time : 0;
    // Bars sit centred in n equal slots; a line spaces points by their time between the first and
    // last, and when those times are equal the point is centred.
    const auto x = [&](std::size_t i) {
        if (bars) return kLeft + plotWidth * (static_cast<double>(i) + 0.5) / static_cast<double>(n);
        if (last == first) return kLeft + plotWidth / 2;
        return kLeft + plotWidth * static_cast<double>(view.points[i].time - first) / static_cast<double>(last - first);
    };
    // Caps the x labels at about twelve: for 30 points labelEvery is 41 / 12 = 3, labelling points
    // 0, 3, ..., 27, and the check below adds the last point.
    const std::size_t labelEvery = std::max<std::size_t>(1, (n + 11) / 12);
    std::string line;
    for (std::size_t i = 0; i < n; ++i) {
        const Point& p = view.points[i];
        const std::string tip = Escape(PointLabel(p.time, view.aggregation) + ": " + std::to_string(p.value));
        if (bars) {
            // Each bar takes 70% of its slot and is never under one pixel; top and height run from
            // the value to the zero line, on whichever side the value lies.
            const double width = std::max(plotWidth / static_cast<double>(n) * 0.7, 1.0);
            const double top = std::min(y(static_cast<double>(p.value)), y(0));
            const double height = std::abs(y(static_cast<double>(p.value)) - y(0));
            svg += "<rect x=\"" + Number(x(i) - width / 2) + "\" y=\"" + Number(top) + "\" width=\"" + Number(width) +
                   "\" height=\"" + Number(height) + "\" fill=\"#3b6fb6\"><title>" + tip + "</title></rect>\n";
        } else {
            // Points collect into a single polyline drawn after the loop.
            line += (line.empty() ? "" : " ") + Number(x(i)) + "," + Number(y(static_cast<double>(p.value)));
            svg += "<circle cx=\"" + Number(x(i)) + "\" cy=\"" + Number(y(static_cast<double>(p.value))) +
                   "\" r=\"3\" fill=\"#3b6fb6\"><title>" + tip + "</title></circle>\n";
        }
        if (i % labelEvery == 0 || i + 1 == n) {
            const double ly = kTop + plotHeight + 16;
            svg += "<text x=\"" + Number(x(i)) + "\" y=\"" + Number(ly) +
                   "\" text-anchor=\"end\" transform=\"rotate(-35 " + Number(x(i)) + " " + Number(ly) + ")\">" +
                   Escape(AxisLabel(p.time, view.aggregation)) + "</text>\n";
        }
    }
    if (!line.empty()) {
        svg += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"#3b6fb6\" stroke-width=\"2\"/>\n";
    }
    // With no points, only the grid, the axes and this note are drawn.
    if (n == 0) {
        svg += "<text x=\"" + Number(kLeft + plotWidth / 2) + "\" y=\"" + Number(kTop + plotHeight / 2) +
               "\" text-anchor=\"middle\">no data</text>\n";
    }
    svg += "<text x=\"" + Number(kLeft + plotWidth / 2) + "\" y=\"" + Number(kHeight - 8) +
           "\" text-anchor=\"middle\" fill=\"#555\">local time</text>\n";
    return svg + "</svg>\n";
}

}  // namespace Lodestar::DaTool
