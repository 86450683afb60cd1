// The generated built-in files as the programs use them: every scheme through
// the pinyin model's double-pinyin reader, the tables through their text
// format, and typing through the console client with a built-in scheme
// installed the way the preferences application installs it.
#include "support/TracePages.h"
#include "InputMethod/Core/Double2Pinyin.h"
#include "InputMethod/Core/PyString.h"
#include "InputMethod/Core/Settings.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Foundation/Utf8.h"
#include "Platform/Text/TextFileReader.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Platform/Notifications/RecordingCommandChannel.h"
#include "InputMethod/Core/Database/Database.h"
#include "Settings/BuiltinFiles.h"
#include "Settings/CodeTable/TableSources.h"
#include "Settings/FileFingerprint.h"
#include "SharedLib/contract/TableSources.h"
#include "SharedLib/sqlkit/SQLDatabaseAdditions.h"
#include "Settings/CodeTable/CodeTableChooser.h"
#include "Settings/ConfigManager.h"
#include "Settings/NotificationSender.h"
#include "Settings/Functions/ModelManager.h"
#include "Settings/Pages/PbarController.h"
#include "Settings/Tables/CustomPhraseEditor.h"
#include "Settings/Tables/ShuangPinPage.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLResultSet.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <fstream>
#include <thread>
#include <functional>
#include <vector>

namespace fs = std::filesystem;
using kelvane::BuiltinFiles;
using taviro::Double2Pinyin;
using taviro::PyString;

extern char** environ;

namespace {

const fs::path kKelvane = KELVANE_RESOURCE_DIR;

taviro::Settings doublePinyin() {
    taviro::Settings s;
    s.quanPin = false;
    return s;
}

// The spellings a buffer converts to, one set per syllable.
std::vector<std::set<std::string>> spellings(const Double2Pinyin& d, const std::string& keys) {
    std::vector<std::set<std::string>> out;
    for (const auto& codes : d.convertDoublePinyin(keys, doublePinyin())) {
        std::set<std::string> texts;
        for (int c : codes) texts.insert(std::string(PyString::syllableTextForCode(c)));
        out.push_back(texts);
    }
    return out;
}

} // namespace

// Every scheme loads and types a few syllables as its published layout has them.
TEST(BuiltinSchemes, EverySchemeTypesItsLayoutsSyllables) {
    using Cases = std::vector<std::pair<std::string, std::vector<std::string>>>;
    const Cases ziranma = {{"vsgo", {"zhong", "guo"}}, {"nihk", {"ni", "hao"}}, {"uhxm", {"shang", "xian"}},
                           {"igld", {"cheng", "liang"}}, {"aaah", {"a", "ang"}}, {"jtlv", {"jue", "lv"}}};
    const Cases xiaohe = {{"vsgo", {"zhong", "guo"}}, {"nihc", {"ni", "hao"}}, {"uhxm", {"shang", "xian"}},
                          {"bkjl", {"bing", "jiang"}}, {"xnww", {"xiao", "wei"}}, {"aaah", {"a", "ang"}}};
    const Cases abc = {{"asgo", {"zhong", "guo"}}, {"nihk", {"ni", "hao"}}, {"vhxw", {"shang", "xian"}},
                       {"ekjt", {"chao", "jiang"}}, {"oaoh", {"a", "ang"}}, {"zqjm", {"zei", "jue"}}};
    const Cases microsoft = {{"vsgo", {"zhong", "guo"}}, {"nihk", {"ni", "hao"}}, {"uhxm", {"shang", "xian"}},
                             {"b;ly", {"bing", "lv"}},  {"oaoh", {"a", "ang"}}, {"jtxc", {"jue", "xiao"}}};
    const Cases pinyinjiajia = {{"vygo", {"zhong", "guo"}}, {"nihd", {"ni", "hao"}}, {"igxj", {"shang", "xian"}},
                                {"bqjh", {"bing", "jiang"}}, {"ldlv", {"lao", "lv"}}, {"aaag", {"a", "ang"}}};
    const Cases ziguang = {{"uhgo", {"zhong", "guo"}}, {"nihq", {"ni", "hao"}}, {"isxf", {"shang", "xian"}},
                           {"b;jg", {"bing", "jiang"}}, {"aqxb", {"chao", "xiao"}}, {"oaos", {"a", "ang"}}};
    const std::map<std::string, Cases> schemes = {
        {"智能ABC.plist", abc},          {"小浪双拼.plist", xiaohe},           {"紫光拼音.plist", ziguang},
        {"自然码.plist", ziranma},       {"拼音加加.plist", pinyinjiajia},     {"微软双拼2003.plist", microsoft},
        {"微软双拼2003标准版.plist", microsoft}, {"大牛双拼.plist", xiaohe}, {"星空键道.plist", xiaohe},
        {"键道3.plist", xiaohe},         {"键道6.plist", xiaohe},              {"国标双拼.plist", ziranma},
    };
    ASSERT_EQ(schemes.size(), BuiltinFiles::splist.size());
    for (auto name : BuiltinFiles::splist) {
        SCOPED_TRACE(std::string(name));
        const fs::path path = kKelvane / fs::path(name);
        auto root = plat::readPlistFile(path, plat::PlistValue::Type::Dictionary);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->find("Version")->asString(), "2.0");
        Double2Pinyin d(path);
        const auto scheme = d.scheme();
        EXPECT_FALSE(scheme->sheng.empty());
        EXPECT_FALSE(scheme->yun.empty());
        EXPECT_FALSE(scheme->special.empty());
        for (const auto& [keys, expected] : schemes.at(std::string(name))) {
            const auto got = spellings(d, keys);
            ASSERT_EQ(got.size(), expected.size()) << keys;
            for (std::size_t i = 0; i < expected.size(); ++i)
                EXPECT_TRUE(got[i].count(expected[i])) << keys << " syllable " << i << " lacks " << expected[i];
        }
    }
}

// Code and assist tables are "word<TAB>code" lines with lower-case key codes;
// assist codes have two keys (one in the "-纯单辅" tables).
TEST(BuiltinTables, LinesHaveTheImportersFormat) {
    auto check = [](std::string_view name, std::size_t minLines, std::size_t codeMin, std::size_t codeMax) {
        SCOPED_TRACE(std::string(name));
        auto text = plat::readWholeFile(kKelvane / fs::path(name));
        ASSERT_TRUE(text);
        std::size_t lines = 0, bad = 0;
        for (auto line : plat::splitLines(*text)) {
            if (line.empty()) continue;
            ++lines;
            auto f = plat::splitFields(line, '\t');
            const bool ok = f.size() == 2 && !f[0].empty() && f[1].size() >= codeMin && f[1].size() <= codeMax &&
                            std::all_of(f[1].begin(), f[1].end(), [](char c) { return (c >= 'a' && c <= 'z') || c == ';'; });
            if (!ok) ++bad;
        }
        EXPECT_GE(lines, minLines);
        EXPECT_EQ(bad, 0u);
    };
    for (auto name : BuiltinFiles::ctlist) check(name, 7000, 1, 64);
    for (auto name : BuiltinFiles::fplist) {
        const bool single = std::string_view(name).find("纯单辅") != std::string_view::npos;
        check(name, 7800, 1, single ? 1 : 2);
    }
}

// Known codes of the tables give their words.
TEST(BuiltinTables, KnownCodesGiveTheirWords) {
    const struct {
        const char* file;
        const char* word;
        const char* code;
    } cases[] = {
        {"五笔86.txt", "工", "a"},        {"五笔86.txt", "中国", "khlg"},   {"09五笔第一代.txt", "工", "aaaa"},
        {"雅虎倉頡.txt", "日", "a"},      {"仓颉五代.txt", "明", "ab"},      {"自然码.txt", "中国", "vsgo"},
        {"大牛双拼.txt", "你好", "nihc"}, {"智能 ABC 固顶码.txt", "中国", "asgo"}, {"键道3.txt", "的", "dep"},
        {"五笔画.txt", "一", "h"},        {"86版五笔辅码.txt", "的", "rq"}, {"速成辅码.txt", "明", "ab"},
        {"小牛形码-纯单辅.txt", "的", "p"},
    };
    std::map<std::string, std::set<std::string>> lines;
    for (const auto& c : cases) {
        auto& set = lines[c.file];
        if (set.empty()) {
            const std::string text = plat::readWholeFile(kKelvane / c.file).value_or("");
            for (auto line : plat::splitLines(text)) set.emplace(line);
        }
        EXPECT_TRUE(set.count(std::string(c.word) + "\t" + c.code)) << c.file << " " << c.word << " " << c.code;
    }
}

// No word of a table carries ASCII punctuation after it: a source's marks
// (a "." after rare characters) are no part of the word.
TEST(BuiltinTables, NoWordEndsInAPunctuationMark) {
    std::vector<std::string_view> names(BuiltinFiles::ctlist.begin(), BuiltinFiles::ctlist.end());
    names.insert(names.end(), BuiltinFiles::fplist.begin(), BuiltinFiles::fplist.end());
    for (auto name : names) {
        SCOPED_TRACE(std::string(name));
        auto text = plat::readWholeFile(kKelvane / fs::path(name));
        ASSERT_TRUE(text);
        std::size_t marked = 0;
        std::string example;
        for (auto line : plat::splitLines(*text)) {
            const auto f = plat::splitFields(line, '\t');
            if (f.empty() || f[0].empty()) continue;
            const auto last = static_cast<unsigned char>(f[0].back());
            if (last < 0x80 && std::ispunct(last) && !marked++) example = std::string(line);
        }
        EXPECT_EQ(marked, 0u) << "for example " << example;
    }
}

namespace {

// The (word, code) lines of a shipped table or list.
std::vector<std::pair<std::string, std::string>> tableLines(std::string_view name) {
    std::vector<std::pair<std::string, std::string>> lines;
    const auto text = plat::readWholeFile(kKelvane / fs::path(name)).value_or("");
    for (auto line : plat::splitLines(text)) {
        const auto f = plat::splitFields(line, '\t');
        if (f.size() >= 2) lines.emplace_back(std::string(f[0]), std::string(f[1]));
    }
    return lines;
}

bool isIdeograph(char32_t c) {
    return c == 0x3007 || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x323AF);
}

} // namespace

