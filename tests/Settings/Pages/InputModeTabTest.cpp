/*
 * Tests for the input-mode page, run inside a settings window whose view only records the content
 * sizes it is given. The fixture starts a new profile, makes a fresh config folder and a
 * ConfigManager on it, and loads a SettingsController with that view. The tests check which page
 * the stored settings open on, and what choosing each page rewrites on disk, posts and does to the
 * window's size. They also check the full-pinyin correction boxes.
 */
#include "RecordingChannelFixture.h"
#include "NewProfile.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Settings/App/SettingsController.h"
#include "Settings/ConfigManager.h"
#include "Settings/Pages/QuanPinView.h"
#include "Settings/Pages/Tab2Controller.h"
#include "support/TestHome.h"

#include <cstdlib>

namespace kelvane {
namespace {

// A window view that does nothing except keep each content size it is given. It reports no
// sub-pages.
class NullWindow : public SettingsWindowView {
public:
    void showTab(int) override {}
    void setContentSize(Size size) override { sizes.push_back(size); }
    bool hasSubPage(std::string_view) const override { return false; }
    void openSubPage(std::string_view) override {}
    std::vector<Size> sizes;
};

class InputModeTabTest : public test::RecordingChannelFixture {
protected:
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        // The double-pinyin layout in use (spScheme.plist) is read from there.
        test::startOnANewProfile();
        folder_ = taviro::test::freshDir("config");
        config_ = std::make_unique<ConfigManager>(folder_);
        window_ = std::make_unique<SettingsController>(*config_);
        window_->windowDidLoad(&view_);
    }
    // The settings as a fresh load of the files sees them.
    std::unique_ptr<ConfigManager> reloaded() const { return std::make_unique<ConfigManager>(folder_); }
    // n copies of configNeedsReload, the message sent once per saved setting.
    std::vector<std::string> reloads(size_t n) const { return std::vector<std::string>(n, "configNeedsReload"); }

