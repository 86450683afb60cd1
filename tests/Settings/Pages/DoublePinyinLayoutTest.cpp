// The double-pinyin layout across the two programs: what the page shows is what
// the input method's console client types with, from the first click on a new
// profile, and whatever stands in the scheme file's place.
#ifdef TAVIRO_TYPE_PATH
#include "RecordingChannelFixture.h"
#include "Pages/ConsoleTyping.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Settings/BuiltinFiles.h"
#include "Settings/CodeTable/CodeTableChooser.h"
#include "Settings/ConfigManager.h"
#include "Settings/Pages/Tab2Controller.h"
#include "Settings/Editors/SPEditorController.h"
#include "Settings/Tables/CombinedSchemePage.h"
#include "Settings/Tables/ShuangPinPage.h"
#include "support/SettingsFilePlaces.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using test::count;
using test::type;
using test::Typed;

using DoublePinyinLayout = test::ConsoleTypingFixture;

TEST_F(DoublePinyinLayout, OnANewProfileTheFirstClickPutsTheShownLayoutInUse) {
    {
        ConfigManager config(perUser_);
        // The tab's pages are built (each puts its files in place), then 双拼 is clicked.
        ShuangPinPage page(config, TableLocations::current());
        page.install();
        Tab2Controller tab(config, nullptr);
        tab.viewDidLoad();
        tab.didSelectPage(Tab2Controller::doublePinyin);
        page.willAppear();
        ASSERT_GE(page.selectedScheme(), 0);
        EXPECT_EQ(page.schemes()[static_cast<size_t>(page.selectedScheme())], "智能ABC");
        EXPECT_EQ(page.schemeMessage(), "");
        // The layout in use is the one shown, before the input method ever runs.
        const auto inUse = plat::readPlistFile(scheme());
        ASSERT_TRUE(inUse);
        EXPECT_EQ(*inUse, *plat::readPlistFile(plat::Paths::userFolder() / "KeyMaps" / "智能ABC.plist"));
        const auto sent = posted();
        EXPECT_NE(std::find(sent.begin(), sent.end(), "needReloadPlan"), sent.end());
    }
    const Typed typed = type({"mytw ", "nihk "});
    EXPECT_EQ(typed.lines, (std::vector<std::string>{"明天", "你好"}));
}

// The page's choice and the input method's start meet whatever stands in the
// scheme file's place: it is set aside and told once, and the chosen layout types.
TEST_F(DoublePinyinLayout, AnUnusableSchemeFileIsSetAsideAndTheChosenLayoutTypes) {
    const auto layout = *plat::readWholeFile(fs::path(KELVANE_RESOURCE_DIR) / "小浪双拼.plist");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"200 MB",
         [&](const fs::path& p) {
             ASSERT_TRUE(plat::writeFileAtomically(p, layout));
             ASSERT_EQ(::truncate(p.c_str(), 200LL * 1024 * 1024), 0);
         }},
        {"half-written", [&](const fs::path& p) { ASSERT_TRUE(plat::writeFileAtomically(p, layout.substr(0, layout.size() / 2))); }},
        {"random bytes",
         [](const fs::path& p) {
             std::mt19937 random(7);
             std::string bytes(8192, '\0');
             for (char& c : bytes) c = static_cast<char>(random());
             ASSERT_TRUE(plat::writeFileAtomically(p, bytes));
         }},
        {"initials alone",
         [&](const fs::path& p) {
             auto root = plat::parsePlist(layout);
             ASSERT_TRUE(root);
             root->erase("Yun");
             ASSERT_TRUE(plat::writePlistFile(p, *root));
         }},
        {"a folder", [](const fs::path& p) { taviro::test::plantSettingsFilePlace(p, taviro::test::SettingsFilePlace::folder); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); }},
    };
    {
        ConfigManager config(perUser_);
        BuiltinFiles::install(BuiltinFiles::Page::ShuangPin);
        config.quanPin = false;
        config.inputPlanName = "小浪双拼";
        config.save();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input method starts on it: 小浪双拼 is put back and typed with.
        fs::remove_all(scheme());
        c.plant(scheme());
        Typed typed = type({"nihc ", "vsgo "}); // 小鹤's keys
        EXPECT_EQ(typed.lines, (std::vector<std::string>{"你好", "中国"}));
        // Told once, in Chinese (the English line is the log's).
        EXPECT_EQ(count(typed.errors, "taviro-type: "), 1u) << typed.errors;
        EXPECT_EQ(count(typed.errors, "原文件已保留为 spScheme.plist.damaged-"), 1u) << typed.errors;
        EXPECT_EQ(count(typed.errors, "已换上“小浪双拼”双拼方案"), 1u) << typed.errors;
        EXPECT_EQ(taviro::test::setAsideCount(perUser_, "spScheme.plist"), 1u);

        // Kelvane's page meets it: it is set aside, the window told once, the layout picked is used.
        fs::remove_all(scheme());
        for (const auto& entry : fs::directory_iterator(perUser_))
            if (entry.path().filename().string().starts_with("spScheme.plist.damaged-")) fs::remove_all(entry.path());
        c.plant(scheme());
        ConfigManager config(perUser_);
        ShuangPinPage page(config, TableLocations::current());
        page.willAppear();
        EXPECT_EQ(page.schemeMessage(), "");
        EXPECT_TRUE(page.selectScheme("自然码"));
        EXPECT_EQ(page.schemeMessage(), "");
        const std::string told = config.takeSetAsideMessage();
        EXPECT_EQ(count(told, "spScheme.plist.damaged-"), 1u) << told;
        EXPECT_EQ(taviro::test::setAsideCount(perUser_, "spScheme.plist"), 1u);
        typed = type({"nihk ", "vsgo "}); // 自然码's keys
        EXPECT_EQ(typed.lines, (std::vector<std::string>{"你好", "中国"}));
        EXPECT_EQ(count(typed.errors, "taviro-type: "), 0u) << typed.errors;

        config.inputPlanName = "小浪双拼";
        config.save();
        for (const auto& entry : fs::directory_iterator(perUser_))
            if (entry.path().filename().string().starts_with("spScheme.plist.damaged-")) fs::remove_all(entry.path());
    }
}

