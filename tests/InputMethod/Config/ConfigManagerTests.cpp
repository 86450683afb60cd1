/*
 * Tests the option table that maps config.plist keys to Settings fields, and the ConfigManager
 * that loads, snapshots and saves those settings for one folder. ConfigManager reads config.plist,
 * the silence list and the punctuation map at construction or loadConfig(), and hands out whole
 * snapshots through settings(). Changes go through update(), and saveConfig() merges them into
 * what the files hold on disk at that moment, so keys edited elsewhere survive. A file that cannot
 * be used is moved aside under a "<name>.damaged-" name and logged once, and the message waits
 * until setUserNotice() supplies a UserNotice. Each test works in a fresh folder from Folder.
 */
#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/Settings.h"
#include "InputMethod/Core/SettingsFiles.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Plist.h"
#include "support/SettingsFilePlaces.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace taviro {
namespace {
namespace fs = std::filesystem;
using plat::PlistValue;

using Default = std::variant<bool, std::int64_t, std::string>;
// One expected option: its key spelling and its default. The variant alternative that holds the
// default also stands for the option's type, so the index order bool, int64, string must match
// OptionType's order Bool, Int, String.
struct Row {
    const char* key;
    Default def;
};

// The option table as "config.plist" knows it: key spellings, types, defaults.
const Row kExpected[] = {
    {"FourCode", std::int64_t{0}},
    {"ShiftToBoot", true},
    {"EmojiMode", std::int64_t{0}},
    {"DoubleSpace", true},
    {"MoveCusorWhenInput", false},
    {"NeedUpdateExpandDatabase", false},
    {"InputPlanName", std::string("智能ABC")},
    {"AssistPlanName", std::string("不使用辅码")},
    {"CodeTableName", std::string("不使用主码表")},
    {"MixEnglishInput", true},
    {"RevealCode", false},
    {"AssistCodePlan", std::int64_t{-1}},
    {"CustomCodeTableVersion", std::int64_t{-1}},
    {"CodeTableVersion", std::int64_t{-1}},
    {"S2T", false},
    {"An2ang", false},
    {"In2ing", false},
    {"En2eng", false},
    {"Z2zh", false},
    {"C2ch", false},
    {"S2sh", false},
    {"F2h", false},
    {"R2l", false},
    {"L2n", false},
    {"StopTextReplacement", false},
    {"BufferDisplayMode", std::int64_t{0}},
    {"UserDict", true},
    {"LockUpperCase", false},
    {"DisableDatabase", false},
    {"CleanUserDict", false},
    {"LightAlpha", false},
    {"MoveBack", true},
    {"AutoBlank", false},
    {"WordFirst", true},
    {"NoEmoji", false},
    {"BootButtonName", std::string("BootButtons.plist")},
    {"RevealAssist", false},
    {"EmptySlide", true},
    {"SkinColor", std::int64_t{0}},
    {"S2tType", std::int64_t{0}},
    {"SJRQXQ", true},
    {"SuperSP", true},
    {"KeyLogger", false},
    {"ExtendedDict", false},
    {"QuanPin", true},
    {"CodeLength", std::int64_t{4}},
    {"CodetableInUserDict", false},
    {"EmptyClean", false},
    {"VoiceOverWordOnly", false},
    {"Gn2ng", false},
    {"Mg2ng", false},
    {"Uen2un", false},
    {"Iou2iu", false},
    {"Uei2ui", false},
    {"Thinking", false},
    {"DjPage", true},
    {"KhPage", false},
    {"JdPage", false},
    {"VerticalCandidates", false},
    {"Silence", false},
    {"FontSize", std::int64_t{16}},
    {"ForceEngComma", false},
    {"ZRepeat", false},
    {"ZFullSpell", false},
    {"SelectNoBG", false},
    {"TabPage", false},
    {"DisableBootButton", false},
    {"StatusHint", false},
    {"CandidateNumber", std::int64_t{0}},
    {"ControlSwitchMode", false},
    {"ShiftSwitchMode", true},
    {"CloseBootButtonSecond", false},
    {"ExtraCode", std::string("")},
    {"ForceQwerty", false},
    {"SpaceClean", false},
    {"CandidateFontName", std::string("")},
    {"CandidateFontColorLight", std::int64_t{0}},
    {"CandidateFontColorDark", std::int64_t{16777215}},
    {"VoiceOverLibVersion", std::int64_t{0}},
    {"UploadCrashLog", true},
    {"PersistedEnMode", false},
    {"ExpDicVersion", std::int64_t{0}},
    {"EnglishDBVersion", std::int64_t{0}},
};

// Reads an option's current value from a Settings through the pointer-to-member that matches its
// type. The trailing return is reached only for a type value outside the three cases, and yields a
// variant holding false.
Default valueIn(const OptionSpec& option, const Settings& s) {
    switch (option.type) {
    case OptionType::Bool: return s.*option.boolField;
    case OptionType::Int: return s.*option.intField;
    case OptionType::String: return s.*option.stringField;
    }
    return {};
}

// Builds the default stored in the spec as a Default. The string default is wrapped in std::string
// so the variant takes its string alternative and compares equal to the rows of kExpected.
Default tableDefault(const OptionSpec& option) {
    switch (option.type) {
    case OptionType::Bool: return option.boolDefault;
    case OptionType::Int: return option.intDefault;
    case OptionType::String: return std::string(option.stringDefault);
    }
    return {};
}

// Converts a Default into the PlistValue a save writes, with std::visit choosing the PlistValue
// constructor for the held alternative.
PlistValue asPlist(const Default& d) {
    return std::visit([](const auto& v) { return PlistValue(v); }, d);
}

// Reads a plist whose root must be a dictionary. A missing or unreadable file records a non-fatal
// failure naming the path and returns an empty PlistValue, so the test goes on and its later
// checks report the mismatch.
PlistValue readDict(const fs::path& path) {
    auto root = plat::readPlistFile(path, PlistValue::Type::Dictionary);
    EXPECT_TRUE(root.has_value()) << path;
    return root.value_or(PlistValue());
}

// Builds a dictionary of string values, the shape that the silence list and punctuation map files
// take.
PlistValue stringDict(std::initializer_list<std::pair<const char*, const char*>> entries) {
    PlistValue dict = PlistValue::dictionary();
    for (const auto& [k, v] : entries) dict[k] = v;
    return dict;
}

// Each Folder gets its own fresh directory, so every test and every loop case starts with none of
// the three settings files present.
struct Folder {
    fs::path path = taviro::test::freshDir("config");
    fs::path config() const { return path / "config.plist"; }
    fs::path silence() const { return path / silenceFileName(); }
    fs::path punc() const { return path / punctuationMappingFileName(); }
};

TEST(Settings, OptionTableMatchesKeysTypesAndDefaults) {
    // Equal sizes plus every expected key found means the table holds exactly these keys, provided
    // kExpected repeats none.
    ASSERT_EQ(std::size(kSettingsOptions), std::size(kExpected));
    const Settings fresh;
    int trueCount = 0;
    for (const auto& row : kExpected) {
        const OptionSpec* found = findOption(row.key);
        ASSERT_NE(found, nullptr) << row.key;
        const auto& option = *found;
        // The enum's underlying value must equal the variant index: Bool is 0, Int is 1 and String
        // is 2.
        EXPECT_EQ(static_cast<std::size_t>(option.type), row.def.index()) << row.key;
        EXPECT_EQ(tableDefault(option), row.def) << row.key;
        EXPECT_EQ(valueIn(option, fresh), row.def) << row.key;
        // MoveCusorWhenInput is the only option marked as not loaded; every other option loads
        // from the file.
        EXPECT_EQ(option.loaded, std::string_view(row.key) != "MoveCusorWhenInput") << row.key;
        if (row.def == Default(true)) ++trueCount;
    }
    // Thirteen rows default to true, from ShiftToBoot to UploadCrashLog. This second count catches
    // a row whose default was flipped in both the table and kExpected.
    EXPECT_EQ(trueCount, 13);
    // An unknown key yields nullptr rather than a spec.
    EXPECT_EQ(findOption("Nope"), nullptr);
}

TEST(ConfigManager, NoFilesGivesDefaults) {
    Folder folder;
    ConfigManager config(folder.path);
    auto s = config.settings();
    // With no files in the folder, the snapshot compares equal to a default-constructed Settings.
    EXPECT_EQ(*s, Settings{});
    // No program of another desktop, none at all: the user picks them.
    EXPECT_TRUE(s->silenceDict.empty());
    // The default punctuation map holds 23 entries. The samples cover a key that maps to itself,
    // keys that map to doubled full-width marks, and the comma that maps to the full-width comma.
    EXPECT_EQ(s->puncMapDict.size(), 23u);
    EXPECT_EQ(s->puncMapDict.at("/"), "/");
    EXPECT_EQ(s->puncMapDict.at("^"), "……");
    EXPECT_EQ(s->puncMapDict.at("_"), "——");
    EXPECT_EQ(s->puncMapDict.at(","), "，");
    // When no config file was read, configData is an empty dictionary. configPath still names
    // config.plist in the folder.
    EXPECT_EQ(config.configData(), PlistValue::dictionary());
    EXPECT_EQ(config.configPath(), folder.config());
}

// A stored value loads only when its plist type matches the option's type exactly. There is no
// conversion between string, integer, real and bool; a mismatch keeps the default.
TEST(ConfigManager, LoadIsStrictAboutTypes) {
    Folder folder;
    PlistValue file = PlistValue::dictionary();
    file["FontSize"] = "18";            // wrong type: keeps 16
    file["QuanPin"] = 0;                // integer for a Bool: keeps true
    file["UserDict"] = false;           // loads
    file["CodeTableVersion"] = -1;      // loads -1
    file["AssistCodePlan"] = 7;         // loads
    file["CodeLength"] = 3.0;           // real for an Int: keeps 4
    file["InputPlanName"] = "小鹤双拼"; // loads
    file["ExtraCode"] = true;           // wrong type: keeps ""
    file["MoveCusorWhenInput"] = true;  // never loaded
    file["RevPlanName"] = "x";          // not ours
    ASSERT_TRUE(plat::writePlistFile(folder.config(), file));

    ConfigManager config(folder.path);
    auto s = config.settings();
    EXPECT_EQ(s->fontSize, 16);
    EXPECT_TRUE(s->quanPin);
    EXPECT_FALSE(s->userDict);
    EXPECT_EQ(s->codeTableVersion, -1);
    EXPECT_EQ(s->assistCodePlan, 7);
    EXPECT_EQ(s->codeLength, 4);
    EXPECT_EQ(s->inputPlanName, "小鹤双拼");
    EXPECT_EQ(s->extraCode, "");
    EXPECT_FALSE(s->moveCusorWhenInput);
    // configData keeps the dictionary exactly as read, including values that did not load and keys
    // the table does not know.
    EXPECT_EQ(config.configData(), file);
}

// An integer outside what its key can mean loads as the default, not as stored
// (a negative code length made every key commit on its own).
TEST(ConfigManager, OutOfRangeIntegersLoadAsDefaults) {
    // Each case gives a value stored in the file and the value the field must hold after loading
    // it. For example, CodeLength -1 and 0 fall back to 4 while 6 loads, FourCode accepts 4 but
    // not 5, and 0x1000000 is one past 0xFFFFFF, so it falls back to 0xFFFFFF.
    const struct {
        const char* key;
        std::int64_t stored;
        std::int64_t loaded;
    } cases[] = {
        {"CodeLength", -1, 4},       {"CodeLength", 0, 4},         {"CodeLength", 6, 6},
        {"FourCode", -1, 0},         {"FourCode", 5, 0},           {"FourCode", 4, 4},
        {"S2tType", 4, 0},           {"S2tType", 3, 3},            {"FontSize", -16, 16},
        {"FontSize", 0, 16},         {"FontSize", 24, 24},         {"CandidateNumber", -2, 0},
        {"CandidateNumber", 5, 5},   {"CodeTableVersion", -2, -1}, {"CodeTableVersion", 3, 3},
        {"CandidateFontColorDark", 0x1000000, 0xFFFFFF},
        {"CandidateFontColorLight", -1, 0},
        {"ExpDicVersion", -5, -5},  // no range: any integer
    };
    for (const auto& c : cases) {
        Folder folder;
        PlistValue file = PlistValue::dictionary();
        file[c.key] = c.stored;
        ASSERT_TRUE(plat::writePlistFile(folder.config(), file));
        ConfigManager config(folder.path);
        const OptionSpec* option = findOption(c.key);
        ASSERT_NE(option, nullptr) << c.key;
        // The field is read through the option's intField pointer, so one loop covers every
        // integer key.
        EXPECT_EQ(config.settings().get()->*option->intField, c.loaded) << c.key << " " << c.stored;
        // A reload over a good value falls back the same way.
        config.update([&](Settings& s) { s.*option->intField = c.loaded + 1; });
        config.loadConfig();
        EXPECT_EQ(config.settings().get()->*option->intField, c.loaded) << c.key << " reload";
    }
}

TEST(ConfigManager, SaveKeepsWhatItDidNotChange) {
    Folder folder;
    PlistValue file = PlistValue::dictionary();
    file["FontSize"] = "18";
    file["QuanPin"] = 0;
    file["CodeTableVersion"] = -1;
    file["CustomCodeTableVersion"] = -1;
    file["MoveCusorWhenInput"] = true;
    file["RevPlanName"] = "不使用映射提示";
    file["LockPunc"] = true;
    file["Nested"] = PlistValue::Array{PlistValue(1), PlistValue("two")};
    file["S2T"] = false;
    // The file holds CodeLength -3, which is out of range and loads as 4, and FourCode 2, which is
    // in range and stays untouched.
    file["CodeLength"] = -3;
    file["FourCode"] = 2;
    ASSERT_TRUE(plat::writePlistFile(folder.config(), file));

    ConfigManager config(folder.path);
    // Only s2t changes before the save, so every other option is written either as it was in the
    // file or as the value that loaded.
    config.update([](Settings& s) { s.s2t = true; });
    config.saveConfig();

    PlistValue saved = readDict(folder.config());
    // Untouched entries stay exactly as they were.
    for (const char* key : {"CodeTableVersion", "CustomCodeTableVersion", "RevPlanName",
                            "LockPunc", "Nested", "FourCode"})
        EXPECT_EQ(*saved.find(key), *file.find(key)) << key;
    // A value the load could not take is replaced by the value loaded in its place.
    // "MoveCusorWhenInput", never loaded and never changed here, is the other
    // program's to keep.
    EXPECT_EQ(*saved.find("FontSize"), PlistValue(16));
    // An integer 0 stored for a Bool is written back as true, the value that loaded in its place.
    EXPECT_EQ(*saved.find("QuanPin"), PlistValue(true));
    EXPECT_EQ(*saved.find("CodeLength"), PlistValue(4));
    EXPECT_EQ(*saved.find("MoveCusorWhenInput"), PlistValue(true));
    EXPECT_EQ(*saved.find("S2T"), PlistValue(true));
    // Options the file lacked appear with their values.
    EXPECT_EQ(*saved.find("ShiftToBoot"), PlistValue(true));
    EXPECT_EQ(*saved.find("AssistCodePlan"), PlistValue(-1));
    for (const auto& option : kSettingsOptions) EXPECT_TRUE(saved.contains(std::string(option.key)));
    // The file holds the 83 table options plus three keys the table lacks: RevPlanName, LockPunc
    // and Nested.
    EXPECT_EQ(saved.size(), 83u + 3u);
    // After a save, configData mirrors the file just written.
    EXPECT_EQ(config.configData(), saved);
}

TEST(ConfigManager, SaveWithoutFilesWritesDefaults) {
    Folder folder;
    ConfigManager config(folder.path);
    config.saveConfig();
    PlistValue saved = readDict(folder.config());
    // With no file to merge into, the save writes exactly the 83 table options.
    ASSERT_EQ(saved.size(), 83u);
    for (const auto& option : kSettingsOptions)
        EXPECT_EQ(*saved.find(std::string(option.key)), asPlist(tableDefault(option))) << option.key;
    // The silence list file is written empty and the punctuation map file with its 23 default
    // entries.
    EXPECT_EQ(readDict(folder.silence()).size(), 0u);
    EXPECT_EQ(readDict(folder.punc()).size(), 23u);
    // A fresh object reads back what was written.
    ConfigManager again(folder.path);
    // A second manager on the same folder loads back a snapshot equal to the one that was saved.
    EXPECT_EQ(*again.settings(), *config.settings());
}

// A save rereads the files on disk and applies only what this object changed since its last load
// or save. Keys and list entries that another program edited in between survive, and list entries
// are merged one by one.
TEST(ConfigManager, SaveMergesOverChangesMadeMeanwhile) {
    Folder folder;
    ConfigManager config(folder.path);
    config.update([](Settings& s) { s.silenceDict = {{"org.gnome.Terminal", "Terminal"}, {"gimp", "GIMP"}}; });
    config.saveConfig();

    // The preferences application edits the files after our load...
    PlistValue file = readDict(folder.config());
    file["FontSize"] = 24;
    file["Z2zh"] = true;
    file["RevPlanName"] = "abc";
    ASSERT_TRUE(plat::writePlistFile(folder.config(), file));
    PlistValue silence = readDict(folder.silence());
    silence["org.example.editor"] = "Editor";
    ASSERT_TRUE(plat::writePlistFile(folder.silence(), silence));

    // ...while we change other things.
    config.update([](Settings& s) {
        s.revealCode = true;
        s.silenceDict.erase("org.gnome.Terminal");
        s.puncMapDict["/"] = "、";
    });
    config.saveConfig();

    PlistValue saved = readDict(folder.config());
    // FontSize 24 survives even though this object still holds 16, because this object never
    // changed FontSize.
    EXPECT_EQ(*saved.find("FontSize"), PlistValue(24));
    EXPECT_EQ(*saved.find("Z2zh"), PlistValue(true));
    EXPECT_EQ(*saved.find("RevPlanName"), PlistValue("abc"));
    EXPECT_EQ(*saved.find("RevealCode"), PlistValue(true));
    PlistValue savedSilence = readDict(folder.silence());
    EXPECT_TRUE(savedSilence.contains("org.example.editor"));
    EXPECT_FALSE(savedSilence.contains("org.gnome.Terminal"));
    // Two entries remain: "gimp" from the first save and the editor entry added outside. The
    // terminal entry was removed here.
    EXPECT_EQ(savedSilence.size(), 2u);
    EXPECT_EQ(*readDict(folder.punc()).find("/"), PlistValue("、"));

    // A second save without changes keeps what the other program wrote.
    file = readDict(folder.config());
    file["FontSize"] = 32;
    ASSERT_TRUE(plat::writePlistFile(folder.config(), file));
    // This save follows one with no changes in between, so it writes nothing over FontSize 32.
    config.saveConfig();
    EXPECT_EQ(*readDict(folder.config()).find("FontSize"), PlistValue(32));
}

// The two lists load whether config.plist is absent or holds bytes that are not a plist. The
// options then stay at their defaults, shown by FontSize 16.
TEST(ConfigManager, ListsLoadWithoutConfigFile) {
    const struct {
        const char* name;
        bool configIsGarbage;
    } cases[] = {{"missing config", false}, {"unreadable config", true}};
    for (const auto& c : cases) {
        Folder folder;
        if (c.configIsGarbage) {
            ASSERT_TRUE(plat::writeFileAtomically(folder.config(), "not a plist"));
        }
        ASSERT_TRUE(plat::writePlistFile(folder.silence(), stringDict({{"a.b", "AB"}})));
        ASSERT_TRUE(plat::writePlistFile(folder.punc(), stringDict({{",", ","}})));
        ConfigManager config(folder.path);
        auto s = config.settings();
        // The extra parentheses keep the braced initializer's comma away from the macro arguments.
        EXPECT_EQ(s->silenceDict, (StringMap{{"a.b", "AB"}})) << c.name;
        EXPECT_EQ(s->puncMapDict, (StringMap{{",", ","}})) << c.name;
        EXPECT_EQ(s->fontSize, 16) << c.name;
    }
}

TEST(ConfigManager, NeverOverwritesFilesItCouldNotRead) {
    Folder folder;
    ConfigManager config(folder.path);
    // The first load found no files, so both lists hold their defaults.
    EXPECT_EQ(config.settings()->silenceDict, defaultSilenceDict());
    EXPECT_EQ(config.settings()->puncMapDict, defaultPuncMapDict());
    // Damaged after the load: the save leaves them for the next load to set aside.
    PlistValue arrayRoot = PlistValue::Array{PlistValue("x")};
    ASSERT_TRUE(plat::writePlistFile(folder.silence(), arrayRoot));
    PlistValue mixed = stringDict({{",", "，"}});
    // A single integer value among strings makes the punctuation map unusable as a string map.
    mixed["."] = 3;
    ASSERT_TRUE(plat::writePlistFile(folder.punc(), mixed));
    ASSERT_TRUE(plat::writeFileAtomically(folder.config(), "not a plist"));
    config.update([](Settings& s) {
        s.s2t = true;
        s.silenceDict.clear();
        s.puncMapDict.clear();
    });
    // The save reports failure and leaves all three damaged files byte for byte, even though both
    // lists and an option were changed.
    EXPECT_FALSE(config.saveConfig());
    EXPECT_EQ(plat::readWholeFile(folder.config()), "not a plist");
    EXPECT_EQ(plat::readPlistFile(folder.silence()), arrayRoot);
    EXPECT_EQ(plat::readPlistFile(folder.punc()), mixed);
}

// Records each post as "title: text", so tests can count posts and check the title prefix.
struct RecordingNotice : UserNotice {
    std::vector<std::string> posted;
    void post(const std::string& title, const std::string& text) override { posted.push_back(title + ": " + text); }
};

// Lists the entries in a folder named "<name>.damaged-" followed by anything, which is how a file
// moved aside is named.
std::vector<fs::path> setAsideFiles(const fs::path& folder, const std::string& name = "config.plist") {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(name + ".damaged-")) out.push_back(entry.path());
    return out;
}