// No table offers a private-use code point (a blank box), and under no code a
// radical, symbol or letter stands before a word of characters of that code
// (⻪ looks like 黾, ⼯ like 工).
TEST(BuiltinTables, CharactersComeBeforeRadicalsSymbolsAndLettersAndNoPrivateUse) {
    std::vector<std::string_view> names(BuiltinFiles::ctlist.begin(), BuiltinFiles::ctlist.end());
    names.insert(names.end(), BuiltinFiles::fplist.begin(), BuiltinFiles::fplist.end());
    for (auto name : names) {
        SCOPED_TRACE(std::string(name));
        const auto lines = tableLines(name);
        ASSERT_FALSE(lines.empty());
        std::map<std::string, bool> firstIsOther; // code -> its first entry has no ideograph
        std::size_t privateUse = 0, otherFirst = 0;
        std::string example;
        for (const auto& [word, code] : lines) {
            const auto cps = plat::decodeUtf8(word).value_or(std::vector<char32_t>{});
            if (std::any_of(cps.begin(), cps.end(), [](char32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000; })) {
                if (!privateUse++) example = code;
                continue;
            }
            const bool characters = std::any_of(cps.begin(), cps.end(), isIdeograph);
            auto [it, first] = firstIsOther.emplace(code, !characters);
            if (!first && characters && it->second) {
                if (!otherFirst++) example = code;
                it->second = false;
            }
        }
        EXPECT_EQ(privateUse, 0u) << "for example under " << example;
        EXPECT_EQ(otherFirst, 0u) << "for example under " << example;
    }
}

// The commonest character of a code comes first under it, as a user of the
// table expects.
TEST(BuiltinTables, CommonCharactersComeFirstUnderTheirCode) {
    struct Case {
        const char* file;
        const char* word;
    };
    const Case cases[] = {
        {"仓颉五代.txt", "个"},       {"仓颉五代.txt", "的"},       {"自然码.txt", "大"},
        {"自然码.txt", "国"},         {"自然码.txt", "是"},         {"大牛双拼.txt", "大"},
        {"大牛双拼.txt", "国"},       {"智能 ABC 固顶码.txt", "大"}, {"智能 ABC 固顶码.txt", "国"},
        {"键道3.txt", "大"},          {"键道3.txt", "的"},          {"雅虎倉頡.txt", "日"},
        {"09五笔第一代.txt", "黾"},   {"五笔86.txt", "工"},
    };
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> tables;
    for (const auto& c : cases) {
        auto& lines = tables[c.file];
        if (lines.empty()) lines = tableLines(c.file);
        auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == c.word; });
        ASSERT_NE(line, lines.end()) << c.file << " " << c.word;
        auto first = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.second == line->second; });
        EXPECT_EQ(first->first, c.word) << c.file << " under " << line->second;
    }
}

// In the 五笔 tables a key typed four times gives that key's name character, before
// any word the source weighs more (多多 before 金, 串口 before 口).
TEST(BuiltinTables, KeyNameCharactersComeFirstUnderTheirKeysFourTimes) {
    const std::map<char, std::string> names = {
        {'a', "工"}, {'b', "子"}, {'c', "又"}, {'d', "大"}, {'e', "月"}, {'f', "土"}, {'g', "王"},
        {'h', "目"}, {'i', "水"}, {'j', "日"}, {'k', "口"}, {'l', "田"}, {'m', "山"}, {'n', "已"},
        {'o', "火"}, {'p', "之"}, {'q', "金"}, {'r', "白"}, {'s', "木"}, {'t', "禾"}, {'u', "立"},
        {'v', "女"}, {'w', "人"}, {'x', "纟"}, {'y', "言"},
    };
    for (const char* file : {"09五笔第一代.txt", "五笔86.txt"}) {
        std::map<std::string, std::string> first;
        for (const auto& [word, code] : tableLines(file)) first.emplace(code, word);
        for (const auto& [key, name] : names) {
            const std::string code(4, key);
            EXPECT_EQ(first[code], name) << file << " " << code;
        }
    }
}

// No table offers a character twice, once as a CJK compatibility ideograph and once
// as the unified ideograph it stands for (two identical-looking 金).
TEST(BuiltinTables, NoCompatibilityIdeographBesideItsUnifiedTwin) {
    std::map<char32_t, char32_t> twins;
    const auto data = plat::readWholeFile("/usr/share/unicode/UnicodeData.txt").value_or("");
    for (auto line : plat::splitLines(data)) {
        const auto f = plat::splitFields(line, ';');
        if (f.size() < 6 || f[5].empty() || f[5].find(' ') != std::string_view::npos || f[5][0] == '<') continue;
        const auto cp = static_cast<char32_t>(std::stoul(std::string(f[0]), nullptr, 16));
        if ((cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F))
            twins[cp] = static_cast<char32_t>(std::stoul(std::string(f[5]), nullptr, 16));
    }
    ASSERT_GT(twins.size(), 1000u);
    for (auto name : BuiltinFiles::ctlist) {
        SCOPED_TRACE(std::string(name));
        const auto lines = tableLines(name);
        std::set<std::string> words;
        for (const auto& l : lines) words.insert(l.first);
        std::size_t doubled = 0;
        std::string example;
        for (const auto& [word, code] : lines) {
            const auto cps = plat::decodeUtf8(word).value_or(std::vector<char32_t>{});
            std::string unified;
            for (char32_t c : cps) unified += plat::encodeUtf8(twins.count(c) ? twins[c] : c);
            if (unified != word && words.count(unified) && !doubled++) example = word + " " + code;
        }
        EXPECT_EQ(doubled, 0u) << "for example " << example;
    }
}

// A compatibility ideograph dropped for its unified twin leaves its code to the
// twin: the code gives the character first, not a radical or symbol alone.
TEST(BuiltinTables, ADroppedTwinsCodeKeepsItsCharacter) {
    const struct {
        const char* table;
        const char* code;
        const char* word;
    } cases[] = {
        {"09五笔第一代.txt", "kjnb", "黾"}, {"09五笔第一代.txt", "dfdf", "奔"}, {"09五笔第一代.txt", "aanl", "藍"},
        {"五笔86.txt", "finn", "礼"},       {"仓颉五代.txt", "ivnl", "郎"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.code);
        std::vector<std::string> words;
        for (const auto& [word, code] : tableLines(c.table))
            if (code == c.code) words.push_back(word);
        EXPECT_NE(std::find(words.begin(), words.end(), c.word), words.end());
        // A character comes first, never a radical or symbol alone.
        ASSERT_FALSE(words.empty());
        const auto first = plat::decodeUtf8(words.front()).value_or(std::vector<char32_t>{});
        EXPECT_TRUE(!first.empty() && isIdeograph(first.front())) << words.front();
    }
}

#ifdef TAVIRO_TYPE_PATH
namespace {

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The console client's output for each script of `scripts` (one line each),
// typed in `home`.
// The environment of `home` on a command line.
std::string homeEnvironment(const fs::path& home) {
    const std::string h = home.string();
    return "HOME=" + quoted(h) + " XDG_DATA_HOME=" + quoted(h + "/data") + " XDG_CONFIG_HOME=" + quoted(h + "/config") +
           " XDG_CACHE_HOME=" + quoted(h + "/cache");
}

// What a shell command prints, to its end.
std::string outputOf(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        pclose(pipe);
    }
    return out;
}

std::string typeIn(const fs::path& home, const std::vector<std::string>& scripts) {
    std::string command = homeEnvironment(home) + " TAVIRO_TYPE_LOOKUP_WAIT=30 timeout 300 " + quoted(TAVIRO_TYPE_PATH);
    for (const auto& keys : scripts) command += " " + quoted(keys);
    return outputOf(command + " 2>/dev/null </dev/null");
}

std::string typeIn(const fs::path& home, const std::string& keys) { return typeIn(home, std::vector{keys}); }

// One traced run of `keys` in `home`: the page shown after each key and the
// text committed.
struct TracedRun {
    std::vector<std::vector<std::string>> pages;
    std::string committed;
};

TracedRun tracedRun(const fs::path& home, const std::string& keys) {
    TracedRun run;
    const std::string out = typeIn(home, std::vector<std::string>{"--trace", keys});
    for (auto line : plat::splitLines(out)) {
        const auto f = plat::splitFields(line, '\t');
        if (f.size() != 3) {
            if (!line.empty()) run.committed += std::string(line) + "\n";
            continue;
        }
        run.pages.push_back(taviro::test::tracePageField(std::string(f[2])));
    }
    return run;
}

// The candidate pages shown after the last key of `keys` (typed in `home`):
// the first one, then those that "." turns to, `pages` in all.
std::vector<std::vector<std::string>> pagesAfter(const fs::path& home, const std::string& keys, int pages = 1) {
    auto shown = tracedRun(home, keys + std::string(pages - 1, '.') + "{Esc}").pages;
    std::vector<std::vector<std::string>> result;
    for (std::size_t i = keys.size() - 1; i < shown.size() && result.size() < static_cast<std::size_t>(pages); ++i)
        result.push_back(std::move(shown[i]));
    return result;
}

std::vector<std::string> pageAfter(const fs::path& home, const std::string& keys) {
    auto pages = pagesAfter(home, keys);
    return pages.empty() ? std::vector<std::string>{} : pages.front();
}

// The keys that type `keys` and pick `word` among its first three pages; none
// when it is not there.
std::string keysPicking(const fs::path& home, const std::string& keys, const std::string& word) {
    const auto pages = pagesAfter(home, keys, 3);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto it = std::find(pages[p].begin(), pages[p].end(), word);
        if (it != pages[p].end() && it - pages[p].begin() < 9)
            return keys + std::string(p, '.') + std::to_string(it - pages[p].begin() + 1);
    }
    return {};
}

// A home where the layout `plan` is installed and chosen, with full pinyin off.
fs::path doublePinyinHome(const std::string& plan) {
    const fs::path home = taviro::test::freshDir("type-plan");
    const fs::path userFolder = home / "Documents" / "塔维输入法";
    const fs::path perUser = home / "data" / "TaviroMac";
    EXPECT_TRUE(BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, kKelvane, userFolder).failed.empty());
    fs::create_directories(perUser);
    fs::copy_file(userFolder / "KeyMaps" / (plan + ".plist"), perUser / "spScheme.plist");
    plat::PlistValue config;
    config["QuanPin"] = false;
    config["InputPlanName"] = plan;
    EXPECT_TRUE(plat::writePlistFile(perUser / "config.plist", config));
    return home;
}

} // namespace

