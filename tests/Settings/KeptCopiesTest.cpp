// The copies kept before a file is replaced: only the newest few stay, counted among
// the real copies alone, in the order they were made whatever the clock said.
#include "Settings/KeptCopies.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrefix = "用户词库-导入前-";
constexpr const char* kSuffix = ".db";

// A copy named for `stamp`, last changed `age` seconds before now (as made by a clock
// that said so).
fs::path makeCopy(const fs::path& folder, const std::string& stamp, int age) {
    const fs::path path = folder / (kPrefix + stamp + kSuffix);
    std::ofstream(path) << stamp;
    const auto when = std::chrono::system_clock::now() - std::chrono::seconds(age);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    return path;
}

// The names in `folder` that are copies by their name, whatever they are.
std::vector<std::string> named(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(kPrefix)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string name(const std::string& stamp) { return kPrefix + stamp + kSuffix; }

// Links, a folder and a second name of another file under copies' names, newer by their
// names than every copy: none takes a place of the three, none is removed or followed.
TEST(KeptCopies, OnlyRealCopiesCountAndGo) {
    const fs::path folder = taviro::test::freshDir("kept");
    const fs::path outside = taviro::test::freshDir("outside");
    std::ofstream(outside / "mine.db") << "mine";
    std::ofstream(outside / "linked.db") << "linked";
    makeCopy(folder, "20250101-120000", 400);
    makeCopy(folder, "20250102-120000", 300);
    makeCopy(folder, "20250103-120000", 200);
    const fs::path made = makeCopy(folder, "20250104-120000", 100);
    fs::create_symlink(outside / "mine.db", folder / name("20990101-000000"));
    fs::create_symlink(folder / name("20250101-120000"), folder / name("20990102-000000"));
    fs::create_hard_link(outside / "linked.db", folder / name("20990103-000000"));
    fs::create_directory(folder / name("20990104-000000"));

    const auto removed = pruneKeptCopies(folder, kPrefix, kSuffix, 3, made);
    EXPECT_EQ(removed, std::vector<fs::path>{folder / name("20250101-120000")});
    EXPECT_EQ(named(folder), (std::vector<std::string>{name("20250102-120000"), name("20250103-120000"),
                                                       name("20250104-120000"), name("20990101-000000"),
                                                       name("20990102-000000"), name("20990103-000000"),
                                                       name("20990104-000000")}));
    EXPECT_TRUE(fs::exists(outside / "mine.db"));
    EXPECT_TRUE(fs::exists(outside / "linked.db"));
}

// Copies made after the clock went back are named, and changed, before the ones made
// earlier: the copy just made stays, and each time the oldest made goes, never the
// newest.
TEST(KeptCopies, TheOldestMadeGoesAfterTheClockWentBack) {
    const fs::path folder = taviro::test::freshDir("kept");
    makeCopy(folder, "20250101-120000", 400);
    makeCopy(folder, "20250102-120000", 300);
    makeCopy(folder, "20250103-120000", 200);
    // The clock went back a year.
    const struct {
        const char* stamp;
        int age;
        std::vector<std::string> left;
    } steps[] = {
        {"20240101-120000", 1000,
         {name("20240101-120000"), name("20250102-120000"), name("20250103-120000")}},
        {"20240101-120500", 900,
         {name("20240101-120000"), name("20240101-120500"), name("20250103-120000")}},
        {"20240101-121000", 800,
         {name("20240101-120000"), name("20240101-120500"), name("20240101-121000")}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.stamp);
        const fs::path made = makeCopy(folder, step.stamp, step.age);
        pruneKeptCopies(folder, kPrefix, kSuffix, 3, made);
        EXPECT_EQ(named(folder), step.left);
    }
}

} // namespace
} // namespace kelvane
