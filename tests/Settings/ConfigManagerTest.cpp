/*
 * Tests the settings application's ConfigManager in a fresh folder for each test. It covers the
 * key table of config options, loading "config.plist" and its two side files ("silence.plist" and
 * "PunctuationMapping.plist"), and saving them. The fixture swaps NotificationSender's channel for
 * a RecordingCommandChannel, so each test can count the reload posts a save sends, and TearDown
 * puts the old channel back. Results are read straight from the plist files rather than through
 * ConfigManager, so a check sees only what reached disk. Several tests edit the file behind a live
 * manager, as the input method would, and check that a later save merges with it instead of
 * replacing it.
 */
#include "Settings/ConfigManager.h"

#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Notifications/RecordingCommandChannel.h"
#include "Settings/NotificationSender.h"
#include "support/SettingsFilePlaces.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using kelvane::ConfigManager;
using plat::PlistValue;
namespace fs = std::filesystem;

// Shared fixture: a "TaviroMac" folder under a directory from freshDir, plus a recording channel
// that captures every notice a manager posts.
class ConfigManagerTest : public ::testing::Test {
protected:
    // The channel is swapped before any test builds a ConfigManager, so posts made while loading
    // would also land in channel_. FreshObjectHasDefaults relies on this to show that loading
    // posts nothing.
    void SetUp() override {
        folder_ = taviro::test::freshDir("config") / "TaviroMac";
        fs::create_directories(folder_);
        channel_ = std::make_shared<plat::RecordingCommandChannel>();
        // setChannel hands back the channel it replaced. Keeping it in previous_ lets TearDown
        // restore it, so the recording channel does not outlive this test.
        previous_ = kelvane::NotificationSender::setChannel(channel_);
    }
    void TearDown() override { kelvane::NotificationSender::setChannel(previous_); }

    // When readPlistFile gives nothing back (missing or unusable file), this returns a default
    // PlistValue, so callers need not unwrap an optional.
    PlistValue readConfig() const {
        auto v = plat::readPlistFile(folder_ / "config.plist", PlistValue::Type::Dictionary);
        return v ? *v : PlistValue();
    }
    // ASSERT_TRUE inside a void helper ends only the helper, not the test. The test goes on, and
    // its later checks on the file then fail.
    void writeConfig(const PlistValue::Dictionary& dict) const {
        ASSERT_TRUE(plat::writePlistFile(folder_ / "config.plist", PlistValue(dict)));
    }
    // Reads a side file by name into a StringMap, converting each value with asString. A file that
    // yields nothing gives an empty map.
    kelvane::StringMap readMap(const char* name) const {
        kelvane::StringMap out;
        auto v = plat::readPlistFile(folder_ / name, PlistValue::Type::Dictionary);
        if (v)
            for (const auto& [k, val] : *v->asDictionary()) out[k] = val.asString();
        return out;
    }

    fs::path folder_;
    std::shared_ptr<plat::RecordingCommandChannel> channel_;
    // The channel that was installed before SetUp; TearDown reinstalls it.
    std::shared_ptr<plat::CommandChannel> previous_;
};

