/*
 * Exercises the guide-button table editor: how it finds, shows, edits and writes the key-to-output
 * tables under the user folder's BootButtons directory, and how choosing a table goes through the
 * settings store. Tests open the page with open(), which builds the controller over the shared
 * store and user folder, loads it and clears the channel, so posted() sees only what later calls
 * send. Tables are written and read with the plist helpers, and configValue() reads config.plist
 * directly to check what the store saved. Rows are addressed by rowOf(); column 0 is the key and
 * column 1 its value.
 */
#include "EditorFixture.h"

#include "InputMethod/ControllerDefaults.h"
#include "Platform/Foundation/Plist.h"
#include "Settings/Editors/BootButtonsController.h"

#include <fstream>

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

class GuideButtonEditorTest : public EditorTest {
protected:
    // Every table path the tests check lies under this folder, including nested ones such as
    // shared/other.plist.
    fs::path folder() const { return userFolder / "BootButtons"; }
    // ASSERT_TRUE inside a void helper returns only from the helper, so the calling test goes on
    // after a failed write, though the failure is still recorded.
    void writeTable(const std::string& name, const BootButtonTable& table) {
        ASSERT_TRUE(writeBootButtonTable(folder() / name, table));
    }
    // Saves the settings (as any page does) so that "config.plist" exists.
    void saveSettings() {
        // Makes config.plist exist so configValue() can read it. The channel is then cleared so
        // nothing the save posts shows up in posted().
        store->save();
        channel_->clear();
    }
    BootButtonsController& open() {
        page = std::make_unique<BootButtonsController>(*store, userFolder);
        page->viewDidLoad();
        channel_->clear();
        return *page;
    }
    // Gives nullopt when the file is missing or is not a readable dictionary, when the key is
    // absent, or when its value is not a string.
    std::optional<std::string> configValue(const std::string& key) const {
        const auto root = plat::readPlistFile(perUser / "config.plist", plat::PlistValue::Type::Dictionary);
        if (!root) return std::nullopt;
        const auto& dict = *root->asDictionary();
        const auto it = dict.find(key);
        if (it == dict.end() || !it->second.stringPtr()) return std::nullopt;
        return *it->second.stringPtr();
    }
    // Gives the key's index in the row order. A key that is not a row gives rows.size(), which is
    // 52, one past the last row.
    static int rowOf(const std::string& key) {
        const auto& keys = bootButtonRowKeys();
        return static_cast<int>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    }

    std::unique_ptr<BootButtonsController> page;
};

TEST_F(GuideButtonEditorTest, ShippedDefaultTableIsTheInputMethodsBuiltInOne) {
    const BootButtonTable table = defaultBootButtons();
    // 54 entries: the 26 letters and their 26 ⇣ forms make the 52 rows, plus ';' and "'⇣", which
    // have no row.
    ASSERT_EQ(table.size(), 54u);
    const std::pair<const char*, const char*> firsts[] = {
        {"a", "！"}, {"b", "%"}, {"c", "”"}, {"d", "、"}, {"e", "+"}, {"f", "#繁简切换"}, {"g", "·"},
        {"h", "《》#光标左移"}, {"i", "，"}, {"j", "“”#光标左移"}, {"k", "（）#光标左移"}, {"l", "【】#光标左移"},
        {"m", "‘’#光标左移"}, {"n", "#行尾"}, {"o", "←"}, {"p", "→"}, {"q", "#"}, {"r", "-"}, {"s", "……"},
        {"t", "="}, {"u", "#撤销上屏"}, {"v", "——"}, {"w", "？"}, {"x", "_"}, {"y", "@"}, {"z", "“"},
        {";", "；"}, {"'⇣", "‘"}};
    for (const auto& [key, value] : firsts) EXPECT_EQ(table.at(key), value) << key;
    for (char c = 'a'; c <= 'z'; ++c) EXPECT_EQ(table.at(std::string(1, c) + "⇣"), "") << c;
    // The shipped table must equal the input method's own defaults, so the editor and the input
    // method start from the same values.
    EXPECT_EQ(table, BootButtonTable(taviro::ControllerDefaults::shortCutInputDic()));

    const auto& rows = bootButtonRowKeys();
    // Rows alternate each letter with its ⇣ form, so row 2n is the nth letter, row 2n+1 is its ⇣
    // key, and z⇣ ends at row 51.
    ASSERT_EQ(rows.size(), 52u);
    EXPECT_EQ(rows[0], "a");
    EXPECT_EQ(rows[1], "a⇣");
    EXPECT_EQ(rows[51], "z⇣");
}

