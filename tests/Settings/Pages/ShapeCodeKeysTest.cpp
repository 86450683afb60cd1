// Keys around shape codes under the commit rules: codes typed run together with
// English input on, addresses after digits, a period after a whole code and short
// English words. The table and the rule are picked through Kelvane's pages; the keys
// are typed through the input method's console client.
#ifdef TAVIRO_TYPE_PATH
#include "Pages/ConsoleTyping.h"
#include "Tables/TablePageFixture.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Utf8.h"
#include "Platform/Text/TextFileReader.h"
#include "Settings/ConfigManager.h"
#include "Settings/Pages/Tab2Controller.h"
#include "Settings/Pages/TabOneController.h"
#include "Settings/Tables/CodeTablePage.h"
#include "Settings/Tables/CombinedSchemePage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

constexpr int kEmptyCodePushes = 3;  // 空码顶字上屏

bool served(const std::function<void(std::function<void(bool)>)>& start) {
    return test::serveUntilDone(start, std::chrono::seconds(300));
}

// The codes of the first `n` words of two characters or more in a table file (the
// shipped tables list the commonest words first), each word's first code of letters.
std::vector<std::string> commonWordCodes(const fs::path& file, std::size_t n) {
    std::vector<std::string> codes;
    std::set<std::string> words;
    const auto text = plat::readWholeFile(file).value_or("");
    for (auto line : plat::splitLines(text)) {
        if (codes.size() == n) break;
        const auto f = plat::splitFields(line, '\t');
        if (f.size() < 2 || f[1].empty()) continue;
        const auto chars = plat::decodeUtf8(f[0]);
        if (!chars || chars->size() < 2) continue;
        bool letters = true;
        for (char c : f[1]) letters = letters && c >= 'a' && c <= 'z';
        if (!letters || !words.insert(std::string(f[0])).second) continue;
        codes.emplace_back(f[1]);
    }
    return codes;
}

