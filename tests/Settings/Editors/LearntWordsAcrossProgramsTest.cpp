// A double-pinyin scheme edited in the scheme editor while another scheme (or the same
// one under a code table) is in use, chosen again on the pages, and typed by the input
// method's console client on the same profile: the words learnt with it are typed by the
// keys of their syllables, and learnt nowhere twice.
#ifdef TAVIRO_TYPE_PATH
#include "RecordingChannelFixture.h"
#include "Pages/ConsoleTyping.h"
#include "Tables/TablePageFixture.h"
#include "Platform/Foundation/Paths.h"
#include "Settings/ConfigManager.h"
#include "Settings/Editors/SPEditorController.h"
#include "Settings/Pages/Tab2Controller.h"
#include "Settings/Tables/CombinedSchemePage.h"
#include "Settings/Tables/ShuangPinPage.h"
#include "support/LearntRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using test::type;
using test::Typed;

class LearntWordsAcrossPrograms : public test::ConsoleTypingFixture {
protected:
    std::vector<std::string> rows() const { return taviro::test::learntRows(perUser_ / "user.db"); }
    // The rows of `table` that hold `word`, as "keys".
    std::vector<std::string> keysOf(const std::string& table, const std::string& word) const {
        std::vector<std::string> out;
        for (const auto& r : rows())
            if (r.starts_with(table + "|") && r.ends_with("|" + word))
                out.push_back(r.substr(table.size() + 1, r.size() - table.size() - word.size() - 2));
        return out;
    }

    // The double-pinyin tab clicked on a new profile and `scheme` chosen on its page.
    static void typeDoublePinyin(ConfigManager& config, ShuangPinPage& page, const std::string& scheme) {
        Tab2Controller tab(config, nullptr);
        tab.viewDidLoad();
        tab.didSelectPage(Tab2Controller::doublePinyin);
        page.install();
        page.willAppear();
        ASSERT_TRUE(page.selectScheme(scheme));
    }

    // The scheme editor opens `scheme`, gives the finals `yun` and saves.
    static SPEditorController::SaveResult edit(ConfigManager& config, const std::string& scheme,
                                               const std::map<std::string, std::string>& yun) {
        SPEditorController editor(config, plat::Paths::userFolder());
        editor.viewDidLoad();
        editor.didSelectFile(scheme);
        EXPECT_FALSE(editor.reload());
        const auto& keys = SPEditorController::alphaKeys();
        for (const auto& [k, v] : yun)
            editor.controlTextDidEndEditing(SPEditorController::Table::Plan,
                                            int(std::find(keys.begin(), keys.end(), k) - keys.begin()), 2, v);
        return editor.save();
    }
};

// 我们 learnt on womf in 自然码, 智能ABC chosen, 自然码's f and h swapped, 自然码 chosen
// again: womh types 我们 and learns no second row; swapped back while 自然码 is in use,
// womf types it again.
TEST_F(LearntWordsAcrossPrograms, ASchemeEditedWhileAnotherIsInUseTypesItsWordsByTheirNewKeys) {
    ConfigManager config(perUser_);
    ShuangPinPage page(config, TableLocations::current());
    ASSERT_NO_FATAL_FAILURE(typeDoublePinyin(config, page, "自然码"));
    ASSERT_EQ(type({"womf "}).lines, (std::vector<std::string>{"我们"}));
    ASSERT_EQ(keysOf("自然码", "我们"), (std::vector<std::string>{"womf"})) << ::testing::PrintToString(rows());

    ASSERT_TRUE(page.selectScheme("智能ABC"));
    const struct {
        const char* inUseWhileSaved;
        std::map<std::string, std::string> yun;
        const char* women;  // the keys of 我们 afterwards
        const char* other;  // the old keys, which type something else now
    } steps[] = {
        {"智能ABC", {{"f", "ang"}, {"h", "en"}}, "womh", "womf"},
        {"自然码", {{"f", "en"}, {"h", "ang"}}, "womf", "womh"},
        {"智能ABC", {{"f", "ang"}, {"h", "en"}}, "womh", "womf"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.women);
        ASSERT_TRUE(page.selectScheme(step.inUseWhileSaved));
        const auto saved = edit(config, "自然码", step.yun);
        ASSERT_EQ(saved.outcome, SPEditorController::SaveOutcome::Saved) << saved.alert.message;
        EXPECT_NE(saved.alert.informative.find("个已学习的词已改用新的键位"), std::string::npos)
            << saved.alert.informative;
        EXPECT_EQ(keysOf("自然码", "我们"), (std::vector<std::string>{step.women})) << ::testing::PrintToString(rows());
        ASSERT_TRUE(page.selectScheme("自然码"));
        const Typed typed = type({std::string(step.women) + " ", std::string(step.other) + " "});
        ASSERT_EQ(typed.lines.size(), 2u) << typed.errors;
        EXPECT_EQ(typed.lines[0], "我们");
        EXPECT_NE(typed.lines[1], "我们");
        // Typed by its keys, it was raised, not learnt again.
        EXPECT_EQ(keysOf("自然码", "我们"), (std::vector<std::string>{step.women})) << ::testing::PrintToString(rows());
    }
}