// A "config.plist" that is damaged, empty, not UTF-8 or far too large is moved aside
// with a time stamp (the large one without being read); the settings start from their
// defaults, one line is logged and the user is told once, also when the message
// found at start-up waits for the notices to be set up.
TEST(ConfigManager, DamagedConfigIsSetAsideAndTheUserToldOnce) {
    // bytes is what the file holds, and a nonzero sparseSize grows the file with zero bytes to
    // that size. title must begin the notice and userReason must appear in it. folder plants a
    // folder with an "inside" file where the file would be.
    const struct {
        const char* name;
        std::string bytes;
        std::uintmax_t sparseSize;
        const char* title;
        const char* userReason;
        bool folder = false; // a folder in its place
    } cases[] = {
        {"garbage", "not a plist", 0, "设置文件已损坏", "不是属性列表"},
        {"empty", "", 0, "设置文件已损坏", "空的"},
        {"truncated", "<?xml version=\"1.0\"?><plist><dict><key>FontSize</key><integer>18", 0, "设置文件已损坏",
         "不是属性列表"},
        {"not UTF-8", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>FontSize</key>"
                      "<string>\xFF\xFE</string></dict></plist>", 0, "设置文件已损坏", "不是 UTF-8 文本"},
        {"200 MB", "", 200u * 1024 * 1024, "设置文件过大", "超过上限"},
        {"a folder", "", 0, "设置文件无法使用", "文件夹", true},
    };
    for (const auto& c : cases) {
        Folder folder;
        if (c.folder) {
            test::plantSettingsFilePlace(folder.config(), test::SettingsFilePlace::folder);
        } else {
            ASSERT_TRUE(plat::writeFileAtomically(folder.config(), c.bytes)) << c.name;
        }
        // The 200 MiB file must be set aside by its size alone, without its contents being read.
        if (c.sparseSize) fs::resize_file(folder.config(), c.sparseSize);
        ASSERT_TRUE(plat::writePlistFile(folder.silence(), stringDict({{"a.b", "AB"}})));
        plat::LogCapture log;
        ConfigManager config(folder.path);
        // Construction logs exactly one line for the damaged file.
        EXPECT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_FALSE(fs::exists(folder.config())) << c.name;
        const auto aside = setAsideFiles(folder.path);
        ASSERT_EQ(aside.size(), 1u) << c.name;
        if (c.folder) {
            // A folder is moved aside whole, and the "inside" file it holds keeps its contents.
            EXPECT_EQ(plat::readWholeFile(aside[0] / "inside"), "kept") << c.name;
        } else {
            EXPECT_EQ(fs::file_size(aside[0]), c.sparseSize ? c.sparseSize : c.bytes.size()) << c.name;
        }
        if (!c.sparseSize && !c.folder) {
            EXPECT_EQ(plat::readWholeFile(aside[0]), c.bytes) << c.name;
        }
        // Defaults, and the lists beside it still load.
        auto s = config.settings();
        EXPECT_EQ(s->fontSize, 16) << c.name;
        EXPECT_EQ(s->silenceDict, (StringMap{{"a.b", "AB"}})) << c.name;

        auto notice = std::make_shared<RecordingNotice>();
        // The problem found during construction is held back until a notice sink is set, and then
        // exactly one message is posted.
        config.setUserNotice(notice);
        ASSERT_EQ(notice->posted.size(), 1u) << c.name;
        // rfind with position 0 matches only at the start, so this checks that the title is a
        // prefix.
        EXPECT_EQ(notice->posted[0].rfind(c.title, 0), 0u) << c.name;
        EXPECT_NE(notice->posted[0].find(aside[0].filename().string()), std::string::npos) << c.name;
        EXPECT_NE(notice->posted[0].find(c.userReason), std::string::npos) << notice->posted[0];
        EXPECT_EQ(test::latinLeftIn(notice->posted[0], {aside[0].filename().string(), "config.plist", "UTF-8"}), "")
            << notice->posted[0];
        // Nothing more to tell at the next load; a save writes a sound file.
        config.loadConfig();
        config.setUserNotice(notice);
        EXPECT_EQ(notice->posted.size(), 1u) << c.name;
        EXPECT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_TRUE(config.saveConfig()) << c.name;
        // With the damaged file gone, the save writes a full dictionary of the 83 options.
        EXPECT_EQ(readDict(folder.config()).size(), 83u) << c.name;
    }
}