// The key table: spelling, type and default of every row that has a meaning elsewhere.
TEST(ConfigOptionsTest, KeyTableRows) {
    // Each expected default is held as a PlistValue, so Bool, Int and String rows share one field.
    // The switch below wraps the option's typed default the same way before comparing.
    struct Row {
        const char* key;
        kelvane::ConfigOptionType type;
        PlistValue def;
    };
    using T = kelvane::ConfigOptionType;
    // Only the rows pinned here are listed. Each spelling is checked exactly as written, because
    // these are the keys another program reads and writes.
    const Row rows[] = {
        {"FourCode", T::Int, 0},           {"ShiftToBoot", T::Bool, true},
        {"MoveCusorWhenInput", T::Bool, false},
        {"InputPlanName", T::String, "智能ABC"},
        {"AssistPlanName", T::String, "不使用辅码"},
        {"CodeTableName", T::String, "不使用主码表"},
        {"RevPlanName", T::String, "不使用映射提示"},
        {"AssistCodePlan", T::Int, -1},   {"CustomCodeTableVersion", T::Int, -1},
        {"CodeTableVersion", T::Int, -1}, {"S2T", T::Bool, false},
        {"MoveCurserOnlySpace", T::Bool, false},
        {"T9comma", T::Bool, false},      {"UserDict", T::Bool, true},
        {"BootButtonName", T::String, "BootButtons.plist"},
        {"SJRQXQ", T::Bool, true},        {"QuanPin", T::Bool, true},
        {"CodeLength", T::Int, 4},        {"CodetableInUserDict", T::Bool, false},
        {"DjPage", T::Bool, true},        {"FontSize", T::Int, 16},
        {"ExtraCode", T::String, ""},     {"SuperSP", T::Bool, true},
        {"CandidateFontName", T::String, ""},
        {"CandidateFontColorLight", T::Int, 0},
        {"CandidateFontColorDark", T::Int, 16777215},
        {"ShiftSwitchMode", T::Bool, true},
        {"UploadCrashLog", T::Bool, true}, {"PersistedEnMode", T::Bool, false},
        {"KeptCodeTableName", T::String, ""}, {"KeptCodeTableVersion", T::Int, -1},
        {"KeptFourCode", T::Int, 0}, {"KeptCodeLength", T::Int, 4}, {"KeptRevealCode", T::Bool, false},
        {"KeptEmptySlide", T::Bool, true}, {"KeptSpaceClean", T::Bool, false},
    };
    for (const auto& row : rows) {
        const auto* option = kelvane::findConfigOption(row.key);
        // ASSERT_NE stops the test on an unknown key before option is dereferenced, and streams
        // the key into the failure message.
        ASSERT_NE(option, nullptr) << row.key;
        EXPECT_EQ(option->type, row.type) << row.key;
        switch (row.type) {
        case T::Bool: EXPECT_EQ(PlistValue(option->boolDefault), row.def) << row.key; break;
        case T::Int: EXPECT_EQ(PlistValue(option->intDefault), row.def) << row.key; break;
        case T::String: EXPECT_EQ(PlistValue(option->stringDefault), row.def) << row.key; break;
        }
    }
    // The count and three fixed positions pin the table's size and order: 100 rows, with
    // "FourCode" first, "PersistedEnMode" at index 92 and "KeptSpaceClean" last.
    EXPECT_EQ(std::size(kelvane::kConfigOptions), 100u);
    EXPECT_EQ(kelvane::kConfigOptions[0].key, "FourCode");
    EXPECT_EQ(kelvane::kConfigOptions[92].key, "PersistedEnMode");
    EXPECT_EQ(kelvane::kConfigOptions[99].key, "KeptSpaceClean");
    // These two keys are not in the table. RoundTripKeepsUnknownKeysAndNegativeValues shows a save
    // still keeps them.
    EXPECT_EQ(kelvane::findConfigOption("ExpDicVersion"), nullptr);
    EXPECT_EQ(kelvane::findConfigOption("EnglishDBVersion"), nullptr);
}

// Every key is its field name with an upper-case first letter, except S2T and SJRQXQ;
// no key appears twice.
TEST(ConfigOptionsTest, KeysFollowFieldNames) {
    std::vector<std::pair<std::string, std::string>> pairs;
// KELVANE_CONFIG_OPTIONS takes three row macros. Passing the same one three times collects a
// (stringized field name, key) pair for every option, whatever its type.
#define KELVANE_PAIR(field, key, def) pairs.emplace_back(#field, key);
    KELVANE_CONFIG_OPTIONS(KELVANE_PAIR, KELVANE_PAIR, KELVANE_PAIR)
#undef KELVANE_PAIR
    std::set<std::string> seen;
    // The structured binding copies each pair, so field can be upper-cased in place. For example,
    // "fontSize" becomes "FontSize" and "s2t" becomes "S2T".
    for (auto [field, key] : pairs) {
        // set::insert returns false in .second when the key is already present, which flags a
        // duplicate.
        EXPECT_TRUE(seen.insert(key).second) << key;
        if (field == "s2t" || field == "sjrqxq") {
            for (auto& c : field) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else {
            field[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(field[0])));
        }
        EXPECT_EQ(field, key);
    }
}

