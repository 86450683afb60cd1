/*
 * Tests SettingsController with a recording window view. A damaged settings file must produce one
 * notice each time it is found damaged. A save made while the settings lock is out of reach must
 * neither block nor post a reload until the lock frees. The code-table tab height must depend on
 * three settings, and each tab selection must resize the window with its top-left corner fixed.
 * Each test builds a ConfigManager, hands it to the controller, then calls windowDidLoad with the
 * view before anything else.
 */
#include "Settings/App/SettingsController.h"
#include "Settings/ConfigManager.h"
#include "Settings/NotificationSender.h"
#include "Platform/Dispatch/ManualDriver.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Notifications/RecordingCommandChannel.h"
#include "support/BlockedLock.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kelvane {
namespace {

// Keeps every content size and notice the controller sends, in order, so tests can check both the
// latest value and how many arrived; the other view calls do nothing and hasSubPage always answers
// false.
class SizeRecorder : public SettingsWindowView {
public:
    void showTab(int) override {}
    void setContentSize(Size size) override { sizes.push_back(size); }
    bool hasSubPage(std::string_view) const override { return false; }
    void openSubPage(std::string_view) override {}
    void showNotice(std::string_view message) override { notices.emplace_back(message); }
    std::vector<Size> sizes;
    std::vector<std::string> notices;
};

// A damaged "config.plist" is set aside when the settings are read; the window tells
// the user once, whether the damage was found at start or when a page is shown again.
TEST(SettingsControllerTest, ADamagedSettingsFileIsToldOnceOverTheWindow) {
    const auto folder = taviro::test::freshDir("config");
    // An ASSERT inside the lambda only returns from the lambda, so a failed write is reported but
    // does not end the test.
    const auto damage = [&] { ASSERT_TRUE(plat::writeFileAtomically(folder / "config.plist", "<plist><dict><key>")); };
    damage();
    ConfigManager config(folder);
    SettingsController controller(config);
    SizeRecorder view;
    controller.windowDidLoad(&view);
    ASSERT_EQ(view.notices.size(), 1u);
    // The notice names the file set aside, whose name carries the "config.plist.damaged-" prefix.
    EXPECT_NE(view.notices[0].find("config.plist.damaged-"), std::string::npos) << view.notices[0];
    controller.refreshSettings();
    // A refresh with no new damage adds no notice.
    EXPECT_EQ(view.notices.size(), 1u);

    // The damaged file was already moved aside, so this is new damage and must be told once more.
    damage();
    controller.refreshSettings();
    EXPECT_EQ(view.notices.size(), 2u);
    controller.refreshSettings();
    EXPECT_EQ(view.notices.size(), 2u);
}

#ifdef LOCK_HOLDER
// Reads FontSize straight from disk, past ConfigManager, and gives a default PlistValue when the
// file or the key is absent.
plat::PlistValue storedFontSize(const std::filesystem::path& folder) {
    auto file = plat::readPlistFile(folder / "config.plist", plat::PlistValue::Type::Dictionary);
    const plat::PlistValue* value = file ? file->find("FontSize") : nullptr;
    return value ? *value : plat::PlistValue();
}

// With the settings lock out of reach, a click that saves returns at once and asks the
// input method for no reload; the value stays through a page shown again, the window
// tells the user once, and once the lock can be had the value is written and the
// reload posted.
TEST(SettingsControllerTest, ASaveWhileTheLockIsOutOfReachNeverBlocksTheWindow) {
    using namespace std::chrono_literals;
    using taviro::test::LockBlock;
    // Each way of making the lock unreachable runs the same scenario with its own channel, folder
    // and controller.
    for (const LockBlock how : {LockBlock::otherProcess, LockBlock::heldHere, LockBlock::unreadable}) {
        SCOPED_TRACE(taviro::test::lockBlockName(how));
        auto channel = std::make_shared<plat::RecordingCommandChannel>();
        const auto previous = NotificationSender::setChannel(channel);
        const auto folder = taviro::test::freshDir("config");
        plat::ManualDriver driver(plat::MainQueue::shared());
        ConfigManager config(folder);
        // Writes the starting settings, so the file holds a FontSize of 16 before the lock is
        // blocked.
        config.save();
        SettingsController controller(config);
        SizeRecorder view;
        controller.windowDidLoad(&view);
        // Clears the channel so that only commands sent after the block are counted.
        channel->clear();

        taviro::test::BlockedLock blocked(plat::configLockPath(folder), how, LOCK_HOLDER);
        // Only the unreadable case may fail to set up; the other two must always block the lock.
        if (!blocked.ready()) {
            EXPECT_EQ(how, LockBlock::unreadable);
        } else {
            // The save returns while the lock is still held.
            config.fontSize = 24;
            config.save();
            // No reload is posted and the file still says 16, so the save was deferred, not
            // written.
            EXPECT_TRUE(channel->log().empty());
            EXPECT_EQ(storedFontSize(folder), plat::PlistValue(16));
            controller.refreshSettings();
            // The refresh keeps the unsaved 24 in memory instead of reading back the 16 on disk.
            EXPECT_EQ(config.fontSize, 24);

            // After 1 s nothing is shown; after 21 s in total exactly one notice has appeared.
            driver.advance(1s);
            EXPECT_TRUE(view.notices.empty());
            driver.advance(20s);
            ASSERT_EQ(view.notices.size(), 1u);
            EXPECT_NE(view.notices[0].find("设置暂时无法保存"), std::string::npos) << view.notices[0];
            EXPECT_TRUE(channel->log().empty());
            EXPECT_EQ(storedFontSize(folder), plat::PlistValue(16));

            blocked.release();
            // With the lock free, 6 s of driver time lets the deferred save go through: 24 is on
            // disk, one reload is posted and no second notice appears.
            driver.advance(6s);
            EXPECT_EQ(storedFontSize(folder), plat::PlistValue(24));
            EXPECT_EQ(channel->log(), std::vector<std::string>{"configNeedsReload"});
            EXPECT_EQ(view.notices.size(), 1u);
            EXPECT_EQ(ConfigManager(folder).fontSize, 24);
        }
        // Closing the window and restoring the channel keeps this iteration from reaching into the
        // next.
        controller.windowWillClose();
        NotificationSender::setChannel(previous);
    }
}
#endif

// 440 only when a main table is set and the database is enabled; otherwise quanPin picks 172 and
// no quanPin picks 253, e.g. "wubi" with the database disabled and quanPin off gives 253.
TEST(SettingsControllerTest, CodeTableTabHeightFollowsTheSettings) {
    ConfigManager config(taviro::test::freshDir("config"));
    struct Case {
        const char* table;
        bool disableDatabase;
        bool quanPin;
        double height;
    } cases[] = {
        {kNoMainCodeTable, false, true, 172}, {kNoMainCodeTable, false, false, 253},
        {kNoMainCodeTable, true, true, 172},  {kNoMainCodeTable, true, false, 253},
        {"wubi", false, true, 440},           {"wubi", false, false, 440},
        {"wubi", true, true, 172},            {"wubi", true, false, 253},
    };
    for (const auto& c : cases) {
        config.codeTableName = c.table;
        config.disableDatabase = c.disableDatabase;
        config.quanPin = c.quanPin;
        EXPECT_EQ(SettingsController::codeTableTabHeight(config), c.height)
            << c.table << " disable=" << c.disableDatabase << " quanPin=" << c.quanPin;
    }
}

TEST(SettingsControllerTest, EachTabGivesTheWindowItsSizeWithTheTopEdgeFixed) {
    ConfigManager config(taviro::test::freshDir("config"));
    SettingsController controller(config);
    SizeRecorder window;
    controller.windowDidLoad(&window);
    // The first size sent is tab 0's.
    ASSERT_EQ(window.sizes, (std::vector<Size>{{550, 478}}));
    // The top edge is y plus height, so a taller tab must lower y by the same amount.
    const double top = controller.frame().y + controller.frame().height;
    const double left = controller.frame().x;

    const Size expected[] = {{550, 478}, {530, 172}, {500, 390}, {600, 390}, {450, 300}};
    // Visits every tab, with both growing and shrinking steps, and ends by selecting tab 2 a
    // second time.
    for (int i : {2, 0, 3, 4, 1, 2}) {
        controller.didSelectTabViewItem(i);
        EXPECT_EQ(controller.contentSize(), expected[i]) << i;
        EXPECT_EQ(window.sizes.back(), expected[i]) << i;
        EXPECT_EQ(controller.frame().y + controller.frame().height, top);
        EXPECT_EQ(controller.frame().x, left);
        // The frame is taller than the content by exactly kTitleBarHeight.
        EXPECT_EQ(controller.frame().height, expected[i].height + SettingsController::kTitleBarHeight);
    }
    // The code-table height is read at each selection.
    config.codeTableName = "wubi";
    // Selecting tab 1 again after changing the config shows that its height is not cached.
    controller.selectTabViewItemAtIndex(1);
    EXPECT_EQ(controller.contentSize(), (Size{530, 440}));
    config.disableDatabase = true;
    config.quanPin = false;
    controller.selectTabViewItemAtIndex(1);
    EXPECT_EQ(controller.contentSize(), (Size{530, 253}));

    // An unknown tab name yields no size.
    EXPECT_FALSE(controller.contentSizeForTab("other"));
    const size_t before = window.sizes.size();
    // An index past the last tab sends the window no size.
    controller.didSelectTabViewItem(7);
    EXPECT_EQ(window.sizes.size(), before);
}

} // namespace
} // namespace kelvane
