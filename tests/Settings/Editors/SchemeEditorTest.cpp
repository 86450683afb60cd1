// The double-pinyin scheme editor on a temporary user folder, with the input method's
// own scheme reader loading what it writes.
#include "Settings/Editors/SPEditorController.h"

#include "RecordingChannelFixture.h"
#include "InputMethod/Core/Double2Pinyin.h"
#include "InputMethod/Core/PyString.h"
#include "InputMethod/Core/Settings.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Plist.h"
#include "Settings/BuiltinFiles.h"
#include "Settings/Editors/LearntWordKeys.h"
#include "Settings/ConfigManager.h"
#include "Settings/InputMethodCommands.h"
#include "Settings/Tables/CodeTablePage.h"
#include "Settings/Tables/CombinedSchemePage.h"
#include "Settings/Tables/ShuangPinPage.h"
#include "SharedLib/contract/SchemeFile.h"
#include "support/ChildProcess.h"
#include "support/LearntRows.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sqlite3.h>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using Table = SPEditorController::Table;
using Outcome = SPEditorController::SaveOutcome;

class SchemeEditorTest : public test::RecordingChannelFixture {
protected:
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        const fs::path root = taviro::test::freshDir("schemeeditor");
        perUser_ = root / "TaviroMac";
        user_ = root / "塔维输入法";
        fs::create_directories(perUser_);
        config_ = std::make_unique<ConfigManager>(perUser_);
        editor_ = std::make_unique<SPEditorController>(*config_, user_);
    }

    fs::path keyMaps() const { return user_ / "KeyMaps"; }

    void writeScheme(const std::string& name, const plat::PlistValue& root) {
        fs::create_directories((keyMaps() / (name + ".plist")).parent_path());
        ASSERT_TRUE(plat::writePlistFile(keyMaps() / (name + ".plist"), root));
    }
    static plat::PlistValue scheme(const SPEditorController::StringTable& sheng,
                                   const SPEditorController::StringTable& yun,
                                   const SPEditorController::StringTable& special) {
        plat::PlistValue root;
        root["Version"] = "2.0";
        root["Sheng"] = plat::stringMapToPlist(sheng);
        root["Yun"] = plat::stringMapToPlist(yun);
        root["Special"] = plat::stringMapToPlist(special);
        return root;
    }
    std::optional<plat::PlistValue> saved(const std::string& name) const {
        return plat::readPlistFile(keyMaps() / (name + ".plist"), plat::PlistValue::Type::Dictionary);
    }
    static SPEditorController::StringTable section(const plat::PlistValue& root, const char* key) {
        SPEditorController::StringTable out;
        if (const auto* dict = root.find(key) ? root.find(key)->asDictionary() : nullptr)
            for (const auto& [k, v] : *dict) out[k] = v.asString("<not a string>");
        return out;
    }
    // Opens `name` as the active scheme would be opened.
    void open(const std::string& name) {
        config_->inputPlanName = name;
        editor_->viewDidLoad();
    }
    static int row(const std::string& key) {
        const auto& keys = SPEditorController::alphaKeys();
        return int(std::find(keys.begin(), keys.end(), key) - keys.begin());
    }
    // What the input method's reader makes of a buffer, one set of spellings per syllable.
    static std::vector<std::set<std::string>> typed(const fs::path& schemeFile, const std::string& keys) {
        taviro::Double2Pinyin reader(schemeFile);
        taviro::Settings settings;
        settings.quanPin = false;
        std::vector<std::set<std::string>> out;
        for (const auto& codes : reader.convertDoublePinyin(keys, settings)) {
            std::set<std::string> texts;
            for (int c : codes) texts.insert(std::string(taviro::PyString::syllableTextForCode(c)));
            out.push_back(texts);
        }
        return out;
    }
    using Spellings = std::vector<std::set<std::string>>;

    fs::path perUser_, user_;
    std::unique_ptr<ConfigManager> config_;
    std::unique_ptr<SPEditorController> editor_;
};

// A built-in scheme in use opened, one final changed and saved: the input method converts
// the edited key at once, reopened the editor shows the change, and chosen again on the
// double-pinyin page it is the same.
TEST_F(SchemeEditorTest, EditedBuiltInSchemeConvertsAsEditedInTheInputMethod) {
    BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, KELVANE_RESOURCE_DIR, user_);
    const fs::path original = keyMaps() / "自然码.plist";
    ASSERT_TRUE(fs::is_regular_file(original)) << "the built-in schemes are made by the full build";
    ASSERT_EQ(typed(original, "nihk"), (Spellings{{"ni"}, {"hao"}}));

    open("自然码");
    const auto& list = editor_->spList();
    EXPECT_NE(std::find(list.begin(), list.end(), "自然码"), list.end());
    EXPECT_EQ(editor_->fileListText(), "自然码");
    EXPECT_EQ(editor_->objectValue(Table::Plan, "y", row("k")), "ao");
    EXPECT_EQ(editor_->objectValue(Table::Plan, "s", row("u")), "sh");
    EXPECT_EQ(editor_->objectValue(Table::Special, "py", 0), "a"); // "aa", first in code order

    EXPECT_FALSE(editor_->controlTextDidEndEditing(Table::Plan, row("k"), 2, "ou"));
    editor_->setBootButtonFieldText("O");
    editor_->bootButtonChanged();
    ASSERT_EQ(config_->inputPlanName, "自然码");
    ASSERT_EQ(editor_->save().outcome, Outcome::Saved);
    // The scheme in use: the input method types with what was saved at once.
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "needReloadPlan"}));
    EXPECT_EQ(typed(perUser_ / "spScheme.plist", "nihk"), (Spellings{{"ni"}, {"hou"}}));
    channel_->clear();

    SPEditorController again(*config_, user_);
    config_->inputPlanName = "自然码";
    again.viewDidLoad();
    EXPECT_EQ(again.objectValue(Table::Plan, "y", row("k")), "ou");
    EXPECT_EQ(again.bootButton(), "O");
    EXPECT_EQ(again.mapDict().find("Version")->asString(), "2.0");

    ASSERT_TRUE(InputMethodCommands::selectDoublePinyinScheme(*config_, "自然码", perUser_, user_));
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "needReloadPlan"}));
    EXPECT_EQ(typed(perUser_ / "spScheme.plist", "nihk"), (Spellings{{"ni"}, {"hou"}}));
    // The guide key stands for the missing initial.
    EXPECT_EQ(typed(perUser_ / "spScheme.plist", "Oj"), (Spellings{{"an"}}));
}