TEST_F(ConfigManagerTest, FreshObjectHasDefaults) {
    ConfigManager config(folder_);
    // With no files in the folder, nothing is read into configData and every field keeps its
    // built-in default.
    EXPECT_TRUE(config.configData.empty());
    // No program of another desktop, none at all: the user picks them.
    EXPECT_TRUE(config.silenceDict.empty());
    // The default punctuation map has 23 pairs; DefaultPunctuationTest lists all of them.
    EXPECT_EQ(config.puncMapDict.size(), 23u);
    EXPECT_EQ(config.puncMapDict.at("/"), "/");
    EXPECT_EQ(config.puncMapDict.at("^"), "……");
    EXPECT_EQ(config.candidateFontColorLight, 0);
    EXPECT_EQ(config.candidateFontColorDark, 16777215);
    EXPECT_EQ(config.configPath, folder_ / "config.plist");
    EXPECT_TRUE(channel_->log().empty());  // loading posts nothing
}

// The first save into an empty folder writes all 100 table keys at their defaults and both side
// files. It posts "configNeedsReload" once for the whole save, not once per file.
TEST_F(ConfigManagerTest, FirstSaveWritesExactlyTheKeyTableAndPostsOnce) {
    ConfigManager config(folder_);
    config.save();
    const PlistValue file = readConfig();
    ASSERT_TRUE(file.isDictionary());
    EXPECT_EQ(file.size(), 100u);
    for (const auto& option : kelvane::kConfigOptions) {
        const PlistValue* v = file.find(option.key);
        ASSERT_NE(v, nullptr) << option.key;
        switch (option.type) {
        case kelvane::ConfigOptionType::Bool: EXPECT_EQ(v->getBool(), option.boolDefault); break;
        case kelvane::ConfigOptionType::Int: EXPECT_EQ(v->getInteger(), option.intDefault); break;
        case kelvane::ConfigOptionType::String: EXPECT_EQ(v->getString(), std::string(option.stringDefault)); break;
        }
    }
    EXPECT_EQ(readMap("silence.plist"), kelvane::defaultSilenceDict());
    EXPECT_EQ(readMap("PunctuationMapping.plist"), kelvane::defaultPuncMapDict());
    EXPECT_EQ(channel_->log(), std::vector<std::string>{"configNeedsReload"});
}

TEST_F(ConfigManagerTest, RoundTripKeepsUnknownKeysAndNegativeValues) {
    // The file holds three keys missing from the table, one value of the wrong type, and an
    // integer where a Bool is expected.
    writeConfig({{"ExpDicVersion", 3},
                 {"EnglishDBVersion", 7},
                 {"SomeFutureKey", "kept"},
                 {"CodeTableVersion", 1},
                 {"FontSize", "large"},  // wrong type: keeps its value
                 {"UserDict", false},
                 {"QuanPin", 1}});       // an integer is not a Bool
    ConfigManager config(folder_);
    EXPECT_EQ(config.codeTableVersion, 1);
    // "large" is not an integer, so fontSize keeps its default of 16. Likewise quanPin stays true,
    // because 1 is not read as a Bool.
    EXPECT_EQ(config.fontSize, 16);
    EXPECT_FALSE(config.userDict);
    EXPECT_TRUE(config.quanPin);
    // assistCodePlan is set to -1, its default, and codeTableVersion goes from 1 to -1. Both
    // negative values must survive the save and a fresh load.
    config.assistCodePlan = -1;
    config.codeTableVersion = -1;
    config.save();

    const PlistValue file = readConfig();
    EXPECT_EQ(file.find("ExpDicVersion")->getInteger(), 3);
    EXPECT_EQ(file.find("EnglishDBVersion")->getInteger(), 7);
    EXPECT_EQ(file.find("SomeFutureKey")->getString(), "kept");
    EXPECT_EQ(file.find("CodeTableVersion")->getInteger(), -1);
    EXPECT_EQ(file.find("FontSize")->getInteger(), 16);
    // 103 keys: the 100 table keys plus the three unknown ones, which the save kept. "FontSize"
    // now holds the integer 16.
    EXPECT_EQ(file.size(), 103u);

    ConfigManager again(folder_);
    EXPECT_EQ(again.codeTableVersion, -1);
    EXPECT_EQ(again.assistCodePlan, -1);
}