// With full pinyin off and a built-in scheme installed as the preferences
// application installs it (built-in files into the user folder, the chosen
// plan copied to "spScheme.plist"), double-pinyin codes type their words.
TEST(BuiltinSchemes, TypingThroughTheConsoleWithAnInstalledScheme) {
    const struct {
        const char* scheme;
        const char* keys;
        const char* committed;
    } cases[] = {
        {"自然码.plist", "nihk ", "你好\n"},   {"自然码.plist", "vsgo ", "中国\n"},
        {"小浪双拼.plist", "nihc ", "你好\n"}, {"智能ABC.plist", "asgo ", "中国\n"},
        {"微软双拼2003.plist", "vsgo ", "中国\n"}, {"紫光拼音.plist", "uhgo ", "中国\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.keys);
        const fs::path home = taviro::test::freshDir("type-scheme");
        const fs::path userFolder = home / "Documents" / "塔维输入法";
        const fs::path perUser = home / "data" / "TaviroMac";
        const auto report = BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, kKelvane, userFolder);
        ASSERT_TRUE(report.failed.empty());
        fs::create_directories(perUser);
        fs::copy_file(userFolder / "KeyMaps" / c.scheme, perUser / "spScheme.plist");
        plat::PlistValue config;
        config["QuanPin"] = false;
        ASSERT_TRUE(plat::writePlistFile(perUser / "config.plist", config));
        EXPECT_EQ(typeIn(home, c.keys), c.committed);
    }
}

// The layouts whose key map types ";" (for the final "ing") take it as a code
// key as soon as they are in use, whether chosen on the double-pinyin page or
// restored with "config.plist" and "spScheme.plist", without ";" in
// "ExtraCode".
TEST(BuiltinSchemes, SemicolonLayoutsTypeIngThroughTheConsole) {
    enum class Chosen { onThePage, restored };
    for (const std::string layout : {"微软双拼2003", "微软双拼2003标准版", "紫光拼音"}) {
        for (const Chosen how : {Chosen::onThePage, Chosen::restored}) {
            SCOPED_TRACE(layout + (how == Chosen::onThePage ? " chosen on the page" : " restored"));
            const fs::path home = taviro::test::freshDir("type-semicolon");
            const fs::path userFolder = home / "Documents" / "塔维输入法";
            const fs::path perUser = home / "data" / "TaviroMac";
            ASSERT_TRUE(BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, kKelvane, userFolder).failed.empty());
            fs::create_directories(perUser);
            if (how == Chosen::onThePage) {
                auto previous =
                    kelvane::NotificationSender::setChannel(std::make_shared<plat::RecordingCommandChannel>());
                {
                    kelvane::ConfigManager config(perUser);
                    kelvane::ShuangPinPage page(config, {perUser, userFolder, kKelvane});
                    page.willAppear();
                    ASSERT_TRUE(page.selectScheme(layout));
                    EXPECT_TRUE(page.quickExtra());
                    config.quanPin = false;
                    config.save();
                    EXPECT_EQ(config.extraCode, "");
                }
                kelvane::NotificationSender::setChannel(previous);
            } else {
                // What a restore leaves: the whole settings file and the layout's copy.
                plat::PlistValue config;
                config["QuanPin"] = false;
                config["InputPlanName"] = layout;
                config["ExtraCode"] = std::string();
                config["DisableBootButton"] = false;
                ASSERT_TRUE(plat::writePlistFile(perUser / "config.plist", config));
                fs::copy_file(userFolder / "KeyMaps" / (layout + ".plist"), perUser / "spScheme.plist");
            }
            EXPECT_EQ(typeIn(home, std::vector<std::string>{"m;zi ", "x;fu "}), "名字\n幸福\n");
        }
    }
}

namespace {

class SilentSink : public kelvane::ProgressSink {
public:
    void setDoubleValue(double) override {}
    void setMaxValue(double) override {}
    void incrementBy(double) override {}
    void setStringValue(const std::string&) override {}
};

// Chooses a built-in main code table (an assist table when `assist`) the way the
// code-table page does, with the input method's commands recorded instead of sent.
bool chooseMainCodeTable(const fs::path& perUser, const fs::path& userFolder, const std::string& title,
                         bool assist = false) {
    auto previous = kelvane::NotificationSender::setChannel(std::make_shared<plat::RecordingCommandChannel>());
    kelvane::ConfigManager config(perUser);
    const kelvane::TableLocations where{perUser, userFolder, kKelvane};
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    int calls = 0;
    bool ok = false;
    plat::MainQueue::shared().async([&] {
        using Select = void (*)(kelvane::ConfigManager&, const kelvane::TableLocations&, const std::string&,
                                std::shared_ptr<kelvane::ProgressSink>, kelvane::CodeTableChooser::Done);
        const Select select = assist ? static_cast<Select>(&kelvane::CodeTableChooser::selectAssistTable)
                                     : static_cast<Select>(&kelvane::CodeTableChooser::selectMainCodeTable);
        select(config, where, title, std::make_shared<SilentSink>(), [&](bool result) {
            ++calls;
            ok = result;
        });
    });
    driver.runUntil([&] { return calls > 0; }, std::chrono::seconds(60));
    kelvane::NotificationSender::setChannel(previous);
    return calls == 1 && ok;
}

// Turns assist codes on with the built-in table `title` and its hints shown,
// as the double-pinyin page does.
bool chooseAssistTable(const fs::path& perUser, const fs::path& userFolder, const std::string& title) {
    auto previous = kelvane::NotificationSender::setChannel(std::make_shared<plat::RecordingCommandChannel>());
    bool ok = false;
    {
        kelvane::ConfigManager config(perUser);
        kelvane::ShuangPinPage page(config, {perUser, userFolder, kKelvane});
        page.willAppear();
        page.setAssistOn(true);
        plat::RunLoopDriver driver(plat::MainQueue::shared());
        int calls = 0;
        plat::MainQueue::shared().async([&] {
            page.selectAssistTable(title, std::make_shared<SilentSink>(), [&](bool result) {
                ++calls;
                ok = result;
            });
        });
        driver.runUntil([&] { return calls > 0; }, std::chrono::seconds(60));
        page.setRevealAssist(true);
        ok = ok && calls == 1 && config.assistPlanName == title;
    }
    kelvane::NotificationSender::setChannel(previous);
    return ok;
}

} // namespace

// A word picked in double pinyin for a buffer (offered by its initials, as
// the word a shorter one begins, or behind what an assist code keeps) is
// learnt under the keys typed: the next run offers it first for them, with
// assist codes on or off, for an even or an odd number of keys.
TEST(BuiltinSchemes, AWordPickedForABufferComesFirstNextTime) {
    const struct {
        const char* plan;
        const char* assist;  // empty: assist codes off
        const char* keys;
        const char* word;
    } cases[] = {
        {"小浪双拼", "", "uiyj", "实验室"},        {"小浪双拼", "", "uiyj", "市场研究"},
        {"自然码", "", "uiyj", "实验室"},          {"智能ABC", "", "viyj", "实验室"},
        {"拼音加加", "", "iuyj", "市场研究"},      {"自然码", "", "yih", "袁崇焕"},
        {"自然码", "自然码辅码", "yih", "袁崇焕"}, {"自然码", "自然码辅码", "uiyj", "实验室"},
        {"自然码", "自然码辅码", "uisz", "史"},
    };
    // Each run of the console program looks its pages up anew, and a lookup that
    // misses its deadline on a busy machine leaves its words off that run's page (the
    // input method shows what it has by then). A case whose runs did not all show the
    // words it needs is tried again in a new home, while the time lasts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(480);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plan) + " " + c.assist + " " + c.keys + " " + c.word);
        std::string picking;
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() < until) {
            const fs::path home = doublePinyinHome(c.plan);
            if (*c.assist) {
                ASSERT_TRUE(
                    chooseAssistTable(home / "data" / "TaviroMac", home / "Documents" / "塔维输入法", c.assist));
            }
            const auto page = pageAfter(home, c.keys);
            ASSERT_FALSE(page.empty());
            ASSERT_NE(page.front(), c.word);
            picking = keysPicking(home, c.keys, c.word);
            if (picking.empty()) continue;
            // The pick, where that run's page held the word under its digit.
            const auto pick = tracedRun(home, picking);
            const std::size_t digit = static_cast<std::size_t>(picking.back() - '0');
            if (pick.pages.size() < picking.size()) continue;
            const auto& before = pick.pages[picking.size() - 2];
            if (before.size() < digit || before[digit - 1] != c.word) continue;
            EXPECT_EQ(pick.committed, std::string(c.word) + "\n");
            // The buffer again, where that run's page held the word.
            const auto again = tracedRun(home, std::string(c.keys) + " ");
            if (again.pages.size() < std::strlen(c.keys)) continue;
            const auto& page2 = again.pages[std::strlen(c.keys) - 1];
            if (std::find(page2.begin(), page2.end(), c.word) == page2.end()) continue;
            shown = true;
            EXPECT_EQ(page2.front(), c.word);
            EXPECT_EQ(again.committed, std::string(c.word) + "\n");
        }
        ASSERT_FALSE(picking.empty()) << "not among the candidates";
        EXPECT_TRUE(shown) << "no run showed the word where it was picked and after";
    }
}

// A built-in shape-code table chosen on the code-table page types its codes
// in the shape-code mode.
TEST(BuiltinTables, TypingThroughTheConsoleWithAChosenWubiTable) {
    const fs::path home = taviro::test::freshDir("type-wubi");
    const fs::path userFolder = home / "Documents" / "塔维输入法";
    const fs::path perUser = home / "data" / "TaviroMac";
    ASSERT_TRUE(BuiltinFiles::install(BuiltinFiles::Page::CodeTable, kKelvane, userFolder).failed.empty());
    ASSERT_TRUE(chooseMainCodeTable(perUser, userFolder, "五笔86"));
    auto config = plat::readPlistFile(perUser / "config.plist", plat::PlistValue::Type::Dictionary);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->find("CodeTableVersion")->asInteger(), 1);
    (*config)["QuanPin"] = false;
    (*config)["FourCode"] = 1;
    ASSERT_TRUE(plat::writePlistFile(perUser / "config.plist", *config));
    const struct {
        const char* keys;
        const char* committed;
    } cases[] = {{"khlg ", "中国\n"}, {"wqvb ", "你好\n"}, {"a ", "工\n"}};
    for (const auto& c : cases) EXPECT_EQ(typeIn(home, c.keys), c.committed) << c.keys;
}