// Every shipped layout, and each of them edited and saved in the editor, is a layout
// the scheme check takes; a file with a part of a layout is not one.
TEST_F(SchemeEditorTest, ShippedAndEditedLayoutsPassTheCheckPartsOfOneDoNot) {
    BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, KELVANE_RESOURCE_DIR, user_);
    for (auto file : BuiltinFiles::splist) {
        const std::string name = fs::path(file).stem().string();
        SCOPED_TRACE(name);
        const auto shipped = plat::readPlistFile(keyMaps() / fs::path(file), plat::PlistValue::Type::Dictionary);
        ASSERT_TRUE(shipped);
        EXPECT_FALSE(contract::checkScheme(*shipped->asDictionary()));
        open(name);
        EXPECT_FALSE(editor_->controlTextDidEndEditing(Table::Plan, row("k"), 2, "ou"));
        EXPECT_FALSE(editor_->controlTextDidEndEditing(Table::Plan, row("q"), 2, ""));
        editor_->setFileListText(name + "改");
        ASSERT_EQ(editor_->save().outcome, Outcome::Saved);
        const auto edited = saved(name + "改");
        ASSERT_TRUE(edited);
        EXPECT_FALSE(contract::checkScheme(*edited->asDictionary()));
    }
    const plat::PlistValue full = scheme({{"v", "zh"}, {"i", "ch"}, {"u", "sh"}},
                                         {{"a", "a"}, {"e", "e"}, {"i", "i"}, {"o", "uo|o"}, {"u", "u"}, {"v", "ui|v"}},
                                         {});
    const struct {
        const char* name;
        std::function<void(plat::PlistValue&)> cut;
        const char* missing; // in the log's reason; empty when the file passes
    } cases[] = {
        {"all the keys every layout has", [](plat::PlistValue&) {}, ""},
        {"initials alone", [](plat::PlistValue& r) { r.erase("Yun"); }, "no table of final keys"},
        {"finals alone", [](plat::PlistValue& r) { r.erase("Sheng"); }, "no table of initial keys"},
        {"no zh", [](plat::PlistValue& r) { r["Sheng"].erase("v"); }, "zh"},
        {"no ch nor o", [](plat::PlistValue& r) { r["Sheng"].erase("i"); r["Yun"].erase("o"); }, "ch o"},
        {"no v final", [](plat::PlistValue& r) { r["Yun"]["v"] = std::string("ui"); }, "v"},
        {"an empty table of initials", [](plat::PlistValue& r) { r["Sheng"] = plat::PlistValue::dictionary(); }, "zh ch sh"},
        {"a number among the finals", [](plat::PlistValue& r) { r["Yun"]["x"] = 3; }, "no table of final keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::PlistValue root = full;
        c.cut(root);
        const auto rejection = contract::checkScheme(*root.asDictionary());
        if (!*c.missing) {
            EXPECT_FALSE(rejection) << rejection->userReason;
            continue;
        }
        ASSERT_TRUE(rejection);
        EXPECT_NE(rejection->reason.find(c.missing), std::string::npos) << rejection->reason;
        EXPECT_NE(rejection->userReason.find("键位"), std::string::npos) << rejection->userReason;
    }
}

// A built-in scheme edited in the editor and a line appended to a built-in table stay
// in use when Kelvane starts again (its pages install the built-in files): the editor
// shows the edit, the scheme chosen types it, and nothing is moved aside.
TEST_F(SchemeEditorTest, EditsOfBuiltInFilesStayWhenKelvaneStartsAgain) {
    const TableLocations where{perUser_, user_, KELVANE_RESOURCE_DIR};
    ShuangPinPage(*config_, where).install();
    CodeTablePage(*config_, where).install();
    open("微软双拼2003");
    ASSERT_FALSE(editor_->controlTextDidEndEditing(Table::Plan, row("k"), 2, "ou"));
    ASSERT_EQ(editor_->save().outcome, Outcome::Saved);
    const auto editedScheme = plat::readWholeFile(keyMaps() / "微软双拼2003.plist");
    const fs::path table = user_ / "五笔86.txt";
    const std::string appended = *plat::readWholeFile(table) + "塔维\tawxx\n";
    ASSERT_TRUE(plat::writeFileAtomically(table, appended));

    // The next start.
    ShuangPinPage(*config_, where).install();
    CodeTablePage(*config_, where).install();
    CombinedSchemePage(*config_, where).install();
    EXPECT_EQ(plat::readWholeFile(keyMaps() / "微软双拼2003.plist"), editedScheme);
    EXPECT_EQ(plat::readWholeFile(table), appended);
    SPEditorController again(*config_, user_);
    config_->inputPlanName = "微软双拼2003";
    again.viewDidLoad();
    EXPECT_EQ(again.objectValue(Table::Plan, "y", row("k")), "ou");
    ASSERT_TRUE(InputMethodCommands::selectDoublePinyinScheme(*config_, "微软双拼2003", perUser_, user_));
    EXPECT_EQ(typed(perUser_ / "spScheme.plist", "nihk"), (Spellings{{"ni"}, {"hou"}}));
    for (const auto& e : fs::recursive_directory_iterator(user_)) EXPECT_NE(e.path().extension(), ".bak") << e.path();
}

