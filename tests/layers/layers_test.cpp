// The layer table and the library links, checked on small fixture trees (so a wrong include is seen
// to fail) and on the real tree.
#include "tests/layers/LayerCheck.h"

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/TempRoot.h"

namespace Lodestar::Layers {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Joins problems one per line, so a failing check prints them readably.
std::string Lines(const std::vector<std::string>& problems) {
    std::string text;
    for (const auto& p : problems) text += p + "\n";
    return text;
}

// Three rows under "## Layers" and one under a later heading that must be ignored. The middle row
// mixes a pattern, a folder and a folder nested in it, and the third cell of each row holds its
// peer edges.
constexpr const char* kTable = R"(# A tree

## Layers

| Layer | Folders | Also allowed within the layer |
|---|---|---|
| 3 top | `app`, `tests` | `tests` → `app` |
| 2 middle | `plugins/*`, `mid`, `mid/deep` | `plugins/*` → `mid` |
| 1 bottom | `base` | |

## Next section

| 9 ignored | `elsewhere` | |
)";

TEST(LayerTableTest, ReadsLayersPatternsAndPeerEdges) {
    std::vector<std::string> problems;
    const LayerTable table = ParseLayerTable(kTable, problems);
    EXPECT_THAT(problems, IsEmpty());
    EXPECT_EQ(table.folders.size(), 5u);
    EXPECT_EQ(table.LayerOf("mid/deep"), 2);
    EXPECT_EQ(table.LayerOf("plugins/one"), 2);
    EXPECT_EQ(table.LayerOf("elsewhere"), -1);

    // "plugins/top.h" sits directly in the pattern folder, so it has no unit; "apple/x.h" shares
    // text with "app" but not a path segment.
    struct Case {
        const char* path;
        const char* unit;  // null: not placed
    } cases[] = {
        {"app/main.cpp", "app"},      {"mid/x.h", "mid"},
        {"mid/deep/y.h", "mid/deep"}, {"plugins/one/P.h", "plugins/one"},
        {"plugins/top.h", nullptr},   {"apple/x.h", nullptr},
    };
    for (const auto& c : cases) {
        const auto unit = table.UnitOf(c.path);
        EXPECT_EQ(unit.has_value(), c.unit != nullptr) << c.path;
        if (unit && c.unit) {
            EXPECT_EQ(*unit, c.unit) << c.path;
        }
    }

    // app → tests fails because the listed edge only runs tests → app. mid → mid/deep fails
    // because they are separate units of one layer with no edge between them.
    struct Edge {
        const char* from;
        const char* to;
        bool allowed;
    } edges[] = {
        {"app", "base", true},
        {"base", "app", false},
        {"app", "tests", false},
        {"tests", "app", true},
        {"mid", "mid/deep", false},
        {"plugins/one", "mid", true},
        {"plugins/one", "plugins/two", false},
        {"plugins/one", "plugins/one", true},
    };
    for (const auto& e : edges) EXPECT_EQ(table.Allows(e.from, e.to), e.allowed) << e.from << " -> " << e.to;
}

TEST(LayerTableTest, AnEdgeAcrossLayersOrWithoutATableIsAProblem) {
    std::vector<std::string> problems;
    // Row 2's edge runs from layer 2 to layer 1. Row 3 names a single end, which is the odd-count
    // problem.
    ParseLayerTable("## Layers\n| 2 a | `a` | `a` → `b` |\n| 1 b | `b` | `b` |\n", problems);
    EXPECT_THAT(problems, UnorderedElementsAre(HasSubstr("an edge without its other end"),
                                               HasSubstr("edge a -> b: both ends must be folders of the same layer")));
    problems.clear();
    // With no "## Layers" heading at all, exactly one problem is expected.
    ParseLayerTable("# Nothing here\n", problems);
    EXPECT_THAT(problems, ElementsAre(HasSubstr("no layer table")));
}

// Each test writes files under its own temporary root_ and scans that same root.
class TreeTest : public ::testing::Test {
protected:
    void Write(const std::string& path, const std::string& text) { root_.Write(path, text); }
    std::map<std::string, SourceFile> Scan(std::vector<std::string>& problems) {
        return ScanTree(root_.Path(), problems);
    }
    Testing::TempRoot root_;
};