// A silence list or punctuation map file that is damaged, holds other values than
// strings or is far too large is moved aside with a time stamp (the large one without
// being read); its defaults stay, one line is logged and the user is told once. A file
// written afterwards loads, and a save leaves it as it is.
TEST(ConfigManager, DamagedOrOversizedListFileIsSetAsideAndTheUserToldOnce) {
    const struct {
        const char* name;
        std::string bytes;
        std::uintmax_t sparseSize;
        const char* title;
        bool folder = false; // a folder in its place
    } kinds[] = {
        {"garbage", "not a plist", 0, "设置文件已损坏"},
        {"array root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>", 0,
         "设置文件已损坏"},
        {"integer value", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>,</key><integer>3</integer>"
                          "</dict></plist>", 0, "设置文件已损坏"},
        {"200 MB", "", 200u * 1024 * 1024, "设置文件过大"},
        {"a folder", "", 0, "设置文件无法使用", true},
    };
    // Each kind of damage is tried on the silence list and then on the punctuation map.
    for (const bool silence : {true, false})
        for (const auto& c : kinds) {
            SCOPED_TRACE(std::string(silence ? "silence list, " : "punctuation map, ") + c.name);
            Folder folder;
            const fs::path file = silence ? folder.silence() : folder.punc();
            if (c.folder) {
                test::plantSettingsFilePlace(file, test::SettingsFilePlace::folder);
            } else {
                ASSERT_TRUE(plat::writeFileAtomically(file, c.bytes));
            }
            if (c.sparseSize) fs::resize_file(file, c.sparseSize);
            // config.plist holds one good value, which shows that the options still load while a
            // list file is set aside.
            ASSERT_TRUE(plat::writePlistFile(folder.config(), stringDict({{"InputPlanName", "mine"}})));
            plat::LogCapture log;
            ConfigManager config(folder.path);
            EXPECT_EQ(log.lines().size(), 1u);
            EXPECT_FALSE(fs::exists(file));
            const auto aside = setAsideFiles(folder.path, file.filename().string());
            ASSERT_EQ(aside.size(), 1u);
            if (c.folder) {
                EXPECT_EQ(plat::readWholeFile(aside[0] / "inside"), "kept");
            } else {
                EXPECT_EQ(fs::file_size(aside[0]), c.sparseSize ? c.sparseSize : c.bytes.size());
            }
            if (!c.sparseSize && !c.folder) {
                EXPECT_EQ(plat::readWholeFile(aside[0]), c.bytes);
            }
            auto s = config.settings();
            EXPECT_EQ(s->silenceDict, defaultSilenceDict());
            EXPECT_EQ(s->puncMapDict, defaultPuncMapDict());
            EXPECT_EQ(s->inputPlanName, "mine");

            auto notice = std::make_shared<RecordingNotice>();
            config.setUserNotice(notice);
            ASSERT_EQ(notice->posted.size(), 1u);
            EXPECT_EQ(notice->posted[0].rfind(c.title, 0), 0u) << notice->posted[0];
            EXPECT_NE(notice->posted[0].find(aside[0].filename().string()), std::string::npos) << notice->posted[0];

            // The other program writes the file anew: it loads, nobody is told again,
            // and this program's next save keeps it.
            const StringMap theirs{{"x", "X"}};
            // Another program writes the list file anew after it was set aside.
            ASSERT_TRUE(plat::writePlistFile(file, stringDict({{"x", "X"}})));
            config.loadConfig();
            EXPECT_EQ(silence ? config.settings()->silenceDict : config.settings()->puncMapDict, theirs);
            config.update([](Settings& s) { s.fontSize = 24; });
            EXPECT_TRUE(config.saveConfig());
            // Only fontSize changed, so the save leaves the rewritten list file exactly as the
            // other program wrote it.
            EXPECT_EQ(plat::readStringMapFile(file), theirs);
            EXPECT_EQ(notice->posted.size(), 1u);
            EXPECT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(setAsideFiles(folder.path, file.filename().string()).size(), 1u);

            // Found damaged at a reload: the list is its defaults, as the user is told.
            ASSERT_TRUE(plat::writeFileAtomically(file, "not a plist"));
            config.loadConfig();
            EXPECT_EQ(silence ? config.settings()->silenceDict : config.settings()->puncMapDict,
                      silence ? defaultSilenceDict() : defaultPuncMapDict());
            ASSERT_EQ(notice->posted.size(), 2u);
            EXPECT_TRUE(notice->posted[1].ends_with("，输入法使用其默认内容。")) << notice->posted[1];
        }
}