TEST_F(GuideButtonEditorTest, MissingTableShowsTheDefaultAndTheFirstEditWritesItWhole) {
    fs::remove_all(userFolder);  // the folder is created with its parents
    // Opening creates the folder but not the table file. The default table is shown until the
    // first edit, which writes all 54 default entries with the one change.
    open();
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_EQ(page->configTitles(), std::vector<std::string>{"BootButtons.plist"});
    EXPECT_EQ(page->cellText(rowOf("h"), 1), "《》#光标左移");
    EXPECT_EQ(page->cellText(rowOf("h"), 0), "h");
    EXPECT_FALSE(fs::exists(folder() / "BootButtons.plist"));

    EXPECT_TRUE(page->commitEdit(rowOf("a"), 1, "甲"));
    const auto stored = readBootButtonTable(folder() / "BootButtons.plist");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 54u);
    EXPECT_EQ(stored->at("a"), "甲");
    EXPECT_EQ(stored->at(";"), "；");
    EXPECT_EQ(stored->at("'⇣"), "‘");
    EXPECT_TRUE(posted().empty());  // the input method reads the file at its next guide key
}

TEST_F(GuideButtonEditorTest, EditsUseTheEditedRowOnlyAndKeepRowlessEntries) {
    // The file holds 'extra', a key with no row, and lacks most letters, so edits must leave
    // rowless keys alone.
    writeTable("BootButtons.plist", {{"a", "甲"}, {";", "；；"}, {"'⇣", "’"}, {"extra", "x"}});
    open();
    EXPECT_EQ(page->cellText(rowOf("b"), 1), "");  // a key the file lacks shows as empty
    // Snapshot taken before the refused edits, so both the page's table and the file can be
    // compared with it.
    const BootButtonTable before = page->shortCutInputDic();
    // No row, rows out of range and the key column change nothing and write nothing.
    for (auto [row, column] : std::vector<std::pair<std::optional<int>, int>>{
             {std::nullopt, 1}, {-1, 1}, {52, 1}, {rowOf("a"), 0}})
        page->commitEdit(row, column, "X");
    EXPECT_EQ(page->shortCutInputDic(), before);
    EXPECT_EQ(*readBootButtonTable(folder() / "BootButtons.plist"), before);

    // Only the edited keys change. Keys the file lacked, such as b, are not filled in from the
    // defaults, unlike the first write when no file exists.
    EXPECT_TRUE(page->commitEdit(rowOf("b⇣"), 1, "乙"));
    EXPECT_TRUE(page->commitEdit(rowOf("a"), 1, ""));  // cleared: the key stays, empty
    const auto stored = readBootButtonTable(folder() / "BootButtons.plist");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (BootButtonTable{{"a", ""}, {"b⇣", "乙"}, {";", "；；"}, {"'⇣", "’"}, {"extra", "x"}}));
}