// Shape-code words typed run together, each committed by the first key of the
// next (the overflow commit), are learnt as if committed by space: each code of
// several words leaves a user-dictionary row with the word it committed.
// One table a test: each builds its table and types through the console program.
class BuiltinTableRunOn : public ::testing::TestWithParam<const char*> {};

TEST_P(BuiltinTableRunOn, WordsCommittedByTheNextKeyAreLearnt) {
    {
        const std::string title = GetParam();
        SCOPED_TRACE(title);
        const fs::path home = taviro::test::freshDir("type-runon");
        const fs::path userFolder = home / "Documents" / "塔维输入法";
        const fs::path perUser = home / "data" / "TaviroMac";
        ASSERT_TRUE(BuiltinFiles::install(BuiltinFiles::Page::CodeTable, kKelvane, userFolder).failed.empty());
        ASSERT_TRUE(chooseMainCodeTable(perUser, userFolder, title));
        auto config = plat::readPlistFile(perUser / "config.plist", plat::PlistValue::Type::Dictionary);
        ASSERT_TRUE(config);
        (*config)["QuanPin"] = false;
        (*config)["FourCode"] = 1;
        (*config)["CodeLength"] = 4;
        ASSERT_TRUE(plat::writePlistFile(perUser / "config.plist", *config));

        // Four-key codes of several words, in the table's order.
        std::vector<std::string> codes;
        std::map<std::string, int> words;
        const std::string text = plat::readWholeFile(userFolder / (title + ".txt")).value_or("");
        for (auto line : plat::splitLines(text)) {
            const auto f = plat::splitFields(line, '\t');
            if (f.size() != 2 || f[1].size() != 4 || f[1][0] == 'z') continue;
            if (++words[std::string(f[1])] == 2) codes.emplace_back(f[1]);
            if (codes.size() == 20) break;
        }
        ASSERT_EQ(codes.size(), 20u);
        std::string keys;
        for (const auto& code : codes) keys += code;
        const std::string committed = typeIn(home, keys + " ");

        // Every row of the user dictionary, by its code.
        std::map<std::string, std::vector<std::string>> rows;
        sqlkit::SQLDatabase db((perUser / "user.db").string());
        ASSERT_TRUE(db.openWithFlags(SQLITE_OPEN_READONLY));
        std::vector<std::string> tables;
        if (auto rs = db.executeQuery("SELECT name FROM sqlite_master WHERE type='table'")) {
            while (rs->next()) tables.push_back(rs->stringForColumnIndex(0).value_or(""));
            rs->close();
        }
        for (const auto& table : tables)
            if (auto rs = db.executeQuery("SELECT Py, Word FROM \"" + table + "\"")) {
                while (rs->next())
                    rows[rs->stringForColumnIndex(0).value_or("")].push_back(rs->stringForColumnIndex(1).value_or(""));
                rs->close();
            }
        db.close();
        std::string learnt;
        for (const auto& code : codes) {
            const auto it = rows.find(code);
            if (it == rows.end() || it->second.size() != 1) {
                ADD_FAILURE() << code << " was not learnt once";
                continue;
            }
            learnt += it->second.front();
        }
        EXPECT_EQ(learnt + "\n", committed);
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltinTables, BuiltinTableRunOn, ::testing::Values("五笔86", "09五笔第一代"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "Wubi86" : "Wubi09FirstGeneration");
                         });

namespace {

// A home with the built-in code table `title` chosen and shape codes typed
// alone, learnt words before the table's.
fs::path shapeCodeHome(const std::string& title, const std::string& plan) {
    const fs::path home = taviro::test::freshDir("type-shape");
    const fs::path userFolder = home / "Documents" / "塔维输入法";
    const fs::path perUser = home / "data" / "TaviroMac";
    EXPECT_TRUE(BuiltinFiles::install(BuiltinFiles::Page::CodeTable, kKelvane, userFolder).failed.empty());
    EXPECT_TRUE(chooseMainCodeTable(perUser, userFolder, title));
    auto config = plat::readPlistFile(perUser / "config.plist", plat::PlistValue::Type::Dictionary);
    EXPECT_TRUE(config);
    if (!config) return home;
    (*config)["QuanPin"] = false;
    (*config)["FourCode"] = 1;
    (*config)["InputPlanName"] = plan;
    (*config)["CodetableInUserDict"] = true;
    EXPECT_TRUE(plat::writePlistFile(perUser / "config.plist", *config));
    return home;
}

void chooseLayout(const fs::path& home, const std::string& plan) {
    const fs::path perUser = home / "data" / "TaviroMac";
    auto config = plat::readPlistFile(perUser / "config.plist", plat::PlistValue::Type::Dictionary);
    ASSERT_TRUE(config);
    (*config)["InputPlanName"] = plan;
    ASSERT_TRUE(plat::writePlistFile(perUser / "config.plist", *config));
}

// Every word of user.db, whatever its table.
std::vector<std::string> learntWords(const fs::path& home) {
    std::vector<std::string> words;
    sqlkit::SQLDatabase db((home / "data" / "TaviroMac" / "user.db").string());
    if (!db.openWithFlags(SQLITE_OPEN_READONLY)) return words;
    std::vector<std::string> tables;
    if (auto rs = db.executeQuery("SELECT name FROM sqlite_master WHERE type='table'")) {
        while (rs->next()) tables.push_back(rs->stringForColumnIndex(0).value_or(""));
        rs->close();
    }
    for (const auto& table : tables)
        if (auto rs = db.executeQuery("SELECT Word FROM \"" + table + "\"")) {
            while (rs->next()) words.push_back(rs->stringForColumnIndex(0).value_or(""));
            rs->close();
        }
    db.close();
    return words;
}

} // namespace

// A rare character of 09五笔第一代 is typed, committed and learnt alone.
TEST(BuiltinTables, ARareCharacterIsTypedWithoutAMark) {
    const fs::path home = shapeCodeHome("09五笔第一代", "智能ABC");
    const auto page = pageAfter(home, "thgj");
    ASSERT_GE(page.size(), 4u);
    EXPECT_EQ(page[3], "𠛁");
    EXPECT_EQ(typeIn(home, "thgj4"), "𠛁\n");
    EXPECT_EQ(learntWords(home), std::vector<std::string>{"𠛁"});
    EXPECT_EQ(pageAfter(home, "thgj").front(), "𠛁");
}

// A word learnt under shape codes comes first for its code whichever
// double-pinyin layout is chosen afterwards.
TEST(BuiltinTables, ShapeCodeWordsStayWhenTheLayoutChanges) {
    const fs::path home = shapeCodeHome("五笔86", "小浪双拼");
    // A code of several words in the table, not of its first.
    std::string code, word;
    const std::string text =
        plat::readWholeFile(home / "Documents" / "塔维输入法" / "五笔86.txt").value_or("");
    std::map<std::string, int> seen;
    for (auto line : plat::splitLines(text)) {
        const auto f = plat::splitFields(line, '\t');
        if (f.size() == 2 && f[1].size() == 4 && ++seen[std::string(f[1])] == 2) {
            code = f[1];
            break;
        }
    }
    ASSERT_FALSE(code.empty());
    const std::vector<std::string> plans = {"自然码", "微软双拼2003", "小浪双拼"};
    // Typed under every layout before the word is learnt.
    for (const auto& plan : plans) {
        chooseLayout(home, plan);
        ASSERT_GE(pageAfter(home, code).size(), 2u);
    }
    const auto page = pageAfter(home, code);
    ASSERT_GE(page.size(), 2u);
    word = page[1];
    EXPECT_EQ(typeIn(home, code + "2"), word + "\n");
    EXPECT_EQ(pageAfter(home, code).front(), word);
    for (const auto& plan : plans) {
        SCOPED_TRACE(plan);
        chooseLayout(home, plan);
        EXPECT_EQ(pageAfter(home, code).front(), word);
    }
    EXPECT_EQ(typeIn(home, code + " "), word + "\n");
}

