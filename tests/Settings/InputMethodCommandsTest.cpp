/*
 * Tests the commands the settings window sends to the input method. Each test gets fresh folders
 * and a ConfigManager on the per-user folder. Saved values are checked by reading them back with a
 * new ConfigManager, and messages to the input method are checked through posted(). Choosing a
 * double-pinyin scheme copies its layout file, saves its name and posts reloads. Panel and size
 * choices save and post. Restoring a backup posts in a set order, and table file names get their
 * extension lowercased.
 */
#include "Settings/InputMethodCommands.h"

#include "ImportTestSupport.h"
#include "RecordingChannelFixture.h"
#include "Settings/ConfigManager.h"
#include "Platform/Dispatch/ManualDriver.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/Plist.h"
#include "support/BlockedLock.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

namespace {

using kelvane::ConfigManager;
using kelvane::InputMethodCommands;
using namespace kelvane::test;
namespace fs = std::filesystem;

class InputMethodCommandsTest : public RecordingChannelFixture {
protected:
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        root_ = taviro::test::freshDir("commands");
        // The per-user folder holds config.plist and spScheme.plist; the user folder holds the
        // schemes under KeyMaps.
        perUser_ = root_ / "TaviroMac";
        user_ = root_ / "塔维输入法";
        fs::create_directories(perUser_);
        config_ = std::make_unique<ConfigManager>(perUser_);
    }
    fs::path root_, perUser_, user_;
    std::unique_ptr<ConfigManager> config_;
};

TEST_F(InputMethodCommandsTest, SchemeChoiceSavesCopiesThenPosts) {
    // The two layouts differ only in what final "k" types, so matching files afterwards show that
    // the copy was made.
    writeFile(user_ / "KeyMaps" / "小鹤.plist", layoutFile("ing"));
    writeFile(perUser_ / "spScheme.plist", layoutFile("ao"));
    EXPECT_TRUE(InputMethodCommands::selectDoublePinyinScheme(*config_, "小鹤", perUser_, user_));
    const auto copied = [&] { return plat::readPlistFile(perUser_ / "spScheme.plist"); };
    const auto scheme = plat::readPlistFile(user_ / "KeyMaps" / "小鹤.plist");
    ASSERT_TRUE(scheme && copied());
    EXPECT_EQ(*copied(), *scheme);
    // A new ConfigManager reads the saved file, so this proves the name was written to disk and
    // not just set in memory.
    EXPECT_EQ(ConfigManager(perUser_).inputPlanName, "小鹤");
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "needReloadPlan"}));

    // A missing or escaping scheme leaves the active one in place, with its name, and
    // tells the input method nothing.
    writeFile(user_ / "KeyMaps" / "damaged.plist", layoutFile("ing").substr(0, 80));
    // These cover a scheme that is absent, a relative path out of KeyMaps, an absolute path, and a
    // file cut to its first 80 bytes.
    for (const char* name : {"absent", "../../x", "/etc/x", "damaged"}) {
        // Cleared so that posted() holds only what this one attempt sent.
        channel_->clear();
        EXPECT_FALSE(InputMethodCommands::selectDoublePinyinScheme(*config_, name, perUser_, user_));
        EXPECT_EQ(*copied(), *scheme) << name;
        EXPECT_EQ(ConfigManager(perUser_).inputPlanName, "小鹤") << name;
        EXPECT_TRUE(posted().empty()) << name;
    }
}

TEST_F(InputMethodCommandsTest, PanelAndFontSize) {
    InputMethodCommands::chooseCandidatePanel(*config_, true);
    EXPECT_TRUE(ConfigManager(perUser_).verticalCandidates);
    InputMethodCommands::chooseCandidatePanel(*config_, false);
    InputMethodCommands::chooseFontSize(*config_, 24);
    EXPECT_EQ(ConfigManager(perUser_).fontSize, 24);
    InputMethodCommands::candidateFontChanged(*config_);
    // Each panel or size choice posts configNeedsReload and then its own message, while
    // candidateFontChanged posts only setFontSize with the current size, 24.
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "switchCandidatesPanel=竖排候选栏",
                                                  "configNeedsReload", "switchCandidatesPanel=横排候选栏",
                                                  "configNeedsReload", "setFontSize=24", "setFontSize=24"}));
}

