// The scheme file as the input method meets it: whatever stands in its place, the
// layout named in the settings is the one in use, and the user is told once.
#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/Database/UserNotice.h"
#include "InputMethod/Core/Double2Pinyin.h"
#include "InputMethod/Core/NotificationNames.h"
#include "InputMethod/Core/Settings.h"
#include "SyllableCodes.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "support/SettingsFilePlaces.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>

namespace taviro {
namespace {
namespace fs = std::filesystem;

// The test-data layout that the fixture copies under KeyMaps and that plant() cuts up.
const fs::path kXiaohe = fs::path(TAVIRO_TEST_DATA_DIR) / "xiaohe.plist";

// Stands in for the user's notices and records each title and text instead of showing them.
class RecordedNotices : public UserNotice {
public:
    void post(const std::string& title, const std::string& text) override {
        std::lock_guard lock(mutex_);
        posts_.emplace_back(title, text);
    }
    // Returns a copy taken under the lock, so a test can read the list while another thread posts.
    std::vector<std::pair<std::string, std::string>> posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> posts_;
};

// Each value is one kind of unusable thing that plant() puts at the scheme path; missing leaves
// the path empty.
enum class Place { tooLarge, halfWritten, randomBytes, noKeys, shengAlone, yunAlone, fewKeys, folder, fifo, danglingLink, missing };

// Puts what `place` says where the scheme file goes.
void plant(const fs::path& path, Place place) {
    // Every case reads the layout first, so missing test data fails before anything is planted.
    const auto layout = plat::readWholeFile(kXiaohe);
    ASSERT_TRUE(layout);
    switch (place) {
    case Place::tooLarge: {
        // A sparse file: large on paper, nothing on disk.
        ASSERT_TRUE(plat::writeFileAtomically(path, *layout));
        // Extending the copy with truncate gives it this size without writing data. The expected
        // title for this case is the one used for no other kind.
        ASSERT_EQ(::truncate(path.c_str(), 200LL * 1024 * 1024), 0);
        break;
    }
    // The first half of the layout's bytes, cut in the middle of the plist.
    case Place::halfWritten: ASSERT_TRUE(plat::writeFileAtomically(path, layout->substr(0, layout->size() / 2))); break;
    case Place::randomBytes: {
        // A fixed seed gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 random(45);
        std::string bytes(4096, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        ASSERT_TRUE(plat::writeFileAtomically(path, bytes));
        break;
    }
    // A plist with a correct Version and no sections at all.
    case Place::noKeys: {
        plat::PlistValue root = plat::PlistValue::dictionary();
        root["Version"] = "2.0";
        ASSERT_TRUE(plat::writePlistFile(path, root));
        break;
    }
    case Place::shengAlone:
    case Place::yunAlone:
    case Place::fewKeys: {
        // Parts of 小鹤 itself: one section alone, or each section short of a key.
        auto root = plat::parsePlist(*layout);
        ASSERT_TRUE(root);
        if (place == Place::shengAlone) root->erase("Yun");
        if (place == Place::yunAlone) root->erase("Sheng");
        // Removes one key from each of Sheng and Yun, so both sections are present but short. The
        // case still expects the same title as content that cannot be parsed.
        if (place == Place::fewKeys) {
            (*root)["Sheng"].erase("v");
            (*root)["Yun"].erase("o");
        }
        ASSERT_TRUE(plat::writePlistFile(path, *root));
        break;
    }
    case Place::folder: test::plantSettingsFilePlace(path, test::SettingsFilePlace::folder); break;
    // A FIFO, whose plain open for reading blocks until a writer appears, stands where a regular
    // file is expected.
    case Place::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    // A symbolic link to a name that does not exist.
    case Place::danglingLink: fs::create_symlink(path.parent_path() / "gone.plist", path); break;
    case Place::missing: break;
    }
}

class SchemeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No layout ships with this process unless a test puts one there.
        bundle_ = test::freshDir("bundle");
        ::setenv("KELVANE_RESOURCES", bundle_.c_str(), 1);
        // The named layout's copy goes under KeyMaps in the user folder, where it is found when a
        // layout is put back.
        fs::create_directories(plat::Paths::userFolder() / "KeyMaps");
        ASSERT_TRUE(plat::writeFileAtomically(plat::Paths::userFolder() / "KeyMaps" / "小鹤.plist",
                                              *plat::readWholeFile(kXiaohe)));
        // Notices go to the shared ConfigManager, so every Double2Pinyin built in a test reports
        // to this one list.
        notices_ = std::make_shared<RecordedNotices>();
        ConfigManager::shared().setUserNotice(notices_);
        use(false, "小鹤");
    }
    // ConfigManager::shared() outlives each test, so TearDown removes the recorder and restores
    // full pinyin and the default layout name.
    void TearDown() override {
        ConfigManager::shared().setUserNotice(nullptr);
        use(true, Settings{}.inputPlanName);
        ::unsetenv("KELVANE_RESOURCES");
    }
    static void use(bool quanPin, const std::string& plan) {
        ConfigManager::shared().update([&](Settings& s) {
            s.quanPin = quanPin;
            s.inputPlanName = plan;
        });
    }
    // 小鹤's keys: "v" is zh, "nihc" is ni hao.
    static void expectXiaohe(const Double2Pinyin& d2p) {
        ASSERT_TRUE(d2p.scheme()->sheng.contains("v"));
        EXPECT_EQ(d2p.scheme()->sheng.at("v"), test::codes({"zh"}));
        EXPECT_EQ(d2p.joinedPinyinRange("nihc"), "ni'hao");
    }

