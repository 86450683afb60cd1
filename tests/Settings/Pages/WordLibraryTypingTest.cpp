// A word library imported on Kelvane's word-library page, then typed in the
// input method's console client: its words take their place among the main
// dictionary's.
#include "ConsoleTyping.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Settings/BuiltinFiles.h"
#include "Settings/ConfigManager.h"
#include "Settings/Pages/PbarController.h"
#include "Settings/Pages/TabThreeController.h"
#include "Settings/Tables/ExtendedPage.h"
#include "support/TracePages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

class WordLibraryTyping : public test::ConsoleTypingFixture {
protected:
    // The page's "+" with the file, then its tick, served until the import ended.
    static bool importOnThePage(ExtendedPage& page, const fs::path& file) {
        plat::RunLoopDriver driver(plat::MainQueue::shared());
        int calls = 0;
        bool ok = false;
        plat::MainQueue::shared().async([&] {
            page.addFiles({file});
            int row = -1;
            for (int r = 0; r < page.rowCount(); ++r)
                if (!page.imported(r) && page.name(r) == file.stem().string()) row = r;
            if (row < 0) {
                ++calls;
                return;
            }
            page.toggleRow(row, [&](bool result) {
                ok = result;
                ++calls;
            });
        });
        driver.runUntil([&] { return calls > 0; }, std::chrono::seconds(120));
        return ok;
    }

    // "扩展词库" ticked on the system tab, and the file imported on the page.
    void importLibrary(const fs::path& file) {
        ConfigManager config(perUser_);
        TabThreeController tab(config);
        tab.toggle(TabThreeController::Box::extended, true);
        ExtendedPage page(config, [] { return PbarController::make(); });
        ASSERT_TRUE(importOnThePage(page, file));
    }

    // Full pinyin, or double pinyin on 小鹤's keys (小浪双拼 holds them).
    void typeIn(bool quanPin) {
        ConfigManager config(perUser_);
        BuiltinFiles::install(BuiltinFiles::Page::ShuangPin);
        config.quanPin = quanPin;
        config.inputPlanName = "小浪双拼";
        config.save();
    }

    // The page shown after the last key of each script (letters only).
    static std::vector<std::vector<std::string>> lastPages(const std::vector<std::string>& scripts) {
        return taviro::test::lastTracePages(test::type(scripts, {"--trace"}).lines, scripts);
    }
};

TEST_F(WordLibraryTyping, LibraryWordsFollowTheCommonestWordsOfTheirReading) {
    const fs::path file = taviro::test::freshDir("library") / "术语.txt";
    std::ofstream(file) << "钟郭\tzhong'guo\n尼好\tni'hao\n史籍\tshi'ji\n石鸡\tshi'ji\n岑层\tcen'ceng\n";
    ASSERT_NO_FATAL_FAILURE(importLibrary(file));
    struct Case {
        const char* keys;
        const char* first;
        std::vector<const char*> onThePage;
    };
    const std::vector<Case> cases = {
        {"zhongguo", "中国", {"钟郭"}},
        {"nihao", "你好", {"尼好"}},
        // Two words of nearly equal weight both stay ahead of the library's.
        {"shiji", "实际", {"世纪"}},
        // A reading the main dictionary lacks: the sentence leads, the
        // library's word follows.
        {"cenceng", "岑曾", {"岑层"}},
    };
    std::vector<std::string> scripts;
    for (const auto& c : cases) scripts.push_back(c.keys);
    const auto pages = lastPages(scripts);
    ASSERT_EQ(pages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].keys);
        const auto& page = pages[i];
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(page.front(), cases[i].first);
        for (const char* word : cases[i].onThePage)
            EXPECT_NE(std::find(page.begin(), page.end(), word), page.end()) << word;
    }
}