TEST_F(ConfigManagerTest, LaterLoadKeepsFieldsWhoseKeysAreMissing) {
    ConfigManager config(folder_);
    config.userDict = false;
    // writeConfig replaces the whole file, so the file now has only "FourCode".
    writeConfig({{"FourCode", 2}});
    // A reload sets only the fields whose keys are present. userDict keeps its in-memory false
    // instead of going back to its default of true.
    config.loadConfig();
    EXPECT_FALSE(config.userDict);
    EXPECT_EQ(config.fourCode, 2);
}

// The side files load even when "config.plist" is missing. Each one replaces its default map
// outright: puncMapDict ends with one pair, not 23 plus one.
TEST_F(ConfigManagerTest, SideFilesLoadWithoutConfig) {
    ASSERT_TRUE(plat::writePlistFile(folder_ / "silence.plist",
                                     PlistValue(PlistValue::Dictionary{{"org.example.app", "App"}})));
    ASSERT_TRUE(plat::writePlistFile(folder_ / "PunctuationMapping.plist",
                                     PlistValue(PlistValue::Dictionary{{",", ","}})));
    ConfigManager config(folder_);
    EXPECT_EQ(config.silenceDict, (kelvane::StringMap{{"org.example.app", "App"}}));
    EXPECT_EQ(config.puncMapDict, (kelvane::StringMap{{",", ","}}));
    EXPECT_TRUE(config.configData.empty());
    EXPECT_EQ(config.fontSize, 16);
}

// One non-string value rejects the whole "silence.plist", so even the well-formed pair "a" is not
// loaded and the default list stays.
TEST_F(ConfigManagerTest, SideFileWithNonStringValueIsIgnoredWhole) {
    ASSERT_TRUE(plat::writePlistFile(folder_ / "silence.plist",
                                     PlistValue(PlistValue::Dictionary{{"a", "A"}, {"b", 2}})));
    ConfigManager config(folder_);
    EXPECT_EQ(config.silenceDict, kelvane::defaultSilenceDict());
}

TEST_F(ConfigManagerTest, ConfigWithNonDictionaryRootIsIgnored) {
    // An array root yields no settings. DamagedConfigIsSetAsideAtLoad checks that the same file is
    // also moved aside.
    ASSERT_TRUE(plat::writePlistFile(folder_ / "config.plist", PlistValue(PlistValue::Array{1, 2})));
    ConfigManager config(folder_);
    EXPECT_TRUE(config.configData.empty());
    EXPECT_EQ(config.codeLength, 4);
}