// What save writes for each kind of value.
TEST_F(SchemeEditorTest, SaveTurnsSpacesIntoSeparatorsAndDropsEmptyValuesAndThePlaceholder) {
    struct Case {
        const char* what;
        std::string yun;   // typed into the finals of "q"
        std::optional<std::string> saved;
    };
    const std::vector<Case> cases = {
        {"one space", "zh ch", "zh|ch"},   {"two spaces", "a  b", "a||b"}, {"leading space", " iu", "|iu"},
        {"only a space", " ", "|"},         {"empty", "", std::nullopt},   {"bars stay", "ong|iong", "ong|iong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        editor_->clearAll();
        editor_->controlTextDidEndEditing(Table::Plan, row("q"), 2, c.yun);
        ASSERT_EQ(editor_->save(true).outcome, Outcome::Saved);
        const auto root = saved("new");
        ASSERT_TRUE(root);
        const auto yun = section(*root, "Yun");
        if (c.saved) EXPECT_EQ(yun, (SPEditorController::StringTable{{"q", *c.saved}}));
        else EXPECT_TRUE(yun.empty());
    }

    // The placeholder row is left out while unchanged; "code" with a real pinyin is kept.
    editor_->clearAll();
    editor_->spAdd();
    ASSERT_EQ(editor_->save(true).outcome, Outcome::Saved);
    EXPECT_TRUE(section(*saved("new"), "Special").empty());
    editor_->spAdd();
    editor_->controlTextDidEndEditing(Table::Special, 0, 1, "e");
    ASSERT_EQ(editor_->save(true).outcome, Outcome::Saved);
    EXPECT_EQ(section(*saved("new"), "Special"), (SPEditorController::StringTable{{"code", "e"}}));
}

TEST_F(SchemeEditorTest, GuideKeyIsCheckedAndReplacesTheInitialOfItsKey) {
    struct Case {
        const char* typed;
        bool accepted;
    };
    const std::vector<Case> cases = {{"O", true}, {"a", true}, {"", true},  {"o1", false},
                                     {"1", false}, {"é", false}, {";", false}, {"ab", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        editor_->clearAll();
        editor_->setBootButtonFieldText("v");
        editor_->bootButtonChanged();
        editor_->setBootButtonFieldText(c.typed);
        editor_->bootButtonChanged();
        EXPECT_EQ(editor_->bootButton(), c.accepted ? c.typed : "v");
        EXPECT_EQ(editor_->bootButtonFieldText(), editor_->bootButton());
    }

    // A key that also types an initial keeps only its empty guide-key value.
    editor_->clearAll();
    editor_->controlTextDidEndEditing(Table::Plan, row("o"), 1, "zh");
    editor_->controlTextDidEndEditing(Table::Plan, row("u"), 1, "sh");
    editor_->setBootButtonFieldText("o");
    editor_->bootButtonChanged();
    ASSERT_EQ(editor_->save(true).outcome, Outcome::Saved);
    EXPECT_EQ(section(*saved("new"), "Sheng"), (SPEditorController::StringTable{{"o", ""}, {"u", "sh"}}));
}

// A field left holding a bad guide key is checked again at save: nothing is written,
// the field shows the guide key in force and the editor stays open with an alert.
TEST_F(SchemeEditorTest, SaveRechecksTheGuideKeyField) {
    editor_->clearAll();
    editor_->setBootButtonFieldText("z");
    editor_->bootButtonChanged();
    editor_->setBootButtonFieldText("z1");
    const auto result = editor_->save();
    EXPECT_EQ(result.outcome, Outcome::Refused);
    EXPECT_FALSE(result.alert.message.empty());
    EXPECT_EQ(editor_->bootButtonFieldText(), "z");
    EXPECT_FALSE(fs::exists(keyMaps() / "new.plist"));
    ASSERT_EQ(editor_->save().outcome, Outcome::Saved);
    EXPECT_EQ(section(*saved("new"), "Sheng"), (SPEditorController::StringTable{{"z", ""}}));
}

// The folder is made with its parents, for "KeyMaps" and for subfolders of it.
TEST_F(SchemeEditorTest, SaveCreatesTheFolderAndSubfolders) {
    ASSERT_FALSE(fs::exists(user_));
    open("乱码");
    EXPECT_TRUE(editor_->spList().empty());
    EXPECT_EQ(editor_->fileListText(), "乱码");
    EXPECT_EQ(editor_->numberOfRows(Table::Special), 0);
    ASSERT_EQ(editor_->save().outcome, Outcome::Saved);
    EXPECT_TRUE(fs::is_regular_file(keyMaps() / "乱码.plist"));

    editor_->setFileListText("sub/deeper/abc");
    ASSERT_EQ(editor_->save().outcome, Outcome::Saved);
    EXPECT_TRUE(fs::is_regular_file(keyMaps() / "sub" / "deeper" / "abc.plist"));
    open("sub/deeper/abc");
    EXPECT_EQ(editor_->mapName(), "sub/deeper/abc");
    EXPECT_NE(std::find(editor_->spList().begin(), editor_->spList().end(), "sub/deeper/abc"), editor_->spList().end());
    // Nothing but the schemes is left in the folder (no temporary files).
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(keyMaps()))
        if (e.is_regular_file()) files.push_back(e.path().lexically_relative(keyMaps()).generic_string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"sub/deeper/abc.plist", "乱码.plist"}));
}

// A KeyMaps/ (or a folder in it) that is a link to a folder elsewhere is never written
// through: the save is refused with an alert, the folder it leads to is as it was.
TEST_F(SchemeEditorTest, ALinkedFolderIsNeverWrittenThrough) {
    for (const char* name : {"new", "sub/new"}) {
        SCOPED_TRACE(name);
        const fs::path outside = user_.parent_path() / "elsewhere";
        fs::remove_all(outside);
        fs::remove_all(user_);
        fs::create_directories(outside);
        fs::create_directories(user_);
        const fs::path linked = std::string(name) == "new" ? keyMaps() : keyMaps() / "sub";
        fs::create_directories(linked.parent_path());
        fs::create_directory_symlink(outside, linked);
        open("乱码");
        editor_->setFileListText(name);
        const auto result = editor_->save(true);
        EXPECT_EQ(result.outcome, Outcome::Refused);
        EXPECT_FALSE(result.alert.message.empty());
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 0);
    }
}

TEST_F(SchemeEditorTest, NamesThatLeaveTheFolderAreRefused) {
    writeScheme("inside", scheme({{"u", "sh"}}, {}, {}));
    const fs::path outside = user_ / "outside.plist";
    for (std::string name : {"/" + (user_ / "outside").string(), std::string("../outside"), std::string("a/../../outside"),
                             std::string("..")}) {
        SCOPED_TRACE(name);
        open("inside");
        editor_->setFileListText(name);
        const auto result = editor_->save(true);
        EXPECT_EQ(result.outcome, Outcome::Refused);
        EXPECT_EQ(result.alert.buttons, (std::vector<std::string>{"好"}));
        EXPECT_FALSE(fs::exists(outside));
        // Reloading such a name keeps the open document.
        EXPECT_TRUE(editor_->reload());
        EXPECT_EQ(editor_->objectValue(Table::Plan, "s", row("u")), "sh");
    }
    // Nor is a file outside read when the settings name one.
    fs::create_directories(user_);
    ASSERT_TRUE(plat::writePlistFile(outside, scheme({{"u", "zh"}}, {}, {})));
    open("../outside");
    EXPECT_EQ(editor_->objectValue(Table::Plan, "s", row("u")), std::nullopt);
}

// A failed write is reported and the editor stays open with its document.
TEST_F(SchemeEditorTest, FailedWriteKeepsTheEditorOpenWithAnAlert) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& keyMaps)> prepare;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"KeyMaps is a file", [](const fs::path& k) { std::ofstream(k) << "x"; }, "abc"},
        {"the scheme's place is a folder", [](const fs::path& k) { fs::create_directories(k / "abc.plist"); }, "abc"},
        {"a subfolder's place is a file",
         [](const fs::path& k) {
             fs::create_directories(k);
             std::ofstream(k / "sub") << "x";
         },
         "sub/abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(user_);
        fs::create_directories(user_);
        c.prepare(keyMaps());
        editor_->clearAll();
        editor_->controlTextDidEndEditing(Table::Plan, row("u"), 1, "sh");
        editor_->setFileListText(c.name);
        const auto result = editor_->save(true);
        EXPECT_EQ(result.outcome, Outcome::Refused);
        EXPECT_NE(result.alert.message.find(c.name), std::string::npos);
        EXPECT_FALSE(result.alert.informative.empty());
        EXPECT_EQ(editor_->objectValue(Table::Plan, "s", row("u")), "sh");
    }
}

