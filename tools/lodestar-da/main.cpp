// lodestar-da: looks at the data aggregator's series for people. It reads DAConfig.json and
// DAData.bin from their standard places (or the files named), runs the aggregator's own code
// read-only (it never writes the data file) and prints times as local dates.
//
//   lodestar-da [--config FILE] [--data FILE] ids
//   lodestar-da [--config FILE] [--data FILE] query ID [--aggregation AG_...]
//               [--from T --to T | --last N] [--zero-fill] [--format table|csv|json] [--chart FILE.svg]
//   lodestar-da check [FILE]
//
// Exit status: 0; 1 for an unreadable or damaged file or an unknown id; 2 for usage errors (an
// aggregation or range the series cannot be read in included).
#include <sys/stat.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "aggregator/AggregationTypes.h"
#include "aggregator/Aggregator.h"
#include "aggregator/DASerializer.h"
#include "aggregator/LocalTime.h"
#include "platform/files/FilePath.h"
#include "platform/files/ReplaceFile.h"
#include "platform/text/Utf.h"
#include "support/cli/CommandLineHelp.h"
#include "tools/lodestar-da/PointViews.h"
#include "tools/lodestar-da/TimeArgument.h"

namespace {

using namespace Zentra::Analytics;
using namespace Lodestar::DaTool;
using Lodestar::Text::Utf8ToWide;
using Lodestar::Text::WideToUtf8;

// The same text serves the usage-error path and the --help answer. Parse does not read it, so a
// changed option must be updated here by hand.
constexpr const char* kUsage =
    "Usage: lodestar-da [--config FILE] [--data FILE] ids\n"
    "  or:  lodestar-da [--config FILE] [--data FILE] query ID [--aggregation AG_...] [--from T --to T | --last N] "
    "[--zero-fill] [--format table|csv|json] [--chart FILE.svg]\n"
    "  or:  lodestar-da check [FILE]\n"
    "Shows the data aggregator's series. DAConfig.json and DAData.bin are read from their standard\n"
    "places ($(FOLDERID_ProgramFilesCommon)\\Veltra\\Trellis and $(FOLDERID_ProgramData)\\Veltra\\Trellis)\n"
    "unless --config and --data name others; the data file is never written.\n"
    "\n"
    "  ids              every id with data (and every configured id), its type, points and time span\n"
    "  query ID         the points of one series, read as its own aggregation or as --aggregation\n"
    "                   (AG_NONE, AG_BYSECOND, AG_DAILY, AG_WEEKLY, AG_MONTHLY, AG_TOTAL)\n"
    "    --from T --to T  the range [from, to); T is 2024-05-06, \"2024-05-06 14:30[:15]\" (local) or\n"
    "                     @SECONDS since 1970 UTC; without a range, all the points\n"
    "    --last N         the last N buckets (1 to 1000), or the last N points of AG_NONE\n"
    "    --zero-fill      a zero point for every empty bucket\n"
    "    --format F       table (with a bar per point, the default), csv or json\n"
    "    --chart FILE     also write an SVG chart of the points\n"
    "  check [FILE]     whether each series of the data file loads, or why it is dropped\n"
    "\n"
    "Options:\n"
    "  --config FILE    the aggregator's configuration (DAConfig.json)\n"
    "  --data FILE      the aggregator's data file (DAData.bin)\n"
    "  -h, --help       display this help and exit\n"
    "      --version    output version information and exit\n"
    "\n"
    "Exit status: 0; 1 for an unreadable or damaged file or an unknown id; 2 for usage errors.\n";

// Filled by Parse in one pass. The query-only fields (aggregation, from, to, last, zeroFill, chart
// and a format other than table) are refused later for the other commands, so their defaults stand
// for "not given".
struct Options {
    std::string command;
    std::vector<std::string> positional;
    std::optional<std::string> config;
    std::optional<std::string> data;
    // The value ParseAggregationType returned. When empty, Query uses the series' stored type, or
    // else the configured one.
    std::optional<std::int32_t> aggregation;
    // from and to are seconds since 1970 from ParseTimeArgument. last is a count of at least 1,
    // which Query passes to QueryData as start with end left at 0.
    std::optional<std::int64_t> from, to, last;
    bool zeroFill = false;
    std::string format = "table";
    std::optional<std::string> chart;
    bool help = false;
    bool version = false;
};

// The result is handed straight back as the process exit status.
int UsageError(const std::string& message) { return Lodestar::Cli::UsageError("lodestar-da", message, kUsage); }

// Prints one line to standard error and yields 1, so callers can simply write return Failure(...).
int Failure(const std::string& message) {
    std::fprintf(stderr, "lodestar-da: %s\n", message.c_str());
    return 1;
}

// Upper-case hex with a 0x prefix: 255 gives "0xFF". The 32-byte buffer holds any 64-bit value,
// which needs at most 18 characters plus the terminator.
std::string Hex(std::uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

// Parses the command line; an empty result is fine, a text is the usage error.
std::optional<std::string> Parse(int argc, char** argv, Options& o) {
    // Options and words may come in any order. The first word that is not an option is the
    // command; later ones are positional.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value by advancing i, so "--from --to" uses
        // "--to" as the date. It is empty only when the option is the last argument.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // Both --version and --help only set a flag, and either flag makes Parse skip every
        // command check below.
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--zero-fill") {
            o.zeroFill = true;
        } else if (arg == "--config" || arg == "--data" || arg == "--aggregation" || arg == "--from" || arg == "--to" ||
                   arg == "--last" || arg == "--format" || arg == "--chart") {
            const auto v = value();
            if (!v) return arg + " needs a value";
            if (arg == "--config") {
                o.config = *v;
            } else if (arg == "--data") {
                o.data = *v;
            } else if (arg == "--aggregation") {
                // The text is widened because ParseAggregationType takes a wide string. An unknown
                // name leaves aggregation empty, which is reported at once.
                o.aggregation = ParseAggregationType(Utf8ToWide(*v));
                if (!o.aggregation) return "unknown aggregation \"" + *v + "\"";
            } else if (arg == "--from" || arg == "--to") {
                const auto t = ParseTimeArgument(*v);
                // A repeated --from or --to overwrites the earlier value.
                if (!t) return arg + " wants a date, a local date and time or @SECONDS, not \"" + *v + "\"";
                (arg == "--from" ? o.from : o.to) = *t;
            } else if (arg == "--last") {
                std::int64_t n = 0;
                // from_chars fails on empty text and on a leading '+' or space, and the end check
                // rejects trailing text such as "5x". n < 1 rules out 0 and negatives. No upper
                // bound is checked here; a count QueryData refuses comes back as a negative status
                // in Query.
                const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
                if (v->empty() || ec != std::errc() || end != v->data() + v->size() || n < 1) {
                    return "--last wants a positive number, not \"" + *v + "\"";
                }
                o.last = n;
            } else if (arg == "--format") {
                if (*v != "table" && *v != "csv" && *v != "json") return "--format is table, csv or json";
                o.format = *v;
            } else {
                // Only --chart reaches this branch. Query writes the file after printing the
                // points.
                o.chart = *v;
            }
        } else if (arg.size() > 1 && arg[0] == '-' && arg.find_first_not_of("0123456789", 1) != std::string::npos) {
            return "unknown option \"" + arg + "\"";
        } else if (o.command.empty()) {
            o.command = arg;
        } else {
            o.positional.push_back(arg);
        }
    }
    // Help and version skip the checks below, so "lodestar-da --help bogus" still prints help.
    if (o.help || o.version) return std::nullopt;
    if (o.command != "ids" && o.command != "query" && o.command != "check") {
        return o.command.empty() ? "a command is needed" : "unknown command \"" + o.command + "\"";
    }
    // query needs exactly one positional argument (the id), check takes zero or one (a file) and
    // ids takes none.
    const std::size_t wanted = o.command == "query" ? 1 : 0;
    if (o.positional.size() > (o.command == "check" ? 1 : wanted) || o.positional.size() < wanted) {
        return "wrong number of arguments for " + o.command;
    }
    // format is compared with its default because a string has no unset state. As a result,
    // "--format table" given to ids passes unnoticed.
    const bool queryOptions = o.aggregation || o.from || o.to || o.last || o.zeroFill || o.chart || o.format != "table";
    if (o.command != "query" && queryOptions) return "those options belong to query";
    // check reads only the file named as its argument, so --config and --data would be ignored;
    // they are refused instead.
    if (o.command == "check" && (o.config || o.data)) return "check takes the data file as its argument";
    if (o.last && (o.from || o.to)) return "--last and --from/--to exclude each other";
    return std::nullopt;
}