// Shape-code words stored before under the code table and any shipped
// layout's name are read whichever layout is chosen now.
TEST(BuiltinSchemes, EarlierShapeCodeRowsOfEveryShippedLayoutAreRead) {
    const fs::path home = taviro::test::freshDir("shipped-layouts");
    const taviro::Database::Locations where{home / "user", TAVIRO_RESOURCE_DIR, home / "library"};
    fs::create_directories(where.userFolder);
    fs::create_directories(where.libraryDir);
    std::vector<std::string> stored;
    {
        // The characters' codes the rows are checked against.
        sqlkit::SQLDatabase table((where.userFolder / "mainCodeTable.database").string());
        ASSERT_TRUE(table.open());
        ASSERT_TRUE(table.executeStatements("CREATE TABLE CodeTable (\"Code\" VARCHAR NOT NULL ,\"Table\" VARCHAR "
                                            "NOT NULL , \"Weight\" INTEGER NOT NULL DEFAULT 0);"
                                            "INSERT INTO CodeTable VALUES('wqiy','你',0),('vbg','好',0);"));
        table.close();
        sqlkit::SQLDatabase db((where.userFolder / "user.db").string());
        ASSERT_TRUE(db.open());
        for (auto name : BuiltinFiles::splist) {
            const std::string table = "\"五笔86" + fs::path(name).stem().string() + "\"";
            // One word of the layout's own, under the shape code of 你好.
            stored.push_back("你" + fs::path(name).stem().string() + "好");
            ASSERT_TRUE(db.executeStatements("CREATE TABLE " + table +
                                             " ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT NULL "
                                             ", 'New' BOOL NOT NULL DEFAULT true);"));
            ASSERT_TRUE(db.executeUpdate("INSERT INTO " + table + " VALUES('wqvb', ?, 1.0, 1)", {stored.back()}));
        }
        db.close();
    }
    auto store = taviro::Database::create(where);
    taviro::Database::Hooks hooks;
    hooks.settings = [] {
        taviro::Settings s;
        s.quanPin = false;
        s.fourCode = 1;
        s.codeTableName = "五笔86";
        s.inputPlanName = "自己的方案";
        return std::make_shared<const taviro::Settings>(s);
    };
    store->setHooks(hooks);
    store->openDatabases(taviro::Database::reloadScript());
    std::vector<std::string> found;
    for (const auto& r : store->userDictionaryByPy("wqvb", 100)) found.push_back(r.table);
    store->closeAll();
    std::sort(found.begin(), found.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(found, stored);
}

namespace {

// The console client's output in `home` with its error output and that of what
// it starts, read to the end of both.
std::string typeInWithLog(const fs::path& home, const std::string& keys) {
    return outputOf(homeEnvironment(home) + " timeout 300 " + quoted(TAVIRO_TYPE_PATH) + " " + quoted(keys) +
                    " 2>&1 </dev/null");
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Which file stands at `path`.
std::pair<dev_t, ino_t> identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

constexpr const char* kWubiRebuilt = "本版随程序提供的码表“五笔86”有更新";
constexpr const char* kAssistRebuilt = "本版随程序提供的辅码表“速成辅码-纯单辅”有更新";
constexpr const char* kAssistTitle = "速成辅码-纯单辅";

// A profile as the last release leaves it: its built-in files in the user folder
// (五笔86 as that release shipped it, rebuilt from this one's and the release's
// differences: `diff <this build's 五笔86.txt> <1c2f764's>`, made again when the
// generator changes this one; an assist table of an earlier release), the main and assist
// tables built from them and in use, and no record of either kind. `edit` is
// added to both tables' texts before they are built: the user's lines.
fs::path lastReleaseProfile(const std::string& edit = {}) {
    const fs::path home = taviro::test::freshDir("upgrade");
    const fs::path userFolder = home / "Documents" / "塔维输入法";
    const fs::path perUser = home / "data" / "TaviroMac";
    EXPECT_TRUE(BuiltinFiles::install(BuiltinFiles::Page::Mix, kKelvane, userFolder).failed.empty());
    const fs::path wubi = userFolder / "五笔86.txt";
    const std::string patch = "patch -s -o " + quoted(wubi.string()) + " " + quoted((kKelvane / "五笔86.txt").string()) +
                              " " + quoted(std::string(TAVIRO_TEST_DATA_DIR) + "/五笔86-1c2f764.diff");
    fs::remove(wubi);
    EXPECT_EQ(std::system(patch.c_str()), 0);
    const auto old = plat::readWholeFile(wubi);
    EXPECT_TRUE(old);
    // The last release's file exactly, as the list of earlier versions knows it.
    EXPECT_EQ(kelvane::fileFingerprint(old.value_or("")), "1513133:65e97d9ab9b6240b");
    const fs::path assist = userFolder / "AssistCodes" / (std::string(kAssistTitle) + ".txt");
    fs::remove(assist);
    fs::copy_file(fs::path(TAVIRO_TEST_DATA_DIR) / "../../Settings/ui/data/earlier-release" / assist.filename(),
                  assist);
    if (!edit.empty()) {
        std::ofstream(wubi, std::ios::app | std::ios::binary) << edit;
        std::ofstream(assist, std::ios::app | std::ios::binary) << edit;
    }
    EXPECT_TRUE(chooseMainCodeTable(perUser, userFolder, "五笔86"));
    EXPECT_TRUE(chooseMainCodeTable(perUser, userFolder, kAssistTitle, true));
    fs::remove(perUser / kelvane::TableSources::kRecordName);
    fs::remove(userFolder / BuiltinFiles::kRecordName);
    auto config = plat::readPlistFile(perUser / "config.plist", plat::PlistValue::Type::Dictionary);
    EXPECT_TRUE(config);
    if (!config) return home;
    (*config)["QuanPin"] = false;
    (*config)["FourCode"] = 1;
    EXPECT_TRUE(plat::writePlistFile(perUser / "config.plist", *config));
    return home;
}

} // namespace

// The first start of the input method after an upgrade builds the tables in use
// that the last release's built-in files made again from this version's files,
// while typing goes on, and says so once; the built-in files are this version's
// afterwards, and the next start has nothing to do or say.
TEST(BuiltinTables, AnUpgradeBuildsTheTablesInUseAgainFromTheShippedFilesAndSaysSoOnce) {
    const fs::path home = lastReleaseProfile();
    const fs::path userFolder = home / "Documents" / "塔维输入法";
    const fs::path perUser = home / "data" / "TaviroMac";
    const auto mainBefore = identity(perUser / "mainCodeTable.database");
    const auto assistBefore = identity(perUser / "assist.database");

    // The first start types with the table it finds, whichever: its output ends once
    // the rebuild it started has ended.
    const std::string first = typeInWithLog(home, "xxxx ");
    EXPECT_EQ(occurrences(first, kWubiRebuilt), 1u) << first;
    EXPECT_EQ(occurrences(first, kAssistRebuilt), 1u) << first;
    EXPECT_NE(identity(perUser / "mainCodeTable.database"), mainBefore);
    EXPECT_NE(identity(perUser / "assist.database"), assistBefore);
    EXPECT_EQ(plat::readWholeFile(userFolder / "五笔86.txt"), plat::readWholeFile(kKelvane / "五笔86.txt"));
    EXPECT_EQ(plat::readWholeFile(userFolder / "AssistCodes" / (std::string(kAssistTitle) + ".txt")),
              plat::readWholeFile(kKelvane / (std::string(kAssistTitle) + ".txt")));

    // This version's data types: 纟 before 幽幽, as this version's file lists them.
    const auto page = pageAfter(home, "xxxx");
    ASSERT_GE(page.size(), 2u);
    EXPECT_EQ(page[0], "纟");
    EXPECT_EQ(page[1], "幽幽");
    const auto mainAfter = identity(perUser / "mainCodeTable.database");
    const std::string second = typeInWithLog(home, "xxxx ");
    EXPECT_EQ(second.find("有更新"), std::string::npos) << second;
    EXPECT_NE(second.find("\n纟\n"), std::string::npos) << second;
    EXPECT_EQ(identity(perUser / "mainCodeTable.database"), mainAfter);
}

// A table built from a built-in file the user changed keeps the user's words, and the
// file stays: with no record of its source it is built once more from that file.
TEST(BuiltinTables, AnUpgradeKeepsATableBuiltFromTheUsersEdit) {
    const fs::path home = lastReleaseProfile("我\tmyid\n");
    const fs::path userFolder = home / "Documents" / "塔维输入法";
    const auto text = plat::readWholeFile(userFolder / "五笔86.txt");
    const std::string out = typeInWithLog(home, "myid ");
    EXPECT_EQ(out.find("有更新"), std::string::npos) << out;
    EXPECT_EQ(occurrences(out, "已按用户文件夹中的 五笔86.txt 重新生成"), 1u) << out;
    EXPECT_EQ(plat::readWholeFile(userFolder / "五笔86.txt"), text);
    EXPECT_EQ(pageAfter(home, "xxxx").front(), "幽幽");
    EXPECT_EQ(typeIn(home, "myid"), "我\n");
}

namespace {

// Whether the input method, started in `home`, would start Kelvane for its tables.
bool startsKelvane(const fs::path& home) {
    const fs::path perUser = home / "data" / "TaviroMac";
    const auto config = plat::readPlistFile(perUser / "config.plist", plat::PlistValue::Type::Dictionary);
    if (!config) return true;
    const auto text = [&](const char* key) {
        const plat::PlistValue* v = config->find(key);
        return v && v->stringPtr() ? *v->stringPtr() : std::string();
    };
    const auto number = [&](const char* key) {
        const plat::PlistValue* v = config->find(key);
        return v ? v->asInteger(-1) : -1;
    };
    return contract::tables::tablesInUseNeedLooking({perUser, home / "Documents" / "塔维输入法", kKelvane},
                                                    text("CodeTableName"), number("CodeTableVersion"),
                                                    text("AssistPlanName"), number("AssistCodePlan"));
}

// The first candidate the keys show in `home`.
std::string firstOn(const fs::path& home, const std::string& keys) {
    const auto page = pageAfter(home, keys);
    return page.empty() ? std::string("(none)") : page.front();
}

} // namespace

// A profile with no record of what its main table was built from (a refresh of the last
// release cut short, a text copied in by hand, a restore), the table the last release's:
// the first start builds it again once from the text beside it (through this version's
// file, when that text is an earlier version's), or keeps it when there is no text, and
// says which; the next start keeps that table, says nothing and starts no Kelvane.
TEST(BuiltinTables, ATableOfUnknownSourceIsBuiltOnceFromItsText) {
    enum class Text { earlier, current, edited, none };
    const struct Case {
        const char* what;
        Text text;
        const char* said;
        const char* first; // on xxxx
        bool edit;         // myid types the user's line
    } cases[] = {
        {"the last release's text", Text::earlier, kWubiRebuilt, "纟", false},
        {"this version's text", Text::current, "已按用户文件夹中的 五笔86.txt 重新生成", "纟", false},
        {"the user's edit of the last release's text", Text::edited, "已按用户文件夹中的 五笔86.txt 重新生成",
         "幽幽", true},
        {"no text", Text::none, "塔维输入法保留了这个码表", "幽幽", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path home = lastReleaseProfile();
        const fs::path wubi = home / "Documents" / "塔维输入法" / "五笔86.txt";
        if (c.text == Text::current) fs::copy_file(kKelvane / "五笔86.txt", wubi, fs::copy_options::overwrite_existing);
        if (c.text == Text::edited) std::ofstream(wubi, std::ios::app | std::ios::binary) << "我\tmyid\n";
        if (c.text == Text::none) fs::remove(wubi);
        ASSERT_TRUE(startsKelvane(home));

        const std::string first = typeInWithLog(home, "xxxx ");
        EXPECT_EQ(occurrences(first, c.said), 1u) << first;
        EXPECT_EQ(firstOn(home, "xxxx"), c.first);
        if (c.edit) EXPECT_EQ(typeIn(home, "myid"), "我\n");
        EXPECT_FALSE(startsKelvane(home)) << "the start after it starts no Kelvane";

        const std::string next = typeInWithLog(home, "xxxx ");
        EXPECT_EQ(next.find("码表"), std::string::npos) << next;
        EXPECT_EQ(firstOn(home, "xxxx"), c.first);
        EXPECT_FALSE(startsKelvane(home));
    }
}

// The main table's database gone, or a link in its place (to a table elsewhere): the
// start builds it again from its text, the link set aside as it was, neither followed
// nor written through, and says so; the next start has nothing to do or say.
TEST(BuiltinTables, AMissingOrLinkedTableInUseIsBuiltAgainAndSaid) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "missing");
        const fs::path home = lastReleaseProfile();
        const fs::path perUser = home / "data" / "TaviroMac";
        const fs::path db = perUser / "mainCodeTable.database";
        typeInWithLog(home, "xxxx ");
        ASSERT_FALSE(startsKelvane(home)) << "up to date";
        const fs::path elsewhere = home / "elsewhere.database";
        if (link) {
            fs::rename(db, elsewhere);
            fs::create_symlink(elsewhere, db);
        } else {
            fs::remove(db);
        }
        const auto target = plat::readWholeFile(elsewhere);

        const std::string first = typeInWithLog(home, "xxxx ");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(db)));
        EXPECT_EQ(firstOn(home, "xxxx"), "纟");
        if (link) {
            EXPECT_EQ(plat::readWholeFile(elsewhere), target);
            std::vector<fs::path> aside;
            for (const auto& entry : fs::directory_iterator(perUser))
                if (entry.path().filename().string().starts_with("mainCodeTable.database.unusable-"))
                    aside.push_back(entry.path());
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(fs::read_symlink(aside[0]), elsewhere);
            EXPECT_NE(first.find(aside[0].filename().string()), std::string::npos) << first;
        } else {
            EXPECT_EQ(occurrences(first, "mainCodeTable.database 不在了"), 1u) << first;
        }
        EXPECT_FALSE(startsKelvane(home));
        const std::string next = typeInWithLog(home, "xxxx ");
        EXPECT_EQ(next.find("mainCodeTable.database"), std::string::npos) << next;
    }
}

