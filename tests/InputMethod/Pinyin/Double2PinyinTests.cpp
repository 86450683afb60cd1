/*
 * Exercises Double2Pinyin, which reads a double-pinyin layout plist with Special, Sheng and Yun
 * sections into code tables, and turns key buffers into syllable codes two keys at a time. The
 * helpers build Settings with full pinyin off plus chosen options, build plist dictionaries, and
 * write them to new folders. The tests cover how section values parse, which files are refused and
 * which sections survive a reload, reloading on NeedReloadPlan, conversion racing with reloads,
 * and spelling output. Several tests keep a scheme() result and compare it with the tables after
 * later loads.
 */
#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/Double2Pinyin.h"
#include "InputMethod/Core/NotificationNames.h"
#include "InputMethod/Core/PyString.h"
#include "InputMethod/Core/Settings.h"
#include "SyllableCodes.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <initializer_list>
#include <thread>

namespace taviro {
namespace {
namespace fs = std::filesystem;
using Codes = std::vector<std::vector<int>>;

// The test-data layout against which the table sizes and key checks below are written.
const fs::path kXiaohe = fs::path(TAVIRO_TEST_DATA_DIR) / "xiaohe.plist";

using test::code;
using test::codes;

// Double pinyin is on exactly when quanPin is false. Each listed member pointer turns one bool
// option on; for example, {&Settings::z2zh} makes "zi" also yield zhi.
Settings doublePinyin(std::initializer_list<bool Settings::*> options = {}) {
    Settings s;
    s.quanPin = false;
    for (auto option : options) s.*option = true;
    return s;
}

// One scheme section: a dictionary from each key to its string value.
plat::PlistValue section(std::initializer_list<std::pair<const char*, const char*>> entries) {
    plat::PlistValue dict = plat::PlistValue::dictionary();
    for (const auto& [key, value] : entries) dict[key] = value;
    return dict;
}

// Passing a null value leaves that section out of the file, which is how tests write a scheme with
// sections missing. Version is the string "2.0"; the rejection test shows that the number 2.0,
// "2.0 " and "2" are refused.
plat::PlistValue schemeFile(plat::PlistValue special, plat::PlistValue sheng,
                            plat::PlistValue yun) {
    plat::PlistValue root = plat::PlistValue::dictionary();
    root["Version"] = "2.0";
    if (!special.isNull()) root["Special"] = std::move(special);
    if (!sheng.isNull()) root["Sheng"] = std::move(sheng);
    if (!yun.isNull()) root["Yun"] = std::move(yun);
    return root;
}

// A layout file read directly (the scheme file in use is also checked: SchemeFileTests).
fs::path writeScheme(const plat::PlistValue& root) {
    fs::path path = taviro::test::freshDir("scheme") / "layout.plist";
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void. A failed write still fails the test.
    EXPECT_TRUE(plat::writePlistFile(path, root));
    return path;
}

// codesFromSchemeDictionary splits a value on "|" and maps each piece to a code. Spellings with
// "v" read as "u" ("ve" gives ue, "van" gives uan). Empty pieces are skipped, so "a||e|" gives a,
// e. A value with nothing valid, or with the wrong case or a leading space, becomes {0}. A whole
// syllable such as "yuan" keeps its own code.
TEST(Double2Pinyin, SectionConversion) {
    const struct {
        const char* value;
        std::vector<int> expected;
    } cases[] = {
        {"zh", codes({"zh"})},
        {"iong|ong", {YunMu::iong, YunMu::ong}},
        {"ang", {YunMu::ang}},
        {"uan|van", {YunMu::uan, YunMu::uan}},
        {"ve", {YunMu::ue}},
        {"vn", {YunMu::un}},
        {"ui|v", {YunMu::ui, YunMu::v}},
        {"lv", codes({"lv"})},
        {"yuan|van", {code("yuan"), YunMu::uan}},
        {"", {0}},
        {"xyz", {0}},
        {"|", {0}},
        {"Zh", {0}},
        {" zh", {0}},
        {"a||e|", {YunMu::a, YunMu::e}},
        {"i", {YunMu::i}},
    };
    for (const auto& c : cases) {
        // A one-entry dictionary under "k" isolates how a single value is parsed.
        auto table = Double2Pinyin::codesFromSchemeDictionary({{"k", c.value}});
        EXPECT_EQ(table.at("k"), c.expected) << '"' << c.value << '"';
    }
}

// The counts and entries match the test-data layout. Some Yun keys list two spellings that parse
// to the same final, so "r" holds uan twice.
TEST(Double2Pinyin, LoadsSchemeFile) {
    Double2Pinyin d2p(kXiaohe);
    auto scheme = d2p.scheme();
    EXPECT_EQ(scheme->sheng.size(), 23u);
    EXPECT_EQ(scheme->yun.size(), 26u);
    EXPECT_EQ(scheme->special.size(), 12u);
    EXPECT_EQ(scheme->sheng.at("v"), codes({"zh"}));
    EXPECT_EQ(scheme->yun.at("r"), (std::vector<int>{YunMu::uan, YunMu::uan}));
    EXPECT_EQ(scheme->yun.at("t"), (std::vector<int>{YunMu::ue, YunMu::ue}));
    EXPECT_EQ(scheme->special.at("ah"), codes({"ang"}));
}

// Each refused root is written over a valid file and then reloaded: Version as a number, Version
// with a trailing space, Version as "2", Version absent, and an array instead of a dictionary.
// Every table must keep its one entry from the valid file. A path with no file at all gives three
// empty tables.
TEST(Double2Pinyin, RejectedFilesChangeNothing) {
    auto full = schemeFile(section({{"aa", "a"}}), section({{"b", "b"}}), section({{"a", "a"}}));
    auto wrongVersion = [&](plat::PlistValue version) {
        auto root = schemeFile(section({}), section({}), section({}));
        root["Version"] = std::move(version);
        return root;
    };
    plat::PlistValue noVersion = full;
    noVersion.erase("Version");
    const plat::PlistValue rejected[] = {wrongVersion(2.0), wrongVersion("2.0 "),
                                         wrongVersion("2"), noVersion,
                                         plat::PlistValue::Array{plat::PlistValue("2.0")}};
    for (const auto& root : rejected) {
        fs::path path = writeScheme(full);
        Double2Pinyin d2p(path);
        // Confirms that the valid file really loaded, so an unchanged size after loadScheme means
        // the reload kept it rather than never loading it.
        ASSERT_EQ(d2p.scheme()->sheng.size(), 1u);
        ASSERT_TRUE(plat::writePlistFile(path, root));
        d2p.loadScheme();
        EXPECT_EQ(d2p.scheme()->sheng.size(), 1u);
        EXPECT_EQ(d2p.scheme()->special.size(), 1u);
        EXPECT_EQ(d2p.scheme()->yun.size(), 1u);
    }
    Double2Pinyin none(taviro::test::freshDir("none") / "spScheme.plist");
    EXPECT_TRUE(none.scheme()->sheng.empty() && none.scheme()->yun.empty() &&
                none.scheme()->special.empty());
}

// Sections load independently. A section that is absent, or that holds any non-string value, keeps
// the table from the previous load, while the sections present are replaced.
TEST(Double2Pinyin, MissingOrMistypedSectionKeepsItsTable) {
    auto xiaohe = plat::readPlistFile(kXiaohe);
    ASSERT_TRUE(xiaohe.has_value());
    fs::path path = writeScheme(*xiaohe);
    Double2Pinyin d2p(path);
    const auto before = d2p.scheme();

    // Only "Sheng": the other two tables keep the previous scheme's entries.
    ASSERT_TRUE(plat::writePlistFile(path, schemeFile({}, section({{"q", "zh"}, {"Q", "ch"}}), {})));
    d2p.loadScheme();
    auto after = d2p.scheme();
    EXPECT_EQ(after->sheng.size(), 2u);
    EXPECT_EQ(after->sheng.at("q"), codes({"zh"}));
    EXPECT_EQ(after->sheng.at("Q"), codes({"ch"}));
    EXPECT_EQ(after->yun, before->yun);
    EXPECT_EQ(after->special, before->special);

    // A "Special" holding one number is ignored as a whole; "Yun" still loads.
    auto special = section({{"aa", "e"}});
    // A single integer among string values is enough for the whole Special section to be ignored.
    special["ab"] = 3;
    ASSERT_TRUE(plat::writePlistFile(path, schemeFile(special, {}, section({{"j", "an"}}))));
    d2p.loadScheme();
    EXPECT_EQ(d2p.scheme()->special, before->special);
    EXPECT_EQ(d2p.scheme()->yun.size(), 1u);
    // Sheng was absent this time, so it still holds the two entries from the previous load.
    EXPECT_EQ(d2p.scheme()->sheng, after->sheng);
}

// The constructor with no path reads spScheme.plist in the per-user folder. The tables change only
// when NeedReloadPlan is posted.
TEST(Double2Pinyin, ReloadsOnNotification) {
    ASSERT_TRUE(plat::Paths::ensurePerUserFolder());
    const fs::path path = plat::Paths::perUserFile("spScheme.plist");
    // A whole layout (the scheme file in use is checked), its "v" changed.
    plat::PlistValue layout = *plat::readPlistFile(kXiaohe);
    layout["Sheng"]["v"] = "zh";
    ASSERT_TRUE(plat::writePlistFile(path, layout));
    Double2Pinyin d2p;
    EXPECT_EQ(d2p.scheme()->sheng.at("v"), codes({"zh"}));
    {
        Double2Pinyin gone; // a destroyed instance is no longer called
    }
    layout["Sheng"]["v"] = "sh";
    layout["Sheng"]["u"] = "zh";
    ASSERT_TRUE(plat::writePlistFile(path, layout));
    // Rewriting the file alone changes nothing; the old table stays until the post below.
    EXPECT_EQ(d2p.scheme()->sheng.at("v"), codes({"zh"}));
    plat::NotificationCenter::defaultCenter().post(NeedReloadPlan);
    EXPECT_EQ(d2p.scheme()->sheng.at("v"), codes({"sh"}));
    fs::remove(path);
}

TEST(Double2Pinyin, ConversionNeverMixesTwoSchemes) {
    // "vl" is zhuang under one scheme and shuai under the other; zhuai or
    // shuang would mean a conversion read one table of each.
    const auto a = schemeFile({}, section({{"v", "zh"}}), section({{"l", "uang"}}));
    const auto b = schemeFile({}, section({{"v", "sh"}}), section({{"l", "uai"}}));
    const fs::path path = writeScheme(a);
    Double2Pinyin d2p(path);
    const Settings settings = doublePinyin();
    const Codes zhuang{codes({"zhuang"})}, shuai{codes({"shuai"})};
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    // The reader converts without pause while the main thread alternates between writing a file
    // and loading it, 200 times. Any result other than the two whole-scheme readings counts as
    // mixed.
    std::thread reader([&] {
        while (!stop.load()) {
            auto result = d2p.convertDoublePinyin("vl", settings);
            if (result != zhuang && result != shuai) ++mixed;
        }
    });
    for (int i = 0; i < 200; ++i) {
        // i % 2 picks b on even i, so the very first load switches away from scheme a, which was
        // loaded at construction.
        ASSERT_TRUE(plat::writePlistFile(path, i % 2 ? a : b));
        d2p.loadScheme();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
}

// Each result has one entry per two-key group, and each entry lists the candidate codes for that
// group: "uinihc" gives shi, ni, hao. A lone trailing key becomes a bare initial ("nih" gives ni,
// h). Once a group cannot be read, such as "fq", it and every group after it are empty, as
// "nifqni" shows. Default Settings have full pinyin on and yield no groups at all.
TEST(Double2Pinyin, ConvertsKeyBuffers) {
    Double2Pinyin d2p(kXiaohe);
    const struct {
        const char* keys;
        Settings settings;
        Codes expected;
    } cases[] = {
        {"", doublePinyin(), {}},
        {"vlgo", Settings{}, {}}, // full pinyin on
        {"vl", doublePinyin(), {codes({"zhuang"})}},
        {"uinihc", doublePinyin(), {codes({"shi"}), codes({"ni"}), codes({"hao"})}},
        {"ah", doublePinyin(), {codes({"ang"})}},
        {"nih", doublePinyin(), {codes({"ni"}), codes({"h"})}},
        {"lt", doublePinyin(), {codes({"lue", "lue"})}},
        {"nv", doublePinyin(), {codes({"nv"})}},
        {"zi", doublePinyin({&Settings::z2zh}), {codes({"zi", "zhi"})}},
        {"zj", doublePinyin({&Settings::an2ang}), {codes({"zan", "zang"})}},
        {"lj", doublePinyin({&Settings::l2n, &Settings::an2ang}),
         {codes({"lan", "lang", "nan", "nang"})}},
        {"fqni", doublePinyin(), {{}, {}}},
        {"nifqni", doublePinyin(), {codes({"ni"}), {}, {}}},
        {"nifqn", doublePinyin(), {codes({"ni"}), {}, {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d2p.convertDoublePinyin(c.keys, c.settings), c.expected) << c.keys;
}

TEST(Double2Pinyin, SpecialZeroInitialAndFallbacks) {
    // "Special" wins over the two keys; a "Sheng" value of [0] is the zero
    // initial; keys the scheme lacks stand for themselves only as a bare
    // initial (first key) or a zero-initial syllable (second key).
    Double2Pinyin d2p(writeScheme(schemeFile(section({{"bj", "zhong"}, {"x", "xiong"}}),
                                             section({{"b", "b"}, {"o", ""}}),
                                             section({{"j", "an"}}))));
    const struct {
        const char* keys;
        Codes expected;
    } cases[] = {
        {"bj", {codes({"zhong"})}},
        {"oj", {codes({"an"})}},
        {"x", {codes({"xiong"})}},
        {"ba", {codes({"ba"})}},
        {"da", {codes({"da"})}},
        {"bd", {{}}},   // "d" is no final
        {"en", {{}}},   // "e" is no initial
        {"ej", {{}}},
        {"d", {codes({"d"})}},
        {"a", {codes({"a"})}},
        {"1", {{}}},
        {"b\xC3\xA9", {{}}}, // a two-byte key
    };
    for (const auto& c : cases)
        EXPECT_EQ(d2p.convertDoublePinyin(c.keys, doublePinyin()), c.expected) << c.keys;

    // With no file, codesForKeyPair reads the keys as themselves: "b" and "a" give ba, and the
    // multi-letter "zh" with "a" gives zha. Pairs that are not an initial plus a final give an
    // empty list.
    Double2Pinyin empty(taviro::test::freshDir("empty") / "spScheme.plist");
    EXPECT_EQ(empty.codesForKeyPair("b", "a", doublePinyin()), codes({"ba"}));
    EXPECT_EQ(empty.codesForKeyPair("b", "d", doublePinyin()), std::vector<int>{});
    EXPECT_EQ(empty.codesForKeyPair("e", "n", doublePinyin()), std::vector<int>{});
    EXPECT_EQ(empty.codesForKeyPair("zh", "a", doublePinyin()), codes({"zha"}));
}

// convertDoublePinyinSyllables takes no Settings and gives one entry per key: "vn" gives zh then
// n, "ua" gives sh then a. A non-letter key gives an empty entry.
TEST(Double2Pinyin, SingleKeySyllables) {
    Double2Pinyin d2p(kXiaohe);
    const struct {
        const char* keys;
        Codes expected;
    } cases[] = {
        {"", {}},
        {"vn", {codes({"zh"}), codes({"n"})}},
        {"ua", {codes({"sh"}), codes({"a"})}},
        {"1b", {{}, {}}},
        {"e", {codes({"e"})}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d2p.convertDoublePinyinSyllables(c.keys), c.expected) << c.keys;
}

// doublePinyinSpellings gives one text per group, empty for an unreadable group. joinedPinyinRange
// mostly joins them with apostrophes, empty texts included ("nifq" gives ni'), yet "nifqni" comes
// back as its raw keys. A fuzzy option does not change the spelling: "zi" with z2zh stays zi.
TEST(Double2Pinyin, SpellingsAndJoinedText) {
    Double2Pinyin d2p(kXiaohe);
    const struct {
        const char* keys;
        Settings settings;
        std::vector<std::string> spellings;
        std::string joined;
    } cases[] = {
        {"", doublePinyin(), {}, ""},
        {"vlgo", doublePinyin(), {"zhuang", "guo"}, "zhuang'guo"},
        {"vlgo", Settings{}, {}, ""},
        {"nih", doublePinyin(), {"ni", "h"}, "ni'h"},
        {"nifq", doublePinyin(), {"ni", ""}, "ni'"},
        {"fqni", doublePinyin(), {"", ""}, "'"},
        {"nifqni", doublePinyin(), {"ni", "", ""}, "nifqni"},
        {"zi", doublePinyin({&Settings::z2zh}), {"zi"}, "zi"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d2p.doublePinyinSpellings(c.keys, c.settings), c.spellings) << c.keys;
        EXPECT_EQ(d2p.joinedPinyinRange(c.keys, c.settings), c.joined) << c.keys;
    }
}

// The overloads without Settings read ConfigManager::shared(). The last update turns quanPin back
// on so later tests see full pinyin again.
TEST(Double2Pinyin, FollowsSharedSettings) {
    Double2Pinyin d2p(kXiaohe);
    auto& config = ConfigManager::shared();
    config.update([](Settings& s) { s.quanPin = true; });
    EXPECT_TRUE(d2p.convertDoublePinyin("vl").empty());
    config.update([](Settings& s) { s.quanPin = false; });
    EXPECT_EQ(d2p.joinedPinyinRange("vlgo"), "zhuang'guo");
    config.update([](Settings& s) { s.quanPin = true; });
}

} // namespace
} // namespace taviro
