// Code tables alone across the two programs: the click on 纯码表 on a new profile,
// the code length a long-coded table brings and the rules it offers, and words learnt
// under a code table kept over a visit to the double-pinyin tab; each checked by what
// the input method's console client types.
#ifdef TAVIRO_TYPE_PATH
#include "RecordingChannelFixture.h"
#include "Pages/ConsoleTyping.h"
#include "Tables/TablePageFixture.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Platform/Foundation/Paths.h"
#include "Settings/CodeTable/CodeTableChooser.h"
#include "Settings/ConfigManager.h"
#include "Settings/NotificationSender.h"
#include "Platform/Notifications/CommandChannelNames.h"
#include "Settings/Pages/Tab2Controller.h"
#include "Settings/Tables/CodeTablePage.h"
#include "Settings/Tables/ShuangPinPage.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using test::type;
using test::Typed;

class CodeTableMode : public test::ConsoleTypingFixture {
protected:
    static bool served(const std::function<void(std::function<void(bool)>)>& start) {
        return test::serveUntilDone(start, std::chrono::seconds(120));
    }

    // The click on 纯码表, served until the table the tab picks is in use.
    static bool clickCodeTablesAlone(Tab2Controller& tab) {
        return served([&](std::function<void(bool)> done) {
            tab.setTablePicked(done);
            tab.didSelectPage(Tab2Controller::codeTablesAlone);
        });
    }

    static bool choose(CodeTablePage& page, const std::string& title) {
        return served([&](std::function<void(bool)> done) { page.selectMainCodeTable(title, nullptr, done); });
    }

};

// A new profile's click on 纯码表 picks a table, says which, and that table types; the
// tab shows the mode at the next start; no double-pinyin layout is put in place or told.
TEST_F(CodeTableMode, OnANewProfileTheFirstClickPicksATableThatTypes) {
    {
        ConfigManager config(perUser_);
        Tab2Controller tab(config, nullptr);
        tab.viewDidLoad();
        ASSERT_TRUE(clickCodeTablesAlone(tab));
        EXPECT_NE(tab.modeMessage().find("已选用“五笔86”"), std::string::npos) << tab.modeMessage();
        const ConfigManager saved(perUser_);
        EXPECT_EQ(saved.codeTableName, "五笔86");
        EXPECT_TRUE(saved.disableDatabase);
        EXPECT_EQ(Tab2Controller::initialPage(saved), Tab2Controller::codeTablesAlone);
    }
    const Typed typed = type({"ddwg ", "wawy "});
    EXPECT_EQ(typed.lines, (std::vector<std::string>{"大全", "供"}));
    EXPECT_EQ(test::count(typed.errors, "双拼方案"), 0u) << typed.errors;
    EXPECT_FALSE(fs::exists(perUser_ / "spScheme.plist"));

    // Code tables alone with no table (as a earlier version could leave them) is the
    // page that opens, and it says why nothing types.
    ConfigManager config(perUser_);
    config.codeTableName = kNoMainCodeTable;
    config.save();
    config.codeTableVersion = -1;
    config.save();
    Tab2Controller tab(config, nullptr);
    EXPECT_EQ(tab.viewDidLoad(), Tab2Controller::codeTablesAlone);
    EXPECT_NE(tab.modeMessage().find("还没有主码表"), std::string::npos) << tab.modeMessage();
    // The input method says so too, once.
    const Typed letters = type({"ddwg ", "wawy "});
    EXPECT_EQ(test::count(letters.errors, "还没有可用的主码表"), 1u) << letters.errors;
}

