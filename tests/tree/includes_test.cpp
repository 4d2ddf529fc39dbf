// The include graph of the product folders: no module includes one that includes it back,
// however long the way round, and no folder uses one that uses it back. A module is a folder's
// header and source of one name (server/print.h and server/print.cpp); an include names a
// header from the top of the tree ("server/job.h") or beside the file that includes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// The folders whose code makes the programs.
const char* const kProductFolders[] = {"common", "platform", "socket", "spooler", "server", "submit", "query", "monitor"};

using Graph = std::map<std::string, std::set<std::string>>;

// The module of file `path` (relative to the top, "server/print.cpp"): "server/print".
std::string ModuleOf(const fs::path& path)
{
    return (path.parent_path() / path.stem()).generic_string();
}

// The modules of the product folders under `top` and the modules each includes (its own module
// left out).
Graph ModuleGraph(const fs::path& top)
{
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    Graph graph;
    for (const char* folder : kProductFolders) {
        if (!fs::is_directory(top / folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(top / folder)) {
            const fs::path file = entry.path();
            if (!entry.is_regular_file() || (file.extension() != ".h" && file.extension() != ".cpp"))
                continue;
            const fs::path relative = fs::relative(file, top);
            const std::string module = ModuleOf(relative);
            auto& uses = graph[module];
            std::ifstream in(file);
            std::smatch match;
            for (std::string line; std::getline(in, line);) {
                if (!std::regex_search(line, match, include))
                    continue;
                fs::path named = match[1].str();
                if (!fs::exists(top / named))
                    named = relative.parent_path() / named;
                if (!fs::exists(top / named))
                    continue;  // not a header of the tree
                const std::string used = ModuleOf(named.lexically_normal());
                if (used != module)
                    uses.insert(used);
            }
        }
    }
    return graph;
}

// The graph of the folders: a folder uses another when one of its modules includes one of the
// other's.
Graph FolderGraph(const Graph& modules)
{
    auto folder = [](const std::string& module) { return module.substr(0, module.find('/')); };
    Graph folders;
    for (const auto& [module, uses] : modules)
        for (const std::string& used : uses)
            if (folder(used) != folder(module))
                folders[folder(module)].insert(folder(used));
    return folders;
}

// The loops of `graph`, each as the way round ("a -> b -> a"), one for each place where a walk
// comes back onto its own path. Returns none for a graph without a loop.
std::vector<std::string> Loops(const Graph& graph)
{
    std::vector<std::string> loops;
    std::map<std::string, int> state;  // 1 on the walk's path, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string&)> walk = [&](const std::string& node) {
        state[node] = 1;
        path.push_back(node);
        if (auto at = graph.find(node); at != graph.end()) {
            for (const std::string& next : at->second) {
                if (state[next] == 1) {
                    std::string way;
                    for (auto step = std::find(path.begin(), path.end(), next); step != path.end(); ++step)
                        way += *step + " -> ";
                    loops.push_back(way + next);
                } else if (state[next] == 0) {
                    walk(next);
                }
            }
        }
        path.pop_back();
        state[node] = 2;
    };
    for (const auto& entry : graph)
        if (state[entry.first] == 0)
            walk(entry.first);
    return loops;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(Includes, TheProductFoldersHaveNoLoop)
{
    const Graph modules = ModuleGraph(KEST_SOURCE_DIR);
    ASSERT_GT(modules.count("server/serve"), 0u) << "the tree is read";
    EXPECT_EQ(Joined(Loops(modules)), "") << "modules that include each other";
    EXPECT_EQ(Joined(Loops(FolderGraph(modules))), "") << "folders that use each other";
}

// The check itself, over small trees: a loop inside a folder through a source file, a loop
// between folders, an include beside the file, and a tree that only looks like a loop.
TEST(Includes, ALoopIsFoundInsideAFolderAndBetweenFolders)
{
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string moduleLoops;
        std::string folderLoops;
    } cases[] = {
        {"a source closes the loop",
         {{"server/a.h", "#include \"server/b.h\"\n"},
          {"server/b.h", "#include <string>\n"},
          {"server/b.cpp", "#include \"server/b.h\"\n#include \"server/c.h\"\n"},
          {"server/c.h", "  #  include \"server/a.h\" // the way back\n"}},
         "server/a -> server/b -> server/c -> server/a\n", ""},
        {"two folders",
         {{"common/x.h", "#include \"platform/y.h\"\n"}, {"platform/y.h", "#include \"common/z.h\"\n"},
          {"common/z.h", ""}},
         "", "common -> platform -> common\n"},
        {"beside the file",
         {{"spooler/p.h", "#include \"q.h\"\n"}, {"spooler/q.cpp", "#include \"p.h\"\n"}, {"spooler/q.h", ""}},
         "spooler/p -> spooler/q -> spooler/p\n", ""},
        {"no loop: a header and its source, a commented include, a header outside the tree",
         {{"server/a.h", "#include \"server/b.h\"\n"},
          {"server/a.cpp", "#include \"server/a.h\"\n// #include \"server/c.h\"\n#include \"gtest/gtest.h\"\n"},
          {"server/b.h", ""},
          {"server/c.h", "#include \"server/a.h\"\n"}},
         "", ""},
    };
    for (const auto& c : cases) {
        harness::TempDir top;
        for (const auto& [name, text] : c.files)
            top.Write(name, text);
        const Graph modules = ModuleGraph(top.path);
        EXPECT_EQ(Joined(Loops(modules)), c.moduleLoops) << c.what;
        EXPECT_EQ(Joined(Loops(FolderGraph(modules))), c.folderLoops) << c.what;
    }
}

}  // namespace