TEST_F(TreeTest, AWrongIncludeAndAnUnplacedFolderFail) {
    Write("base/Base.h", "#pragma once\n");
    Write("mid/Mid.h", "#include \"base/Base.h\"\n");
    Write("app/main.cpp", "#include \"mid/Mid.h\"\n#include <vector>\n");
    // The leading blanks around '#' check that the include pattern still matches.
    Write("base/Wrong.cpp", "  #  include \"app/main.cpp\"\n");  // upward: the deliberate fault
    Write("plugins/one/One.cpp", "#include \"plugins/two/Two.h\"\n#include \"mid/Mid.h\"\n");
    Write("plugins/two/Two.h", "#pragma once\n");
    Write("stray/S.cpp", "#include \"base/Base.h\"\n");
    Write("include/pub/Api.h", "#pragma once\n");
    Write("app/api.cpp", "#include \"pub/Api.h\"\n#include \"app/Missing.h\"\n");
    Write("build/debug/generated.cpp", "#include \"nowhere.h\"\n");  // build output is not read

    std::vector<std::string> problems;
    const auto files = Scan(problems);
    // Only app/Missing.h fails to resolve. pub/Api.h resolves through include/, <vector> is not a
    // quoted include, and nothing under build/ is read.
    EXPECT_THAT(problems,
                ElementsAre("app/api.cpp:2: \"app/Missing.h\" is not a path from the source root (or include/)"));
    EXPECT_EQ(files.at("app/api.cpp").includes, std::vector<std::string>{"include/pub/Api.h"});
    EXPECT_EQ(files.count("build/debug/generated.cpp"), 0u);

    problems.clear();
    const LayerTable table = ParseLayerTable(kTable, problems);
    EXPECT_THAT(CheckLayers(table, files),
                UnorderedElementsAre(
                    "base/Wrong.cpp: includes \"app/main.cpp\": base (layer 1) may not include app (layer 3)",
                    "plugins/one/One.cpp: includes \"plugins/two/Two.h\": plugins/one (layer 2) may not include "
                    "plugins/two (layer 2)",
                    HasSubstr("include/pub/Api.h: its folder is not in the layer table"),
                    HasSubstr("stray/S.cpp: its folder is not in the layer table")));
}

TEST_F(TreeTest, LibrariesMustLinkExactlyWhatTheyInclude) {
    Write("a/A.cpp", "#include \"a/A.h\"\n#include \"shared/Inline.h\"\n");
    Write("a/A.h", "#include \"b/B.h\"\n");            // its own header counts as its include
    Write("shared/Inline.h", "#include \"c/C.h\"\n");  // no library: counts as part of the includer
    Write("b/B.h", "#pragma once\n");
    Write("b/B.cpp", "#include \"b/B.h\"\n");
    Write("c/C.h", "#pragma once\n");
    Write("c/C.cpp", "#include \"c/C.h\"\n");
    Write("c/Other.cpp", "");
    std::vector<std::string> problems;
    const auto files = Scan(problems);
    ASSERT_THAT(problems, IsEmpty());

    // Traced: a reaches b through its own a/A.h and reaches c through the unowned shared/Inline.h,
    // but links only b (Threads::Threads has no entry), so c is reported missing. b links a
    // without reaching it. d's source lies in c's folder, which c keeps because it comes first in
    // name order.
    const auto graph = ParseLibraryGraph(
        "source a a/A.cpp\nlink a b\nlink a Threads::Threads\n"
        "source b b/B.cpp\nlink b a\n"
        "source c c/C.cpp\n"
        "source d c/Other.cpp\n");
    EXPECT_THAT(CheckLinks(graph, files),
                UnorderedElementsAre("c: holds sources of both c and d", "a: includes \"c/C.h\" but does not link c",
                                     "b: links a but includes none of its headers"));
}

// The real tree.
TEST(SourceTreeTest, FollowsTheLayerTable) {
    std::vector<std::string> problems;
    const LayerTable table = ParseLayerTable(ReadFile(fs::path(LODESTAR_SOURCE_DIR) / "ARCHITECTURE.md"), problems);
    const auto files = ScanTree(LODESTAR_SOURCE_DIR, problems);
    const auto layers = CheckLayers(table, files);
    problems.insert(problems.end(), layers.begin(), layers.end());
    EXPECT_THAT(problems, IsEmpty()) << Lines(problems);
    EXPECT_EQ(files.count("engine/AsyncScriptHost.cpp"), 1u);  // the tree was read
}

TEST(SourceTreeTest, EachLibraryLinksExactlyWhatItIncludes) {
    std::vector<std::string> problems;
    const auto files = ScanTree(LODESTAR_SOURCE_DIR, problems);
    const auto graph = ParseLibraryGraph(ReadFile(LODESTAR_LIBRARY_GRAPH));
    // More than ten libraries shows the graph file was found and read; the message names the file
    // it tried.
    ASSERT_GT(graph.size(), 10u) << LODESTAR_LIBRARY_GRAPH;
    const auto links = CheckLinks(graph, files);
    problems.insert(problems.end(), links.begin(), links.end());
    EXPECT_THAT(problems, IsEmpty()) << Lines(problems);
}

}  // namespace
}  // namespace Lodestar::Layers