    fs::path bundle_;
    std::shared_ptr<RecordedNotices> notices_;
};

// For each kind, three readers and one reload must leave a single set-aside copy, a regular file
// back at the path, and one notice. The notice title differs by kind: one for the oversized file,
// one shared by the kinds with bad content, and one shared by the folder, the FIFO and the
// dangling link.
TEST_F(SchemeFileTest, AnUnusableFileIsSetAsideToldOnceAndTheNamedLayoutPutBack) {
    const struct {
        const char* name;
        Place place;
        const char* title;
    } cases[] = {
        {"200 MB", Place::tooLarge, "双拼方案文件过大"},
        {"half-written", Place::halfWritten, "双拼方案文件已损坏"},
        {"random bytes", Place::randomBytes, "双拼方案文件已损坏"},
        {"no keys", Place::noKeys, "双拼方案文件已损坏"},
        {"initials alone", Place::shengAlone, "双拼方案文件已损坏"},
        {"finals alone", Place::yunAlone, "双拼方案文件已损坏"},
        {"a key short in each section", Place::fewKeys, "双拼方案文件已损坏"},
        {"a folder", Place::folder, "双拼方案文件无法使用"},
        {"a FIFO", Place::fifo, "双拼方案文件无法使用"},
        {"a dangling link", Place::danglingLink, "双拼方案文件无法使用"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::freshDir("peruser");
        const fs::path path = folder / "spScheme.plist";
        plant(path, c.place);
        // Counting from before ignores notices posted by earlier cases.
        const std::size_t before = notices_->posts().size();

        // Three instances read the file, as the strategies, the store and the
        // marked text do, and reload it once.
        Double2Pinyin first(path), second(path), third(path);
        plat::NotificationCenter::defaultCenter().post(NeedReloadPlan);
        for (const Double2Pinyin* d2p : {&first, &second, &third}) expectXiaohe(*d2p);

        // Only one copy is set aside even though four reads happened.
        EXPECT_EQ(test::setAsideCount(folder, "spScheme.plist"), 1u);
        struct stat st {};
        // lstat rather than stat, so a link left at the path counts as a link and not as its
        // target.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        const auto posts = notices_->posts();
        ASSERT_EQ(posts.size(), before + 1);
        EXPECT_EQ(posts.back().first, c.title);
        const std::string& text = posts.back().second;
        EXPECT_NE(text.find("spScheme.plist.damaged-"), std::string::npos) << text;
        EXPECT_NE(text.find("已换上“小鹤”双拼方案"), std::string::npos) << text;
        EXPECT_EQ(test::latinLeftIn(text, {"spScheme.plist.damaged-", "spScheme.plist", "UTF"}), "") << text;
    }
}

// With no file at the path, double pinyin writes the named layout there and tells the user once.
// If the named layout exists nowhere, the default layout name's file in the resources folder is
// used. With full pinyin, nothing is written or told.
TEST_F(SchemeFileTest, DoublePinyinWithoutAFileGetsTheNamedLayoutOrTheDefaultOne) {
    // The user's copy under "KeyMaps".
    {
        const fs::path path = test::freshDir("peruser") / "spScheme.plist";
        Double2Pinyin d2p(path);
        expectXiaohe(d2p);
        ASSERT_EQ(notices_->posts().size(), 1u);
        EXPECT_EQ(notices_->posts().back().first, "已换上双拼方案");
        EXPECT_NE(notices_->posts().back().second.find("“小鹤”"), std::string::npos);
    }
    // No copy of the named layout anywhere: the default layout the application ships.
    ASSERT_TRUE(plat::writeFileAtomically(bundle_ / (Settings{}.inputPlanName + ".plist"), *plat::readWholeFile(kXiaohe)));
    use(false, "无此方案");
    {
        const fs::path path = test::freshDir("peruser") / "spScheme.plist";
        Double2Pinyin d2p(path);
        expectXiaohe(d2p);
        // Two notices: the one from the first block plus this one.
        ASSERT_EQ(notices_->posts().size(), 2u);
        EXPECT_NE(notices_->posts().back().second.find("“" + Settings{}.inputPlanName + "”"), std::string::npos);
    }
    // Full pinyin: nothing is written, nothing told.
    use(true, "小鹤");
    {
        const fs::path folder = test::freshDir("peruser");
        Double2Pinyin d2p(folder / "spScheme.plist");
        EXPECT_TRUE(d2p.scheme()->sheng.empty());
        EXPECT_FALSE(fs::exists(folder / "spScheme.plist"));
        EXPECT_EQ(notices_->posts().size(), 2u);
    }
}

// With no copy of the named layout and an empty resources folder, two instances and a reload leave
// the tables empty, write no file, and post exactly one notice between them.
TEST_F(SchemeFileTest, NoLayoutToPutBackIsToldOnce) {
    use(false, "无此方案");
    const fs::path folder = test::freshDir("peruser");
    Double2Pinyin first(folder / "spScheme.plist");
    Double2Pinyin second(folder / "spScheme.plist");
    plat::NotificationCenter::defaultCenter().post(NeedReloadPlan);
    EXPECT_TRUE(first.scheme()->sheng.empty());
    EXPECT_FALSE(fs::exists(folder / "spScheme.plist"));
    const auto posts = notices_->posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].first, "双拼方案无法使用");
    EXPECT_NE(posts[0].second.find("请在塔维输入法设置中重新选择双拼方案"), std::string::npos);
}

} // namespace
} // namespace taviro
