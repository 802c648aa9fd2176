// Prints the project's benchmark summary: one row per path, Lodestar's figure beside its bare bound,
// their ratio and the aim, from the rows each benchmark area declares (bench/<area>/rows.json) and the
// JSON results its programs wrote (Google Benchmark's --benchmark_out format). Also writes the rows as
// a JSON array.
//
//   bench_summary --out SUMMARY.json ROWS.json... -- RESULTS.json...
//
// A row: {"path", "lodestar": "<program>/<benchmark>", "bare": "<program>/<benchmark>" or null,
// "measure": "real_time" or a counter name, "aim": "<= 2" or ">= 0.8"}. The ratio is always
// lodestar / bare of the measure (for times: how many times slower; for rates: the share of the bare
// rate). Exit status 0, also when an aim is missed (the table says so); 2 for unreadable input.
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Figure {
    double value = 0;
    std::string unit;
};

using Results = std::map<std::string, rapidjson::Document>;  // program name -> its result document

// Reads the whole file in binary and parses it. Returns false when the file cannot be opened or
// the text is not valid JSON, in which case `doc` holds the parse error.
bool ReadJson(const std::string& path, rapidjson::Document& doc) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    doc.Parse(text.str().c_str());
    return !doc.HasParseError();
}

// Gives the key that a row's "<program>/<benchmark>" id is matched against: the file name without
// its directory and from its last ".json" on, so "out/transports_bench.json" becomes
// "transports_bench". A path with no '/' makes find_last_of return npos, and npos + 1 wraps to 0,
// so the whole name is kept.
std::string ProgramOf(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (const auto dot = name.rfind(".json"); dot != std::string::npos) name.erase(dot);
    return name;
}

// The figure of "<program>/<benchmark>" for `measure`; the mean when repetitions were run.
std::optional<Figure> Find(const Results& results, const std::string& id, const std::string& measure) {
    // Splits at the first slash, so the benchmark part may itself hold slashes, as in
    // "SenderThroughput/switch_read:1"; an id with no slash finds nothing.
    const auto slash = id.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto program = results.find(id.substr(0, slash));
    // An unknown program, or a document with no "benchmarks" array, ends up shown as "not run".
    if (program == results.end() || !program->second.HasMember("benchmarks")) return std::nullopt;
    const std::string name = id.substr(slash + 1);
    // Keeps the last matching single run. A "_mean" entry returns at once, so it wins wherever it
    // stands in the array.
    std::optional<Figure> plain;
    for (const auto& b : program->second["benchmarks"].GetArray()) {
        if (!b.HasMember("name") || !b["name"].IsString()) continue;
        const std::string bname = b["name"].GetString();
        // Benchmarks timed in real time carry a "/real_time" suffix; repetitions add "_mean".
        const bool mean = bname == name + "_mean" || bname == name + "/real_time_mean";
        // Only the plain name, its "/real_time" form and the two "_mean" forms match; other
        // aggregates such as "_median" are skipped.
        if (bname != name && bname != name + "/real_time" && !mean) continue;
        // Entries that lack the measure, or hold it as a non-number, are passed over rather than
        // failing the row.
        if (!b.HasMember(measure.c_str()) || !b[measure.c_str()].IsNumber()) continue;
        Figure f{b[measure.c_str()].GetDouble(), measure};
        if (measure == "real_time" || measure == "cpu_time")
            f.unit = b.HasMember("time_unit") ? b["time_unit"].GetString() : "ns";
        else if (measure == "items_per_second")
            f.unit = "/s";
        else if (measure == "bytes_per_second")
            f.unit = "B/s";
        else if (measure.find("bytes") != std::string::npos)
            f.unit = "B";  // a counter of bytes (rss_bytes, bytes_per_hit)
        else
            f.unit.clear();  // another counter: a plain number
        if (mean) return f;
        plain = f;
    }
    return plain;
}

