// Installing the built-in schemes and tables into a user folder, from a
// resource folder of small stand-in files.
#include "Settings/BuiltinFiles.h"
#include "Settings/FileFingerprint.h"

#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Foundation/TemporaryFiles.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace fs = std::filesystem;
using kelvane::BuiltinFiles;

namespace {

std::string read(const fs::path& p) { return plat::readWholeFile(p).value_or("<missing>"); }

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string shippedText(std::string_view name) { return "shipped " + std::string(name) + "\n"; }

// A resource folder holding every listed name.
fs::path resources() {
    const fs::path dir = taviro::test::freshDir("resources");
    for (auto n : BuiltinFiles::splist) write(dir / fs::path(n), shippedText(n));
    for (auto n : BuiltinFiles::fplist) write(dir / fs::path(n), shippedText(n));
    for (auto n : BuiltinFiles::ctlist) write(dir / fs::path(n), shippedText(n));
    return dir;
}

// Every installed path of a page, relative to the user folder.
std::set<fs::path> expectedPaths(BuiltinFiles::Page page) {
    std::set<fs::path> out;
    if (page != BuiltinFiles::Page::CodeTable) {
        for (auto n : BuiltinFiles::splist) out.insert(fs::path("KeyMaps") / fs::path(n));
        for (auto n : BuiltinFiles::fplist) out.insert(fs::path("AssistCodes") / fs::path(n));
    }
    if (page != BuiltinFiles::Page::ShuangPin)
        for (auto n : BuiltinFiles::ctlist) out.insert(fs::path(n));
    return out;
}

std::set<fs::path> relative(const std::vector<fs::path>& paths, const fs::path& base) {
    std::set<fs::path> out;
    for (const auto& p : paths) out.insert(fs::relative(p, base));
    return out;
}

} // namespace

TEST(BuiltinFiles, ListsHoldTheNamedFilesOnce) {
    EXPECT_EQ(BuiltinFiles::splist.front(), "智能ABC.plist");
    EXPECT_EQ(BuiltinFiles::splist.back(), "国标双拼.plist");
    EXPECT_EQ(BuiltinFiles::fplist[3], "小牛形码.txt");
    // The fifth assist table is the third with "-纯单辅" before ".txt".
    std::string third(BuiltinFiles::fplist[2]);
    EXPECT_EQ(std::string(BuiltinFiles::fplist[4]), third.substr(0, third.size() - 4) + "-纯单辅.txt");
    EXPECT_EQ(BuiltinFiles::ctlist[9], "09五笔第一代.txt");
    EXPECT_EQ(BuiltinFiles::ctlist[10], "智能 ABC 固顶码.txt");
    std::set<std::string_view> all;
    for (auto n : BuiltinFiles::splist) all.insert(n);
    for (auto n : BuiltinFiles::fplist) all.insert(n);
    for (auto n : BuiltinFiles::ctlist) all.insert(n);
    EXPECT_EQ(all.size(), 29u);
    for (auto n : all) EXPECT_TRUE(BuiltinFiles::isSafeTitle(n)) << n;
}

// First start installs everything into a fresh user folder (creating its
// folders); a second start copies nothing; each page installs its own share.
TEST(BuiltinFiles, FirstStartInstallsEverythingSecondCopiesNothing) {
    const fs::path res = resources();
    const struct {
        BuiltinFiles::Page page;
        std::size_t count;
    } cases[] = {
        {BuiltinFiles::Page::Mix, 29}, {BuiltinFiles::Page::ShuangPin, 18}, {BuiltinFiles::Page::CodeTable, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const fs::path user = taviro::test::freshDir("user") / "塔维输入法"; // not there yet
        const auto first = BuiltinFiles::install(c.page, res, user);
        EXPECT_EQ(first.copied.size(), c.count);
        EXPECT_EQ(relative(first.copied, user), expectedPaths(c.page));
        EXPECT_TRUE(first.kept.empty());
        EXPECT_TRUE(first.failed.empty());
        for (const auto& p : first.copied) EXPECT_EQ(read(p), shippedText(p.filename().string()));

        const auto second = BuiltinFiles::install(c.page, res, user);
        EXPECT_TRUE(second.copied.empty());
        EXPECT_EQ(second.unchanged, c.count);
    }
    // The page loaded second finds the shared lists in place.
    const fs::path user = taviro::test::freshDir("user");
    EXPECT_EQ(BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, res, user).copied.size(), 18u);
    const auto mix = BuiltinFiles::install(BuiltinFiles::Page::Mix, res, user);
    EXPECT_EQ(mix.copied.size(), 11u);
    EXPECT_EQ(mix.unchanged, 18u);
}