// A damaged table in use (the main code table, the assist table) types letters or no
// assist code: the input method says which, once.
TEST_F(CodeTableMode, ADamagedTableInUseIsToldOnce) {
    {
        ConfigManager config(perUser_);
        Tab2Controller tab(config, nullptr);
        tab.viewDidLoad();
        ASSERT_TRUE(clickCodeTablesAlone(tab));
        config.assistPlanName = "自然码辅码";
        config.save();
        config.assistCodePlan = 1;
        config.save();
    }
    const Typed healthy = type({"ddwg "});
    EXPECT_EQ(healthy.lines, (std::vector<std::string>{"大全"}));
    EXPECT_EQ(test::count(healthy.errors, "已损坏"), 0u) << healthy.errors;
    const struct {
        const char* file;
        const char* told;
    } cases[] = {{"mainCodeTable.database", "码表“五笔86”的数据库文件 mainCodeTable.database 已损坏"},
                 {"assist.database", "辅码表“自然码辅码”的数据库文件 assist.database 已损坏"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path db = perUser_ / c.file;
        const std::string kept = db.string() + ".kept";
        if (fs::exists(db)) fs::rename(db, kept);
        std::ofstream(db, std::ios::binary) << std::string(8192, 'x');
        const Typed typed = type({"ddwg ", "wawy "});
        EXPECT_EQ(test::count(typed.errors, c.told), 1u) << typed.errors;
        EXPECT_EQ(test::count(typed.errors, "的数据库文件"), 1u) << typed.errors;
        fs::remove(db);
        if (fs::exists(kept)) fs::rename(kept, db);
    }
}

// The input method as each reopening finds the folders: the console client types on
// them whenever Kelvane posts "needsReloadDBLink", before the next step of Kelvane's.
class TypingAtEachReload : public plat::CommandChannel {
public:
    void post(const plat::Command& command) override {
        if (command.name != plat::command::kNeedsReloadDBLink) return;
        const Typed typed = type({"ddwg "});
        told += test::count(typed.errors, "还没有可用的主码表");
    }
    std::size_t told = 0;
};

// A new profile's click on 纯码表: while the tab's pick builds its table the input method
// never finds code tables alone without one, so it never says there is none; when no
// table can be put in place, it says so once.
TEST_F(CodeTableMode, NoTableIsToldOnlyWhenNoneIsComing) {
    // Kelvane's resources without the template a table is built from.
    const fs::path broken = taviro::test::freshDir("no-template");
    for (const auto& entry : fs::directory_iterator(KELVANE_RESOURCE_DIR))
        if (entry.path().filename() != "codetable.database")
            fs::create_symlink(entry.path(), broken / entry.path().filename());
    const struct {
        const char* what;
        const char* resources;
        bool picked;
        std::size_t told;
    } cases[] = {
        {"the table is put in place", KELVANE_RESOURCE_DIR, true, 0},
        {"no table can be built", broken.c_str(), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(perUser_);
        fs::create_directories(perUser_);
        ::setenv("KELVANE_RESOURCES", c.resources, 1);
        auto reopening = std::make_shared<TypingAtEachReload>();
        const auto previous = NotificationSender::setChannel(reopening);
        bool picked = !c.picked;
        {
            ConfigManager config(perUser_);
            Tab2Controller tab(config, nullptr);
            tab.viewDidLoad();
            served([&](std::function<void(bool)> done) {
                tab.setTablePicked([&picked, done](bool ok) {
                    picked = ok;
                    done(true);
                });
                tab.didSelectPage(Tab2Controller::codeTablesAlone);
            });
        }
        NotificationSender::setChannel(previous);
        ::setenv("KELVANE_RESOURCES", KELVANE_RESOURCE_DIR, 1);
        EXPECT_EQ(picked, c.picked);
        EXPECT_EQ(reopening->told, c.told);
        const ConfigManager saved(perUser_);
        EXPECT_TRUE(saved.disableDatabase);
        EXPECT_EQ(Tab2Controller::initialPage(saved), Tab2Controller::codeTablesAlone);
    }
}

// A table with codes longer than the default code length brings its length when it is
// picked, and its five-key and longest codes type under every rule the page offers;
// a table longer than any code length does not offer the two rules that would cut it,
// and says so.
TEST_F(CodeTableMode, EveryCodeOfALongCodedTableTypesUnderEveryRuleOffered) {
    const struct {
        const char* table;
        int codeLength;
        bool lengthRules; // 码长唯一上屏 and 统一第N码顶 offered
        std::vector<std::string> scripts, words;
    } cases[] = {
        {"仓颉五代", 5, true, {"ngmwm "}, {"疆"}},
        {"五笔画", 10, false, {"pszhhpzn ", "zhzhshhszhshhszhshh "}, {"的", "疆"}},
    };
    ConfigManager config(perUser_);
    Tab2Controller tab(config, nullptr);
    tab.viewDidLoad();
    ASSERT_TRUE(clickCodeTablesAlone(tab));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        CodeTablePage page(config, TableLocations::current());
        page.install();
        page.willAppear();
        ASSERT_TRUE(page.setCommitRule(1));
        ASSERT_TRUE(choose(page, c.table));
        EXPECT_EQ(ConfigManager(perUser_).codeLength, c.codeLength);
        // A rule that would cut the table's codes gives way to 空格上屏.
        EXPECT_EQ(ConfigManager(perUser_).fourCode, c.lengthRules ? 1 : 0);
        EXPECT_EQ(page.codeLengthNote().empty(), c.lengthRules) << page.codeLengthNote();
        for (int rule = 0; rule < 5; ++rule) {
            SCOPED_TRACE(rule);
            const bool offered = rule == 0 || rule == 3 || rule == 4 || c.lengthRules;
            EXPECT_EQ(page.commitRuleOffered(rule), offered);
            EXPECT_EQ(page.setCommitRule(rule), offered);
            if (!offered) continue;
            const Typed typed = type(c.scripts);
            ASSERT_EQ(typed.lines.size(), c.words.size()) << typed.errors;
            for (std::size_t i = 0; i < c.words.size(); ++i)
                EXPECT_EQ(typed.lines[i].substr(0, c.words[i].size()), c.words[i]) << c.scripts[i] << typed.lines[i];
        }
    }
    // A code length set by hand below the table's codes is said on the page.
    CodeTablePage page(config, TableLocations::current());
    ASSERT_TRUE(choose(page, "仓颉五代"));
    ASSERT_TRUE(page.setCommitRule(2));
    ASSERT_TRUE(page.setCodeLengthIndex(1));
    EXPECT_NE(page.codeLengthNote().find("请把码长设为 5"), std::string::npos) << page.codeLengthNote();
}

// 码长 set by hand above a four-key table's longest code is said on the page under
// the two rules that count keys, and nowhere else; the note names what to set.
TEST_F(CodeTableMode, ACodeLengthLongerThanEveryCodeIsSaid) {
    ConfigManager config(perUser_);
    Tab2Controller tab(config, nullptr);
    tab.viewDidLoad();
    ASSERT_TRUE(clickCodeTablesAlone(tab));
    CodeTablePage page(config, TableLocations::current());
    page.install();
    page.willAppear();
    ASSERT_TRUE(choose(page, "五笔86"));
    for (int rule = 0; rule < 5; ++rule)
        for (int length = 3; length <= 10; ++length) {
            SCOPED_TRACE(std::to_string(rule) + " " + std::to_string(length));
            ASSERT_TRUE(page.setCommitRule(rule));
            ASSERT_TRUE(page.setCodeLengthIndex(length - 3));
            const std::string note = page.codeLengthNote();
            if (rule != 1 && rule != 2) {
                EXPECT_EQ(note, "");
            } else if (length < 4) {
                EXPECT_EQ(note, "有 4 码的编码，码长 3 会截断它们：请把码长设为 4。");
            } else if (length == 4) {
                EXPECT_EQ(note, "");
            } else {
                EXPECT_EQ(note, "码表最长的编码是 4 码，码长 " + std::to_string(length) + " 比它长，" +
                                    CodeTablePage::commitRuleTitles(length)[rule] +
                                    "时连着打会打不出字：请把码长设为 4。");
            }
        }
}

// Words learnt under code tables alone, at the page's default rule, are found after
// a visit to the double-pinyin tab and a change of layout, under any rule.
TEST_F(CodeTableMode, LearntWordsStayOverADoublePinyinVisit) {
    ConfigManager config(perUser_);
    Tab2Controller tab(config, nullptr);
    tab.viewDidLoad();
    ASSERT_TRUE(clickCodeTablesAlone(tab));
    ASSERT_EQ(config.fourCode, 0);
    CodeTablePage page(config, TableLocations::current());
    page.setCodetableInUserDict(true);
    // 大使 and 借住 are second under their codes.
    Typed typed = type({"ddwg2", "wawy2"});
    EXPECT_EQ(typed.lines, (std::vector<std::string>{"大使", "借住"}));
    EXPECT_EQ(type({"ddwg ", "wawy "}).lines, (std::vector<std::string>{"大使", "借住"}));

    tab.didSelectPage(Tab2Controller::doublePinyin);
    ShuangPinPage layouts(config, TableLocations::current());
    layouts.install();
    layouts.willAppear();
    ASSERT_TRUE(layouts.selectScheme("自然码"));
    tab.didSelectPage(Tab2Controller::codeTablesAlone);
    {
        const ConfigManager saved(perUser_);
        EXPECT_EQ(saved.codeTableName, "五笔86");
        EXPECT_TRUE(saved.disableDatabase);
    }
    EXPECT_EQ(type({"ddwg ", "wawy "}).lines, (std::vector<std::string>{"大使", "借住"}));

    // A rule, then the double-pinyin tab and back: the rule is as it was, the words too.
    page.willAppear();
    ASSERT_TRUE(page.setCommitRule(2));
    tab.didSelectPage(Tab2Controller::doublePinyin);
    tab.didSelectPage(Tab2Controller::codeTablesAlone);
    EXPECT_EQ(ConfigManager(perUser_).fourCode, 2);
    EXPECT_EQ(type({"ddwg ", "wawy "}).lines, (std::vector<std::string>{"大使", "借住"}));
}

// What was chosen for code tables comes back whenever they are chosen again, also in a
// later start of Kelvane after a visit to a pinyin page: the table, the rule, 空码滑动
// and the code length, on both pages that type with a code table.
TEST_F(CodeTableMode, TheCodeTableSettingsComeBackInALaterStart) {
    const struct {
        int pinyinPage, tablePage;
    } cases[] = {
        {Tab2Controller::doublePinyin, Tab2Controller::codeTablesAlone},
        {Tab2Controller::fullPinyin, Tab2Controller::codeTablesAlone},
        {Tab2Controller::doublePinyin, Tab2Controller::combined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pinyinPage * 10 + c.tablePage);
        {   // The first start: 仓颉五代, 五码唯一上屏, 空码滑动 on; then a pinyin page.
            ConfigManager config(perUser_);
            Tab2Controller tab(config, nullptr);
            tab.viewDidLoad();
            if (config.codeTableName == kNoMainCodeTable) ASSERT_TRUE(clickCodeTablesAlone(tab));
            else tab.didSelectPage(Tab2Controller::codeTablesAlone);
            CodeTablePage page(config, TableLocations::current());
            page.install();
            page.willAppear();
            ASSERT_TRUE(choose(page, "仓颉五代"));
            ASSERT_TRUE(page.setCommitRule(1));
            page.setEmptySlide(true);
            page.setRevealCode(true);
            tab.didSelectPage(c.pinyinPage);
            EXPECT_EQ(ConfigManager(perUser_).codeTableName, kNoMainCodeTable);
        }
        // The next start.
        ConfigManager config(perUser_);
        Tab2Controller tab(config, nullptr);
        EXPECT_EQ(tab.viewDidLoad(), c.pinyinPage);
        tab.didSelectPage(c.tablePage);
        const ConfigManager saved(perUser_);
        EXPECT_EQ(saved.codeTableName, "仓颉五代");
        EXPECT_EQ(saved.codeTableVersion, 1);
        EXPECT_EQ(saved.fourCode, 1);
        EXPECT_EQ(saved.codeLength, 5);
        EXPECT_TRUE(saved.emptySlide);
        EXPECT_TRUE(saved.revealCode);
        CodeTablePage page(config, TableLocations::current());
        page.willAppear();
        EXPECT_EQ(page.tables().at(std::size_t(page.selectedTable())), "仓颉五代");
        EXPECT_EQ(page.selectedCommitRule(), 1);
        EXPECT_TRUE(page.emptySlide());
        EXPECT_TRUE(tab.modeMessage().empty()) << tab.modeMessage();
        // The table types under its rule.
        const Typed typed = type({"ngmwm"});
        ASSERT_EQ(typed.lines.size(), 1u) << typed.errors;
        EXPECT_EQ(typed.lines[0].substr(0, std::string("疆").size()), "疆") << typed.lines[0];
    }
}

// A table picked at once after the first click on 纯码表, while the tab's own pick
// still builds, or just before that click: the user's table is the one in use at the
// end, with its code length, and the tab says nothing of the table it would have picked.
TEST_F(CodeTableMode, ATablePickedAtOnceAfterTheTabWins) {
    const struct {
        const char* what;
        bool userFirst;
        const char* pick;
        bool pickOk;
        const char* inUse;
        int codeLength;
        const char* script;
        const char* word;
    } cases[] = {
        {"the tab first", false, "仓颉五代", true, "仓颉五代", 5, "ngmwm ", "疆"},
        {"the user's pick first", true, "仓颉五代", true, "仓颉五代", 5, "ngmwm ", "疆"},
        // A pick that fails leaves the tab to pick its table after it.
        {"the user's pick fails", true, "没有这个码表", false, "五笔86", 4, "ddwg ", "大全"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(perUser_);
        fs::create_directories(perUser_);
        ConfigManager config(perUser_);
        Tab2Controller tab(config, nullptr);
        tab.viewDidLoad();
        CodeTablePage page(config, TableLocations::current());
        page.install();
        page.willAppear();
        int pageCalls = 0;
        bool pageOk = false;
        plat::RunLoopDriver driver(plat::MainQueue::shared());
        plat::MainQueue::shared().async([&] {
            auto pick = [&] {
                page.selectMainCodeTable(c.pick, nullptr, [&](bool ok) {
                    ++pageCalls;
                    pageOk = ok;
                });
            };
            if (c.userFirst) pick();
            tab.didSelectPage(Tab2Controller::codeTablesAlone);
            if (!c.userFirst) pick();
        });
        driver.runUntil([&] {
            return pageCalls > 0 && !tab.pickingTable() &&
                   !CodeTableChooser::choosingMainCodeTable(TableLocations::current());
        }, std::chrono::seconds(120));
        ASSERT_EQ(pageCalls, 1);
        EXPECT_EQ(pageOk, c.pickOk);
        EXPECT_FALSE(tab.pickingTable());
        const ConfigManager saved(perUser_);
        EXPECT_EQ(saved.codeTableName, c.inUse);
        EXPECT_EQ(saved.codeTableVersion, 1);
        EXPECT_EQ(saved.codeLength, c.codeLength);
        if (c.pickOk) {
            EXPECT_TRUE(tab.modeMessage().empty()) << tab.modeMessage();
        }
        const Typed typed = type({c.script});
        ASSERT_EQ(typed.lines.size(), 1u) << typed.errors;
        EXPECT_EQ(typed.lines[0], c.word);
    }
}

// The line that says which table the tab picked goes once another table is picked.
TEST_F(CodeTableMode, TheFirstTablesLineGoesWhenAnotherIsPicked) {
    ConfigManager config(perUser_);
    Tab2Controller tab(config, nullptr);
    tab.viewDidLoad();
    ASSERT_TRUE(clickCodeTablesAlone(tab));
    ASSERT_NE(tab.modeMessage().find("已选用“五笔86”"), std::string::npos) << tab.modeMessage();
    int told = 0;
    tab.setOtherTableChosen([&] { ++told; });
    CodeTablePage page(config, TableLocations::current());
    ASSERT_TRUE(choose(page, "仓颉五代"));
    EXPECT_TRUE(tab.modeMessage().empty()) << tab.modeMessage();
    EXPECT_EQ(told, 1);
}

// A first start of the input method puts a double-pinyin layout in place, and says so,
// only where double pinyin types: not for code tables alone, with a table or none yet.
TEST_F(CodeTableMode, OnlyDoublePinyinGetsALayoutAtTheFirstStart) {
    const struct {
        const char* what;
        bool disableDatabase, quanPin, layout;
    } cases[] = {
        {"code tables alone, no table yet", true, false, false},
        {"code tables alone over full pinyin, no table", true, true, false},
        {"full pinyin", false, true, false},
        {"double pinyin", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(perUser_);
        fs::create_directories(perUser_);
        ConfigManager config(perUser_);
        config.disableDatabase = c.disableDatabase;
        config.save();
        config.quanPin = c.quanPin;
        config.save();
        const Typed typed = type({"abc "});
        EXPECT_EQ(fs::exists(scheme()), c.layout) << typed.errors;
        EXPECT_EQ(test::count(typed.errors, "已换上“"), c.layout ? 1u : 0u) << typed.errors;
    }
}

// A pinyin page clicked while the first click's table still builds: that page's mode
// types (no code table in use), and the table comes with the next click on 纯码表.
TEST_F(CodeTableMode, APinyinPageClickedWhileTheFirstTableBuildsKeepsItsMode) {
    ConfigManager config(perUser_);
    Tab2Controller tab(config, nullptr);
    tab.viewDidLoad();
    ASSERT_TRUE(served([&](std::function<void(bool)> done) {
        tab.setTablePicked(done);
        tab.didSelectPage(Tab2Controller::codeTablesAlone);
        tab.didSelectPage(Tab2Controller::fullPinyin);
    }));
    {
        const ConfigManager saved(perUser_);
        EXPECT_EQ(saved.codeTableName, kNoMainCodeTable);
        EXPECT_FALSE(saved.disableDatabase);
        EXPECT_TRUE(saved.quanPin);
        EXPECT_EQ(saved.keptCodeTableName, "五笔86");
    }
    EXPECT_TRUE(tab.modeMessage().empty()) << tab.modeMessage();
    EXPECT_EQ(type({"nihao "}).lines, (std::vector<std::string>{"你好"}));
    tab.didSelectPage(Tab2Controller::codeTablesAlone);
    EXPECT_FALSE(tab.pickingTable());
    EXPECT_EQ(ConfigManager(perUser_).codeTableName, "五笔86");
    EXPECT_EQ(type({"ddwg "}).lines, (std::vector<std::string>{"大全"}));
}

} // namespace
} // namespace kelvane
#endif