// Two programs starting at once on an upgraded profile build each table again once
// between them, and one of them says so.
TEST(BuiltinTables, TwoStartsAtOnceBuildTheTablesAgainOnce) {
    const fs::path home = lastReleaseProfile();
    std::string outputs[2];
    {
        std::thread a([&] { outputs[0] = typeInWithLog(home, "xxxx "); });
        std::thread b([&] { outputs[1] = typeInWithLog(home, "xxxx "); });
        a.join();
        b.join();
    }
    const std::string both = outputs[0] + outputs[1];
    EXPECT_EQ(occurrences(both, "mainCodeTable.database again"), 1u) << both;
    EXPECT_EQ(occurrences(both, kWubiRebuilt), 1u) << both;
    EXPECT_EQ(occurrences(both, kAssistRebuilt), 1u) << both;
    EXPECT_EQ(pageAfter(home, "xxxx").front(), "纟");
}

// A rebuild killed midway leaves the old table in place, whole; the next start
// builds it again.
TEST(BuiltinTables, ARebuildKilledMidwayLeavesTheOldTableAndTheNextStartEndsIt) {
    const fs::path home = lastReleaseProfile();
    const fs::path perUser = home / "data" / "TaviroMac";
    const fs::path kelvane = fs::path(TAVIRO_TYPE_PATH).parent_path() / "Kelvane";
    const auto before = identity(perUser / "mainCodeTable.database");
    const std::string env = homeEnvironment(home);
    // Killed as soon as a temporary beside the database shows the rebuild under way.
    const std::string killed =
        env + " sh -c '" + quoted(kelvane.string()) + " --refresh-tables 2>/dev/null & pid=$!; i=0; "
        "while [ $i -lt 6000 ] && ! ls -a " + quoted((perUser).string()) +
        " | grep -q \"^\\.mainCodeTable\\.database.\\+\"; do i=$((i+1)); sleep 0.01; done; kill -9 $pid; wait $pid'";
    std::system(killed.c_str());
    EXPECT_EQ(identity(perUser / "mainCodeTable.database"), before);
    {
        sqlkit::SQLDatabase db((perUser / "mainCodeTable.database").string());
        ASSERT_TRUE(db.openWithFlags(SQLITE_OPEN_READONLY));
        EXPECT_GT(sqlkit::longForQuery(db, "select count(*) from CodeTable where Code = 'xxxx'"), 0);
        db.close();
    }
    const std::string next = typeInWithLog(home, "xxxx ");
    EXPECT_EQ(occurrences(next, kWubiRebuilt), 1u) << next;
    EXPECT_EQ(pageAfter(home, "xxxx").front(), "纟");
}