// The --data text is UTF-8 and is widened to the path type the aggregator takes. Without it, the
// data file name under the default storage folder is used.
std::wstring DataPath(const Options& o) {
    return o.data ? Utf8ToWide(*o.data) : DASerializer::DataFilePath(DefaultStorageFolder());
}

std::wstring ConfigPath(const Options& o) { return o.config ? Utf8ToWide(*o.config) : DefaultConfigPath(); }

// Builds the VALUES text from a configured item. An empty field name means a count of records,
// "[CURRENT_TIME]" means the event time, and any other field is summed. A null item means an id
// that has data but no configuration.
std::string Describe(const CAggregatorConfig::Item* item) {
    if (item == nullptr) return "not configured";
    if (item->fieldName.empty()) return "count of records";
    if (item->fieldName == L"[CURRENT_TIME]") return "time of the event";
    return "sum of " + WideToUtf8(item->fieldName);
}

// A read-only aggregator over the files; null (after a message) when it cannot work.
std::unique_ptr<CAggregator> Open(const Options& o, DALoadReport& report, int& exitCode) {
    // readOnly makes the aggregator run read-only, as the tool promises. loadReport lets the
    // constructor record how the data file loaded, so the checks below can tell a missing file
    // from an unreadable or damaged one.
    AggregatorOptions options;
    options.configPath = ConfigPath(o);
    options.dataFile = DataPath(o);
    options.readOnly = true;
    options.loadReport = &report;
    auto aggregator = std::make_unique<CAggregator>(options);
    const std::string config = Lodestar::Files::ToPosixPath(*options.configPath);
    // When the aggregator is not running, stat decides between the two messages: no configuration
    // file at all, or one that exists but could not be used.
    if (!aggregator->Running()) {
        struct stat st {};
        exitCode = Failure(::stat(config.c_str(), &st) != 0
                               ? "no configuration at " + config
                               : "the configuration at " + config + " is not JSON with a \"data\" array");
        return nullptr;
    }
    const std::string data = Lodestar::Files::ToPosixPath(*options.dataFile);
    // These three cases set exitCode but still return the aggregator. ids and query then print
    // whatever it holds and finish with status 1.
    if (report.file == DALoadReport::File::Missing) {
        exitCode = Failure("no data file at " + data);
    } else if (report.file == DALoadReport::File::Unreadable) {
        exitCode = Failure("cannot read " + data);
    } else if (report.status != 0) {
        std::fprintf(stderr,
                     "lodestar-da: %s is damaged; showing the series that could be trusted (see lodestar-da check)\n",
                     data.c_str());
        exitCode = 1;
    }
    return aggregator;
}