// A file the user changed stays in use at every later start, and a shipped file that
// changed reaches only the copies nobody touched; deleted files return; the user's own
// files are never touched; nothing is moved aside.
TEST(BuiltinFiles, TheUsersEditsStayInUseUntouchedCopiesFollowTheShippedFiles) {
    const fs::path res = resources();
    const fs::path user = taviro::test::freshDir("user");
    BuiltinFiles::install(BuiltinFiles::Page::Mix, res, user);

    const fs::path edited = user / "KeyMaps" / "自然码.plist";
    const fs::path appended = user / "五笔86.txt";
    const fs::path sameSize = user / "自然码.txt";
    const fs::path deleted = user / "AssistCodes" / "小牛形码.txt";
    const fs::path own = user / "KeyMaps" / "我的方案.plist";
    const std::string editedText = "my own edit, longer than the shipped file\n";
    const std::string appendedText = shippedText("五笔86.txt") + "我的词\twdde\n";
    std::string sameSizeText = shippedText("自然码.txt");
    sameSizeText[0] = 'S';
    write(edited, editedText);
    write(appended, appendedText);
    write(sameSize, sameSizeText);
    fs::remove(deleted);
    write(own, "mine");

    auto report = BuiltinFiles::install(BuiltinFiles::Page::Mix, res, user);
    EXPECT_EQ(relative(report.copied, user), (std::set<fs::path>{fs::relative(deleted, user)}));
    EXPECT_EQ(relative(report.kept, user), (std::set<fs::path>{fs::relative(edited, user), fs::relative(appended, user),
                                                               fs::relative(sameSize, user)}));
    EXPECT_EQ(read(edited), editedText);
    EXPECT_EQ(read(appended), appendedText);
    EXPECT_EQ(read(sameSize), sameSizeText);
    EXPECT_EQ(read(deleted), shippedText("小牛形码.txt"));
    EXPECT_EQ(read(own), "mine");

    // A new release ships other files: the untouched copies follow, the edited ones stay.
    for (const char* name : {"自然码.plist", "五笔86.txt", "智能ABC.plist", "键道3.txt"})
        write(res / name, "release 2 of " + std::string(name) + "\n");
    report = BuiltinFiles::install(BuiltinFiles::Page::Mix, res, user);
    EXPECT_EQ(relative(report.copied, user),
              (std::set<fs::path>{fs::path("KeyMaps") / "智能ABC.plist", fs::path("键道3.txt")}));
    EXPECT_EQ(read(user / "KeyMaps" / "智能ABC.plist"), "release 2 of 智能ABC.plist\n");
    EXPECT_EQ(read(edited), editedText);
    EXPECT_EQ(read(appended), appendedText);
    // No backup, and no temporary file, is left beside the installed ones.
    for (const auto& e : fs::recursive_directory_iterator(user)) {
        EXPECT_FALSE(plat::parseTemporaryName(e.path().filename().string())) << e.path();
        EXPECT_NE(e.path().extension(), ".bak") << e.path();
    }
}