// A settings file found damaged at a reload: the settings read before stay, and that is
// what the user is told.
TEST(ConfigManager, ASettingsFileDamagedAtAReloadKeepsWhatWasReadAndSaysSo) {
    Folder folder;
    ASSERT_TRUE(plat::writePlistFile(folder.config(), plat::PlistValue(plat::PlistValue::Dictionary{{"FontSize", 24}})));
    ConfigManager config(folder.path);
    auto notice = std::make_shared<RecordingNotice>();
    config.setUserNotice(notice);
    ASSERT_EQ(config.settings()->fontSize, 24);
    // Damage found at a reload keeps the settings that were read before, so FontSize stays 24 and
    // does not fall back to 16.
    ASSERT_TRUE(plat::writeFileAtomically(folder.config(), "not a plist"));
    config.loadConfig();
    EXPECT_EQ(config.settings()->fontSize, 24);
    ASSERT_EQ(notice->posted.size(), 1u);
    EXPECT_TRUE(notice->posted[0].ends_with("，输入法继续使用之前读到的设置。")) << notice->posted[0];
}

// A value changed and changed back between two saves is still written: the file may
// hold what the other program stored meanwhile, and only the file counts.
TEST(ConfigManager, AValueSetAgainIsWrittenWhateverThisObjectLastSaved) {
    Folder folder;
    ConfigManager config(folder.path);
    config.update([](Settings& s) { s.s2t = true; });
    ASSERT_TRUE(config.saveConfig());
    PlistValue file = readDict(folder.config());
    file["S2T"] = false;  // the other program, before our next save
    ASSERT_TRUE(plat::writePlistFile(folder.config(), file));
    // The value goes back to what this object last saved, but update still counts it as changed.
    // The save therefore writes true over the false that the other program stored.
    config.update([](Settings& s) { s.s2t = false; });
    config.update([](Settings& s) { s.s2t = true; });
    ASSERT_TRUE(config.saveConfig());
    EXPECT_EQ(*readDict(folder.config()).find("S2T"), PlistValue(true));
}