TEST_F(SchemeEditorTest, OverwritingAnotherExistingSchemeAsksFirst) {
    writeScheme("mine", scheme({{"u", "sh"}}, {}, {}));
    writeScheme("theirs", scheme({{"i", "ch"}}, {}, {}));
    open("mine");
    // The open scheme itself is saved without a question.
    ASSERT_EQ(editor_->save().outcome, Outcome::Saved);

    editor_->didSelectFile("theirs");
    auto result = editor_->save();
    ASSERT_EQ(result.outcome, Outcome::NeedsConfirmation);
    EXPECT_EQ(result.alert.buttons.size(), 2u);
    EXPECT_EQ(section(*saved("theirs"), "Sheng"), (SPEditorController::StringTable{{"i", "ch"}}));
    ASSERT_EQ(editor_->save(true).outcome, Outcome::Saved);
    EXPECT_EQ(section(*saved("theirs"), "Sheng"), (SPEditorController::StringTable{{"u", "sh"}}));
    // Now it is the open scheme: no second question.
    EXPECT_EQ(editor_->save().outcome, Outcome::Saved);

    // A new scheme named after an existing file asks too; a new name does not.
    editor_->clearAll();
    writeScheme("new", scheme({}, {{"a", "a"}}, {}));
    EXPECT_EQ(editor_->save().outcome, Outcome::NeedsConfirmation);
    editor_->setFileListText("fresh");
    EXPECT_EQ(editor_->save().outcome, Outcome::Saved);
    // An empty name does nothing.
    editor_->setFileListText("");
    EXPECT_EQ(editor_->save().outcome, Outcome::Ignored);
}

// Values that are not strings are skipped on load, so the saved file's tables are all
// strings and the input method takes them (it ignores a table holding anything else).
TEST_F(SchemeEditorTest, NonStringValuesAreSkippedOnLoad) {
    plat::PlistValue root = scheme({{"u", "sh"}}, {{"k", "ou"}}, {{"ea", "a"}});
    root["Sheng"]["x"] = 3;
    root["Yun"]["y"] = plat::PlistValue::dictionary();
    root["Special"]["oo"] = true;
    root["Author"] = "someone"; // another key travels along
    writeScheme("odd", root);
    EXPECT_EQ(typed(keyMaps() / "odd.plist", "uk"), (Spellings{{}})); // the reader skipped both tables

    open("odd");
    EXPECT_EQ(editor_->objectValue(Table::Plan, "s", row("x")), std::nullopt);
    EXPECT_EQ(editor_->objectValue(Table::Plan, "y", row("y")), std::nullopt);
    EXPECT_EQ(editor_->numberOfRows(Table::Special), 1);
    ASSERT_EQ(editor_->save().outcome, Outcome::Saved);
    const auto written = saved("odd");
    ASSERT_TRUE(written);
    EXPECT_EQ(section(*written, "Sheng"), (SPEditorController::StringTable{{"u", "sh"}}));
    EXPECT_EQ(section(*written, "Special"), (SPEditorController::StringTable{{"ea", "a"}}));
    EXPECT_EQ(written->find("Author")->asString(), "someone");
    EXPECT_EQ(typed(keyMaps() / "odd.plist", "uk"), (Spellings{{"shou"}}));

    // The older flat form: its strings become the special table of a version-2.0 scheme.
    plat::PlistValue flat;
    flat["ea"] = "a";
    flat["n"] = 1;
    writeScheme("flat", flat);
    open("flat");
    EXPECT_EQ(editor_->specialCodes(), (std::vector<std::string>{"ea"}));
    ASSERT_EQ(editor_->save().outcome, Outcome::Saved);
    EXPECT_EQ(saved("flat")->find("Version")->asString(), "2.0");
    EXPECT_EQ(section(*saved("flat"), "Special"), (SPEditorController::StringTable{{"ea", "a"}}));
    EXPECT_TRUE(section(*saved("flat"), "Sheng").empty());
}

TEST_F(SchemeEditorTest, PlanTableShowsTheKeyRowAndStoresEditsOfItsTwoColumns) {
    editor_->clearAll();
    ASSERT_EQ(editor_->numberOfRows(Table::Plan), 27);
    std::string keys;
    for (int r = 0; r < 27; ++r) keys += *editor_->objectValue(Table::Plan, "key", r);
    EXPECT_EQ(keys, "qwertyuiopasdfghjklzxcvbnm;");
    EXPECT_EQ(editor_->objectValue(Table::Plan, "s", 0), std::nullopt);

    editor_->controlTextDidEndEditing(Table::Plan, row("d"), 2, "uang|iang");
    EXPECT_EQ(editor_->objectValue(Table::Plan, "y", row("d")), "uang|iang");
    editor_->controlTextDidEndEditing(Table::Plan, row("v"), 1, "zh");
    editor_->controlTextDidEndEditing(Table::Plan, row("v"), 1, "");
    EXPECT_EQ(editor_->objectValue(Table::Plan, "s", row("v")), ""); // kept, empty
    editor_->controlTextDidEndEditing(Table::Plan, row("v"), 0, "x"); // the key column
    editor_->controlTextDidEndEditing(Table::Plan, row(";"), 3, "x"); // no such column
    EXPECT_EQ(editor_->objectValue(Table::Plan, "key", row("v")), "v");
    const auto doc = editor_->mapDict();
    EXPECT_EQ(section(doc, "Sheng"), (SPEditorController::StringTable{{"v", ""}}));
    EXPECT_EQ(section(doc, "Yun"), (SPEditorController::StringTable{{"d", "uang|iang"}}));
}