TEST_F(GuideButtonEditorTest, ListsTablesDeeplyAndChoosingOneSavesThroughTheSettingsStore) {
    // The folder holds three plists, one of them nested, plus notes.txt, which is left out of the
    // list. BootButtons.plist is listed at index 0 and is selected.
    saveSettings();
    writeTable("mine.plist", {{"a", "我"}});
    writeTable("shared/other.plist", {{"a", "他"}});
    writeTable("BootButtons.plist", {{"a", "默"}});
    std::ofstream(folder() / "notes.txt") << "x";
    open();
    EXPECT_EQ(page->configTitles(), (std::vector<std::string>{"BootButtons.plist", "mine.plist", "shared/other.plist"}));
    EXPECT_EQ(page->selectedTitle(), 0);
    EXPECT_EQ(page->cellText(rowOf("a"), 1), "默");

    // Another page saves a setting while this one is open: the choice keeps it.
    store->extraCode = "1";
    // config.plist then holds an ExtraCode the page never loaded, and both keys are checked in the
    // file after the choice.
    store->save();
    channel_->clear();
    // One choice posts configNeedsReload once, updates the store's bootButtonName and refills the
    // cells from the chosen file. Later edits go to that file and not to mine.plist.
    page->changeList("shared/other.plist");
    EXPECT_EQ(posted(), std::vector<std::string>{"configNeedsReload"});
    EXPECT_EQ(configValue("BootButtonName"), "shared/other.plist");
    EXPECT_EQ(configValue("ExtraCode"), "1");
    EXPECT_EQ(store->bootButtonName, "shared/other.plist");
    EXPECT_EQ(page->selectedTitle(), 2);
    EXPECT_EQ(page->cellText(rowOf("a"), 1), "他");
    EXPECT_TRUE(page->commitEdit(rowOf("c"), 1, "丙"));
    EXPECT_EQ(readBootButtonTable(folder() / "shared" / "other.plist")->at("c"), "丙");
    EXPECT_FALSE(readBootButtonTable(folder() / "mine.plist")->count("c"));
}

TEST_F(GuideButtonEditorTest, ChoosingATableWithoutAFileShowsTheDefaultAndWritesNothing) {
    saveSettings();
    writeTable("BootButtons.plist", {{"a", "默"}});
    open();
    // A name without a file becomes the current name, but the cells fall back to the built-in
    // default (a shows ！) and no file is created.
    page->changeList("new.plist");
    EXPECT_EQ(page->configName(), "new.plist");
    EXPECT_EQ(page->cellText(rowOf("a"), 1), "！");
    EXPECT_FALSE(fs::exists(folder() / "new.plist"));
}

// The title is optional so that the case of no selection in the list can be expressed.
struct RefusedCase {
    const char* name;
    std::optional<std::string> title;
};

class RefusedChoice : public GuideButtonEditorTest, public ::testing::WithParamInterface<RefusedCase> {};

// saveSettings() first writes the default name, so config.plist can be checked to still hold it
// after the refusal.
TEST_P(RefusedChoice, ChangesNothing) {
    saveSettings();
    open();
    page->changeList(GetParam().title);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(configValue("BootButtonName"), "BootButtons.plist");
    EXPECT_EQ(page->configName(), "BootButtons.plist");
}

// Refused titles are the empty name, absolute paths, and relative paths whose '..' leads out of
// the folder, even through a subfolder as in shared/../../.
const RefusedCase kRefusedCases[] = {
    {"NoSelection", std::nullopt},
    {"Empty", std::string()},
    {"Absolute", std::string("/tmp/evil.plist")},
    {"ParentFolder", std::string("../evil.plist")},
    {"ParentInside", std::string("shared/../../evil.plist")},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedChoice, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuideButtonEditorTest, UnsafeStoredNameIsNotUsedForReadingOrWriting) {
    // The stored name points one level above the folder. Opening falls back to BootButtons.plist
    // and shows the default, and the edit is written inside the folder while the outside file
    // keeps its content.
    store->bootButtonName = "../outside.plist";
    saveSettings();
    BootButtonTable outside = {{"a", "外"}};
    ASSERT_TRUE(writeBootButtonTable(userFolder / "outside.plist", outside));
    open();
    EXPECT_EQ(page->configName(), "BootButtons.plist");
    EXPECT_EQ(page->cellText(rowOf("a"), 1), "！");
    EXPECT_TRUE(page->commitEdit(rowOf("a"), 1, "内"));
    EXPECT_EQ(*readBootButtonTable(userFolder / "outside.plist"), outside);
    EXPECT_EQ(readBootButtonTable(folder() / "BootButtons.plist")->at("a"), "内");
}

