/*
 * Parses a layer table from a Markdown section and scans a source tree for quoted includes. It
 * then reports includes that go up a layer, or cross between units of one layer without a listed
 * peer edge. Separately, it parses a library graph and reports libraries whose links differ from
 * the libraries whose headers they reach. ParseLayerTable and ScanTree append to the caller's
 * problem list, and their results feed CheckLayers; ParseLibraryGraph's map and ScanTree's map
 * feed CheckLinks. All paths are '/'-separated and relative to the source root.
 */
#include "tests/layers/LayerCheck.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace Lodestar::Layers {
namespace {

namespace fs = std::filesystem;

// Strips spaces, tabs and carriage returns from both ends; an all-blank string returns empty
// before find_last_not_of could give npos.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Splits a Markdown row on '|' and trims each cell. The leading '|' yields an empty first cell,
// which is dropped. A trailing '|' yields no cell, because getline fails at end of input, so "| 2
// a | `a` |" gives {"2 a", "`a`"}.
std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::stringstream in(row);
    std::string cell;
    while (std::getline(in, cell, '|')) cells.push_back(Trim(cell));
    if (!cells.empty() && cells.front().empty()) cells.erase(cells.begin());
    return cells;
}

// The `quoted` names of a cell, in order.
std::vector<std::string> Names(const std::string& cell) {
    std::vector<std::string> names;
    // Each pass finds an opening backtick at or after `at` and then its closing one; an unmatched
    // last backtick ends the scan without a name. For "`a` → `b`" the names are "a" then "b", and
    // "``" gives an empty name.
    for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
        const std::size_t end = cell.find('`', at + 1);
        if (end == std::string::npos) break;
        names.push_back(cell.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return names;
}

// Everything before the last '/', or empty when there is no slash; "mid/deep/y.h" gives
// "mid/deep".
std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// True only when `folder` is a whole leading segment of `path`: "apple/x.h" is not within "app",
// because the next character must be '/', and a folder is not within itself.
bool Within(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The pattern key ("plugins/*") of a unit made by a pattern, or the unit itself.
std::string Key(const LayerTable& table, const std::string& unit) {
    const std::string parent = Folder(unit);
    if (!table.folders.count(unit) && table.patterns.count(parent)) return parent + "/*";
    return unit;
}

}  // namespace

// Listed folders compete by length, so "mid/deep/y.h" lands in "mid/deep", not "mid". A pattern
// contributes the subfolder just below its prefix: for "plugins/one/P.h" the '/' search starts
// past "plugins/", giving "plugins/one". On equal length the earlier candidate is kept, so a
// listed folder beats a pattern unit.
std::optional<std::string> LayerTable::UnitOf(const std::string& path) const {
    std::optional<std::string> best;
    for (const auto& [folder, layer] : folders) {
        if (Within(path, folder) && (!best || folder.size() > best->size())) best = folder;
    }
    for (const auto& [prefix, layer] : patterns) {
        if (!Within(path, prefix)) continue;
        const auto slash = path.find('/', prefix.size() + 1);
        if (slash == std::string::npos) continue;  // a file directly in the pattern's folder
        const std::string unit = path.substr(0, slash);
        if (!best || unit.size() > best->size()) best = unit;
    }
    return best;
}

// Tries a listed folder first, then a pattern unit through its parent folder. -1 marks an unplaced
// unit, and it sorts below every listed layer, since row numbers must start with a digit.
int LayerTable::LayerOf(const std::string& unit) const {
    if (const auto it = folders.find(unit); it != folders.end()) return it->second;
    if (const auto it = patterns.find(Folder(unit)); it != patterns.end()) return it->second;
    return -1;
}

bool LayerTable::Allows(const std::string& from, const std::string& to) const {
    if (from == to) return true;
    const int a = LayerOf(from);
    const int b = LayerOf(to);
    if (b < a) return true;
    if (b > a) return false;
    for (const std::string& f : {from, Key(*this, from)})
        for (const std::string& t : {to, Key(*this, to)})
            if (peerEdges.count({f, t})) return true;
    return false;
}

// Only the first "## Layers" section is read: the next "## " heading after it stops the loop, and
// earlier headings just reset inSection. A row counts when its first cell starts with a digit,
// which skips the header and separator rows. stoi takes the leading number of "3 top". A name
// repeated in a later row takes that row's layer.
LayerTable ParseLayerTable(const std::string& markdown, std::vector<std::string>& problems) {
    LayerTable table;
    std::stringstream in(markdown);
    std::string line;
    bool inSection = false;
    bool sawRow = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            if (inSection) break;
            inSection = Trim(line.substr(3)) == "Layers";
            continue;
        }
        if (!inSection || line.rfind("|", 0) != 0) continue;
        const auto cells = Cells(line);
        if (cells.size() < 2 || cells[0].empty() || !std::isdigit(static_cast<unsigned char>(cells[0][0]))) continue;
        sawRow = true;
        const int layer = std::stoi(cells[0]);
        for (const auto& name : Names(cells[1])) {
            if (name.size() > 2 && name.compare(name.size() - 2, 2, "/*") == 0) {
                table.patterns[name.substr(0, name.size() - 2)] = layer;
            } else {
                table.folders[name] = layer;
            }
        }
        // The third cell holds peer edges as consecutive name pairs; arrows are ignored because
        // only backticked names are read. An odd count is reported, and the last name is dropped.
        if (cells.size() > 2) {
            const auto ends = Names(cells[2]);
            if (ends.size() % 2 != 0) problems.push_back("layer " + cells[0] + ": an edge without its other end");
            for (std::size_t i = 0; i + 1 < ends.size(); i += 2) table.peerEdges.insert({ends[i], ends[i + 1]});
        }
    }
    if (!sawRow) problems.push_back("no layer table under \"## Layers\"");
    for (const auto& [from, to] : table.peerEdges) {
        const auto layerOf = [&](const std::string& end) {
            if (end.size() > 2 && end.compare(end.size() - 2, 2, "/*") == 0) {
                const auto it = table.patterns.find(end.substr(0, end.size() - 2));
                return it == table.patterns.end() ? -1 : it->second;
            }
            const auto it = table.folders.find(end);
            return it == table.folders.end() ? -1 : it->second;
        };
        if (layerOf(from) < 0 || layerOf(from) != layerOf(to)) {
            problems.push_back("edge " + from + " -> " + to + ": both ends must be folders of the same layer");
        }
    }
    return table;
}