namespace {

// Starts `args` in `home` as a process of its own, its output added to `log`.
pid_t startIn(const fs::path& home, const std::vector<std::string>& args, const fs::path& log) {
    const std::string h = home.string();
    const std::map<std::string, std::string> mine{
        {"HOME", h}, {"XDG_DATA_HOME", h + "/data"}, {"XDG_CONFIG_HOME", h + "/config"}, {"XDG_CACHE_HOME", h + "/cache"}};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v(*e);
        if (!mine.contains(v.substr(0, v.find('=')))) env.push_back(v);
    }
    for (const auto& [key, value] : mine) env.push_back(key + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (auto& v : a) argv.push_back(v.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for `pid` to end; its exit status, -1 when it was ended by a signal.
int waitEnd(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether `ready` came true before a deadline a slow machine meets.
bool within(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether a build of mainCodeTable.database is under way in `perUser`: its temporary stands.
bool buildingMainTable(const fs::path& perUser) {
    std::error_code ec;
    for (fs::directory_iterator it(perUser, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(".mainCodeTable.database~taviro-new~")) return true;
    return false;
}

std::string configString(const fs::path& perUser, const std::string& key) {
    const auto config = plat::readPlistFile(perUser / "config.plist", plat::PlistValue::Type::Dictionary);
    if (!config) return {};
    const plat::PlistValue* value = config->find(key);
    const std::string* text = value ? value->stringPtr() : nullptr;
    return text ? *text : std::string();
}

long long rowsOf(const fs::path& db, const std::string& code) {
    sqlkit::SQLDatabase database(db.string());
    if (!database.openWithFlags(SQLITE_OPEN_READONLY)) return -1;
    const long long n = sqlkit::longForQuery(database, "select count(*) from CodeTable where Code = '" + code + "'");
    database.close();
    return n;
}

const fs::path kKelvaneProgram = fs::path(TAVIRO_TYPE_PATH).parent_path() / "Kelvane";

// The process id of a Kelvane running in `home` (one the console program started on its
// own); 0 when none runs.
pid_t kelvaneIn(const fs::path& home) {
    const std::string mine = "HOME=" + home.string();
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        if (fs::read_symlink(it->path() / "exe", linkError) != fs::weakly_canonical(kKelvaneProgram)) continue;
        const std::string environment = plat::readWholeFile(it->path() / "environ").value_or("");
        for (auto entry : plat::splitFields(environment, '\0'))
            if (entry == mine) return static_cast<pid_t>(std::atoi(it->path().filename().c_str()));
    }
    return 0;
}
bool kelvaneRunsIn(const fs::path& home) { return kelvaneIn(home) > 0; }

// A file's fingerprint, to compare large files.
std::string printOf(const fs::path& path) {
    const auto bytes = plat::readWholeFile(path);
    return bytes ? kelvane::fileFingerprint(*bytes) : std::string("(unreadable)");
}

} // namespace

// Kelvane's window opened during the start's refresh (its code-table page installs the
// built-in files when shown), then the refresh cut: the text of the table in use waits
// for its build, and the next start builds the table again and only then brings it up.
TEST(BuiltinTables, ARebuildCutWhileTheWindowIsOpenIsDoneAgainAtTheNextStart) {
    const fs::path home = lastReleaseProfile();
    const fs::path perUser = home / "data" / "TaviroMac";
    const fs::path userFolder = home / "Documents" / "塔维输入法";
    const auto oldText = printOf(userFolder / "五笔86.txt");
    const auto before = identity(perUser / "mainCodeTable.database");
    const pid_t refresh = startIn(home, {kKelvaneProgram.string(), "--refresh-tables"}, home / "refresh.log");
    ASSERT_GT(refresh, 0);
    ASSERT_TRUE(within([&] { return buildingMainTable(perUser); }));
    ::kill(refresh, SIGSTOP);
    const pid_t window = startIn(home, {CHOOSE_TABLE_CHILD, "--install", kKelvane.string(), userFolder.string()},
                                 home / "window.log");
    ASSERT_GT(window, 0);
    EXPECT_EQ(waitEnd(window), 0);
    ::kill(refresh, SIGKILL);
    waitEnd(refresh);
    ASSERT_EQ(identity(perUser / "mainCodeTable.database"), before) << "the refresh was cut before its end";
    EXPECT_EQ(printOf(userFolder / "五笔86.txt"), oldText);
    EXPECT_EQ(printOf(userFolder / "自然码.txt"), printOf(kKelvane / "自然码.txt"))
        << "the other built-in tables are brought up";

    const std::string next = typeInWithLog(home, "xxxx ");
    EXPECT_EQ(occurrences(next, kWubiRebuilt), 1u) << next;
    EXPECT_EQ(pageAfter(home, "xxxx").front(), "纟");
    EXPECT_EQ(printOf(userFolder / "五笔86.txt"), printOf(kKelvane / "五笔86.txt"));
    const std::string after = typeInWithLog(home, "xxxx ");
    EXPECT_EQ(after.find("有更新"), std::string::npos) << after;
}

// The refresh on a full disk (a small file system over the per-user folder, in a mount
// namespace of its own): the build fails, the table and its text stay the last
// release's, and the user is told; a second start on the full disk tries again and says
// nothing more of the same failure; the next start, with room, builds it again.
TEST(BuiltinTables, ARebuildOnAFullDiskLeavesTheTextAndIsDoneAgainAtTheNextStart) {
    if (::geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private mount namespace here";
    const fs::path home = lastReleaseProfile();
    const fs::path perUser = home / "data" / "TaviroMac";
    const fs::path userFolder = home / "Documents" / "塔维输入法";
    const auto oldText = printOf(userFolder / "五笔86.txt");
    const fs::path kept = home / "kept";
    fs::copy(perUser, kept, fs::copy_options::recursive);
    std::uintmax_t used = 0;
    for (const auto& entry : fs::directory_iterator(perUser))
        if (entry.is_regular_file()) used += entry.file_size();
    // Room for what is there and a little more, not for a second table.
    const std::string size = std::to_string(used / 1024 + 512) + "k";
    // A refresh over the per-user folder `from` on the full disk; what it leaves goes to
    // `to`, what it says to `to`.log.
    const auto onAFullDisk = [&](const fs::path& from, const fs::path& to) {
        fs::create_directories(to);
        const std::string script = "mount -t tmpfs -o size=" + size + " tmpfs \"$1\" || exit 3; cp -a \"$2/.\" \"$1/\" || exit 3; " +
                                   homeEnvironment(home) + " \"$3\" --refresh-tables >\"$4.log\" 2>&1 </dev/null; "
                                   "cp -a \"$1/.\" \"$4/\"";
        const std::string command = "timeout 300 unshare -m sh -c " + quoted(script) + " sh " + quoted(perUser.string()) +
                                    " " + quoted(from.string()) + " " + quoted(kKelvaneProgram.string()) + " " +
                                    quoted(to.string());
        const int status = std::system(command.c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::optional<std::string>();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        return std::optional<std::string>(plat::readWholeFile(to.string() + ".log").value_or(""));
    };
    const fs::path after = home / "after", again = home / "again";
    const auto log = onAFullDisk(kept, after);
    if (!log) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_NE(log->find("could not be built again"), std::string::npos) << *log;
    EXPECT_EQ(occurrences(*log, "“五笔86”未能重新生成"), 1u) << *log;
    EXPECT_EQ(log->find(kWubiRebuilt), std::string::npos) << *log;
    EXPECT_EQ(printOf(userFolder / "五笔86.txt"), oldText) << "the text stays what the table was built from";
    EXPECT_EQ(printOf(after / "mainCodeTable.database"), printOf(kept / "mainCodeTable.database"))
        << "the table stays the last release's";

    const auto second = onAFullDisk(after, again);
    ASSERT_TRUE(second);
    EXPECT_NE(second->find("could not be built again"), std::string::npos) << *second;
    EXPECT_EQ(second->find("未能重新生成"), std::string::npos) << *second;
    EXPECT_EQ(printOf(again / "mainCodeTable.database"), printOf(kept / "mainCodeTable.database"));

    // The per-user folder as the full disk left it.
    fs::remove_all(perUser);
    fs::copy(again, perUser, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    const std::string next = typeInWithLog(home, "xxxx ");
    EXPECT_EQ(occurrences(next, kWubiRebuilt), 1u) << next;
    EXPECT_EQ(pageAfter(home, "xxxx").front(), "纟");
    EXPECT_EQ(printOf(userFolder / "五笔86.txt"), printOf(kKelvane / "五笔86.txt"));
}

// Both programs killed once the start's refresh has put the new main table in place,
// before it has told so (it waits to build the assist table): the next start tells it,
// once.
TEST(BuiltinTables, ARefreshKilledAfterItsTableIsInPlaceIsStillTold) {
    const fs::path home = lastReleaseProfile();
    const fs::path perUser = home / "data" / "TaviroMac";
    const auto before = identity(perUser / "mainCodeTable.database");
    auto assistBuild = plat::FileLock::acquire(contract::tables::buildLockPath(perUser / "assist.database"),
                                               std::chrono::seconds(60));
    ASSERT_TRUE(assistBuild);
    const pid_t typing = startIn(home, {TAVIRO_TYPE_PATH, "xxxx "}, home / "first.log");
    ASSERT_GT(typing, 0);
    pid_t refresh = 0;
    ASSERT_TRUE(within([&] { return (refresh = kelvaneIn(home)) > 0; }));
    // In place, and recorded as built.
    ASSERT_TRUE(within([&] {
        const fs::path db = perUser / "mainCodeTable.database";
        return identity(db) != before &&
               contract::tables::builtFrom(contract::tables::readRecord(perUser), db) == printOf(kKelvane / "五笔86.txt");
    }));
    ::kill(refresh, SIGKILL);
    ::kill(typing, SIGKILL);
    waitEnd(typing);
    ASSERT_TRUE(within([&] { return !kelvaneRunsIn(home); }));
    assistBuild.reset();
    const auto first = plat::readWholeFile(home / "first.log").value_or("");
    ASSERT_EQ(first.find(kWubiRebuilt), std::string::npos) << first;

    const std::string next = typeInWithLog(home, "xxxx ");
    EXPECT_EQ(occurrences(next, kWubiRebuilt), 1u) << next;
    EXPECT_EQ(occurrences(next, kAssistRebuilt), 1u) << next;
    EXPECT_FALSE(startsKelvane(home));
    const std::string after = typeInWithLog(home, "xxxx ");
    EXPECT_EQ(after.find("有更新"), std::string::npos) << after;
}

// A table picked in another process while the start's refresh runs is the one in use at
// the end, and the settings name it: whichever build starts first, the other waits, and
// the refresh puts nothing in place once another table is chosen.
TEST(BuiltinTables, ATablePickedDuringTheRefreshIsTheOneInUseAtTheEnd) {
    for (const bool refreshFirst : {true, false}) {
        SCOPED_TRACE(refreshFirst ? "picked while the refresh builds" : "the refresh starts while the pick builds");
        const fs::path home = lastReleaseProfile();
        const fs::path perUser = home / "data" / "TaviroMac";
        const fs::path userFolder = home / "Documents" / "塔维输入法";
        const std::vector<std::string> refreshArgs{kKelvaneProgram.string(), "--refresh-tables"};
        const std::vector<std::string> pickArgs{CHOOSE_TABLE_CHILD, perUser.string(), userFolder.string(),
                                                kKelvane.string(), "五笔画"};
        const fs::path log = home / "both.log";
        pid_t first = startIn(home, refreshFirst ? refreshArgs : pickArgs, log);
        ASSERT_GT(first, 0);
        ASSERT_TRUE(within([&] { return buildingMainTable(perUser); }));
        if (!refreshFirst) ::kill(first, SIGSTOP);
        pid_t second = startIn(home, refreshFirst ? pickArgs : refreshArgs, log);
        ASSERT_GT(second, 0);
        if (!refreshFirst) ::kill(first, SIGCONT);
        waitEnd(first);
        waitEnd(second);
        const auto out = plat::readWholeFile(log).value_or("");
        EXPECT_NE(out.find("DONE 1"), std::string::npos) << out;
        // What the refresh says is what it did: it built 五笔86 again, or nothing; never
        // that the table in use now was.
        EXPECT_EQ(out.find("正在使用的码表已按新版重新生成"), std::string::npos) << out;
        EXPECT_EQ(configString(perUser, "CodeTableName"), "五笔画") << out;
        EXPECT_EQ(rowsOf(perUser / "mainCodeTable.database", "xxxx"), 0) << "the keys type 五笔画\n" << out;
        EXPECT_GT(rowsOf(perUser / "mainCodeTable.database", "hpsn"), 0) << out;
        // Nothing is left for the next start.
        const std::string next = typeInWithLog(home, "hh ");
        EXPECT_EQ(next.find("有更新"), std::string::npos) << next;
        EXPECT_EQ(next.find("again from"), std::string::npos) << next;
    }
}

// A word picked from the main code table in use while the start's refresh is on its way
// to build it again (the start that started the refresh, before the refresh takes any
// lock; a real Kelvane stopped midway through its build) is no pick the table that
// replaces it loses to, under every commit rule: once the new table is in use, the new
// table's word comes first on that code. A pick before the upgrade (the user's habit)
// and one after the refresh (from the new table) are learnt as ever. With the learnt
// words after the table's, the table's word leads whatever was learnt.
enum class When { beforeTheUpgrade, beforeTheLock, during, after };
// On yjfe the last release's table offers 裏 (U+88CF) and its compatibility twin
// (U+F9E7), which this version's table dropped; on xxxx it offers 幽幽 before 纟,
// this version's 纟 before 幽幽.
const std::string li = "\u88CF", liTwin = "\uF9E7";
struct PickWhileBuilt {
    const char* what;
    When when;
    int rule;         // "FourCode"
    bool learntFirst; // "CodetableInUserDict"
    const char* code;
    std::string picked;
    std::string first; // what the code types, with the new table in use
};
const PickWhileBuilt kPicksWhileBuilt[] = {
    {"a word only the outgoing table has, picked during the build", When::during, 1, true, "yjfe", liTwin, li},
    {"a word both tables have, picked during the build", When::during, 1, true, "xxxx", "幽幽", "纟"},
    {"the same, the table's words first", When::during, 1, false, "yjfe", liTwin, li},
    {"the same, under 空格上屏 (double pinyin with the table)", When::during, 0, true, "xxxx", "幽幽", "纟"},
    {"the same, under 统一第五码顶", When::during, 2, true, "xxxx", "幽幽", "纟"},
    {"the same, under 空码顶字上屏", When::during, 3, true, "xxxx", "幽幽", "纟"},
    {"the same, under 空码直接上屏", When::during, 4, true, "xxxx", "幽幽", "纟"},
    {"picked at the start that starts the refresh, before its locks", When::beforeTheLock, 1, true, "xxxx",
     "幽幽", "纟"},
    {"the same, under 空格上屏", When::beforeTheLock, 0, true, "xxxx", "幽幽", "纟"},
    {"the same, under 空码顶字上屏", When::beforeTheLock, 3, true, "yjfe", liTwin, li},
    {"a word only the outgoing table has, picked before the upgrade", When::beforeTheUpgrade, 1, true, "yjfe",
     liTwin, liTwin},
    {"a word both tables have, picked before the upgrade", When::beforeTheUpgrade, 1, true, "xxxx", "幽幽",
     "幽幽"},
    {"the same, under 空格上屏", When::beforeTheUpgrade, 0, true, "xxxx", "幽幽", "幽幽"},
    {"a word of the new table, picked after the refresh", When::after, 1, true, "xxxx", "幽幽", "幽幽"},
    {"the same, under 空格上屏", When::after, 0, true, "xxxx", "幽幽", "幽幽"},
};

// Each case is a test of its own: a case builds the table again, and under a
// sanitizer all of them would pass the time one test may take.
class PickWhileBuiltTest : public ::testing::TestWithParam<PickWhileBuilt> {};

TEST_P(PickWhileBuiltTest, AWordPickedWhileTheTableInUseIsBuiltAgainDoesNotOutrankTheNewTable) {
    const PickWhileBuilt& c = GetParam();
    SCOPED_TRACE(c.what);
    const fs::path home = lastReleaseProfile();
    const fs::path perUser = home / "data" / "TaviroMac";
    {
        auto config = plat::readPlistFile(perUser / "config.plist", plat::PlistValue::Type::Dictionary);
        ASSERT_TRUE(config);
        (*config)["CodetableInUserDict"] = c.learntFirst;
        (*config)["UserDict"] = true;
        (*config)["FourCode"] = c.rule;
        ASSERT_TRUE(plat::writePlistFile(perUser / "config.plist", *config));
    }
    const fs::path log = home / "refresh.log";
    const auto oldTable = identity(perUser / "mainCodeTable.database");
    const auto refreshToItsEnd = [&] {
        const pid_t refresh = startIn(home, {kKelvaneProgram.string(), "--refresh-tables"}, log);
        ASSERT_GT(refresh, 0);
        EXPECT_EQ(waitEnd(refresh), 0);
    };
    // Typed while the refresh cannot begin: the start's own finds this lock held and
    // leaves, before the lock is let go.
    const auto typedAlone = [&](const auto& type) {
        auto held = plat::FileLock::acquire(perUser / kelvane::TableSources::kLockName, std::chrono::seconds(60));
        EXPECT_TRUE(held);
        auto typed = type();
        EXPECT_TRUE(within([&] { return !kelvaneRunsIn(home); }));
        return typed;
    };
    // Typed by the release before: it knows no newer built-in file, and starts no refresh.
    const auto typedBeforeTheUpgrade = [&](const auto& type) {
        const fs::path noNewerFiles = home / "release-before";
        fs::create_directories(noNewerFiles);
        ::setenv("KELVANE_RESOURCES", noNewerFiles.c_str(), 1);
        auto typed = type();
        ::unsetenv("KELVANE_RESOURCES");
        EXPECT_FALSE(kelvaneRunsIn(home));
        return typed;
    };
    if (c.when == When::after) refreshToItsEnd();
    const std::string picking = typedAlone([&] { return keysPicking(home, c.code, c.picked); });
    ASSERT_FALSE(picking.empty()) << "not among the candidates of " << c.code;

    if (c.when == When::during) {
        const pid_t refresh = startIn(home, {kKelvaneProgram.string(), "--refresh-tables"}, log);
        ASSERT_GT(refresh, 0);
        ASSERT_TRUE(within([&] { return buildingMainTable(perUser); }));
        ::kill(refresh, SIGSTOP);
        EXPECT_EQ(typeIn(home, picking), c.picked + "\n");
        ::kill(refresh, SIGCONT);
        EXPECT_EQ(waitEnd(refresh), 0);
        EXPECT_TRUE(within([&] { return !kelvaneRunsIn(home); }));
    } else if (c.when == When::beforeTheUpgrade) {
        EXPECT_EQ(typedBeforeTheUpgrade([&] { return typeIn(home, picking); }), c.picked + "\n");
        refreshToItsEnd();
    } else {
        EXPECT_EQ(typedAlone([&] { return typeIn(home, picking); }), c.picked + "\n");
        if (c.when == When::beforeTheLock) refreshToItsEnd();
    }
    ASSERT_NE(identity(perUser / "mainCodeTable.database"), oldTable) << "the table was built again";

    // The word the code and Space type (a code left with one word types it at once).
    std::string typed = typeIn(home, std::string(c.code) + " ");
    while (!typed.empty() && (typed.back() == '\n' || typed.back() == ' ')) typed.pop_back();
    EXPECT_EQ(typed, c.first);
}

INSTANTIATE_TEST_SUITE_P(BuiltinTables, PickWhileBuiltTest, ::testing::ValuesIn(kPicksWhileBuilt));
#endif

// The input method's test at its start and Kelvane's refresh follow one rule: for each
// state a start may find the table in use in, the input method starts Kelvane when there
// may be work, and once Kelvane has run it does not again, unless the build could not end.
TEST(BuiltinTables, TheInputMethodStartsKelvaneOnlyWhileTheTableInUseMayBeStale) {
    enum class T { earlier, shipped, edited };
    const auto text = [](T t) -> std::string {
        switch (t) {
        case T::earlier: return "戈\tab\n了\tbc\n";
        case T::shipped: return "工\tab\n了\tbc\n";
        case T::edited: return "戈\tab\n了\tbc\n我\tqq\n";
        }
        return {};
    };
    const struct Case {
        const char* what;
        T builtFrom;
        T present;
        bool record;
        int version;
        bool buildFails;
        bool needsBefore;
        bool needsAfter;
    } cases[] = {
        {"the last release's profile", T::earlier, T::earlier, false, 1, false, true, false},
        {"built from the user's edit, no record", T::edited, T::edited, false, 1, false, true, false},
        {"the user's edit made after the build", T::earlier, T::edited, true, 1, false, true, false},
        {"the text brought up, the build cut", T::earlier, T::shipped, true, 1, false, true, false},
        {"up to date", T::shipped, T::shipped, true, 1, false, false, false},
        {"not built", T::earlier, T::earlier, false, -1, false, false, false},
        {"a build that cannot end", T::earlier, T::earlier, false, 1, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto previous = kelvane::NotificationSender::setChannel(std::make_shared<plat::RecordingCommandChannel>());
        const fs::path root = taviro::test::freshDir("rule");
        const kelvane::TableLocations where{root / "TaviroMac", root / "塔维输入法", root / "resources"};
        fs::create_directories(where.resourceFolder);
        fs::create_directories(where.userFolder);
        fs::copy_file(kKelvane / "codetable.database", where.resourceFolder / "codetable.database");
        ASSERT_TRUE(plat::writeFileAtomically(where.resourceFolder / "五笔86.txt", text(T::shipped)));
        ASSERT_TRUE(plat::writeFileAtomically(where.resourceFolder / "builtin-files-history.txt",
                                              "五笔86.txt\t" + kelvane::fileFingerprint(text(T::earlier)) + "\n"));
        const fs::path textFile = where.userFolder / "五笔86.txt";
        ASSERT_TRUE(plat::writeFileAtomically(textFile, text(c.builtFrom)));
        plat::RunLoopDriver driver(plat::MainQueue::shared());
        {
            kelvane::ConfigManager config(where.perUserFolder);
            std::optional<bool> built;
            plat::MainQueue::shared().async([&] {
                kelvane::CodeTableChooser::selectMainCodeTable(config, where, "五笔86", nullptr,
                                                               [&](bool ok) { built = ok; });
            });
            driver.runUntil([&] { return built.has_value(); }, std::chrono::seconds(60));
            ASSERT_EQ(built, true);
            config.codeTableVersion = c.version;
            config.save();
        }
        ASSERT_TRUE(plat::writeFileAtomically(textFile, text(c.present)));
        if (!c.record) fs::remove(where.perUserFolder / kelvane::TableSources::kRecordName);
        // As the input method asks at its start (BuiltinTableRefresh).
        const auto engineNeeds = [&] {
            return contract::tables::tablesInUseNeedLooking(
                {where.perUserFolder, where.userFolder, where.resourceFolder}, "五笔86", c.version, "不使用辅码", -1);
        };
        EXPECT_EQ(engineNeeds(), c.needsBefore);

        const fs::path templ = where.resourceFolder / "codetable.database";
        if (c.buildFails) fs::rename(templ, templ.string() + ".away");
        {
            kelvane::ConfigManager config(where.perUserFolder);
            std::optional<std::vector<std::string>> told;
            ASSERT_TRUE(kelvane::TableSources::refreshAtStart(config, where,
                                                              [&](std::vector<std::string> t) { told = t; }));
            driver.runUntil([&] { return told.has_value(); }, std::chrono::seconds(60));
            ASSERT_TRUE(told);
        }
        EXPECT_EQ(engineNeeds(), c.needsAfter);
        kelvane::NotificationSender::setChannel(previous);
    }
}

#ifdef TAVIRO_TYPE_PATH
// A phrase file imported twice through the custom phrase editor stands once among
// the candidates, in full pinyin, double pinyin and shape codes alone.
TEST(BuiltinTables, APhraseFileImportedTwiceShowsEachPhraseOnce) {
    const struct {
        const char* mode;
        bool quanPin;
        bool codeTablesAlone;
    } modes[] = {{"全拼", true, false}, {"双拼", false, false}, {"纯码表", false, true}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        const fs::path home = shapeCodeHome("五笔86", "自然码");
        const fs::path perUser = home / "data" / "TaviroMac";
        fs::copy_file(kKelvane / "自然码.plist", perUser / "spScheme.plist", fs::copy_options::overwrite_existing);
        auto config = plat::readPlistFile(perUser / "config.plist", plat::PlistValue::Type::Dictionary);
        ASSERT_TRUE(config);
        (*config)["QuanPin"] = m.quanPin;
        (*config)["DisableDatabase"] = m.codeTablesAlone;
        ASSERT_TRUE(plat::writePlistFile(perUser / "config.plist", *config));
        const fs::path file = home / "phrases.txt";
        std::ofstream(file, std::ios::binary) << "今天是个好日子\tjt\n#话题#\tht\n";
        {
            auto previous = kelvane::NotificationSender::setChannel(std::make_shared<plat::RecordingCommandChannel>());
            kelvane::ModelManager store(perUser);
            kelvane::CustomPhraseEditor editor(store);
            plat::RunLoopDriver driver(plat::MainQueue::shared());
            for (int round = 0; round < 2; ++round) {
                auto sheet = kelvane::PbarController::make();
                std::optional<bool> ok;
                plat::MainQueue::shared().async(
                    [&] { editor.importFile(file, sheet, [&](bool result) { ok = result; }); });
                driver.runUntil([&] { return ok.has_value(); }, std::chrono::seconds(60));
                EXPECT_EQ(ok, true);
                EXPECT_EQ(sheet->text(), round == 0 ? "已导入 2 条短语。" : "已导入 0 条短语，跳过已有的 2 条。");
            }
            EXPECT_EQ(editor.rows().size(), 2u);
            kelvane::NotificationSender::setChannel(previous);
        }
        for (const auto& [keys, phrase] : {std::pair{"jt", "今天是个好日子"}, std::pair{"ht", "#话题#"}}) {
            // The first two pages; a short list stays on its one page.
            auto pages = pagesAfter(home, keys, 2);
            if (pages.size() == 2 && pages[0] == pages[1]) pages.pop_back();
            std::size_t shown = 0;
            for (const auto& page : pages) shown += static_cast<std::size_t>(std::count(page.begin(), page.end(), phrase));
            EXPECT_EQ(shown, 1u) << keys;
        }
    }
}
#endif
