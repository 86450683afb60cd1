/*
 * Gives the test program a temporary home and points HOME and the XDG folders into it, so no test
 * touches the real ones. setUpTestHome must run before anything reads the environment. It also
 * exports the home as kParentHome, so a child test program nests its own home under tmp/children.
 * freshDir hands out subfolders of tmp, and tearDownTestHome removes the whole tree unless
 * TAVIRO_KEEP_TEST_HOME is set.
 */
#include "support/TestHome.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace taviro::test {
namespace {
std::filesystem::path g_home;
std::atomic<int> g_counter{0};
} // namespace

// A test program started by a test (a child run of one case, a death test) makes
// its home inside its parent's, which removes it with its own however the child
// ended.
constexpr const char* kParentHome = "TAVIRO_TEST_PARENT_HOME";

void setUpTestHome() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (const char* parent = std::getenv(kParentHome)) {
        std::error_code ec;
        const std::filesystem::path children = std::filesystem::path(parent) / "tmp" / "children";
        // A parent path that is missing or a symlink is ignored, and the home falls back to the
        // system temp folder.
        if (std::filesystem::is_directory(parent, ec) && !std::filesystem::is_symlink(parent, ec)) {
            std::filesystem::create_directories(children, ec);
            if (!ec) base = children;
        }
    }
    std::string tmpl = (base / "taviro-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    g_home = tmpl;
    setenv(kParentHome, g_home.c_str(), 1);
    auto set = [](const char* name, const std::filesystem::path& p) {
        std::filesystem::create_directories(p);
        setenv(name, p.c_str(), 1);
    };
    set("HOME", g_home);
    set("XDG_DATA_HOME", g_home / ".local/share");
    set("XDG_CONFIG_HOME", g_home / ".config");
    set("XDG_CACHE_HOME", g_home / ".cache");
    set("XDG_RUNTIME_DIR", g_home / "run");
    // Replace leaves the run folder at mode 0700, owner only.
    std::filesystem::permissions(g_home / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

void tearDownTestHome() {
    if (g_home.empty() || std::getenv("TAVIRO_KEEP_TEST_HOME")) return;
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
}

const std::filesystem::path& testHome() { return g_home; }

std::filesystem::path freshDir(const std::string& hint) {
    // The atomic counter keeps names distinct across threads: hint "db" gives db-0, then db-1.
    auto p = g_home / "tmp" / (hint + "-" + std::to_string(g_counter.fetch_add(1)));
    std::filesystem::create_directories(p);
    return p;
}

} // namespace taviro::test