// A save writes only what this program changed, into the file as it is on disk then:
// what the input method stored meanwhile survives, whichever key this program saves.
TEST_F(ConfigManagerTest, SaveKeepsWhatTheInputMethodStoredMeanwhile) {
    // Each case is a value written into the file by another program between two saves of one
    // manager.
    const struct {
        const char* key;
        PlistValue storedByInputMethod;
    } cases[] = {
        {"S2T", true},                                  // the guide key ";f"
        {"BootButtonName", "BootButtons.plist"},        // "resetBootButtons"
        {"QuanPin", false},
        {"FourCode", 3},
        {"ExpDicVersion", 4},                           // a key only the input method knows
    };
    for (const auto& c : cases) {
        // Each case starts with a fresh manager and no file. The first save creates the file
        // holding "Mine.plist", so the "BootButtonName" case stores a value different from this
        // manager's.
        ConfigManager config(folder_);
        config.bootButtonName = "Mine.plist";
        config.save();
        PlistValue file = readConfig();
        // operator[] adds the key or replaces its value, and then the whole dictionary is written
        // back.
        file[c.key] = c.storedByInputMethod;
        ASSERT_TRUE(plat::writePlistFile(folder_ / "config.plist", file));
        // Any click on a page: one field, one save.
        config.fontSize = config.fontSize == 18 ? 24 : 18;
        config.save();
        // The stored value survives even for "BootButtonName", which this manager still holds as
        // "Mine.plist" but has not changed since its last save.
        EXPECT_EQ(*readConfig().find(c.key), c.storedByInputMethod) << c.key;
        EXPECT_EQ(readConfig().find("FontSize")->getInteger(), config.fontSize) << c.key;
        // The next change is written as well; the key it did not touch stays the input
        // method's.
        config.fontSize = 16;
        config.save();
        EXPECT_EQ(readConfig().find("FontSize")->getInteger(), 16) << c.key;
        EXPECT_EQ(*readConfig().find(c.key), c.storedByInputMethod) << c.key;
        // Shown again, the pages see the input method's value.
        config.loadConfig();
        EXPECT_EQ(config.configData.at(c.key), c.storedByInputMethod) << c.key;
        // Removing the file lets the next case start from an empty folder again.
        fs::remove(folder_ / "config.plist");
    }
}

// A "config.plist" that exists but cannot be read when a save comes is never
// overwritten: it may still hold the user's settings. The side files are written and
// the post is sent.
TEST_F(ConfigManagerTest, SaveNeverOverwritesAnUnreadableConfig) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage", "not a plist"},
        {"truncated xml", "<?xml version=\"1.0\"?><plist><dict><key>FontSize</key><integer>18"},
        {"array root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
    };
    for (const auto& c : cases) {
        const fs::path config = folder_ / "config.plist";
        // The side file is removed as well, so the punctuation change below has a visible effect
        // on disk for every case.
        fs::remove(config);
        fs::remove(folder_ / "PunctuationMapping.plist");
        ConfigManager manager(folder_);
        // Damaged after the last load.
        ASSERT_TRUE(plat::writeFileAtomically(config, c.bytes)) << c.name;
        // Clearing the log means only the posts from this save are counted.
        channel_->clear();
        manager.fontSize = 24;
        // Changing the punctuation map gives the save a side file to write, so the post and the
        // side-file write can be checked while "config.plist" is left as it is.
        manager.puncMapDict["@"] = "＠";
        // LogCapture collects the log lines written while it is alive.
        plat::LogCapture capture;
        manager.save();
        EXPECT_EQ(plat::readWholeFile(config), c.bytes) << c.name;
        EXPECT_TRUE(capture.contains("Not overwriting unreadable " + config.string())) << c.name;
        EXPECT_EQ(readMap("PunctuationMapping.plist").at("@"), "＠") << c.name;
        // The side file was written: the input method reloads it.
        EXPECT_EQ(channel_->log(), std::vector<std::string>{"configNeedsReload"}) << c.name;
    }
}