int Ids(const Options& o) {
    DALoadReport report;
    int exitCode = 0;
    const auto aggregator = Open(o, report, exitCode);
    if (!aggregator) return exitCode;
    // Summaries and configured items are merged in ascending id order. The merge relies on both
    // being sorted by id, and an id present in both is printed once.
    const auto summaries = aggregator->Summaries();
    const auto& items = aggregator->Config().items;
    std::printf("%-10s  %-11s  %7s  %-19s  %-19s  %s\n", "ID", "TYPE", "POINTS", "FIRST", "LAST", "VALUES");
    auto summary = summaries.begin();
    auto item = items.begin();
    // Every id with data and every configured id, ascending.
    while (summary != summaries.end() || item != items.end()) {
        // A tie goes to the data row, and the item iterator is advanced as well. Example:
        // summaries {3, 7} and items {3, 5} print 3 (data), 5 (no data), then 7 (data).
        const bool hasData = summary != summaries.end() && (item == items.end() || summary->id <= item->first);
        const std::uint32_t id = hasData ? summary->id : item->first;
        // The item is looked up by id rather than taken from the iterator, because on a data row
        // the iterator may point at a larger id.
        const auto configured = items.find(id);
        const CAggregatorConfig::Item* config = configured != items.end() ? &configured->second : nullptr;
        if (hasData) {
            // A summary with no points has no first or last time, so "-" is printed for both.
            const bool any = summary->points > 0;
            std::printf(
                "%-10u  %-11s  %7zu  %-19s  %-19s  %s\n", id, WideToUtf8(AggregationTypeName(summary->type)).c_str(),
                summary->points, any ? FormatLocalTime(summary->first, "%Y-%m-%d %H:%M:%S").c_str() : "-",
                any ? FormatLocalTime(summary->last, "%Y-%m-%d %H:%M:%S").c_str() : "-", Describe(config).c_str());
            ++summary;
        } else {
            // Reached only when no summary has this id. config is then the item iterator's own
            // entry, so it is never null here.
            std::printf("%-10u  %-11s  %7s  %-19s  %-19s  %s\n", id,
                        WideToUtf8(AggregationTypeName(config->aggregationType)).c_str(), "no data", "-", "-",
                        Describe(config).c_str());
        }
        // The item iterator moves only when it matched, so an item with a larger id waits for its
        // turn.
        if (item != items.end() && item->first == id) ++item;
    }
    return exitCode;
}