TEST_F(SchemeEditorTest, SpecialTableKeepsCodeOrderAndRefusesDuplicateCodes) {
    writeScheme("s", scheme({}, {}, {{"oo", "o"}, {"ea", "a"}, {"ee", "e"}}));
    open("s");
    EXPECT_EQ(editor_->specialCodes(), (std::vector<std::string>{"ea", "ee", "oo"}));
    EXPECT_EQ(editor_->objectValue(Table::Special, "py", 2), "o");

    // A rename keeps the pinyin and moves the row to its place.
    EXPECT_FALSE(editor_->controlTextDidEndEditing(Table::Special, 2, 0, "ao"));
    EXPECT_EQ(editor_->specialCodes(), (std::vector<std::string>{"ao", "ea", "ee"}));
    EXPECT_EQ(editor_->objectValue(Table::Special, "py", 0), "o");

    struct Case {
        const char* what;
        int row, column;
        std::string text;
        bool alert;
    };
    const std::vector<Case> unchanged = {
        {"another row's code", 1, 0, "ee", true}, {"its own code", 1, 0, "ea", true},
        {"empty code", 1, 0, "", false},          {"empty pinyin", 1, 1, "", false},
        {"no selected row", -1, 1, "x", false},   {"a row past the end", 3, 0, "zz", false},
        {"no such column", 1, 2, "x", false},
    };
    const auto before = editor_->mapDict();
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.what);
        const auto alert = editor_->controlTextDidEndEditing(Table::Special, c.row, c.column, c.text);
        EXPECT_EQ(alert.has_value(), c.alert);
        if (alert) {
            EXPECT_EQ(alert->message, "同编码映射请写在同一条中用竖线“|”分隔。");
        }
        EXPECT_EQ(editor_->mapDict(), before);
    }
    // No selected row in the plan table either.
    editor_->controlTextDidEndEditing(Table::Plan, -1, 1, "zh");
    EXPECT_EQ(editor_->mapDict(), before);
}

TEST_F(SchemeEditorTest, AddAndDeleteSpecialRows) {
    editor_->clearAll();
    EXPECT_EQ(editor_->numberOfRows(Table::Special), 0);
    editor_->spAdd();
    editor_->controlTextDidEndEditing(Table::Special, 0, 1, "ke");
    editor_->spAdd();
    EXPECT_EQ(editor_->specialCodes(), (std::vector<std::string>{"code"}));
    EXPECT_EQ(editor_->objectValue(Table::Special, "py", 0), "pinyin");

    editor_->controlTextDidEndEditing(Table::Special, 0, 0, "ea");
    editor_->spAdd();
    editor_->controlTextDidEndEditing(Table::Special, 0, 0, "oo");
    editor_->spAdd();
    EXPECT_EQ(editor_->specialCodes(), (std::vector<std::string>{"code", "ea", "oo"}));
    editor_->spDel({});
    EXPECT_EQ(editor_->numberOfRows(Table::Special), 3);
    editor_->spDel({0, 2, 7});
    EXPECT_EQ(editor_->specialCodes(), (std::vector<std::string>{"ea"}));
}

// Loading replaces everything: the tables, the name and the guide key.
TEST_F(SchemeEditorTest, ReloadOpensTheNamedSchemeAndClearAllStartsANewOne) {
    writeScheme("a", scheme({{"o", ""}, {"u", "sh"}}, {}, {}));
    writeScheme("b", scheme({{"u", "zh"}}, {}, {}));
    writeScheme("a_rev", scheme({}, {}, {}));
    open("a");
    EXPECT_EQ(editor_->spList(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(editor_->bootButton(), "o");

    editor_->didSelectFile("b");
    EXPECT_EQ(editor_->mapName(), "b");
    EXPECT_EQ(editor_->objectValue(Table::Plan, "s", row("u")), "sh"); // nothing loaded yet
    EXPECT_FALSE(editor_->reload());
    EXPECT_EQ(editor_->objectValue(Table::Plan, "s", row("u")), "zh");
    EXPECT_EQ(editor_->bootButton(), ""); // b has no guide key
    EXPECT_EQ(editor_->bootButtonFieldText(), "");

    editor_->clearAll();
    EXPECT_EQ(editor_->fileListText(), "new");
    EXPECT_EQ(editor_->mapName(), "new");
    EXPECT_EQ(editor_->objectValue(Table::Plan, "s", row("u")), std::nullopt);
    ASSERT_EQ(editor_->save().outcome, Outcome::Saved);
    const auto root = saved("new");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->find("Version")->asString(), "2.0");
    for (const char* key : {"Sheng", "Yun", "Special"}) {
        ASSERT_TRUE(root->find(key) && root->find(key)->isDictionary()) << key;
        EXPECT_EQ(root->find(key)->size(), 0u) << key;
    }
    EXPECT_TRUE(posted().empty());
}

// 载入 with a name that has no file keeps the open document and says so.
TEST_F(SchemeEditorTest, ReloadOfANameWithoutAFileKeepsTheDocumentAndSaysSo) {
    writeScheme("a", scheme({{"u", "sh"}}, {{"k", "ao"}}, {{"ea", "a"}}));
    open("a");
    for (const std::string name : {"没有这个方案", "b", "", "sub/a"}) {
        SCOPED_TRACE(name);
        editor_->didSelectFile(name);
        const auto alert = editor_->reload();
        ASSERT_TRUE(alert);
        EXPECT_NE(alert->message.find("没有找到方案"), std::string::npos) << alert->message;
        EXPECT_NE(alert->informative.find("KeyMaps/" + name + ".plist"), std::string::npos) << alert->informative;
        EXPECT_EQ(editor_->objectValue(Table::Plan, "s", row("u")), "sh");
        EXPECT_EQ(editor_->objectValue(Table::Plan, "y", row("k")), "ao");
        EXPECT_EQ(editor_->specialCodes(), (std::vector<std::string>{"ea"}));
    }
    // A name with its file still opens it.
    writeScheme("b", scheme({{"u", "zh"}}, {}, {}));
    editor_->didSelectFile("b");
    EXPECT_FALSE(editor_->reload());
    EXPECT_EQ(editor_->objectValue(Table::Plan, "s", row("u")), "zh");
}

// The preferences application reads every key pair (and lone last key) of every shipped
// layout as the input method's reader does: the same syllables.
TEST_F(SchemeEditorTest, LearntWordKeysReadEveryShippedLayoutAsTheInputMethodDoes) {
    BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, KELVANE_RESOURCE_DIR, user_);
    int layouts = 0;
    for (std::string_view name : BuiltinFiles::splist) {
        const fs::path file = keyMaps() / std::string(name);
        const auto root = plat::readPlistFile(file, plat::PlistValue::Type::Dictionary);
        ASSERT_TRUE(root) << file;
        ++layouts;
        const auto layout = PinyinLayout::fromDocument(*root);
        const std::string keys = std::string(SPEditorController::kKeyRow) + "O";
        for (char a : keys) {
            const auto lone = typed(file, std::string(1, a));
            EXPECT_EQ(layout.loneReading(a), lone.empty() ? std::set<std::string>{} : lone[0]) << name << " " << a;
            for (char b : keys) {
                const auto pair = typed(file, std::string{a, b});
                EXPECT_EQ(layout.pairReading(a, b), pair.empty() ? std::set<std::string>{} : pair[0])
                    << name << " " << a << b;
            }
        }
    }
    EXPECT_EQ(layouts, int(BuiltinFiles::splist.size()));
}