// A "config.plist" that is damaged or far too large when it is loaded is moved aside
// with a time stamp, once, and logged; the settings keep their defaults and the next
// save writes a sound file.
TEST_F(ConfigManagerTest, DamagedConfigIsSetAsideAtLoad) {
    const struct {
        const char* name;
        std::string bytes;
        // For example, 200u * 1024 * 1024 is 209,715,200 bytes. resize_file pads the empty file
        // out to that size, which the reason "more than" expects to exceed the load limit.
        std::uintmax_t sparseSize; // 0: the bytes as they are
        const char* reason;        // in the log
        const char* userReason;    // in the message
        // For this case, plantSettingsFilePlace puts a folder at the config path. The check on
        // aside[0] / "inside" expects that folder to hold a file with the text "kept".
        bool folder = false;       // a folder (holding a file) in its place
    } cases[] = {
        {"garbage", "not a plist", 0, "not a property list", "不是属性列表"},
        {"empty", "", 0, "empty", "空的"},
        {"not UTF-8", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>FontSize</key>"
                      "<string>\xB4\xF3</string></dict></plist>", 0, "UTF-8", "不是 UTF-8 文本"},
        {"array root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", 0, "root", "不是字典"},
        {"200 MB", "", 200u * 1024 * 1024, "more than", "超过上限"},
        {"a folder", "", 0, "it is a folder", "文件夹", true},
    };
    for (const auto& c : cases) {
        const fs::path config = folder_ / "config.plist";
        if (c.folder) {
            taviro::test::plantSettingsFilePlace(config, taviro::test::SettingsFilePlace::folder);
        } else {
            ASSERT_TRUE(plat::writeFileAtomically(config, c.bytes)) << c.name;
        }
        if (c.sparseSize) fs::resize_file(config, c.sparseSize);
        plat::LogCapture capture;
        // Loading is what moves the file aside. Afterwards no "config.plist" remains, and exactly
        // one entry starting "config.plist.damaged-" exists.
        ConfigManager manager(folder_);
        EXPECT_FALSE(fs::exists(config)) << c.name;
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().filename().string().starts_with("config.plist.damaged-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u) << c.name;
        if (c.folder) {
            EXPECT_EQ(plat::readWholeFile(aside[0] / "inside"), "kept") << c.name;
        } else {
            // The size is unchanged, so the file was moved rather than rewritten. The byte check
            // below adds to this for the cases whose bytes are small enough to compare.
            EXPECT_EQ(fs::file_size(aside[0]), c.sparseSize ? c.sparseSize : c.bytes.size()) << c.name;
        }
        if (!c.sparseSize && !c.folder) {
            EXPECT_EQ(plat::readWholeFile(aside[0]), c.bytes) << c.name;
        }
        // Exactly one log line for the set-aside, and it must hold the English reason for this
        // case.
        EXPECT_EQ(capture.lines().size(), 1u) << c.name;
        EXPECT_TRUE(capture.contains(c.reason)) << c.name;
        // Said in Chinese to the user; the English goes to the log only.
        const std::string message = manager.takeSetAsideMessage();
        EXPECT_NE(message.find(aside[0].filename().string()), std::string::npos) << c.name;
        EXPECT_NE(message.find(c.userReason), std::string::npos) << message;
        EXPECT_EQ(taviro::test::latinLeftIn(message, {aside[0].filename().string(), "config.plist", "UTF-8"}), "") << message;
        // takeSetAsideMessage hands the message over once; a second call returns an empty string.
        EXPECT_TRUE(manager.takeSetAsideMessage().empty()) << c.name;
        EXPECT_TRUE(manager.configData.empty()) << c.name;
        EXPECT_EQ(manager.fontSize, 16) << c.name;
        // Loading again finds nothing to set aside or report.
        manager.loadConfig();
        EXPECT_EQ(capture.lines().size(), 1u) << c.name;
        manager.save();
        // configData is empty after the set-aside, so this save writes a complete 100-key file.
        EXPECT_EQ(readConfig().size(), 100u) << c.name;
        // remove_all also handles the folder case.
        fs::remove_all(aside[0]);
        fs::remove(config);
    }
}

// An integer outside what its key can mean loads as the default.
TEST_F(ConfigManagerTest, OutOfRangeIntegersLoadAsDefaults) {
    // CodeLength -1, FourCode 9, S2tType -1 and FontSize 0 are expected to load as 4, 0, 0 and 16.
    // CandidateNumber 3 is kept, and AssistCodePlan keeps its -1.
    writeConfig({{"CodeLength", -1}, {"FourCode", 9}, {"S2tType", -1}, {"FontSize", 0},
                 {"CandidateNumber", 3}, {"AssistCodePlan", -1}});
    ConfigManager config(folder_);
    EXPECT_EQ(config.codeLength, 4);
    EXPECT_EQ(config.fourCode, 0);
    EXPECT_EQ(config.s2tType, 0);
    EXPECT_EQ(config.fontSize, 16);
    EXPECT_EQ(config.candidateNumber, 3);
    EXPECT_EQ(config.assistCodePlan, -1);
}

// The save creates the missing folder and writes all three files into it.
TEST_F(ConfigManagerTest, SaveCreatesMissingFolder) {
    const fs::path folder = taviro::test::freshDir("nofolder") / "TaviroMac";
    ConfigManager config(folder);
    config.save();
    EXPECT_TRUE(fs::exists(folder / "config.plist"));
    EXPECT_TRUE(fs::exists(folder / "silence.plist"));
    EXPECT_TRUE(fs::exists(folder / "PunctuationMapping.plist"));
}

// Nothing was written: the input method is not asked to reload.
TEST_F(ConfigManagerTest, FailedWriteIsLoggedAndPostsNothing) {
    // A plain file stands where a parent folder would have to be, so every write under blocker
    // fails.
    const fs::path blocker = taviro::test::freshDir("blocked") / "file";
    std::ofstream(blocker) << "x";
    ConfigManager config(blocker / "TaviroMac");  // a folder under a plain file cannot exist
    plat::LogCapture capture;
    config.save();
    // Both failures are logged, naming the file each time.
    EXPECT_TRUE(capture.contains("config.plist"));
    EXPECT_TRUE(capture.contains("PunctuationMapping.plist"));
    EXPECT_TRUE(channel_->log().empty());
    // The changes that failed to reach disk are still reported as pending.
    EXPECT_TRUE(config.hasPendingChanges());
}

TEST_F(ConfigManagerTest, PunctuationAndSilenceOperations) {
    ConfigManager config(folder_);
    // The first save creates "config.plist". It is kept as configBefore to prove that the list
    // operations below leave it unchanged.
    config.save();
    const PlistValue configBefore = readConfig();
    channel_->clear();

    // Each operation writes its side file at once and posts once. There are ten calls below in
    // all, including removing an app that is not listed, which also posts.
    config.setPuncMapEntry("@", "＠");
    // Adding "@" to the 23 defaults gives 24 pairs. Replacing "," keeps 24, and removing three
    // pairs leaves 21.
    EXPECT_EQ(readMap("PunctuationMapping.plist").size(), 24u);
    config.setPuncMapEntry(",", ",");
    EXPECT_EQ(readMap("PunctuationMapping.plist").at(","), ",");
    for (const char* key : {"(", ")", "@"}) config.removePuncMapEntry(key);
    EXPECT_EQ(readMap("PunctuationMapping.plist").size(), 21u);
    config.resetPuncMap();
    EXPECT_EQ(readMap("PunctuationMapping.plist"), kelvane::defaultPuncMapDict());

    config.addSilenceApp("org.gnome.Terminal", "Terminal");
    config.addSilenceApp("gimp", "GIMP");
    EXPECT_EQ(readMap("silence.plist").at("gimp"), "GIMP");
    config.removeSilenceApp("not.listed");
    EXPECT_EQ(readMap("silence.plist").size(), 2u);
    config.removeSilenceApp("gimp");
    EXPECT_EQ(readMap("silence.plist"), (kelvane::StringMap{{"org.gnome.Terminal", "Terminal"}}));

    EXPECT_EQ(channel_->log(), std::vector<std::string>(10, "configNeedsReload"));
    EXPECT_EQ(readConfig(), configBefore);  // none of them touches config.plist
}

TEST(DefaultPunctuationTest, TwentyThreePairs) {
    const kelvane::StringMap expected = {
        {",", "\uFF0C"}, {".", "\u3002"}, {"\\", "\u3001"}, {"/", "/"}, {"!", "\uFF01"},
        {"?", "\uFF1F"}, {"$", "\uFFE5"}, {"^", "\u2026\u2026"}, {"(", "\uFF08"}, {")", "\uFF09"},
        {"_", "\u2014\u2014"}, {":", "\uFF1A"}, {";", "\uFF1B"}, {"'", "\u2018"}, {"\"", "\u201C"},
        {"[", "\u3010"}, {"]", "\u3011"}, {"{", "\uFF5B"}, {"}", "\uFF5D"}, {"~", "\uFF5E"},
        {"`", "\u00B7"}, {"<", "\u300A"}, {">", "\u300B"}};
    EXPECT_EQ(kelvane::defaultPuncMapDict(), expected);
}

} // namespace