int Query(const Options& o) {
    std::uint32_t id = 0;
    {
        // The id is parsed into a signed 64-bit value so that a leading '-' parses and is then
        // caught by n < 0. Values above 4294967295 are caught by the upper bound.
        const std::string& text = o.positional[0];
        std::int64_t n = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size() || n < 0 || n > 0xFFFFFFFFll) {
            return UsageError("ID is a number from 0 to 4294967295, not \"" + text + "\"");
        }
        id = static_cast<std::uint32_t>(n);
    }
    DALoadReport report;
    int exitCode = 0;
    const auto aggregator = Open(o, report, exitCode);
    if (!aggregator) return exitCode;
    const auto summaries = aggregator->Summaries();
    const auto summary = std::find_if(summaries.begin(), summaries.end(), [&](const auto& s) { return s.id == id; });
    const auto configured = aggregator->Config().items.find(id);
    const CAggregatorConfig::Item* config =
        configured != aggregator->Config().items.end() ? &configured->second : nullptr;
    // An id is accepted if it has data or is configured. A configured id with no data still runs
    // the query and prints no points.
    if (summary == summaries.end() && config == nullptr) {
        return Failure("no series and no configured item with id " + std::to_string(id));
    }
    SeriesView view;
    view.id = id;
    view.description = Describe(config);
    // --aggregation wins; otherwise the stored type, otherwise the configured one. config cannot
    // be null in that last case because of the check above.
    view.aggregation = o.aggregation.value_or(summary != summaries.end() ? summary->type : config->aggregationType);
    const bool hasPoints = summary != summaries.end() && summary->points > 0;

    // What start and end mean depends on the branch. With --last, start carries N and end stays 0.
    // With a range, both are seconds and end is exclusive. For AG_TOTAL without a range, both stay
    // 0.
    std::int64_t start = 0, end = 0;
    if (o.last) {
        start = *o.last;
    } else if (o.from || o.to) {
        start = o.from.value_or(hasPoints ? summary->first : 0);
        // A missing bound is taken from the data, and end is never below start + 1. Example:
        // --from 100 on a series whose last point is at 50 gives end = max(100, 50) + 1 = 101.
        end = o.to.value_or(std::max(start, hasPoints ? summary->last : start) + 1);
    } else if (view.aggregation != AG_TOTAL) {
        if (!hasPoints) {
            std::fprintf(stderr, "lodestar-da: series %u has no data yet\n", id);
        }
        // With no points the range becomes [0, 1), so the query still runs and prints an empty
        // result after the warning.
        start = hasPoints ? summary->first : 0;
        // last + 1 makes the exclusive end include the last point.
        end = hasPoints ? summary->last + 1 : 1;
    }
    QueryResult result;
    const std::int32_t status =
        aggregator->QueryData(result, static_cast<std::int32_t>(id), view.aggregation, start, end, o.zeroFill);
    // Any negative status counts as a request this series cannot answer. It is reported as a usage
    // error with the status in hex: -1 shows as 0xFFFFFFFF.
    if (status < 0) {
        return UsageError("series " + std::to_string(id) + " cannot be read as " +
                          WideToUtf8(AggregationTypeName(view.aggregation)) + " over that range (" +
                          Hex(static_cast<std::uint32_t>(status)) +
                          "): a series reads as its own aggregation or a coarser one, --last takes 1 to 1000 buckets, "
                          "--from must come before --to and zero filling makes at most " +
                          std::to_string(CAggregator::kMaxZeroFillPoints) + " points");
    }
    // The pairs are copied into the view so the same points feed the chosen text renderer and the
    // SVG.
    for (const auto& [time, value] : result) view.points.push_back({time, value});
    const std::string text = o.format == "csv"    ? RenderCsv(view)
                             : o.format == "json" ? RenderJson(view)
                                                  : RenderTable(view);
    // fwrite writes the rendered text byte for byte, '%' included. The flush sends it out before
    // the chart message on standard error.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (o.chart) {
        // The chart is written after the points are printed. A failure here leaves that output in
        // place and turns the exit status into 1.
        if (const int error = Lodestar::Files::ReplaceFileContents(*o.chart, RenderSvg(view)); error != 0) {
            return Failure("cannot write the chart " + *o.chart + ": " + std::strerror(error));
        }
        std::fprintf(stderr, "lodestar-da: chart written to %s\n", o.chart->c_str());
    }
    // This is Open's code, which is 1 when the data file was missing, unreadable or damaged, even
    // though points were printed.
    return exitCode;
}