// Walks the tree once, pruning hidden folders at any depth but "build" only at the top. A quoted
// include is tried against the root, then against root/include, and stored lexically normalised;
// the "include/" prefix is kept so the stored path names a real file under the root. Angle-bracket
// includes don't match the pattern. An unresolved include becomes a "path:line:" problem, and the
// file is still recorded.
std::map<std::string, SourceFile> ScanTree(const fs::path& root, std::vector<std::string>& problems) {
    // Allows blanks before and after '#', as in "  #  include", and captures the quoted text.
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::map<std::string, SourceFile> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory()) {
            if (name.starts_with(".") || (it.depth() == 0 && name == "build")) it.disable_recursion_pending();
            continue;
        }
        const std::string extension = it->path().extension().string();
        if (extension != ".cpp" && extension != ".h" && extension != ".c") continue;
        // Keys use the generic '/' form, so they compare directly with table folders and stored
        // include paths.
        SourceFile file{fs::relative(it->path(), root).generic_string(), {}};
        std::ifstream in(it->path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, kInclude)) continue;
            const std::string included = match[1].str();
            if (fs::is_regular_file(root / included)) {
                file.includes.push_back(fs::path(included).lexically_normal().generic_string());
            } else if (fs::is_regular_file(root / "include" / included)) {
                file.includes.push_back("include/" + fs::path(included).lexically_normal().generic_string());
            } else {
                problems.push_back(file.path + ":" + std::to_string(number) + ": \"" + included +
                                   "\" is not a path from the source root (or include/)");
            }
        }
        files[file.path] = std::move(file);
    }
    return files;
}