// A user folder an earlier version filled (no record of what it installed): a copy
// that is the shipped file is taken as installed, one that differs as the user's.
TEST(BuiltinFiles, AnEarlierVersionsFolderKeepsWhatDiffers) {
    const fs::path res = resources();
    const fs::path user = taviro::test::freshDir("user");
    BuiltinFiles::install(BuiltinFiles::Page::CodeTable, res, user);
    fs::remove(user / BuiltinFiles::kRecordName);
    write(user / "五笔86.txt", "an edit an earlier version left\n");

    auto report = BuiltinFiles::install(BuiltinFiles::Page::CodeTable, res, user);
    EXPECT_EQ(relative(report.kept, user), (std::set<fs::path>{"五笔86.txt"}));
    EXPECT_EQ(report.unchanged, 10u);
    EXPECT_EQ(read(user / "五笔86.txt"), "an edit an earlier version left\n");

    write(res / "自然码.txt", "release 2\n");
    report = BuiltinFiles::install(BuiltinFiles::Page::CodeTable, res, user);
    EXPECT_EQ(relative(report.copied, user), (std::set<fs::path>{"自然码.txt"}));
    EXPECT_EQ(read(user / "五笔86.txt"), "an edit an earlier version left\n");
}

// Files that cannot be installed are skipped and reported; the rest go on.
TEST(BuiltinFiles, FailuresSkipOneNameAndKeepWhatIsThere) {
    const fs::path res = resources();
    fs::remove(res / "键道6.plist"); // missing from the resources
    const fs::path user = taviro::test::freshDir("user");
    // A folder where a table should be: it is neither removed nor replaced.
    fs::create_directories(user / "五笔86.txt" / "inside");
    // A file where a folder should be: nothing can go into "AssistCodes".
    write(user / "AssistCodes", "not a folder");

    const auto report = BuiltinFiles::install(BuiltinFiles::Page::Mix, res, user);
    std::set<fs::path> failed = relative(report.failed, user);
    std::set<fs::path> expected{fs::path("KeyMaps") / "键道6.plist", fs::path("五笔86.txt")};
    for (auto n : BuiltinFiles::fplist) expected.insert(fs::path("AssistCodes") / fs::path(n));
    EXPECT_EQ(failed, expected);
    EXPECT_EQ(report.copied.size(), 29u - expected.size());
    EXPECT_TRUE(fs::exists(user / "五笔86.txt" / "inside"));
    EXPECT_EQ(read(user / "AssistCodes"), "not a folder");
}