TEST(ConfigManager, ReloadReplacesOnlyWhatTheFilesHold) {
    Folder folder;
    PlistValue file = PlistValue::dictionary();
    file["FontSize"] = 18;
    file["L2n"] = true;
    ASSERT_TRUE(plat::writePlistFile(folder.config(), file));
    // An empty silence list file loads as an empty list, not as the defaults. The missing
    // punctuation map still gives its 23 defaults.
    ASSERT_TRUE(plat::writePlistFile(folder.silence(), PlistValue::dictionary()));

    ConfigManager config(folder.path);
    auto first = config.settings();
    EXPECT_EQ(first->fontSize, 18);
    EXPECT_TRUE(first->l2n);
    EXPECT_TRUE(first->silenceDict.empty());
    EXPECT_EQ(first->puncMapDict.size(), 23u);

    // The key vanishes from the file: the field keeps its last value.
    file.erase("FontSize");
    file["L2n"] = false;
    ASSERT_TRUE(plat::writePlistFile(folder.config(), file));
    config.loadConfig();
    auto second = config.settings();
    // FontSize is absent from the file now, so the reload keeps 18 while L2n takes the stored
    // false.
    EXPECT_EQ(second->fontSize, 18);
    EXPECT_FALSE(second->l2n);
    // A snapshot taken before stays as it was.
    EXPECT_TRUE(first->l2n);

    // An empty silence list stays empty through a save.
    config.saveConfig();
    // The save keeps the empty list empty rather than filling it with defaults.
    EXPECT_EQ(readDict(folder.silence()).size(), 0u);
}

