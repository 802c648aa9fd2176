// The checks behind tests/layers: which folder may include which (the layer table of
// ARCHITECTURE.md), and whether each library links exactly the libraries whose headers its sources
// include (the library graph CMake writes at configure time).
//
// Everything here reads files under a source root and answers a list of problems, one line each
// ("path: what is wrong"); an empty list is a pass. Plain functions, any thread; nothing throws
// except std::bad_alloc.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Lodestar::Layers {

// The layer table: folders (relative to the source root, '/'-separated) and their layer numbers,
// "plugins/*"-style patterns that make every subfolder a unit of its own, and the edges allowed
// within a layer.
struct LayerTable {
    std::map<std::string, int> folders;
    std::map<std::string, int> patterns;  // the part before "/*"
    std::set<std::pair<std::string, std::string>> peerEdges;

    // The unit a file belongs to: the longest listed folder (or pattern subfolder) that holds it.
    std::optional<std::string> UnitOf(const std::string& relativePath) const;
    int LayerOf(const std::string& unit) const;
    bool Allows(const std::string& from, const std::string& to) const;
};

// Reads the table under the heading "## Layers" of a Markdown document: rows "| N name | `a`,
// `b` | `a` → `b`, ... |". Problems go to `problems`.
LayerTable ParseLayerTable(const std::string& markdown, std::vector<std::string>& problems);

// A source or header file of the tree and the files its quoted #include lines name, resolved
// against the source root and then its include/ folder (relative paths).
struct SourceFile {
    std::string path;
    std::vector<std::string> includes;
};

// Every .c, .cpp and .h file under `root`, skipping build/ and hidden folders. An include that
// resolves to no file is a problem.
std::map<std::string, SourceFile> ScanTree(const std::filesystem::path& root, std::vector<std::string>& problems);

// Every include that crosses from one unit to another the table does not allow, and every file in
// a folder the table does not place.
std::vector<std::string> CheckLayers(const LayerTable& table, const std::map<std::string, SourceFile>& files);

// One library of ours as CMake defines it: its sources (relative paths) and the libraries it links
// directly.
struct Library {
    std::vector<std::string> sources;
    std::set<std::string> links;
};

// Reads the library graph file: lines "source <library> <relative path>" and "link <library>
// <linked target>".
std::map<std::string, Library> ParseLibraryGraph(const std::string& text);

// A library's folder is any folder holding one of its sources; its sources and every header there
// are part of it. A
// library must link (directly) every other library whose folder holds a header it includes, and no
// library of ours that it does not include. Headers in a folder without a library count as part of
// their includer.
std::vector<std::string> CheckLinks(const std::map<std::string, Library>& libraries,
                                    const std::map<std::string, SourceFile>& files);

}  // namespace Lodestar::Layers