TEST(BuiltinFiles, TitlesForPathsRefuseAbsoluteAndParentNames) {
    const struct {
        const char* title;
        bool safe;
    } cases[] = {
        {"自然码", true}, {"星空键道6.2", true}, {"智能 ABC 固顶码", true},
        {"", false},      {"/etc/passwd", false}, {"..", false},
        {"../自然码", false}, {"a/../../b", false}, {"a..b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(BuiltinFiles::isSafeTitle(c.title), c.safe) << c.title;
}

// KeyMaps/ and AssistCodes/ that are links to folders elsewhere are not followed: nothing
// is written there, the other files go in, and the failures are reported. A user folder
// that is itself reached through a link works.
TEST(BuiltinFiles, LinkedFoldersOfTheUserFolderAreNotWrittenThrough) {
    const fs::path res = resources();
    const fs::path base = taviro::test::freshDir("linked");
    const fs::path real = base / "real-user-folder", user = base / "user-folder";
    fs::create_directories(real);
    fs::create_directory_symlink(real, user);
    std::map<fs::path, std::map<std::string, std::string>> before;
    for (const char* sub : {"KeyMaps", "AssistCodes"}) {
        const fs::path outside = base / "outside" / sub;
        write(outside / "mine.txt", "the user's own\n");
        write(outside / fs::path(BuiltinFiles::fplist[0]), "an edited copy\n");
        fs::create_directory_symlink(outside, real / sub);
    }
    const auto contents = [&](const fs::path& dir) {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = read(e.path());
        return out;
    };
    for (const char* sub : {"KeyMaps", "AssistCodes"}) before[sub] = contents(base / "outside" / sub);

    const auto report = BuiltinFiles::install(BuiltinFiles::Page::Mix, res, user);
    for (const char* sub : {"KeyMaps", "AssistCodes"}) {
        SCOPED_TRACE(sub);
        EXPECT_EQ(contents(base / "outside" / sub), before[sub]);
        EXPECT_TRUE(fs::is_symlink(real / sub));
    }
    EXPECT_EQ(report.failed.size(), BuiltinFiles::splist.size() + BuiltinFiles::fplist.size());
    EXPECT_EQ(report.copied.size(), BuiltinFiles::ctlist.size());
    for (auto n : BuiltinFiles::ctlist) EXPECT_EQ(read(real / fs::path(n)), shippedText(n));
}

namespace {

// A resource folder whose list of earlier versions names `earlier` for each name given.
fs::path resourcesWithHistory(const std::map<std::string, std::vector<std::string>>& earlier) {
    const fs::path dir = resources();
    std::string list = "# earlier versions\n";
    for (const auto& [name, texts] : earlier)
        for (const auto& text : texts) list += name + "\t" + kelvane::fileFingerprint(text) + "\n";
    write(dir / "builtin-files-history.txt", list);
    return dir;
}

struct Told {
    std::vector<std::string> sentences;
    BuiltinFiles::Tell tell() {
        return [this](const std::string& s) { sentences.push_back(s); };
    }
};

} // namespace

// A folder an earlier version filled, with no record: every copy that some earlier
// version shipped is brought up to today's file; only a real edit stays, and the user
// is told once which files stay and how to take today's.
TEST(BuiltinFiles, CopiesOfAnyEarlierVersionAreBroughtUpToDateAndOnlyEditsStay) {
    const std::string v1 = "release 1 of 五笔86.txt\n", v2 = "release 2 of 五笔86.txt\n";
    const std::string abc1 = "release 1 of 智能ABC.plist\n";
    const fs::path res = resourcesWithHistory({{"五笔86.txt", {v1, v2}}, {"智能ABC.plist", {abc1}},
                                               {"自然码.txt", {"release 1 of 自然码.txt\n"}}});
    const struct {
        const char* path;
        std::string text;
        bool replaced;
    } cases[] = {
        {"五笔86.txt", v1, true},
        {"KeyMaps/智能ABC.plist", abc1, true},
        {"键道3.txt", v2, false},                                 // another table's earlier text
        {"自然码.txt", "release 1 of 自然码.txt\n我的词\twdde\n", false}, // one line added
        {"仓颉五代.txt", "x", false},                              // a size no version had
    };
    const fs::path user = taviro::test::freshDir("user");
    for (const auto& c : cases) write(user / c.path, c.text);
    write(user / "五笔画.txt", v2); // as the table it is not, kept too

    Told told;
    const auto report = BuiltinFiles::install(BuiltinFiles::Page::Mix, res, user, told.tell());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string name = fs::path(c.path).filename().string();
        EXPECT_EQ(read(user / c.path), c.replaced ? shippedText(name) : c.text);
    }
    EXPECT_EQ(relative(report.kept, user),
              (std::set<fs::path>{"键道3.txt", "自然码.txt", "仓颉五代.txt", "五笔画.txt"}));
    ASSERT_EQ(told.sentences.size(), 1u);
    for (const char* name : {"键道3.txt", "自然码.txt", "仓颉五代.txt", "五笔画.txt"})
        EXPECT_NE(told.sentences[0].find(name), std::string::npos) << told.sentences[0];
    EXPECT_NE(told.sentences[0].find("移走或改名"), std::string::npos) << told.sentences[0];
    EXPECT_NE(told.sentences[0].find(user.string()), std::string::npos);

    // Told once: the next starts, and the other pages, say nothing of the same files.
    for (auto page : {BuiltinFiles::Page::CodeTable, BuiltinFiles::Page::Mix}) {
        Told again;
        EXPECT_EQ(BuiltinFiles::install(page, res, user, again.tell()).kept.size(), 4u);
        EXPECT_TRUE(again.sentences.empty()) << again.sentences.front();
    }
    // Moved away, a kept file comes back as today's; a later release tells again of
    // what still differs from it.
    fs::remove(user / "自然码.txt");
    write(res / "键道3.txt", "release 3 of 键道3.txt\n");
    Told later;
    const auto third = BuiltinFiles::install(BuiltinFiles::Page::CodeTable, res, user, later.tell());
    EXPECT_EQ(read(user / "自然码.txt"), shippedText("自然码.txt"));
    ASSERT_EQ(later.sentences.size(), 1u);
    EXPECT_NE(later.sentences[0].find("键道3.txt"), std::string::npos);
    EXPECT_EQ(later.sentences[0].find("仓颉五代.txt"), std::string::npos) << later.sentences[0];
    EXPECT_EQ(third.kept.size(), 3u);
}

// The list of earlier versions ships with the program: every built-in name has the
// fingerprints of the versions before this one.
TEST(BuiltinFiles, TheProgramKeepsEveryBuiltinFilesEarlierVersions) {
    const auto history = BuiltinFiles::readHistory(KELVANE_RESOURCE_DIR);
    std::set<std::string_view> all(BuiltinFiles::splist.begin(), BuiltinFiles::splist.end());
    all.insert(BuiltinFiles::fplist.begin(), BuiltinFiles::fplist.end());
    all.insert(BuiltinFiles::ctlist.begin(), BuiltinFiles::ctlist.end());
    for (auto name : all) {
        const auto it = history.find(std::string(name));
        EXPECT_TRUE(it != history.end() && !it->second.empty()) << name;
    }
}

// The record is read as the settings files are: one that is damaged, oversized or not
// a file is set aside as "<name>.damaged-<time>" and told once; the files are checked
// again against the shipped versions, and a new record is written.
TEST(BuiltinFiles, AnUnusableRecordIsSetAsideAndTold) {
    const std::string v1 = "release 1 of 五笔86.txt\n";
    const fs::path res = resourcesWithHistory({{"五笔86.txt", {v1}}});
    const std::string big(3 * 1024 * 1024, 'x');
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* why;
    } cases[] = {
        {"damaged", [](const fs::path& p) { write(p, "\xff\xfe not a list"); }, "已损坏"},
        {"oversized", [&](const fs::path& p) { write(p, big); }, "过大"},
        {"wrong values", [](const fs::path& p) { write(p, plat::plistToXml(plat::PlistValue(plat::PlistValue::Dictionary{
                                                    {"五笔86.txt", plat::PlistValue(int64_t{3})}}))); },
         "已损坏"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "无法使用"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path user = taviro::test::freshDir("user");
        write(user / "五笔86.txt", v1);
        write(user / "自然码.txt", "my edit\n");
        c.make(user / BuiltinFiles::kRecordName);
        Told told;
        const auto report = BuiltinFiles::install(BuiltinFiles::Page::CodeTable, res, user, told.tell());
        EXPECT_EQ(read(user / "五笔86.txt"), shippedText("五笔86.txt"));
        EXPECT_EQ(relative(report.kept, user), (std::set<fs::path>{"自然码.txt"}));
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(user))
            if (e.path().filename().string().starts_with(std::string(BuiltinFiles::kRecordName) + ".damaged-"))
                aside.push_back(e.path());
        EXPECT_EQ(aside.size(), 1u);
        ASSERT_EQ(told.sentences.size(), 2u);
        EXPECT_NE(told.sentences[0].find(c.why), std::string::npos) << told.sentences[0];
        EXPECT_NE(told.sentences[0].find(".damaged-"), std::string::npos) << told.sentences[0];
        EXPECT_TRUE(fs::is_regular_file(user / BuiltinFiles::kRecordName));
        Told again;
        BuiltinFiles::install(BuiltinFiles::Page::CodeTable, res, user, again.tell());
        EXPECT_TRUE(again.sentences.empty());
    }
}