// 智能ABC edited as users edit it: where each learnt word's keys go.
TEST_F(SchemeEditorTest, LearntWordKeysFollowTheSyllablesTheyWereTypedAs) {
    BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, KELVANE_RESOURCE_DIR, user_);
    const auto root = plat::readPlistFile(keyMaps() / "智能ABC.plist", plat::PlistValue::Type::Dictionary);
    ASSERT_TRUE(root);
    const auto abc = PinyinLayout::fromDocument(*root);
    using Kind = LearntWordKeys::Kind;
    const auto edited = [&](const SPEditorController::StringTable& yun) {
        PinyinLayout l = abc;
        for (const auto& [k, v] : yun) l.yun[k] = v;
        return l;
    };
    const struct {
        const char* name;
        PinyinLayout after;
        std::vector<std::tuple<std::string, Kind, std::string>> rows;  // keys, what happens, new keys
    } cases[] = {
        {"nothing changed", abc, {{"womf", Kind::unchanged, "womf"}, {"nihk", Kind::unchanged, "nihk"}}},
        {"a final moved to another key", edited({{"f", "ang"}, {";", "en"}}),
         {{"womf", Kind::moved, "wom;"},
          {"tamh", Kind::unchanged, "tamh"},   // mang still on h
          {"wofffq", Kind::moved, "wof;fq"},   // fen moved, fei stays
          {"womfm", Kind::moved, "wom;m"},     // a lone last initial stays
          {"of", Kind::unchanged, "of"}}},     // the special code of en
        {"two keys swapped", edited({{"f", "ang"}, {"h", "en"}}),
         {{"womf", Kind::moved, "womh"}, {"tamh", Kind::moved, "tamf"}, {"nihk", Kind::unchanged, "nihk"}}},
        {"a final given to a key that had another", edited({{"f", "en|ang"}}),
         {{"womf", Kind::unchanged, "womf"}}},
        {"a final removed from every key", edited({{"f", "ang"}}),
         {{"womf", Kind::setAside, "womf"}, {"wofa", Kind::unchanged, "wofa"}, {"nihk", Kind::unchanged, "nihk"}}},
        {"keys that typed no syllable", edited({{"f", "ang"}, {"h", "en"}}),
         {{"ii", Kind::unchanged, "ii"}, {"我们", Kind::unchanged, "我们"}, {"", Kind::unchanged, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LearntWordKeys keys(abc, c.after);
        EXPECT_EQ(keys.changesAnything(), std::string(c.name) != "nothing changed" &&
                                              std::string(c.name) != "a final given to a key that had another");
        for (const auto& [from, kind, to] : c.rows) {
            const auto m = keys.move(from);
            EXPECT_EQ(m.kind, kind) << from;
            EXPECT_EQ(m.keys, to) << from;
        }
    }
}

void execSql(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);
}

// Saving a scheme moves the keys of its learnt words in every table that holds them (with
// no main code table, with one, with the database off), whichever scheme and code table
// are in use, says so, and leaves every other scheme's table alone; the input method lets
// go of user.db meanwhile. A scheme saved with the same keys leaves user.db and the input
// method alone.
TEST_F(SchemeEditorTest, SavingASchemeMovesTheKeysOfAllItsLearntWords) {
    BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, KELVANE_RESOURCE_DIR, user_);
    const std::string kTables =
        "CREATE TABLE \"智能ABC\" (Py TEXT NOT NULL, Word TEXT NOT NULL, Weight double NOT NULL, New BOOL NOT NULL DEFAULT true);"
        "CREATE TABLE \"五笔智能ABC\" (Py TEXT NOT NULL, Word TEXT NOT NULL, Weight double NOT NULL, New BOOL NOT NULL DEFAULT true);"
        "CREATE TABLE \"不使用主码表智能ABC\" (Py TEXT NOT NULL, Word TEXT NOT NULL, Weight double NOT NULL, New BOOL NOT NULL DEFAULT true);"
        "CREATE TABLE \"自然码\" (Py TEXT NOT NULL, Word TEXT NOT NULL, Weight double NOT NULL, New BOOL NOT NULL DEFAULT true);"
        "CREATE TABLE Quanpin (Py TEXT NOT NULL, Word TEXT NOT NULL, Weight double NOT NULL, New BOOL NOT NULL DEFAULT true);"
        "INSERT INTO \"智能ABC\" VALUES ('womf', '我们', 1, 1), ('zgoy', '中国', 1, 1), ('tamh', '他忙', 0, 0);"
        "INSERT INTO \"五笔智能ABC\" VALUES ('womf', '我们', 1, 1);"
        "INSERT INTO \"不使用主码表智能ABC\" VALUES ('womf', '我们', 1, 1);"
        "INSERT INTO \"自然码\" VALUES ('womf', '我们', 1, 1);"
        "INSERT INTO Quanpin VALUES ('women', '我们', 1, 1);";
    const struct {
        const char* name;
        const char* inUse;       // the scheme the settings name
        const char* codeTable;   // the main code table
        std::map<std::string, std::string> yun;  // the edit
        std::vector<std::string> rows;           // user.db afterwards
        bool told;
        const char* says = "";
    } cases[] = {
        {"a final moved, no main code table", "智能ABC", "不使用主码表", {{"f", "ang"}, {";", "en"}},
         {"Quanpin|women|我们", "不使用主码表智能ABC|wom;|我们", "五笔智能ABC|wom;|我们", "智能ABC|tamh|他忙",
          "智能ABC|wom;|我们", "智能ABC|zgoy|中国", "自然码|womf|我们"},
         true, "3 个已学习的词已改用新的键位"},
        {"two keys swapped, a main code table", "智能ABC", "五笔", {{"f", "ang"}, {"h", "en"}},
         {"Quanpin|women|我们", "不使用主码表智能ABC|womh|我们", "五笔智能ABC|womh|我们", "智能ABC|tamf|他忙",
          "智能ABC|womh|我们", "智能ABC|zgoy|中国", "自然码|womf|我们"},
         true, "4 个已学习的词已改用新的键位"},
        {"a final removed from every key", "智能ABC", "不使用主码表", {{"f", "ang"}},
         {"Quanpin|women|我们", "不使用主码表智能ABC 旧键位|womf|我们", "五笔智能ABC 旧键位|womf|我们",
          "智能ABC|tamh|他忙", "智能ABC|zgoy|中国", "智能ABC 旧键位|womf|我们", "自然码|womf|我们"},
         true, "3 个已学习的词含有新方案中没有按键的音节"},
        {"a scheme not in use", "自然码", "不使用主码表", {{"f", "ang"}, {"h", "en"}},
         {"Quanpin|women|我们", "不使用主码表智能ABC|womh|我们", "五笔智能ABC|womh|我们", "智能ABC|tamf|他忙",
          "智能ABC|womh|我们", "智能ABC|zgoy|中国", "自然码|womf|我们"},
         true, "4 个已学习的词已改用新的键位"},
        {"a scheme not in use, under a code table", "自然码", "五笔", {{"f", "ang"}, {";", "en"}},
         {"Quanpin|women|我们", "不使用主码表智能ABC|wom;|我们", "五笔智能ABC|wom;|我们", "智能ABC|tamh|他忙",
          "智能ABC|wom;|我们", "智能ABC|zgoy|中国", "自然码|womf|我们"},
         true, "3 个已学习的词已改用新的键位"},
        {"saved with the same keys", "智能ABC", "不使用主码表", {},
         {"Quanpin|women|我们", "不使用主码表智能ABC|womf|我们", "五笔智能ABC|womf|我们", "智能ABC|tamh|他忙",
          "智能ABC|womf|我们", "智能ABC|zgoy|中国", "自然码|womf|我们"},
         false},
        {"not in use, saved with the same keys", "自然码", "五笔", {},
         {"Quanpin|women|我们", "不使用主码表智能ABC|womf|我们", "五笔智能ABC|womf|我们", "智能ABC|tamh|他忙",
          "智能ABC|womf|我们", "智能ABC|zgoy|中国", "自然码|womf|我们"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(perUser_);
        fs::create_directories(perUser_);
        BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, KELVANE_RESOURCE_DIR, user_);
        fs::copy_file(keyMaps() / "智能ABC.plist", keyMaps() / "智能ABC.plist.orig", fs::copy_options::overwrite_existing);
        execSql(perUser_ / "user.db", kTables);
        config_->inputPlanName = c.inUse;
        config_->codeTableName = c.codeTable;
        ASSERT_TRUE(InputMethodCommands::selectDoublePinyinScheme(*config_, c.inUse, perUser_, user_));
        channel_->clear();

        config_->inputPlanName = "智能ABC";  // the editor opens the scheme to edit
        editor_->viewDidLoad();
        config_->inputPlanName = c.inUse;
        for (const auto& [key, value] : c.yun)
            EXPECT_FALSE(editor_->controlTextDidEndEditing(Table::Plan, row(key), 2, value));
        const auto result = editor_->save();
        ASSERT_EQ(result.outcome, Outcome::Saved);
        EXPECT_EQ(taviro::test::learntRows(perUser_ / "user.db"), c.rows);
        EXPECT_EQ(!result.alert.message.empty(), c.told) << result.alert.message;
        const auto p = posted();
        const bool bracket = std::find(p.begin(), p.end(), "closeDatabase") != p.end();
        EXPECT_EQ(bracket, c.told) << ::testing::PrintToString(p);
        // Only the scheme in use is put in place; the settings keep naming it.
        const bool inUse = std::string(c.inUse) == "智能ABC";
        EXPECT_EQ(std::count(p.begin(), p.end(), "needReloadPlan"), inUse ? 1 : 0) << ::testing::PrintToString(p);
        EXPECT_EQ(ConfigManager(perUser_).inputPlanName, c.inUse);
        if (c.told) {
            EXPECT_NE(result.alert.informative.find(c.says), std::string::npos) << result.alert.informative;
            // The layout changes while the input method has let go of user.db.
            const auto plan = std::find(p.begin(), p.end(), "needReloadPlan") - p.begin();
            const auto close = std::find(p.begin(), p.end(), "closeDatabase") - p.begin();
            const auto reopen = std::find(p.begin(), p.end(), "needsReloadDBLink") - p.begin();
            EXPECT_LT(close, reopen);
            if (inUse) {
                EXPECT_LT(close, plan);
                EXPECT_LT(plan, reopen);
            }
        }
        fs::rename(keyMaps() / "智能ABC.plist.orig", keyMaps() / "智能ABC.plist");
    }
}

// One scheme edited back and forth while it and another take turns in use: after every
// save its learnt words, under no code table and under one, are typed by the keys of
// their syllables; words set aside when a syllable lost its keys come back when it gets
// keys again, and those an earlier version set aside (without what they were typed as)
// stay where they are, readable.
TEST_F(SchemeEditorTest, LearntWordsFollowEveryEditBackAndForth) {
    BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, KELVANE_RESOURCE_DIR, user_);
    const std::string kMake =
        "CREATE TABLE \"智能ABC\" (Py TEXT NOT NULL, Word TEXT NOT NULL, Weight double NOT NULL, New BOOL NOT NULL DEFAULT true);"
        "CREATE TABLE \"五笔智能ABC\" (Py TEXT NOT NULL, Word TEXT NOT NULL, Weight double NOT NULL, New BOOL NOT NULL DEFAULT true);"
        "CREATE TABLE \"五笔智能ABC 旧键位\" (Py TEXT NOT NULL, Word TEXT NOT NULL, Weight double NOT NULL, New BOOL NOT NULL DEFAULT true);"
        "INSERT INTO \"智能ABC\" VALUES ('womf', '我们', 3, 1), ('tamh', '他忙', 0, 0);"
        "INSERT INTO \"五笔智能ABC\" VALUES ('womf', '我们', 1, 1);"
        "INSERT INTO \"五笔智能ABC 旧键位\" VALUES ('gfmf', '根本', 1, 1);";
    execSql(perUser_ / "user.db", kMake);
    const struct {
        const char* inUse;
        std::map<std::string, std::string> yun;  // cells changed from the scheme as it stands
        std::vector<std::string> rows;
        const char* says;
    } steps[] = {
        {"自然码", {{"f", "ang"}, {"h", "en"}},
         {"五笔智能ABC|womh|我们", "五笔智能ABC 旧键位|gfmf|根本", "智能ABC|tamf|他忙", "智能ABC|womh|我们"},
         "3 个已学习的词已改用新的键位"},
        {"智能ABC", {{"f", "en"}, {"h", "ang"}},
         {"五笔智能ABC|womf|我们", "五笔智能ABC 旧键位|gfmf|根本", "智能ABC|tamh|他忙", "智能ABC|womf|我们"},
         "3 个已学习的词已改用新的键位"},
        {"自然码", {{"f", "ang"}},
         {"五笔智能ABC 旧键位|gfmf|根本", "五笔智能ABC 旧键位|womf|我们", "智能ABC|tamh|他忙",
          "智能ABC 旧键位|womf|我们"},
         "2 个已学习的词含有新方案中没有按键的音节"},
        // en gets a key again, another one: the words come back under it.
        {"智能ABC", {{";", "en"}},
         {"五笔智能ABC|wom;|我们", "五笔智能ABC 旧键位|gfmf|根本", "智能ABC|tamh|他忙", "智能ABC|wom;|我们"},
         "2 个先前移出的已学习词"},
        {"自然码", {{"f", "ang"}, {";", ""}},
         {"五笔智能ABC 旧键位|gfmf|根本", "五笔智能ABC 旧键位|wom;|我们", "智能ABC|tamh|他忙",
          "智能ABC 旧键位|wom;|我们"},
         "2 个已学习的词含有新方案中没有按键的音节"},
        // The edit undone: back under their first keys, with their weights.
        {"自然码", {{"f", "en"}},
         {"五笔智能ABC|womf|我们", "五笔智能ABC 旧键位|gfmf|根本", "智能ABC|tamh|他忙", "智能ABC|womf|我们"},
         "2 个先前移出的已学习词"},
    };
    config_->codeTableName = "不使用主码表";
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& step = steps[i];
        SCOPED_TRACE(i);
        config_->inputPlanName = step.inUse;
        ASSERT_TRUE(InputMethodCommands::selectDoublePinyinScheme(*config_, step.inUse, perUser_, user_));
        channel_->clear();
        editor_->viewDidLoad();
        editor_->didSelectFile("智能ABC");
        ASSERT_FALSE(editor_->reload());
        for (const auto& [key, value] : step.yun)
            EXPECT_FALSE(editor_->controlTextDidEndEditing(Table::Plan, row(key), 2, value));
        const auto result = editor_->save();
        ASSERT_EQ(result.outcome, Outcome::Saved);
        EXPECT_EQ(taviro::test::learntRows(perUser_ / "user.db"), step.rows);
        EXPECT_NE(result.alert.informative.find(step.says), std::string::npos) << result.alert.informative;
        const auto p = posted();
        EXPECT_NE(std::find(p.begin(), p.end(), "closeDatabase"), p.end()) << ::testing::PrintToString(p);
        // What the scheme's file now types is what the moved keys type.
        const fs::path file = keyMaps() / "智能ABC.plist";
        for (const auto& r : step.rows)
            if (r.find("旧键位") == std::string::npos && r.find("我们") != std::string::npos) {
                const std::string keys = r.substr(r.find('|') + 1, 4);
                EXPECT_EQ(typed(file, keys), (Spellings{{"wo"}, {"men"}})) << r;
            }
    }
    // The weights came back with the words.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((perUser_ / "user.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT Weight, New FROM \"智能ABC\" WHERE Word = '我们'", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_double(st, 0), 3.0);
    EXPECT_EQ(sqlite3_column_int(st, 1), 1);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