TEST_F(InputMethodCommandsTest, RestoreOrder) {
    struct Case {
        const char* name;
        bool scheme;
        plat::PlistValue::Dictionary restored;
        std::vector<std::string> expected;
    };
    // Every case begins okToUse=false, closeDatabase and ends okToUse=true. needReloadPlan comes
    // right after closeDatabase only when the scheme flag is set. Panel and size messages follow
    // okToUse=true, and wrongly typed values (a number for a bool, text for a number) post
    // neither.
    const Case cases[] = {
        {"plain", false, {{"S2T", true}},
         {"okToUse=false", "closeDatabase", "needsReloadDBLink", "configNeedsReload", "okToUse=true"}},
        {"scheme_panel_size", true, {{"VerticalCandidates", true}, {"FontSize", 18}},
         {"okToUse=false", "closeDatabase", "needReloadPlan", "needsReloadDBLink", "configNeedsReload",
          "okToUse=true", "switchCandidatesPanel=竖排候选栏", "setFontSize=18"}},
        {"size_of_an_earlier_version", false, {{"FontSize", 20}},
         {"okToUse=false", "closeDatabase", "needsReloadDBLink", "configNeedsReload", "okToUse=true",
          "setFontSize=18"}},
        {"mistyped_values", false, {{"VerticalCandidates", 1}, {"FontSize", "18"}},
         {"okToUse=false", "closeDatabase", "needsReloadDBLink", "configNeedsReload", "okToUse=true"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        channel_->clear();
        // The callback stands in for writing the backup: it writes config.plist and returns the
        // outcome, whose second field here decides whether needReloadPlan is posted.
        InputMethodCommands::restoreBackup(*config_, [&] {
            EXPECT_TRUE(plat::writePlistFile(perUser_ / "config.plist", plat::PlistValue(c.restored)));
            return InputMethodCommands::RestoreWrite{true, c.scheme};
        });
        EXPECT_EQ(posted(), c.expected);
    }
    EXPECT_TRUE(config_->verticalCandidates);  // the settings were loaded again
}

#ifdef LOCK_HOLDER
// A change still waiting for the settings lock when a backup is restored is given up:
// the retry must not write it over the restored settings.
TEST_F(InputMethodCommandsTest, RestoreGivesUpChangesWaitingForTheLock) {
    using namespace std::chrono_literals;
    // Main-queue time moves only through advance(), so any retry of the blocked save runs just
    // when the test allows.
    plat::ManualDriver driver(plat::MainQueue::shared());
    config_->save();
    // With another process holding the settings lock, the save below cannot write and keeps
    // fontSize 24 pending.
    taviro::test::BlockedLock blocked(plat::configLockPath(perUser_), taviro::test::LockBlock::otherProcess,
                                      LOCK_HOLDER);
    ASSERT_TRUE(blocked.ready());
    config_->fontSize = 24;
    config_->save();
    ASSERT_TRUE(config_->hasPendingChanges());
    InputMethodCommands::restoreBackup(*config_, [&] {
        EXPECT_TRUE(plat::writePlistFile(perUser_ / "config.plist", plat::PlistValue(plat::PlistValue::Dictionary{
                                                                         {"FontSize", 18}})));
        return InputMethodCommands::RestoreWrite{true, false};
    });
    // The restored file is loaded into memory right away, even while the lock is still held.
    EXPECT_EQ(config_->fontSize, 18);
    blocked.release();
    // After the lock is freed and 10 s pass, any retry has had its chance; the disk still holding
    // 18 shows that the pending 24 was dropped.
    driver.advance(10s);
    EXPECT_EQ(ConfigManager(perUser_).fontSize, 18);
}
#endif

TEST(TableFileNameTest, OnlyTheExtensionChangesAndNothingIsOverwritten) {
    const fs::path dir = taviro::test::freshDir("names");
    writeFile(dir / "abc.TXT", "a");
    writeFile(dir / "ATXTB.TXT", "b");
    writeFile(dir / "dup.TXT", "new");
    writeFile(dir / "dup.txt", "kept");
    writeFile(dir / "sub" / "x.TXT", "c");
    struct Case {
        const char* in;
        const char* out;
    };
    // Only an uppercase .TXT extension is lowercased, and "TXT" inside the stem is kept. dup.TXT
    // stays because dup.txt already exists. A path with a folder, a bare ".TXT" and a missing file
    // are all returned unchanged.
    const Case cases[] = {{"abc.TXT", "abc.txt"}, {"ATXTB.TXT", "ATXTB.txt"}, {"dup.TXT", "dup.TXT"},
                          {"sub/x.TXT", "sub/x.TXT"}, {"plain.txt", "plain.txt"}, {".TXT", ".TXT"},
                          {"missing.TXT", "missing.TXT"}};
    for (const auto& c : cases) EXPECT_EQ(InputMethodCommands::normaliseTableFileName(dir, c.in), c.out) << c.in;
    EXPECT_EQ(readFile(dir / "abc.txt"), "a");
    EXPECT_FALSE(fs::exists(dir / "abc.TXT"));
    EXPECT_EQ(readFile(dir / "ATXTB.txt"), "b");
    // The file that already had the lowercase name keeps its own bytes; it was not overwritten.
    EXPECT_EQ(readFile(dir / "dup.txt"), "kept");
    EXPECT_EQ(readFile(dir / "dup.TXT"), "new");
    EXPECT_TRUE(fs::exists(dir / "sub" / "x.TXT"));
}

} // namespace