// Syllables written with capitals or stray spaces are typed like any others.
TEST_F(WordLibraryTyping, SyllablesWithCapitalsOrSpacesAreOffered) {
    const fs::path file = taviro::test::freshDir("library") / "大写.txt";
    std::ofstream(file) << "岑层\tCen'CENG\n钟郭\t zhong ' guo \n";
    ASSERT_NO_FATAL_FAILURE(importLibrary(file));
    const auto pages = lastPages({"cenceng", "zhongguo"});
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(std::find(pages[0].begin(), pages[0].end(), "岑层"), pages[0].end());
    EXPECT_NE(std::find(pages[1].begin(), pages[1].end(), "钟郭"), pages[1].end());
}

// Where the main dictionary has no word for the whole reading, the sentence
// leads and the library's words follow it on the first page, in full and in
// double pinyin (小鹤's keys).
TEST_F(WordLibraryTyping, TheSentenceLeadsAReadingOnlyALibraryHas) {
    const fs::path file = taviro::test::freshDir("library") / "生僻.txt";
    std::ofstream(file) << "乂俺壯\tyi'an'zhuang\n维丹威\twei'dan'wei\n钟郭\tzhong'guo\n";
    ASSERT_NO_FATAL_FAILURE(importLibrary(file));
    struct Case {
        const char* keys;
        const char* first;
        const char* library;
    };
    const std::vector<Case> fullPinyin = {
        {"yianzhuang", "已安装", "乂俺壯"},
        {"weidanwei", "为单位", "维丹威"},
        {"zhongguo", "中国", "钟郭"},
    };
    const std::vector<Case> doublePinyin = {
        {"yianvl", "已安装", "乂俺壯"},
        {"wwdjww", "为单位", "维丹威"},
        {"vsgo", "中国", "钟郭"},
    };
    for (bool quanPin : {true, false}) {
        SCOPED_TRACE(quanPin ? "full pinyin" : "double pinyin");
        typeIn(quanPin);
        const auto& cases = quanPin ? fullPinyin : doublePinyin;
        std::vector<std::string> scripts;
        for (const auto& c : cases) scripts.push_back(c.keys);
        const auto pages = lastPages(scripts);
        ASSERT_EQ(pages.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].keys);
            const auto& page = pages[i];
            ASSERT_FALSE(page.empty());
            EXPECT_EQ(page.front(), cases[i].first);
            EXPECT_NE(std::find(page.begin(), page.end(), cases[i].library), page.end()) << cases[i].library;
        }
    }
}

// Libraries spell ü as the keys do (lve, nve) or as ü; their words are typed
// as any other, in full pinyin (either spelling) and in double pinyin.
TEST_F(WordLibraryTyping, WordsSpeltWithVOrUmlautAreTyped) {
    const fs::path file = taviro::test::freshDir("library") / "ü.txt";
    std::ofstream(file) << "掠虐\tlve'nve\n女驴\tnü'lü\n虐略\tnüe'lüe\n律掠\tlv'lüe\n";
    ASSERT_NO_FATAL_FAILURE(importLibrary(file));
    struct Case {
        const char* keys;
        const char* word;
    };
    const std::vector<Case> fullPinyin = {
        {"lvenve", "掠虐"}, {"luenue", "掠虐"}, {"nvlv", "女驴"}, {"nuelue", "虐略"}, {"nvelve", "虐略"}, {"lvlve", "律掠"},
    };
    const std::vector<Case> doublePinyin = {{"ltnt", "掠虐"}, {"nvlv", "女驴"}, {"ntlt", "虐略"}, {"lvlt", "律掠"}};
    for (bool quanPin : {true, false}) {
        SCOPED_TRACE(quanPin ? "full pinyin" : "double pinyin");
        typeIn(quanPin);
        const auto& cases = quanPin ? fullPinyin : doublePinyin;
        std::vector<std::string> scripts;
        for (const auto& c : cases) scripts.push_back(c.keys);
        const auto pages = lastPages(scripts);
        ASSERT_EQ(pages.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_NE(std::find(pages[i].begin(), pages[i].end(), cases[i].word), pages[i].end())
                << cases[i].keys << " " << cases[i].word;
    }
}

} // namespace
} // namespace kelvane
