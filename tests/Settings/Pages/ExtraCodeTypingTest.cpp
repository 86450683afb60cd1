// "ExtraCode" across the two programs: a settings file that holds a blank or a control
// character among the extra code characters (as an earlier version of the extra-code
// page stored them) still leaves the keys that commit to commit, in every way of typing;
// the characters listed besides stay code keys.
#ifdef TAVIRO_TYPE_PATH
#include "Pages/ConsoleTyping.h"
#include "Tables/TablePageFixture.h"
#include "Settings/ConfigManager.h"
#include "Settings/Pages/Tab2Controller.h"
#include "Settings/Tables/ShuangPinPage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kelvane {
namespace {

using test::type;
using test::Typed;

class ExtraCodeTyping : public test::ConsoleTypingFixture {};

TEST_F(ExtraCodeTyping, KeysThatCommitStillCommitWhateverTheFileLists) {
    ConfigManager config(perUser_);
    Tab2Controller tab(config, nullptr);
    tab.viewDidLoad();
    // 五笔86 built once for the two ways of typing that use a code table.
    ASSERT_TRUE(test::serveUntilDone(
        [&](std::function<void(bool)> done) {
            tab.setTablePicked(done);
            tab.didSelectPage(Tab2Controller::codeTablesAlone);
        },
        std::chrono::seconds(300)));
    tab.didSelectPage(Tab2Controller::doublePinyin);
    ShuangPinPage layouts(config, TableLocations::current());
    layouts.install();
    layouts.willAppear();
    ASSERT_TRUE(layouts.selectScheme("自然码"));

    const struct {
        const char* name;
        int page;
        std::string word;  // the keys of 你好, then Space
    } ways[] = {
        {"full pinyin", Tab2Controller::fullPinyin, "nihao"},
        {"double pinyin", Tab2Controller::doublePinyin, "nihk"},
        {"code tables", Tab2Controller::codeTablesAlone, "wqvb"},
        {"double pinyin with a code table", Tab2Controller::combined, "nihk"},
    };
    // What an earlier version stored: Space, Tab, Return, a line feed, Escape, Delete,
    // the ideographic space, and Space beside a character that stays a code key.
    const std::vector<std::string> stored = {" ", "\t", "\r", "\n", "\x1b", "\x7f", "\u3000", "/ "};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        tab.didSelectPage(way.page);
        for (const auto& extra : stored) {
            SCOPED_TRACE(::testing::PrintToString(extra));
            config.extraCode = extra;
            config.save();
            ASSERT_EQ(ConfigManager(perUser_).extraCode, extra);
            std::vector<std::string> scripts{way.word + " ", way.word + "{Return}"}, lines{"你好", way.word};
            // The character listed beside the blank joins the code.
            if (extra.find('/') != std::string::npos) {
                scripts.push_back(way.word + "/{Return}");
                lines.push_back(way.word + "/");
            }
            const Typed typed = type(scripts);
            EXPECT_EQ(typed.lines, lines) << typed.errors;
        }
    }
}

} // namespace
} // namespace kelvane
#endif