#ifdef USER_DB_WRITER
// When the learnt words cannot follow (another program holds user.db's write lock past
// the wait, or holds it so that it cannot even be read), nothing is saved: the scheme's
// file, the layout in use and the words stay as they were, the editor keeps the edit and
// says why, and the input method gets user.db back. Once the lock is gone the same save
// goes through.
TEST_F(SchemeEditorTest, ASaveWhoseLearntWordsCannotFollowSavesNothing) {
    for (const std::string inUse : {"智能ABC", "自然码"})
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(inUse + (exclusive ? ", held exclusively" : ", write lock held"));
        fs::remove_all(perUser_);
        fs::create_directories(perUser_);
        BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, KELVANE_RESOURCE_DIR, user_);
        fs::copy_file(fs::path(KELVANE_RESOURCE_DIR) / "智能ABC.plist", keyMaps() / "智能ABC.plist",
                      fs::copy_options::overwrite_existing);
        execSql(perUser_ / "user.db",
                "CREATE TABLE \"智能ABC\" (Py TEXT NOT NULL, Word TEXT NOT NULL, Weight double NOT NULL, New BOOL NOT NULL DEFAULT true);"
                "INSERT INTO \"智能ABC\" VALUES ('womf', '我们', 1, 1);");
        config_->codeTableName = "不使用主码表";
        config_->inputPlanName = inUse;
        ASSERT_TRUE(InputMethodCommands::selectDoublePinyinScheme(*config_, inUse, perUser_, user_));
        const auto file = plat::readWholeFile(keyMaps() / "智能ABC.plist");
        const auto layout = plat::readWholeFile(perUser_ / "spScheme.plist");
        ASSERT_TRUE(file && layout);
        channel_->clear();

        editor_->viewDidLoad();
        editor_->didSelectFile("智能ABC");
        ASSERT_FALSE(editor_->reload());
        EXPECT_FALSE(editor_->controlTextDidEndEditing(Table::Plan, row("f"), 2, "ang"));
        EXPECT_FALSE(editor_->controlTextDidEndEditing(Table::Plan, row("h"), 2, "en"));
        {
            std::vector<std::string> args{(perUser_ / "user.db").string()};
            if (exclusive) args.emplace_back("exclusive");
            taviro::test::ChildProcess writer(USER_DB_WRITER, args);
            ASSERT_TRUE(writer.waitFor("locked"));
            const auto result = editor_->save();
            EXPECT_EQ(result.outcome, Outcome::Refused);
            EXPECT_NE(result.alert.message.find("方案没有保存"), std::string::npos) << result.alert.message;
            EXPECT_NE(result.alert.informative.find("用户词库正被占用"), std::string::npos) << result.alert.informative;
            writer.closeInput();
            EXPECT_EQ(writer.wait(), 0);
        }
        EXPECT_EQ(plat::readWholeFile(keyMaps() / "智能ABC.plist"), file);
        EXPECT_EQ(plat::readWholeFile(perUser_ / "spScheme.plist"), layout);
        EXPECT_EQ(taviro::test::learntRows(perUser_ / "user.db"), (std::vector<std::string>{"智能ABC|womf|我们"}));
        EXPECT_EQ(editor_->objectValue(Table::Plan, "y", row("f")), "ang");
        auto p = posted();
        EXPECT_EQ(std::count(p.begin(), p.end(), "needReloadPlan"), 0) << ::testing::PrintToString(p);
        const auto close = std::find(p.begin(), p.end(), "closeDatabase");
        EXPECT_NE(close, p.end()) << ::testing::PrintToString(p);
        EXPECT_NE(std::find(close, p.end(), "needsReloadDBLink"), p.end()) << ::testing::PrintToString(p);

        channel_->clear();
        ASSERT_EQ(editor_->save().outcome, Outcome::Saved);
        EXPECT_EQ(taviro::test::learntRows(perUser_ / "user.db"), (std::vector<std::string>{"智能ABC|womh|我们"}));
        EXPECT_EQ(typed(keyMaps() / "智能ABC.plist", "womh"), (Spellings{{"wo"}, {"men"}}));
        p = posted();
        EXPECT_EQ(std::count(p.begin(), p.end(), "needReloadPlan"), inUse == "智能ABC" ? 1 : 0);
    }
}
#endif

} // namespace
} // namespace kelvane