    std::filesystem::path folder_;
    std::unique_ptr<ConfigManager> config_;
    std::unique_ptr<SettingsController> window_;
    NullWindow view_;
};

// A table with disableDatabase opens on page 2 whatever quanPin is, and a table without it opens
// on page 3. With no table, quanPin picks page 0 or 1, except that disableDatabase with quanPin
// false opens on page 2.
TEST_F(InputModeTabTest, InitialPageFollowsTheStoredSettingsAndPostsNothing) {
    struct Case {
        const char* table;
        bool disableDatabase;
        bool quanPin;
        int page;
    } cases[] = {
        {kNoMainCodeTable, false, true, 0}, {kNoMainCodeTable, false, false, 1}, {"wubi", true, true, 2},
        {"wubi", true, false, 2},           {"wubi", false, true, 3},            {"wubi", false, false, 3},
        // Code tables alone with no table yet: the mode in use is shown (and says why nothing types).
        {kNoMainCodeTable, true, false, 2}, {kNoMainCodeTable, true, true, 0},
    };
    for (const auto& c : cases) {
        config_->codeTableName = c.table;
        config_->disableDatabase = c.disableDatabase;
        config_->quanPin = c.quanPin;
        Tab2Controller tab(*config_, window_.get());
        // viewDidLoad returns the page to show. Neither building the page nor loading it posts
        // anything, as the check after the loop confirms.
        EXPECT_EQ(tab.viewDidLoad(), c.page) << c.table << c.disableDatabase << c.quanPin;
    }
    EXPECT_TRUE(posted().empty());
}

TEST_F(InputModeTabTest, ChoosingAPageRewritesTheModeSettingsAndResizes) {
    config_->codeTableName = "wubi";
    config_->assistPlanName = "cangjie";
    config_->assistCodePlan = 1;
    config_->revealAssist = true;
    config_->fourCode = 3;
    // Saved, and the channel cleared, so only the messages from choosing pages are counted.
    config_->save();
    channel_->clear();
    Tab2Controller tab(*config_, window_.get());
    tab.viewDidLoad();

    ::setenv("KELVANE_RESOURCES", KELVANE_RESOURCE_DIR, 1);
    // Choosing double pinyin copies the layout from the directory named by KELVANE_RESOURCES to
    // spScheme.plist, as the check below shows. The variable is set only around this call.
    tab.didSelectPage(Tab2Controller::doublePinyin);
    ::unsetenv("KELVANE_RESOURCES");
    auto saved = reloaded();
    EXPECT_FALSE(saved->quanPin);
    // The table name, its commit rule and its version are reset, while the assist settings are
    // left alone.
    EXPECT_EQ(saved->codeTableName, kNoMainCodeTable);
    EXPECT_EQ(saved->fourCode, 0);
    EXPECT_EQ(saved->codeTableVersion, -1);
    EXPECT_EQ(saved->assistPlanName, "cangjie"); // assist settings stay
    EXPECT_EQ(saved->assistCodePlan, 1);
    EXPECT_TRUE(saved->revealAssist);
    // Eight settings, and two of the table's kept for code tables.
    auto expected = reloads(10);
    // The layout the page shows ("InputPlanName") goes in use with the first click.
    expected.push_back("needReloadPlan");
    expected.push_back("needsReloadDBLink");
    // Ten reloads, then the layout reload, with needsReloadDBLink last.
    EXPECT_EQ(posted(), expected);
    EXPECT_EQ(plat::readPlistFile(plat::Paths::perUserFolder() / "spScheme.plist"),
              plat::readPlistFile(std::filesystem::path(KELVANE_RESOURCE_DIR) / "智能ABC.plist"));
    // The window takes the height of each page: 253 for double pinyin and for code tables alone,
    // 172 for full pinyin and 440 for combined.
    EXPECT_EQ(window_->contentSize(), (Size{530, 253}));

    channel_->clear();
    // Unlike double pinyin, full pinyin also clears the assist plan.
    tab.didSelectPage(Tab2Controller::fullPinyin);
    saved = reloaded();
    EXPECT_TRUE(saved->quanPin);
    EXPECT_EQ(saved->assistPlanName, kNoAssistTable);
    EXPECT_EQ(saved->assistCodePlan, -1);
    EXPECT_FALSE(saved->revealAssist);
    expected = reloads(11);
    expected.push_back("needsReloadDBLink");
    EXPECT_EQ(posted(), expected);
    EXPECT_EQ(window_->contentSize(), (Size{530, 172}));

    // Back to a code-table page: the table and its settings are as they were.
    channel_->clear();
    // The table and its rule of 3 come back from what was kept. Only the settings that differ are
    // saved, which is four reloads.
    tab.didSelectPage(Tab2Controller::combined);
    saved = reloaded();
    EXPECT_EQ(saved->codeTableName, "wubi");
    EXPECT_EQ(saved->fourCode, 3);
    EXPECT_FALSE(saved->disableDatabase);
    // The three settings that differ from what was kept, and the mode.
    expected = reloads(4);
    expected.push_back("needsReloadDBLink");
    EXPECT_EQ(posted(), expected);
    EXPECT_EQ(window_->contentSize(), (Size{530, 440}));

    channel_->clear();
    // Set only in memory, ahead of the choice, which then saves it with the mode.
    config_->codeTableName = "wubi";
    tab.didSelectPage(Tab2Controller::codeTablesAlone);
    saved = reloaded();
    EXPECT_TRUE(saved->disableDatabase);
    EXPECT_FALSE(saved->quanPin);
    EXPECT_EQ(saved->codeTableName, "wubi");
    expected = reloads(5);
    expected.push_back("needsReloadDBLink");
    EXPECT_EQ(posted(), expected);
    EXPECT_EQ(window_->contentSize(), (Size{530, 253}));

    channel_->clear();
    // An index with no page saves nothing, yet still posts needsReloadDBLink.
    tab.didSelectPage(9);
    EXPECT_EQ(posted(), (std::vector<std::string>{"needsReloadDBLink"}));
}

TEST_F(InputModeTabTest, EachCorrectionBoxSavesOnlyItsOwnSetting) {
    QuanPinView page(*config_);
    for (size_t i = 0; i < QuanPinView::boxes().size(); ++i) EXPECT_FALSE(page.state(i));
    for (size_t i = 0; i < QuanPinView::boxes().size(); ++i) {
        channel_->clear();
        // Boxes already toggled stay on, so after box i is toggled exactly boxes 0 to i are set.
        // Each click posts one reload and writes only its own field.
        page.toggle(i, true);
        EXPECT_EQ(posted(), reloads(1));
        auto saved = reloaded();
        for (size_t j = 0; j < QuanPinView::boxes().size(); ++j)
            EXPECT_EQ((*saved).*(QuanPinView::boxes()[j].field), j <= i) << i << " " << j;
    }
    EXPECT_TRUE(reloaded()->gn2ng);
    EXPECT_TRUE(reloaded()->iou2iu);
}

} // namespace
} // namespace kelvane