// A profile an earlier version left: the settings name one layout, the file in use
// holds another. At Kelvane's start the two agree, the user is told once, and what
// types is what the page shows; a file that is no listed layout is kept in the list.
TEST_F(DoublePinyinLayout, AtStartTheLayoutInUseAndTheNameShownAgree) {
    const fs::path keyMaps = plat::Paths::userFolder() / "KeyMaps";
    BuiltinFiles::install(BuiltinFiles::Page::ShuangPin);
    const auto ziranma = *plat::readPlistFile(keyMaps / "自然码.plist");
    plat::PlistValue ownLayout = ziranma;
    ownLayout["Yun"]["k"] = std::string("ou");
    const auto xiaolang = *plat::readPlistFile(fs::path(KELVANE_RESOURCE_DIR) / "小浪双拼.plist");
    plat::PlistValue editedXiaolang = xiaolang;
    editedXiaolang["Yun"]["k"] = std::string("ou");
    const struct {
        const char* name;
        plat::PlistValue inUse;
        std::optional<plat::PlistValue> keyMapsXiaolang; // the user's copy of 小浪双拼
        const char* shown;                               // the name the page shows then
        std::optional<plat::PlistValue> typesWith;       // the file in use then
        const char* told;                                // part of the one notice; empty for none
    } cases[] = {
        {"another listed layout", ziranma, std::nullopt, "自然码", ziranma, "已改为显示“自然码”"},
        {"a layout no list holds", ownLayout, std::nullopt, "小浪双拼", xiaolang, "已保存为“原用方案”"},
        {"the shipped copy of an edited layout", xiaolang, editedXiaolang, "小浪双拼", xiaolang, ""},
        {"the named layout", xiaolang, std::nullopt, "小浪双拼", xiaolang, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(plat::writePlistFile(keyMaps / "小浪双拼.plist", c.keyMapsXiaolang.value_or(xiaolang)));
        fs::remove(keyMaps / "原用方案.plist");
        ASSERT_TRUE(plat::writePlistFile(scheme(), c.inUse));
        ConfigManager config(perUser_);
        config.quanPin = false;
        config.inputPlanName = "小浪双拼";
        config.save();
        for (int start = 0; start < 2; ++start) {
            ShuangPinPage page(config, TableLocations::current());
            page.willAppear();
            EXPECT_EQ(page.schemeMessage(), "");
            ASSERT_GE(page.selectedScheme(), 0);
            EXPECT_EQ(page.schemes()[static_cast<size_t>(page.selectedScheme())], c.shown);
            const std::string told = config.takeSetAsideMessage();
            if (start == 0 && *c.told) EXPECT_NE(told.find(c.told), std::string::npos) << told;
            else EXPECT_EQ(told, "");
        }
        EXPECT_EQ(ConfigManager(perUser_).inputPlanName, c.shown);
        EXPECT_EQ(plat::readPlistFile(scheme()), c.typesWith);
        if (std::string(c.name) == "a layout no list holds") {
            EXPECT_EQ(plat::readPlistFile(keyMaps / "原用方案.plist"), ownLayout);
            ShuangPinPage page(config, TableLocations::current());
            page.willAppear();
            EXPECT_NE(std::find(page.schemes().begin(), page.schemes().end(), "原用方案"), page.schemes().end());
        }
    }
    // What types is what is shown: 自然码's keys, from the profile of the first case.
    ASSERT_TRUE(plat::writePlistFile(scheme(), ziranma));
    {
        ConfigManager config(perUser_);
        config.inputPlanName = "小浪双拼";
        config.save();
        ShuangPinPage page(config, TableLocations::current());
        page.willAppear();
    }
    EXPECT_EQ(type({"glmk "}).lines, (std::vector<std::string>{"盖帽"}));
}

// A layout that cannot be put in place: the page says so, and nothing else changes.
TEST_F(DoublePinyinLayout, ThePageSaysWhenALayoutCannotBePutInPlace) {
    ConfigManager config(perUser_);
    BuiltinFiles::install(BuiltinFiles::Page::ShuangPin);
    config.quanPin = false;
    config.inputPlanName = "自然码";
    config.save();
    ShuangPinPage page(config, TableLocations::current());
    page.willAppear();
    ASSERT_EQ(page.schemeMessage(), "");
    const auto before = plat::readWholeFile(scheme());
    ASSERT_TRUE(before);

    // A damaged layout under "KeyMaps".
    ASSERT_TRUE(plat::writeFileAtomically(plat::Paths::userFolder() / "KeyMaps" / "坏方案.plist", "<plist><dict>"));
    EXPECT_FALSE(page.selectScheme("坏方案"));
    EXPECT_NE(page.schemeMessage().find("未能换上双拼方案“坏方案”"), std::string::npos) << page.schemeMessage();
    EXPECT_EQ(plat::readWholeFile(scheme()), before);
    EXPECT_EQ(ConfigManager(perUser_).inputPlanName, "自然码");

    // The named layout is nowhere and no file is in use.
    fs::remove(scheme());
    config.inputPlanName = "无此方案";
    page.willAppear();
    EXPECT_NE(page.schemeMessage().find("未能换上双拼方案“无此方案”"), std::string::npos) << page.schemeMessage();
    EXPECT_FALSE(fs::exists(scheme()));
}

// The input method's own start makes the layout in use and the layout the settings name
// agree, as the double-pinyin page does, and tells once; the next start finds them in
// agreement and says nothing.
TEST_F(DoublePinyinLayout, TheInputMethodsStartMakesTheLayoutAndItsNameAgree) {
    const fs::path keyMaps = plat::Paths::userFolder() / "KeyMaps";
    const auto ziranma = *plat::readPlistFile(fs::path(KELVANE_RESOURCE_DIR) / "自然码.plist");
    auto changed = ziranma;
    changed.mutableDictionary()["Sheng"].mutableDictionary()["zh"] = plat::PlistValue("u");
    const struct {
        const char* what;
        const char* name;
        plat::PlistValue inUse;
        bool codeTablesAlone;
        std::string nameAfter, told;
        bool keptAside;
    } cases[] = {
        {"another listed layout", "智能ABC", ziranma, false, "自然码", "设置已改为“自然码”", false},
        {"no listed layout", "自然码", changed, false, "自然码", "原来使用的方案已保存为“原用方案”", true},
        {"the named layout", "自然码", ziranma, false, "自然码", "", false},
        {"code tables alone", "智能ABC", ziranma, true, "智能ABC", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(perUser_);
        fs::remove_all(plat::Paths::userFolder());
        fs::create_directories(perUser_);
        BuiltinFiles::install(BuiltinFiles::Page::ShuangPin);
        {
            ConfigManager config(perUser_);
            config.quanPin = false;
            config.save();
            config.inputPlanName = c.name;
            config.save();
            config.disableDatabase = c.codeTablesAlone;
            config.save();
        }
        ASSERT_TRUE(plat::writePlistFile(scheme(), c.inUse));
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            const Typed typed = type({"vsgo "});
            if (!c.codeTablesAlone) {
                EXPECT_EQ(typed.lines, (std::vector<std::string>{"中国"})) << typed.errors;
            }
            EXPECT_EQ(ConfigManager(perUser_).inputPlanName, c.nameAfter);
            const bool tell = start == 1 && !c.told.empty();
            EXPECT_EQ(count(typed.errors, "taviro-type: 双拼方案"), tell ? 1u : 0u) << typed.errors;
            if (tell) {
                EXPECT_EQ(count(typed.errors, c.told), 1u) << typed.errors;
            }
            EXPECT_EQ(fs::exists(keyMaps / "原用方案.plist"), c.keptAside);
            EXPECT_FALSE(fs::exists(keyMaps / "原用方案2.plist"));
            if (c.keptAside) {
                EXPECT_EQ(plat::readPlistFile(keyMaps / "原用方案.plist"), changed);
                EXPECT_EQ(plat::readPlistFile(scheme()), ziranma);
            } else {
                EXPECT_EQ(plat::readPlistFile(scheme()), c.inUse);
            }
        }
    }
}

// Saving the scheme in use in the scheme editor puts what was saved in use under its own
// name: the double-pinyin pages that show it afterwards keep the name, make no file of
// their own and tell nothing, and the edited keys type, for a copy of a built-in layout
// and for a layout of the user's own, on the 双拼 and the 双拼+码表 pages.
TEST_F(DoublePinyinLayout, SavingTheSchemeInUseKeepsItInUseWithTheEditedKeys) {
    const fs::path keyMaps = plat::Paths::userFolder() / "KeyMaps";
    const fs::path shipped = KELVANE_RESOURCE_DIR;
    const struct {
        const char* what;
        const char* name;
        const char* from;  // the built-in layout it starts as
        bool unique;       // one special code added before it is chosen
        bool combinedPage;
        std::string after; // typed "nihq " after the edit
    } cases[] = {
        {"a copy of a built-in, 双拼", "我的ABC", "智能ABC.plist", false, false, "你好"},
        {"a copy of a built-in, 双拼+码表", "我的ABC", "智能ABC.plist", false, true, "你好"},
        {"the user's own, 双拼", "我的方案", "自然码.plist", true, false, "你好"},
        {"the user's own, 双拼+码表", "我的方案", "自然码.plist", true, true, "你好"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(perUser_);
        fs::remove_all(plat::Paths::userFolder());
        fs::create_directories(perUser_);
        BuiltinFiles::install(BuiltinFiles::Page::Mix);
        auto layout = *plat::readPlistFile(shipped / c.from);
        if (c.unique) layout.mutableDictionary()["Special"].mutableDictionary()["vv"] = plat::PlistValue("zhong");
        ASSERT_TRUE(plat::writePlistFile(keyMaps / (std::string(c.name) + ".plist"), layout));
        {
            ConfigManager config(perUser_);
            config.quanPin = false;
            config.save();
            ShuangPinPage page(config, TableLocations::current());
            page.willAppear();
            ASSERT_TRUE(page.selectScheme(c.name));
        }

        ConfigManager config(perUser_);
        SPEditorController editor(config, plat::Paths::userFolder());
        editor.viewDidLoad();
        ASSERT_EQ(editor.fileListText(), c.name);
        // The final "ao" moves to the key q, on its own.
        const auto& keys = SPEditorController::alphaKeys();
        const int q = int(std::find(keys.begin(), keys.end(), "q") - keys.begin());
        EXPECT_FALSE(editor.controlTextDidEndEditing(SPEditorController::Table::Plan, q, 2, "ao"));
        const auto saved = editor.save();
        EXPECT_EQ(saved.outcome, SPEditorController::SaveOutcome::Saved) << saved.alert.message;
        EXPECT_TRUE(saved.alert.message.empty()) << saved.alert.message << saved.alert.informative;

        // The page shown next: the double-pinyin page, or the combined one.
        std::string told;
        if (c.combinedPage) {
            CombinedSchemePage page(config, TableLocations::current());
            page.install();
            page.setUp();
            told = config.takeSetAsideMessage();
            EXPECT_EQ(page.schemes().at(std::size_t(page.controls().spSelector.selected)),
                      c.name);
        } else {
            ShuangPinPage page(config, TableLocations::current());
            page.install();
            page.willAppear();
            told = config.takeSetAsideMessage() + page.schemeMessage();
            EXPECT_EQ(page.schemes().at(std::size_t(page.selectedScheme())), c.name);
        }
        EXPECT_EQ(told, "");
        EXPECT_EQ(ConfigManager(perUser_).inputPlanName, c.name);
        EXPECT_EQ(plat::readPlistFile(scheme()), plat::readPlistFile(keyMaps / (std::string(c.name) + ".plist")));
        for (const auto& entry : fs::directory_iterator(keyMaps))
            EXPECT_FALSE(entry.path().filename().string().starts_with("原用方案")) << entry.path();
        // The edited keys type.
        const Typed after = type({"nihq "});
        EXPECT_EQ(after.lines, (std::vector<std::string>{c.after})) << after.errors;
        EXPECT_EQ(count(after.errors, "双拼方案"), 0u) << after.errors;
    }
}

} // namespace
} // namespace kelvane
#endif