// The same scheme under a code table (double pinyin with 五笔86): its words there follow an
// edit made while the scheme is in use without the code table, and type under it again.
TEST_F(LearntWordsAcrossPrograms, ASchemesWordsUnderACodeTableFollowItsEdits) {
    ConfigManager config(perUser_);
    Tab2Controller tab(config, nullptr);
    tab.viewDidLoad();
    tab.didSelectPage(Tab2Controller::combined);
    CombinedSchemePage page(config, TableLocations::current());
    ASSERT_TRUE(test::pickCombined(page, "自然码", "五笔86"));
    const std::string table = "五笔86自然码";
    ASSERT_EQ(type({"womf "}).lines, (std::vector<std::string>{"我们"}));
    ASSERT_EQ(keysOf(table, "我们"), (std::vector<std::string>{"womf"})) << ::testing::PrintToString(rows());

    // No code table while it is saved.
    page.setMainOn(false);
    const auto saved = edit(config, "自然码", {{"f", "ang"}, {"h", "en"}});
    ASSERT_EQ(saved.outcome, SPEditorController::SaveOutcome::Saved) << saved.alert.message;
    EXPECT_EQ(keysOf(table, "我们"), (std::vector<std::string>{"womh"})) << ::testing::PrintToString(rows());

    page.setMainOn(true);
    ASSERT_TRUE(test::serveUntilDone(
        [&](std::function<void(bool)> done) { page.selectMainCodeTable("五笔86", nullptr, done); },
        std::chrono::seconds(120)));
    ASSERT_EQ(ConfigManager(perUser_).codeTableName, "五笔86");
    EXPECT_EQ(type({"womh "}).lines, (std::vector<std::string>{"我们"}));
    EXPECT_EQ(keysOf(table, "我们"), (std::vector<std::string>{"womh"})) << ::testing::PrintToString(rows());
}

// The scheme in use saved again and again while the console client types with it: every
// word it committed is in user.db afterwards.
TEST_F(LearntWordsAcrossPrograms, SavesWhileTheInputMethodTypesLoseNoLearntWord) {
    ConfigManager config(perUser_);
    ShuangPinPage page(config, TableLocations::current());
    ASSERT_NO_FATAL_FAILURE(typeDoublePinyin(config, page, "自然码"));

    // 自然码's keys of words whose finals the edits leave alone, and of some they move.
    const std::vector<std::string> words = {"nihk ", "vsgo ", "mytm ", "dajx ", "xmzl ", "womf ", "tamh ", "womh ",
                                            "gsbf ", "xpfh ", "hkxm ", "zfyu "};
    std::vector<std::string> script;
    for (int i = 0; i < 8; ++i) script.insert(script.end(), words.begin(), words.end());
    std::atomic<bool> done{false};
    Typed typed;
    std::thread typing([&] {
        typed = type(script);
        done = true;
    });
    int saves = 0;
    for (bool swapped = false; !done; swapped = !swapped) {
        const auto saved = edit(config, "自然码", swapped ? std::map<std::string, std::string>{{"f", "en"}, {"h", "ang"}}
                                                        : std::map<std::string, std::string>{{"f", "ang"}, {"h", "en"}});
        EXPECT_EQ(saved.outcome, SPEditorController::SaveOutcome::Saved) << saved.alert.message;
        if (saved.outcome == SPEditorController::SaveOutcome::Saved) ++saves;
    }
    typing.join();
    EXPECT_GE(saves, 2);
    ASSERT_EQ(typed.lines.size(), script.size()) << typed.errors;
    const auto learnt = rows();
    for (const auto& word : typed.lines) {
        // Only Chinese text is learnt.
        if (word.empty() || static_cast<unsigned char>(word[0]) < 0x80) continue;
        const bool kept = std::any_of(learnt.begin(), learnt.end(), [&](const std::string& r) {
            return r.starts_with("自然码") && r.ends_with("|" + word);
        });
        EXPECT_TRUE(kept) << word << " " << ::testing::PrintToString(learnt);
    }
}

} // namespace
} // namespace kelvane
#endif