// Rates, byte counts and plain counters get SI prefixes with three significant digits: 1234567
// items/s gives "1.23 M/s", and 2500 of a bare counter gives "2.5 k".
std::string Format(const Figure& f) {
    char text[64];
    double v = f.value;
    const char* scale = "";
    if (f.unit == "/s" || f.unit == "B/s" || f.unit == "B" || f.unit.empty()) {
        if (v >= 1e9) {
            v /= 1e9;
            scale = "G";
        } else if (v >= 1e6) {
            v /= 1e6;
            scale = "M";
        } else if (v >= 1e3) {
            v /= 1e3;
            scale = "k";
        }
        std::snprintf(text, sizeof text, "%.3g %s%s", v, scale, f.unit.c_str());
    } else {
        // Times in the largest unit that keeps the figure at or above 1.
        static const struct {
            const char* name;
            double ns;
        } kUnits[] = {{"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}};
        // Converts to nanoseconds by the entry's time_unit; a unit not in kUnits leaves the value
        // as is and treats it as ns.
        double ns = v;
        for (const auto& u : kUnits)
            if (f.unit == u.name) ns = v * u.ns;
        const char* unit = "ns";
        double shown = ns;
        // kUnits ascends, so the last unit that is no larger than the value wins: 2500 ms gives
        // 2.5e9 ns and then "2.5 s". Anything under 1 ns stays in ns.
        for (const auto& u : kUnits) {
            if (ns >= u.ns) {
                unit = u.name;
                shown = ns / u.ns;
            }
        }
        std::snprintf(text, sizeof text, "%.3g %s", shown, unit);
    }
    return text;
}

// "<= 2" / ">= 0.8" / "< x" / "> x" against the ratio; nullopt when the aim cannot be read.
std::optional<bool> Meets(const std::string& aim, double ratio) {
    // The operator and the bound must be separated by whitespace: "<=2" is read whole as the
    // operator, the bound then fails, and the result is nullopt. An empty aim also gives nullopt.
    std::istringstream in(aim);
    std::string op;
    double bound = 0;
    if (!(in >> op >> bound)) return std::nullopt;
    if (op == "<=") return ratio <= bound;
    if (op == ">=") return ratio >= bound;
    if (op == "<") return ratio < bound;
    if (op == ">") return ratio > bound;
    return std::nullopt;
}

// Pads with spaces up to `width` and never truncates.
std::string Pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace

// Arguments before "--" are rows files and those after it are results files. "--out" takes the
// next argument only before "--" and only when one follows; as the last argument it is taken as a
// rows file.
int main(int argc, char** argv) {
    std::string out;
    std::vector<std::string> rowFiles;
    Results results;
    bool afterDashes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!afterDashes && arg == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (!afterDashes && arg == "--") {
            afterDashes = true;
        } else if (!afterDashes) {
            rowFiles.push_back(arg);
        } else {
            rapidjson::Document doc;
            // An unreadable results file only warns; the rows that need it show "not run".
            if (!ReadJson(arg, doc)) {
                std::fprintf(stderr, "bench_summary: cannot read results %s\n", arg.c_str());
                continue;
            }
            // Two results files with the same program name: the later one replaces the earlier.
            results[ProgramOf(arg)] = std::move(doc);
        }
    }

    // Holds both the table's strings and the raw numbers for the JSON output; numbers left unset
    // are written as null.
    struct Row {
        std::string path, lodestar, bare, ratio, aim, verdict;
        std::optional<double> lodestarValue, bareValue, ratioValue;
        std::string measure;
    };
    std::vector<Row> rows;
    for (const auto& file : rowFiles) {
        rapidjson::Document doc;
        // An unreadable rows file, or one whose top level is not an array, ends the program with
        // status 2 before anything is printed.
        if (!ReadJson(file, doc) || !doc.IsArray()) {
            std::fprintf(stderr, "bench_summary: cannot read rows %s\n", file.c_str());
            return 2;
        }
        for (const auto& r : doc.GetArray()) {
            Row row;
            // A missing or non-string field falls back: path "?", measure "real_time", aim empty.
            row.path = r.HasMember("path") && r["path"].IsString() ? r["path"].GetString() : "?";
            row.measure = r.HasMember("measure") && r["measure"].IsString() ? r["measure"].GetString() : "real_time";
            row.aim = r.HasMember("aim") && r["aim"].IsString() ? r["aim"].GetString() : "";
            const std::string lid =
                r.HasMember("lodestar") && r["lodestar"].IsString() ? r["lodestar"].GetString() : "";
            const std::string bid = r.HasMember("bare") && r["bare"].IsString() ? r["bare"].GetString() : "";
            const auto l = Find(results, lid, row.measure);
            // A null or absent "bare" gives an empty id: no lookup is made and "-" is shown, which
            // keeps it apart from a bare figure that was not run.
            const auto b = bid.empty() ? std::nullopt : Find(results, bid, row.measure);
            row.lodestar = l ? Format(*l) : "not run";
            row.bare = bid.empty() ? "-" : (b ? Format(*b) : "not run");
            if (l) row.lodestarValue = l->value;
            if (b) row.bareValue = b->value;
            // A ratio is formed only when both figures exist and bare is nonzero. For example,
            // lodestar 3.0 ms over bare 1.5 ms gives "2.00x", which meets "<= 2".
            if (l && b && b->value != 0) {
                row.ratioValue = l->value / b->value;
                char text[32];
                std::snprintf(text, sizeof text, "%.2fx", *row.ratioValue);
                row.ratio = text;
                // An unreadable aim leaves the verdict empty, so the table shows the aim alone and
                // the JSON "met" is null.
                if (const auto met = Meets(row.aim, *row.ratioValue)) row.verdict = *met ? "met" : "MISSED";
            } else {
                row.ratio = "-";
            }
            rows.push_back(std::move(row));
        }
    }

    // The starting widths are the header lengths: "path" 4, "Lodestar" 8, "bare bound" 10, "ratio"
    // 5, "aim" 3.
    std::size_t w[5] = {4, 8, 10, 5, 3};
    for (const auto& r : rows) {
        w[0] = std::max(w[0], r.path.size());
        w[1] = std::max(w[1], r.lodestar.size());
        w[2] = std::max(w[2], r.bare.size());
        w[3] = std::max(w[3], r.ratio.size());
        // A verdict is printed as " (" + verdict + ")", which adds 3 characters beyond its length.
        w[4] = std::max(w[4], r.aim.size() + (r.verdict.empty() ? 0 : r.verdict.size() + 3));
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e) {
        std::printf("| %s | %s | %s | %s | %s |\n", Pad(a, w[0]).c_str(), Pad(b, w[1]).c_str(), Pad(c, w[2]).c_str(),
                    Pad(d, w[3]).c_str(), Pad(e, w[4]).c_str());
    };
    line("path", "Lodestar", "bare bound", "ratio", "aim");
    // The dashes row under the header makes the output a Markdown table.
    line(std::string(w[0], '-'), std::string(w[1], '-'), std::string(w[2], '-'), std::string(w[3], '-'),
         std::string(w[4], '-'));
    for (const auto& r : rows)
        line(r.path, r.lodestar, r.bare, r.ratio, r.verdict.empty() ? r.aim : r.aim + " (" + r.verdict + ")");

    // JSON is written only when --out was given.
    if (!out.empty()) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.StartArray();
        for (const auto& r : rows) {
            writer.StartObject();
            writer.Key("path");
            writer.String(r.path.c_str());
            writer.Key("measure");
            writer.String(r.measure.c_str());
            writer.Key("lodestar");
            r.lodestarValue ? writer.Double(*r.lodestarValue) : writer.Null();
            writer.Key("bare");
            r.bareValue ? writer.Double(*r.bareValue) : writer.Null();
            writer.Key("ratio");
            r.ratioValue ? writer.Double(*r.ratioValue) : writer.Null();
            writer.Key("aim");
            writer.String(r.aim.c_str());
            writer.Key("met");
            // "met" is null when there was no ratio or no readable aim, and a boolean otherwise.
            if (r.verdict.empty())
                writer.Null();
            else
                writer.Bool(r.verdict == "met");
            writer.EndObject();
        }
        writer.EndArray();
        // A temporary stream opens the file, truncating any old content, writes it and closes it
        // at the end of the statement.
        std::ofstream(out, std::ios::binary) << buffer.GetString() << '\n';
    }
    // Status 0 as soon as every rows file was read, even when figures are missing or aims are
    // missed.
    return 0;
}