TEST(ConfigManager, ReadersSeeWholeSnapshots) {
    Folder folder;
    ConfigManager config(folder.path);
    config.update([](Settings& s) {
        // Starts with fontSize 0, an empty extraCode and an empty list, so the reader's rule
        // already holds before the first update.
        s.fontSize = 0;
        s.extraCode.clear();
        s.silenceDict.clear();
    });
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // Each call returns one snapshot. Had an update changed a shared object in place, the
            // reader could see fontSize from one update and the sizes from another.
            auto s = config.settings();
            // The writer always changes these three together.
            if (s->fontSize != static_cast<std::int64_t>(s->extraCode.size()) ||
                s->fontSize != static_cast<std::int64_t>(s->silenceDict.size()))
                ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        config.update([i](Settings& s) {
            // n cycles through 0 to 49, so each update sets the three values to the same count
            // without the list growing large.
            const int n = i % 50;
            s.fontSize = n;
            s.extraCode.assign(static_cast<std::size_t>(n), 'x');
            s.silenceDict.clear();
            for (int k = 0; k < n; ++k) s.silenceDict[std::to_string(k)] = "app";
        });
    }
    stop = true;
    reader.join();
    // No reader pass saw the three values disagree across the 2000 updates.
    EXPECT_EQ(torn.load(), 0);
}

TEST(ConfigManager, SharedIsOneObject) {
    // shared returns the same object on every call, and its file is named config.plist.
    EXPECT_EQ(&ConfigManager::shared(), &ConfigManager::shared());
    EXPECT_EQ(ConfigManager::shared().configPath().filename(), "config.plist");
}

} // namespace
} // namespace taviro