int Check(const Options& o) {
    // check loads the file directly with a report instead of going through an aggregator, so it
    // can give each series' outcome. Without an argument the default data path is used.
    const std::wstring path = o.positional.empty() ? DataPath(o) : Utf8ToWide(o.positional[0]);
    const std::string shown = Lodestar::Files::ToPosixPath(path);
    SeriesMap series;
    DALoadReport r;
    DASerializer::LoadFile(path, series, &r);
    // Missing and unreadable files stop here. When the loader recorded an error number, strerror's
    // text is appended.
    if (r.file == DALoadReport::File::Missing) return Failure("no data file at " + shown);
    if (r.file == DALoadReport::File::Unreadable) {
        return Failure("cannot read " + shown + (r.error != 0 ? std::string(": ") + std::strerror(r.error) : ""));
    }
    bool damaged = r.status != 0;
    std::printf("%s: %llu bytes\n", shown.c_str(), static_cast<unsigned long long>(r.fileBytes));
    // After a bad header no series can be read, so each of these cases prints why and returns 1
    // without the summary line.
    switch (r.headerOutcome) {
    case DALoadReport::Header::BadMagic:
        std::printf("header: not a data file (magic %s, expected 0xDEADBEEF); nothing loads\n",
                    Hex(static_cast<std::uint32_t>(r.header[2])).c_str());
        return 1;
    case DALoadReport::Header::BadVersion:
        std::printf("header: format version %u, this build reads version 1; nothing loads\n",
                    static_cast<std::uint32_t>(r.header[3]));
        return 1;
    case DALoadReport::Header::CutShort:
        std::printf("header: the file ends inside the header; nothing loads\n");
        return 1;
    default:
        break;
    }
    // Header words are used by position: word 5 is the series count, word 0 the size recorded in
    // the file, and word 4 (below) the file check value.
    std::printf("header: version 1, %u series, size word %llu%s\n", static_cast<std::uint32_t>(r.header[5]),
                static_cast<unsigned long long>(r.header[0]),
                r.header[0] == r.fileBytes ? " (matches)" : " (does not match the file)");
    // A size word that differs from the real byte count marks the file damaged even when the
    // loader's status is 0.
    if (r.header[0] != r.fileBytes) damaged = true;
    std::size_t loaded = 0;
    for (const auto& s : r.sections) {
        std::printf("series %u: %s, %llu points at byte %llu: %s\n", s.id,
                    WideToUtf8(AggregationTypeName(s.type)).c_str(), static_cast<unsigned long long>(s.points),
                    static_cast<unsigned long long>(s.offset),
                    WideToUtf8(internal::SectionOutcomeText(s.outcome)).c_str());
        // Only sections whose outcome is Loaded are counted; every section is still printed with
        // its outcome.
        if (s.outcome == internal::SectionOutcome::Loaded) ++loaded;
    }
    // An early end is reported instead of the check value. The message names how many sections
    // were reached against the header's count.
    if (r.stoppedEarly) {
        std::printf("the file ends inside series %zu of %u: later series cannot be read\n", r.sections.size(),
                    static_cast<std::uint32_t>(r.header[5]));
    } else if (r.computedFileHash) {
        std::printf("file check value: %s\n", *r.computedFileHash == r.header[4] ? "matches" : "does not match");
    }
    // Bytes after the last series mark the file damaged even if every series loaded.
    if (r.bytesAfterSections != 0) {
        std::printf("%llu bytes follow the last series\n", static_cast<unsigned long long>(r.bytesAfterSections));
        damaged = true;
    }
    std::printf("%s: %zu of %u series load\n", damaged ? "damaged" : "ok", loaded,
                static_cast<std::uint32_t>(r.header[5]));
    // Damage here means the loader status, a size mismatch or trailing bytes. The check value
    // comparison is only printed and is not tested here.
    return damaged ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Parse errors come first, so a bad option given together with --help is still a usage error.
    if (const auto error = Parse(argc, argv, options)) return UsageError(*error);
    // When both flags are given, help is answered and version is not.
    if (options.help) return *Lodestar::Cli::AnswerHelpOrVersion("--help", "lodestar-da", kUsage);
    if (options.version) return *Lodestar::Cli::AnswerHelpOrVersion("--version", "lodestar-da", kUsage);
    // Any std::exception from the commands becomes a one-line message and exit status 1.
    try {
        if (options.command == "ids") return Ids(options);
        if (options.command == "query") return Query(options);
        // Parse has already limited the command to ids, query or check, so anything reaching here
        // is check.
        return Check(options);
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
}