// A file that no unit holds is reported once per folder, tracked in `unplaced`, and its includes
// are not checked. An include whose target has no unit is not checked from the includer's side.
std::vector<std::string> CheckLayers(const LayerTable& table, const std::map<std::string, SourceFile>& files) {
    std::vector<std::string> problems;
    std::set<std::string> unplaced;
    for (const auto& [path, file] : files) {
        const auto unit = table.UnitOf(path);
        if (!unit) {
            if (unplaced.insert(Folder(path)).second) {
                problems.push_back(path + ": its folder is not in the layer table (ARCHITECTURE.md, \"## Layers\")");
            }
            continue;
        }
        for (const auto& included : file.includes) {
            const auto target = table.UnitOf(included);
            if (!target || table.Allows(*unit, *target)) continue;
            problems.push_back(path + ": includes \"" + included + "\": " + *unit + " (layer " +
                               std::to_string(table.LayerOf(*unit)) + ") may not include " + *target + " (layer " +
                               std::to_string(table.LayerOf(*target)) + ")");
        }
    }
    return problems;
}

// Each record is three whitespace-separated words, and a kind other than "source" or "link" is
// read and ignored. Both kinds create an entry for the named library, but a linked target such as
// Threads::Threads gets none. CheckLinks uses that to tell libraries of the graph from outside
// targets.
std::map<std::string, Library> ParseLibraryGraph(const std::string& text) {
    std::map<std::string, Library> libraries;
    std::stringstream in(text);
    std::string kind, library, value;
    while (in >> kind >> library >> value) {
        if (kind == "source") libraries[library].sources.push_back(value);
        if (kind == "link") libraries[library].links.insert(value);
    }
    return libraries;
}

std::vector<std::string> CheckLinks(const std::map<std::string, Library>& libraries,
                                    const std::map<std::string, SourceFile>& files) {
    std::vector<std::string> problems;
    std::map<std::string, std::string> owner;  // folder -> library
    // Maps each folder holding a source to its library. The first library in name order keeps a
    // shared folder, and each later source there from another library is reported.
    for (const auto& [name, library] : libraries) {
        for (const auto& source : library.sources) {
            const auto [it, inserted] = owner.emplace(Folder(source), name);
            if (!inserted && it->second != name) {
                problems.push_back(Folder(source) + ": holds sources of both " + it->second + " and " + name);
            }
        }
    }
    // For each library, walks depth-first from its sources and the headers in its own folders. An
    // include into another library's folder is recorded as needed, keeping the first header seen,
    // and is not followed. Includes in its own or an unowned folder are followed, so
    // shared/Inline.h including c/C.h makes its includer need c. `visited` stops cycles, and paths
    // missing from `files` end their branch.
    for (const auto& [name, library] : libraries) {
        std::map<std::string, std::string> needed;  // library -> a header of it that is included
        std::set<std::string> visited;
        std::vector<std::string> pending = library.sources;  // and every header in its folders
        for (const auto& [path, file] : files) {
            const auto it = owner.find(Folder(path));
            if (it != owner.end() && it->second == name && path.ends_with(".h")) pending.push_back(path);
        }
        while (!pending.empty()) {
            const std::string path = pending.back();
            pending.pop_back();
            if (!visited.insert(path).second) continue;
            const auto file = files.find(path);
            if (file == files.end()) continue;
            for (const auto& included : file->second.includes) {
                const auto it = owner.find(Folder(included));
                if (it != owner.end() && it->second != name) {
                    needed.emplace(it->second, included);
                } else {
                    pending.push_back(included);  // its own header, or one of a folder without a library
                }
            }
        }
        for (const auto& [other, header] : needed) {
            if (!library.links.count(other)) {
                problems.push_back(name + ": includes \"" + header + "\" but does not link " + other);
            }
        }
        // Only linked names that have an entry of their own can be reported as unused.
        for (const auto& linked : library.links) {
            if (libraries.count(linked) && !needed.count(linked)) {
                problems.push_back(name + ": links " + linked + " but includes none of its headers");
            }
        }
    }
    return problems;
}

}  // namespace Lodestar::Layers
