// The shape of source/, read from the code's own includes: no circle of includes, and none of the
// ties the rooms must never have. A header and its source (same folder, same name) count as one
// unit; an include is found the way the build finds it (beside the file, under source/, or by its
// name in the folders the build puts on the include path).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

struct Source
{
    std::string unit; // folder/stem under source/
    std::string room; // its first folder under source/, or "" for a file at the top
    std::vector<std::string> includes;
};

std::map<std::string, Source> readSources()
{
    const fs::path root(ORX_SOURCE_DIR);
    std::map<std::string, Source> files; // path under source/ -> what it includes
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
            continue;
        const fs::path relative = fs::relative(entry.path(), root);
        Source source;
        source.unit = (relative.parent_path() / relative.stem()).generic_string();
        source.room = relative.has_parent_path() ? relative.begin()->generic_string() : "";
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (std::smatch m; std::regex_search(line, m, include))
                source.includes.push_back(m[1]);
        files[relative.generic_string()] = source;
    }
    return files;
}

// The file under source/ that `name`, included from `from`, names; empty for one outside source/
// (the framework's, a generated header).
std::string resolve(const std::map<std::string, Source>& files, const std::string& from, const std::string& name)
{
    const std::string beside = (fs::path(from).parent_path() / name).lexically_normal().generic_string();
    if (files.count(beside) != 0)
        return beside;
    if (files.count(name) != 0)
        return name;
    for (const auto& [path, source] : files)
        if (fs::path(path).filename() == fs::path(name).filename() && fs::path(name).parent_path().empty())
            return path;
    return {};
}

using Graph = std::map<std::string, std::set<std::string>>;

// Every set of units that reach one another (Tarjan's strongly connected components) of more
// than one unit.
std::vector<std::vector<std::string>> circles(const Graph& graph)
{
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> onStack;
    std::vector<std::vector<std::string>> found;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        onStack.insert(v);
        if (const auto edges = graph.find(v); edges != graph.end())
            for (const auto& w : edges->second)
            {
                if (index.count(w) == 0)
                {
                    visit(w);
                    low[v] = std::min(low[v], low[w]);
                }
                else if (onStack.count(w) != 0)
                    low[v] = std::min(low[v], index[w]);
            }
        if (low[v] != index[v])
            return;
        std::vector<std::string> component;
        for (std::string w; w != v;)
        {
            w = stack.back();
            stack.pop_back();
            onStack.erase(w);
            component.push_back(w);
        }
        if (component.size() > 1)
            found.push_back(component);
    };
    for (const auto& [v, edges] : graph)
        if (index.count(v) == 0)
            visit(v);
    return found;
}

struct Tie
{
    std::string from;
    std::string to;
};

std::vector<Tie> ties(const std::map<std::string, Source>& files)
{
    std::vector<Tie> all;
    for (const auto& [path, source] : files)
        for (const auto& name : source.includes)
            if (const auto target = resolve(files, path, name); !target.empty())
                all.push_back({ path, target });
    return all;
}

} // namespace

TEST(House, TheSourceFilesAreFound)
{
    const auto files = readSources();
    ASSERT_GT(files.count("amp/Engine.cpp"), 0u) << "source/ not read from " << ORX_SOURCE_DIR;
    ASSERT_GT(files.count("processor/ORXProcessor.h"), 0u);
    const auto all = ties(files);
    const auto found = std::find_if(all.begin(), all.end(), [](const Tie& t) {
        return t.from == "editor/ORXEditor.h" && t.to == "processor/ORXProcessor.h";
    });
    EXPECT_NE(found, all.end()) << "an include by bare name in another folder is not resolved";
}

TEST(House, NoCircleOfIncludes)
{
    const auto files = readSources();
    Graph graph;
    for (const auto& tie : ties(files))
    {
        const auto& from = files.at(tie.from).unit;
        const auto& to = files.at(tie.to).unit;
        if (from != to)
            graph[from].insert(to);
    }
    for (const auto& circle : circles(graph))
    {
        std::string units;
        for (const auto& unit : circle)
            units += " " + unit;
        ADD_FAILURE() << "these units include one another in a circle:" << units;
    }
}

TEST(House, NoTieTheRoomsMustNeverHave)
{
    // Room -> the rooms it may never include. The signal path and the file reader know nothing
    // else; the plug-in and the renderer know no screen; the editor is the same in every host.
    const std::map<std::string, std::set<std::string>> never {
        { "amp", { "audiofile", "processor", "editor", "standalone", "render", "lv2", "vst3", "" } },
        { "audiofile", { "amp", "processor", "editor", "standalone", "render", "lv2", "vst3", "" } },
        { "processor", { "editor", "standalone", "render", "lv2", "vst3", "" } },
        { "render", { "editor", "standalone", "lv2", "vst3", "" } },
        { "editor", { "standalone", "render", "lv2", "vst3", "" } },
    };
    const auto files = readSources();
    for (const auto& tie : ties(files))
    {
        const auto& from = files.at(tie.from).room;
        const auto& to = files.at(tie.to).room;
        if (const auto rule = never.find(from); rule != never.end() && rule->second.count(to) != 0)
            ADD_FAILURE() << tie.from << " includes " << tie.to;
    }
}