std::string trimmed(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class ShapeCodeKeys : public test::ConsoleTypingFixture {
protected:
    // A new profile's first click on 纯码表, then `title` picked on the code-table page.
    void pickTable(ConfigManager& config, CodeTablePage& page, const std::string& title) {
        Tab2Controller tab(config, nullptr);
        tab.viewDidLoad();
        ASSERT_TRUE(served([&](std::function<void(bool)> done) {
            tab.setTablePicked(done);
            tab.didSelectPage(Tab2Controller::codeTablesAlone);
        }));
        page.install();
        page.willAppear();
        if (title != ConfigManager(perUser_).codeTableName) {
            ASSERT_TRUE(served([&](std::function<void(bool)> done) { page.selectMainCodeTable(title, nullptr, done); }));
        }
        ASSERT_EQ(ConfigManager(perUser_).codeTableName, title);
    }

    // The lines typed; `errors` gets what the console client told.
    static std::vector<std::string> typed(const std::vector<std::string>& scripts, std::string* errors = nullptr) {
        auto run = test::type(scripts);
        for (auto& line : run.lines) line = trimmed(line);
        if (errors) *errors = std::move(run.errors);
        return run.lines;
    }
};

// Common words' codes typed run together in the tables keyed by double pinyin, under
// 空码顶字上屏 with 中英混输 on: every code gives the word it gives with English
// off. An English word goes in only by the Space at the end of a line, after the
// words the keys before it pushed out.
class RunTogether : public ShapeCodeKeys, public ::testing::WithParamInterface<std::string> {};

TEST_P(RunTogether, ARulePushesOutWordsOfTheTableNeverEnglish) {
    const std::string title = GetParam();
    ConfigManager config(perUser_);
    CodeTablePage page(config, TableLocations::current());
    ASSERT_NO_FATAL_FAILURE(pickTable(config, page, title));
    ASSERT_TRUE(page.setCommitRule(kEmptyCodePushes));
    ASSERT_TRUE(ConfigManager(perUser_).mixEnglishInput);

    const auto codes = commonWordCodes(page.userFolder() / (title + ".txt"), 200);
    ASSERT_EQ(codes.size(), 200u);
    // The reported lines, every two codes that follow each other, and the codes
    // three by three.
    std::vector<std::string> scripts = {"womfkeyini ", "bunglihhkdui "};
    for (std::size_t i = 0; i + 2 <= codes.size(); ++i) scripts.push_back(codes[i] + codes[i + 1] + " ");
    for (std::size_t i = 0; i + 3 <= codes.size(); i += 3) scripts.push_back(codes[i] + codes[i + 1] + codes[i + 2] + " ");

    const auto withEnglish = typed(scripts);
    TabOneController general(config);
    general.toggle(TabOneController::Box::mixEnglishInput, false);
    const auto without = typed(scripts);
    general.toggle(TabOneController::Box::mixEnglishInput, true);
    ASSERT_EQ(withEnglish.size(), scripts.size());
    ASSERT_EQ(without.size(), scripts.size());

    std::size_t failures = 0;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const std::string& on = withEnglish[i];
        const std::string& off = without[i];
        if (on == off) continue;
        // Space may take an English word the list offers for the last keys: the
        // words before it are those typed without English.
        std::size_t at = on.size();
        while (at > 0 && isAsciiLetter(on[at - 1])) --at;
        const bool englishAtTheEnd = at < on.size() && off.starts_with(on.substr(0, at)) &&
                                     on.substr(0, at).find_first_of(
                                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
        if (englishAtTheEnd) continue;
        if (++failures <= 12) ADD_FAILURE() << title << ": " << scripts[i] << "gives " << on << ", not " << off;
    }
    EXPECT_EQ(failures, 0u) << title << ": " << failures << " lines of " << scripts.size();
}

// The codes of a table file.
std::set<std::string> codesOf(const fs::path& file) {
    std::set<std::string> codes;
    const auto text = plat::readWholeFile(file).value_or("");
    for (auto line : plat::splitLines(text)) {
        const auto f = plat::splitFields(line, '\t');
        if (f.size() >= 2 && !f[1].empty()) codes.emplace(f[1]);
    }
    return codes;
}

// Common English words of two to four letters.
const char* const kShortWords[] = {
    "good", "that", "this", "with", "have", "from", "they", "will", "what", "when", "make", "like", "time",
    "just", "know", "take", "year", "some", "them", "than", "then", "look", "only", "come", "over", "also",
    "back", "work", "well", "even", "want", "give", "most", "very", "new",  "way",  "use",  "man",  "see",
    "him",  "two",  "how",  "our",  "out",  "get",  "has",  "had",  "was",  "one",  "all",  "any",  "can",
    "her",  "say",  "she",  "the",  "you",  "and",  "but",  "not",  "who",  "go",   "me",   "we",   "to",
    "up",   "my",   "he",   "it",   "is",   "do",   "so",   "no",   "if",   "of",   "on",   "in",   "at",
};

// No key is lost or cut out of its text under any rule and any choice of what an
// empty code does (五笔86): an address after digits keeps its keys, a "." after a
// whole code that has no page to turn stays in the address it begins, and an English
// word of two to four letters that is no code goes in whole with Space. wang (佢)
// alone is committed at its last key by the rules that commit a code with one word,
// and the "." after it is punctuation.
TEST_F(ShapeCodeKeys, KeysAroundCodesStayUnderEveryRule) {
    ConfigManager config(perUser_);
    CodeTablePage page(config, TableLocations::current());
    ASSERT_NO_FATAL_FAILURE(pickTable(config, page, "五笔86"));
    const auto codes = codesOf(page.userFolder() / "五笔86.txt");
    const std::vector<std::string> addresses = {"123456@qq.com", "10086@qq.com", "8@163.com", "2024@mail.qq.com"};
    std::vector<std::string> scripts, asTyped;
    for (const auto& a : addresses) {
        scripts.push_back(a + " ");
        asTyped.push_back(a);
    }
    for (const std::string word : kShortWords) {
        // A word that is a code, or begins one, lists that code's words.
        const auto at = codes.lower_bound(word);
        if (at != codes.end() && at->starts_with(word)) continue;
        scripts.push_back(word + " ");
        asTyped.push_back(word);
    }
    ASSERT_GE(scripts.size(), addresses.size() + 20);
    scripts.push_back("wang.li@163.com ");
    const auto titles = page.commitRules();
    for (int rule = 0; rule < 5; ++rule) {
        if (!page.commitRuleOffered(rule)) continue;
        ASSERT_TRUE(page.setCommitRule(rule));
        auto expected = asTyped;
        expected.push_back(rule == 1 || rule == 4 ? "佢。li@163.com" : "wang.li@163.com");
        for (int emptyCode : {0, 1, 2}) {
            page.setEmptyCleanIndex(emptyCode);
            const auto lines = typed(scripts);
            ASSERT_EQ(lines.size(), scripts.size()) << titles[rule];
            for (std::size_t i = 0; i < lines.size(); ++i)
                EXPECT_EQ(lines[i], expected[i]) << titles[rule] << ", 空码 " << emptyCode << ": " << scripts[i];
        }
    }
}

// The same addresses after digits on a new profile (full pinyin): the keys after
// the "@" are the address's, not pinyin.
TEST_F(ShapeCodeKeys, AnAddressAfterDigitsKeepsItsKeysInFullPinyin) {
    const std::vector<std::string> addresses = {"123456@qq.com", "10086@qq.com", "8@163.com", "2024@mail.qq.com"};
    std::vector<std::string> scripts;
    for (const auto& a : addresses) scripts.push_back(a + " ");
    EXPECT_EQ(typed(scripts), addresses);
}

// 双拼+码表 picked on its page with 自然码 and its table, under every rule, then
// 全拼 picked on the same page, which keeps the rule: the table's codes are
// pushed out by the rule, full pinyin is never cut.
TEST_F(ShapeCodeKeys, TheCombinedPagesRuleActsOnTheTableNeverOnFullPinyin) {
    ConfigManager config(perUser_);
    CombinedSchemePage page(config, TableLocations::current());
    ASSERT_TRUE(test::pickCombined(page, "自然码", "自然码"));
    ASSERT_EQ(ConfigManager(perUser_).codeTableName, "自然码");
    const std::vector<std::string> pinyin = {"nihao ", "zhongguoren ", "nihaoshijie "};
    const std::vector<std::string> words = {"你好", "中国人", "你好世界"};
    for (int rule = 0; rule < 5; ++rule) {
        SCOPED_TRACE(page.commitRules()[std::size_t(rule)]);
        page.setCommitRule(rule);
        ASSERT_EQ(ConfigManager(perUser_).fourCode, rule);
        // wo mf ke yi ni: each word pushed out, or committed, at its code's end.
        EXPECT_EQ(typed({rule == 0 ? "womf keyi ni " : "womfkeyini "}), std::vector<std::string>{"我们可以你"});
        page.useQuanpin();
        ASSERT_TRUE(ConfigManager(perUser_).quanPin);
        EXPECT_EQ(typed(pinyin), words);
        page.useShuangpin();
    }
}

// 双拼+码表 with the main code table box on and no table picked yet: a rule chosen
// on the page puts double pinyin under a rule with no table in use. The rule's
// shape codes are then the built-in table's pinyin spellings (and the words learnt
// by their keys: 你好 of nihk, learnt under 空格上屏), other keys of the layout go
// in as typed, and the input method says so once; 空格上屏 types double pinyin,
// and so does a table picked then, under every rule, with nothing said.
TEST_F(ShapeCodeKeys, ARuleChosenBeforeATableIsToldAndLosesNoKey) {
    ConfigManager config(perUser_);
    CombinedSchemePage page(config, TableLocations::current());
    page.install();
    page.setUp();
    page.useShuangpin();
    ASSERT_TRUE(page.selectScheme("自然码"));
    page.setMainOn(true);
    const std::string told = "双拼的上屏方式需要主码表";
    for (int rule = 0; rule < 5; ++rule) {
        SCOPED_TRACE(page.commitRules()[std::size_t(rule)]);
        page.setCommitRule(rule);
        const ConfigManager saved(perUser_);
        ASSERT_EQ(saved.fourCode, rule);
        ASSERT_EQ(saved.codeTableVersion, -1);
        std::string errors;
        if (rule == 0) {
            EXPECT_EQ(typed({"nihk ", "vsgo ", "womf "}, &errors), (std::vector<std::string>{"你好", "中国", "我们"}));
        } else {
            EXPECT_EQ(typed({"nihao ", "zhongguoren ", "wohk ", "nihk "}, &errors),
                      (std::vector<std::string>{"你好", "中国人", "wohk", "你好"}));
        }
        EXPECT_EQ(test::count(errors, told), rule == 0 ? 0u : 1u) << errors;
    }
    ASSERT_TRUE(served([&](std::function<void(bool)> done) { page.selectMainCodeTable("自然码", nullptr, done); }));
    for (int rule = 0; rule < 5; ++rule) {
        SCOPED_TRACE(page.commitRules()[std::size_t(rule)] + ", 自然码 picked");
        page.setCommitRule(rule);
        std::string errors;
        typed({"nihk "}, &errors);
        EXPECT_EQ(test::count(errors, told), 0u) << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(DoublePinyinTables, RunTogether,
                         ::testing::Values("自然码", "大牛双拼", "键道3", "键道3音笔", "星空键道6.2", "智能 ABC 固顶码"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return "Table" + std::to_string(info.index);
                         });

} // namespace
} // namespace kelvane
#endif
