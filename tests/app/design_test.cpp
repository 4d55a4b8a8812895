// docs/design.md stays true to the code where the layers meet: the functions
// it names as the places that install hooks exist and are called, every hook
// they install is listed there with the header that declares it, and every
// hook listed is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string source(const std::string& relative) {
    std::ifstream in(std::string(ORBELUNE_SOURCE_DIR) + "/" + relative);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The section of the page on hooks.
std::string hooks_section() {
    std::string page = source("docs/design.md");
    size_t at = page.find("\n## Where the layers meet");
    if (at == std::string::npos) return "";
    size_t end = page.find("\n## ", at + 1);
    return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Functions the page names as installing hooks: "`name` (`file.cpp`)".
std::map<std::string, std::string> installers(const std::string& section) {
    std::map<std::string, std::string> out;
    std::regex named("`(\\w*install\\w*)` \\(`([\\w/.]+\\.cpp)`\\)");
    for (std::sregex_iterator i(section.begin(), section.end(), named), e; i != e; ++i)
        out[(*i)[1]] = (*i)[2];
    return out;
}

// Hooks the page lists: "- `name` (`header.h`): ...".
std::map<std::string, std::string> listed_hooks(const std::string& section) {
    std::map<std::string, std::string> out;
    std::regex item("\n- `(\\w+)` \\(`([\\w/.]+\\.h)`\\):");
    for (std::sregex_iterator i(section.begin(), section.end(), item), e; i != e; ++i) out[(*i)[1]] = (*i)[2];
    return out;
}

// Whether some file of app/ calls name() as a statement.
bool called_in_app(const std::string& name) {
    std::regex call("\n\\s+" + name + "\\(\\);");
    for (const auto& f : std::filesystem::directory_iterator(std::string(ORBELUNE_SOURCE_DIR) + "/app")) {
        std::string text = source("app/" + f.path().filename().string());
        if (std::regex_search(text, call)) return true;
    }
    return false;
}

// The body of "... name(void) {" up to the closing brace at the line start.
std::string body_of(const std::string& text, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\\b" + name + "\\(void\\) \\{\n"))) return "";
    size_t from = (size_t)(m.position(0) + m.length(0));
    size_t end = text.find("\n}", from);
    return end == std::string::npos ? "" : text.substr(from, end - from);
}

// What a body assigns, one statement a line: "hook = ..." or "hook.member = ...".
std::set<std::string> assigned(const std::string& body) {
    std::set<std::string> out;
    std::regex line("(^|\n)\\s*(\\w+)(\\.\\w+)?\\s*=[^=]");
    for (std::sregex_iterator i(body.begin(), body.end(), line), e; i != e; ++i) out.insert((*i)[2]);
    return out;
}

}  // namespace

TEST(DesignPage, HookInstallersAndHooksAreThoseOfTheCode) {
    std::string section = hooks_section();
    ASSERT_FALSE(section.empty()) << "docs/design.md has no section \"Where the layers meet\"";
    auto functions = installers(section);
    auto hooks = listed_hooks(section);
    ASSERT_FALSE(functions.empty()) << "the page names no function that installs hooks";
    ASSERT_FALSE(hooks.empty()) << "the page lists no hooks";

    std::set<std::string> installed;
    for (const auto& [name, file] : functions) {
        std::string text = source(file);
        ASSERT_FALSE(text.empty()) << file << " (named for " << name << ") does not exist";
        std::string body = body_of(text, name);
        ASSERT_FALSE(body.empty()) << name << " no longer exists in " << file;
        EXPECT_TRUE(called_in_app(name)) << name << " is never called";
        for (const std::string& hook : assigned(body)) {
            installed.insert(hook);
            EXPECT_TRUE(hooks.count(hook)) << name << " installs " << hook << ", which the page does not list";
        }
    }
    for (const auto& [hook, header] : hooks) {
        EXPECT_TRUE(installed.count(hook)) << hook << " is listed but no installer fills it";
        std::string text = source(header);
        EXPECT_TRUE(std::regex_search(text, std::regex("extern [^;]*\\b" + hook + "\\b")))
            << hook << " is not declared in " << header;
    }
}