// A BootButtons/ that is a link to a folder elsewhere is never written through: the edit
// is refused and says why, the folder it leads to keeps its table.
TEST_F(GuideButtonEditorTest, ALinkedFolderIsNeverWrittenThrough) {
    // elsewhere sits beside the user folder, and BootButtons is replaced by a directory link to
    // it.
    const fs::path outside = userFolder.parent_path() / "elsewhere";
    const BootButtonTable theirs = {{"a", "外"}};
    ASSERT_TRUE(writeBootButtonTable(outside / "BootButtons.plist", theirs));
    fs::create_directories(userFolder);
    fs::remove_all(folder());
    fs::create_directory_symlink(outside, folder());
    open();
    EXPECT_FALSE(page->commitEdit(rowOf("a"), 1, "内"));
    EXPECT_FALSE(page->lastError().empty());
    EXPECT_EQ(*readBootButtonTable(outside / "BootButtons.plist"), theirs);
    // A single entry in the target folder shows that no extra file was left there either.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST_F(GuideButtonEditorTest, UnreadableSettingsDisableTheChoice) {
    // When config.plist is not a property list, the choice list is disabled and changeList does
    // nothing, but editing the table does not depend on it.
    fs::create_directories(perUser);
    std::ofstream(perUser / "config.plist") << "not a property list";
    open();
    EXPECT_FALSE(page->configListEnabled());
    page->changeList("mine.plist");
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(page->configName(), "BootButtons.plist");
    // The table itself is still edited.
    EXPECT_TRUE(page->commitEdit(rowOf("a"), 1, "甲"));
    EXPECT_EQ(readBootButtonTable(folder() / "BootButtons.plist")->at("a"), "甲");
}

TEST_F(GuideButtonEditorTest, UnreadableTableIsShownAsTheDefaultButNeverOverwritten) {
    // A damaged table is shown as the default, but writing is refused, so the user's file is never
    // replaced by defaults.
    fs::create_directories(folder());
    std::ofstream(folder() / "BootButtons.plist") << "damaged";
    open();
    EXPECT_EQ(page->cellText(rowOf("a"), 1), "！");
    EXPECT_FALSE(page->commitEdit(rowOf("a"), 1, "甲"));
    EXPECT_FALSE(page->lastError().empty());
    std::ifstream in(folder() / "BootButtons.plist");
    // Reads the whole file into a string so its bytes can be compared unchanged.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "damaged");
}

// What the guide key offers is the table edited here.
TEST_F(GuideButtonEditorTest, TheGuideKeyOffersTheEditedTable) {
    // The input method started after the edits uses them: ';a' commits a's value, and apostrophe
    // then b uses the b⇣ row. For '【】#光标左移' only the brackets are committed, and the session
    // records one service call.
    saveSettings();
    open();
    ASSERT_TRUE(page->commitEdit(rowOf("a"), 1, "甲"));
    ASSERT_TRUE(page->commitEdit(rowOf("b⇣"), 1, "【】#光标左移"));
    start();
    session->typeScript(";a");
    EXPECT_EQ(committed(), "甲");
    session->typeScript("'b");
    EXPECT_EQ(committed(), "甲【】");
    EXPECT_EQ(session->services().calls(), std::vector<std::string>{"key:123"});

    // After switching tables, reloadInputMethod() is needed before typing, and ';a' then commits
    // the new table's value.
    writeTable("shared/other.plist", {{"a", "乙"}});
    open();
    page->changeList("shared/other.plist");
    reloadInputMethod();
    session->typeScript(";a");
    EXPECT_EQ(committed(), "乙");
}

} // namespace
} // namespace kelvane::test
