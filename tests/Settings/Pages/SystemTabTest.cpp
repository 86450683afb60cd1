/*
 * Tests the system tab's controller: its check boxes and the settings they save, the page-key and
 * fuzzy switches, help texts, import and export of the user dictionary, and uninstall.
 * SystemTabTest gives a TabThreeController a ConfigManager over a fresh per-user folder. It reads
 * results back through new ConfigManager instances, direct sqlite3 queries on user.db and the
 * notifications the recording channel fixture collects. Import and export are checked for what
 * reaches user.db, the copies kept in the user folder, leftovers in either folder and the exact
 * close and reopen bracket posted around each file change. Uninstall tests drive a fake or a real
 * command runner and check the alerts and the folders left.
 */
#include "RecordingChannelFixture.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Settings/BuiltinFiles.h"
#include "Settings/ConfigManager.h"
#include "Settings/Editors/SPEditorController.h"
#include "Settings/Pages/TabOneController.h"
#include "Settings/Pages/TabThreeController.h"
#include "Settings/Pages/UserDictionaryTransfer.h"
#include "support/ChildProcess.h"
#include "support/LearntRows.h"
#include "support/TestHome.h"

#include <sqlite3.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using Box = TabThreeController::Box;

// A small user dictionary, as the input method keeps it, holding `word`.
void makeDatabase(const fs::path& path, const std::string& word) {
    sqlite3* db = nullptr;
    // ASSERT in a void helper returns from the helper only; the calling test still records the
    // failure.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE Quanpin ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT NULL , "
        "'New' BOOL NOT NULL DEFAULT true); CREATE INDEX Quanpin_index on Quanpin ('Py' DESC, 'Weight' DESC);"
        "INSERT INTO Quanpin VALUES('py', '" + word + "', 1, 1);";
    // The word is spliced into the SQL as it is, so callers pass words without single quotes.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Gives the first Word of Quanpin, or "" when the file cannot be opened read-only, has no such
// table or has no rows.
std::string wordIn(const fs::path& path) {
    sqlite3* db = nullptr;
    std::string word;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Word FROM Quanpin", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            word = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // Both finalize and close accept null handles, so the early-failure paths need no separate
        // cleanup.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return word;
}

// The whole file as raw bytes; a missing file gives an empty string.
std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SystemTabTest : public test::RecordingChannelFixture {
protected:
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        folder_ = taviro::test::freshDir("peruser");
        config_ = std::make_unique<ConfigManager>(folder_);
        tab_ = std::make_unique<TabThreeController>(*config_);
        // Pointed at the test's folder so import and export read and write only there.
        tab_->perUserFolder = folder_;
    }
    // A fresh ConfigManager reads the file again, so a setting that was changed but not saved does
    // not show.
    std::unique_ptr<ConfigManager> saved() const { return std::make_unique<ConfigManager>(folder_); }
    fs::path userDb() const { return folder_ / "user.db"; }
    // Files of a folder other than user.db: leftovers of a failed step.
    std::vector<std::string> strays(const fs::path& dir, const std::string& keep) const {
        // Skips the kept name and any .plist, so the settings file does not count; a temporary
        // copy or a -journal left by a failed step does.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != keep && e.path().extension() != ".plist") names.push_back(e.path().filename());
        return names;
    }

    fs::path folder_;
    std::unique_ptr<ConfigManager> config_;
    std::unique_ptr<TabThreeController> tab_;
};

TEST_F(SystemTabTest, DefaultsAndEditorButtonsFollowTheirBoxes) {
    // Defaults of a new profile: page key 1 and the userDict and crash-log boxes are on, the other
    // three boxes off.
    EXPECT_TRUE(tab_->pageKeyChecked(1));
    EXPECT_TRUE(tab_->checked(Box::userDict));
    EXPECT_TRUE(tab_->checked(Box::uploadCrashLog));
    for (Box b : {Box::silence, Box::extended, Box::keyCount}) EXPECT_FALSE(tab_->checked(b));
    for (const char* route : {"silence", "extended", "keyLogger"}) EXPECT_FALSE(tab_->editorEnabled(route));
    // This editor has no box of its own, so it is enabled from the start.
    EXPECT_TRUE(tab_->editorEnabled("puncMap"));

    struct Case {
        Box box;
        const char* route;
        // A member pointer lets one loop check a different saved field for each box.
        bool ConfigManager::*field;
    } cases[] = {{Box::silence, "silence", &ConfigManager::silence},
                 {Box::extended, "extended", &ConfigManager::extendedDict},
                 {Box::keyCount, "keyLogger", &ConfigManager::keyLogger}};
    for (const auto& c : cases) {
        channel_->clear();
        // Checking a box enables its editor and saves the field at once; unchecking disables it
        // again, each toggle posting one reload.
        tab_->toggle(c.box, true);
        EXPECT_TRUE(tab_->editorEnabled(c.route));
        EXPECT_TRUE((*saved()).*c.field);
        tab_->toggle(c.box, false);
        EXPECT_FALSE(tab_->editorEnabled(c.route));
        EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "configNeedsReload"}));
    }
    tab_->toggle(Box::userDict, false);
    tab_->toggle(Box::uploadCrashLog, false);
    EXPECT_FALSE(saved()->userDict);
    EXPECT_FALSE(saved()->uploadCrashLog);
}

TEST_F(SystemTabTest, PageKeysByTagAndFuzzyPairsByTitle) {
    // Tag 3 sets khPage, tag 1 clears djPage; the tags map onto named fields.
    tab_->switchPage(3, true);
    tab_->switchPage(1, false);
    EXPECT_TRUE(saved()->khPage);
    EXPECT_FALSE(saved()->djPage);
    channel_->clear();
    // Tags 0 and 5 and titles that are not fuzzy pairs (including "l=n" and "") are ignored and
    // post nothing.
    tab_->switchPage(0, true);
    tab_->switchPage(5, true);
    tab_->switchFuzzy("l=n", true);
    tab_->switchFuzzy("", true);
    EXPECT_TRUE(posted().empty());

    // Every pair the controller lists is switched by its title alone, saved and reported checked,
    // with one reload each.
    for (const auto& pair : TabThreeController::fuzzyPairs()) {
        channel_->clear();
        tab_->switchFuzzy(pair.title, true);
        EXPECT_TRUE((*saved()).*(pair.field)) << pair.title;
        EXPECT_TRUE(tab_->fuzzyChecked(pair.title));
        EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload"}));
    }
    // Two of the pairs, checked by name after the loop, to show that switching by title set the
    // right fields.
    EXPECT_TRUE(saved()->l2n);
    EXPECT_TRUE(saved()->r2l);
}

TEST(SystemTabHelpTest, HelpTextsAreTheWholeTexts) {
    auto codePoints = [](const std::string& s) {
        // Counts UTF-8 code points by skipping continuation bytes, those whose top two bits are
        // 10, so a Chinese character counts once.
        return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    // A fixed count: a text cut short or changed in length fails here.
    EXPECT_EQ(codePoints(TabThreeController::kKeyLoggerHelp), 85);
}

// The help texts say what the programs do here: a local crash log, the text around the
// caret as this desktop's programs give it.
TEST(SystemTabHelpTest, HelpTextsSpeakOfThisDesktop) {
    const struct {
        const char* name;
        // A reference, so the case compares the controller's own static strings rather than copies
        // made for the test.
        const std::string& text;
        const char* says;
    } cases[] = {
        {"crash log", TabThreeController::kUploadCrashLogHelp, "crash.log"},
        {"auto space", TabOneController::kAutoSpaceHelp, "光标周围的文字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.text.find(c.says), std::string::npos);
        // None of these words may appear in either text.
        for (const char* other : {"iOS", "macOS", "HockeyApp", "API"})
            EXPECT_EQ(c.text.find(other), std::string::npos) << other;
    }
}

// The dialog is open while the input method goes on using its dictionary: a
// cancelled import tells it nothing.
TEST_F(SystemTabTest, ImportCancelledKeepsUserDbAndLeavesTheInputMethodAlone) {
    makeDatabase(userDb(), "old");
    bool askedOutsideBracket = false;
    // The chooser notes whether anything was posted when it was asked, which shows the dialog runs
    // before the input method is told to let go.
    auto result = tab_->importUserDictionary([&]() -> std::optional<fs::path> {
        askedOutsideBracket = posted().empty();
        return std::nullopt;
    });
    // Cancelling at the dialog leaves user.db as it was and posts nothing.
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(askedOutsideBracket);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(wordIn(userDb()), "old");
}

TEST_F(SystemTabTest, ImportReplacesUserDbWithAGoodDatabase) {
    makeDatabase(userDb(), "old");
    // A leftover journal beside the old file must go with it, or SQLite could try to replay it
    // into the new one.
    fs::path stale = userDb();
    stale += "-journal";
    std::ofstream(stale) << "stale";
    const fs::path chosen = taviro::test::freshDir("chosen") / "mine.db";
    makeDatabase(chosen, "new");
    bool askedOutsideBracket = false;
    auto result = tab_->importUserDictionary([&] {
        askedOutsideBracket = posted().empty();
        return std::optional<fs::path>(chosen);
    });
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(askedOutsideBracket);
    EXPECT_EQ(wordIn(userDb()), "new");
    EXPECT_FALSE(fs::exists(stale));
    // Neither the kept name nor a .plist: no temporary copy or journal may remain.
    EXPECT_EQ(strays(folder_, "user.db"), std::vector<std::string>{});
    // The journal keeps a plain reader out: the words learnt are counted while the input
    // method lets go, then it lets go again for the copy kept and the rename.
    EXPECT_EQ(posted(), (std::vector<std::string>{"closeDatabase", "okToUse=false", "needsReloadDBLink", "okToUse=true",
                                                  "closeDatabase", "okToUse=false", "needsReloadDBLink", "okToUse=true"}));
}

// Every word of every table: "<table> <code> <word>", sorted.
std::vector<std::string> learntIn(const fs::path& path) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        std::vector<std::string> tables;
        sqlite3_stmt* stmt = nullptr;
        // A failed prepare leaves stmt null, which the loop condition guards.
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        for (const auto& t : tables) {
            // Quoted because table names may hold spaces or Chinese text.
            sqlite3_prepare_v2(db, ("SELECT Py, Word FROM \"" + t + "\"").c_str(), -1, &stmt, nullptr);
            while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
                rows.push_back(t + " " + reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) + " " +
                               reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
            sqlite3_finalize(stmt);
        }
    }
    sqlite3_close(db);
    // Sorted, so comparisons do not depend on table or row order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The import says first how many words are learnt now and how many the file holds, and
// 取消 leaves everything. 导入 keeps the replaced dictionary in the user folder, the user's
// alone, under the name the question gave; importing that copy brings the words back and
// keeps the other dictionary in turn, never over the first copy.
TEST_F(SystemTabTest, ImportAsksWithBothCountsAndKeepsTheReplacedDictionaryToBringBack) {
    const fs::path chosen = taviro::test::freshDir("picked") / "别处的词库.db";
    makeDatabase(chosen, "别处");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(chosen.c_str(), &db), SQLITE_OK);
        // A second word makes the chosen file hold two, the count the question must state.
        ASSERT_EQ(sqlite3_exec(db, "INSERT INTO Quanpin VALUES ('bc', '别处二', 1, 1);", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const auto imported = learntIn(chosen);
    struct Case {
        const char* name;
        // Each case builds user.db its own way before the import: none, an empty table, or three
        // words over two tables.
        std::function<void()> make; // user.db as the case has it
        int learnt;
    };
    const Case cases[] = {
        {"a new profile without user.db", [] {}, 0},
        {"an empty dictionary",
         [&] {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(userDb().c_str(), &db), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE Quanpin (Py TEXT, Word TEXT, Weight double, New BOOL);", nullptr,
                                    nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         0},
        {"words of two configurations",
         [&] {
             makeDatabase(userDb(), "我的");
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(userDb().c_str(), &db), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(db,
                                    "INSERT INTO Quanpin VALUES ('wm', '我们', 2, 1);"
                                    "CREATE TABLE 小鹤 (Py TEXT, Word TEXT, Weight double, New BOOL);"
                                    "INSERT INTO 小鹤 VALUES ('wo', '我', 1, 1);",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(userDb());
        c.make();
        // A new user folder per case, so copies kept in earlier cases do not count.
        tab_->userFolder = taviro::test::freshDir("userfolder");
        const bool had = fs::exists(userDb());
        const auto before = had ? bytesOf(userDb()) : std::string();
        // Taken before anything runs, to compare with the copy kept later.
        const auto learnt = learntIn(userDb());

        // 取消: nothing changes, nothing is kept, the input method is left alone.
        auto step = tab_->chooseImportUserDictionary(chosen);
        ASSERT_TRUE(step.question) << step.result.error;
        EXPECT_EQ(step.question->firstButton, "导入");
        EXPECT_EQ(step.question->secondButton, "取消");
        const std::string text(step.question->informativeText);
        // The question gives both counts: 0, 0 and 3 learnt words against the file's 2.
        EXPECT_NE(text.find("现在的用户词库有 " + std::to_string(c.learnt) + " 个学到的词，所选文件“别处的词库.db”有 2 个"),
                  std::string::npos)
            << text;
        channel_->clear();
        // Answering 取消 leaves user.db byte for byte, keeps no copy, leaves no strays and posts
        // nothing.
        EXPECT_TRUE(tab_->answerImportUserDictionary(false).cancelled);
        EXPECT_EQ(fs::exists(userDb()), had);
        if (had) EXPECT_EQ(bytesOf(userDb()), before);
        EXPECT_TRUE(fs::is_empty(tab_->userFolder));
        EXPECT_EQ(strays(folder_, "user.db"), std::vector<std::string>{});
        EXPECT_TRUE(posted().empty());

        // 导入: the copy named in the question holds what user.db held.
        step = tab_->chooseImportUserDictionary(chosen);
        ASSERT_TRUE(step.question);
        const std::string asked(step.question->informativeText);
        const auto result = tab_->answerImportUserDictionary(true);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(learntIn(userDb()), imported);
        EXPECT_EQ(strays(folder_, "user.db"), std::vector<std::string>{});
        // With no user.db to replace, there is nothing to keep and the user folder stays empty.
        if (!had) {
            EXPECT_TRUE(result.kept.empty());
            EXPECT_TRUE(fs::is_empty(tab_->userFolder));
            continue;
        }
        ASSERT_FALSE(result.kept.empty());
        EXPECT_EQ(result.kept.parent_path(), tab_->userFolder);
        // The question already named this path before it was kept.
        EXPECT_NE(asked.find(result.kept.string()), std::string::npos) << asked;
        EXPECT_EQ(result.kept.filename().string().rfind("用户词库-导入前-", 0), 0u) << result.kept;
        EXPECT_EQ(result.kept.extension(), ".db");
        // The kept copy is readable and writable by the owner alone.
        EXPECT_EQ(fs::status(result.kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(learntIn(result.kept), learnt);

        // The copy brought back by the same import; the imported words kept in turn.
        const auto back = tab_->importUserDictionary([&] { return std::optional<fs::path>(result.kept); });
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(learntIn(userDb()), learnt);
        ASSERT_FALSE(back.kept.empty());
        // The new copy gets its own name, so the first copy is not written over.
        EXPECT_NE(back.kept, result.kept);
        EXPECT_EQ(learntIn(back.kept), imported);
        EXPECT_EQ(learntIn(result.kept), learnt);
    }
}

// Every import keeps a copy of the user.db it replaces: of those copies only the newest
// few stay (the piles an earlier version left included), never the file the import
// brings back, and nothing else of the user folder goes.
TEST_F(SystemTabTest, ImportsKeepOnlyTheNewestCopiesAndNeverTheOneBroughtBack) {
    const fs::path chosen = taviro::test::freshDir("picked") / "别处的词库.db";
    makeDatabase(chosen, "别处");
    makeDatabase(userDb(), "我的");
    tab_->userFolder = taviro::test::freshDir("userfolder");
    const fs::path& user = tab_->userFolder;
    // The copies the pruning may touch: regular files, not links, with the prefix and .db, sorted
    // by name.
    const auto copies = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(user))
            if (e.path().filename().string().rfind("用户词库-导入前-", 0) == 0 && e.path().extension() == ".db" &&
                e.is_regular_file() && !e.is_symlink())
                out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto sorted = [](std::vector<fs::path> paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    // Copies an earlier version piled up, a link and files of the user's beside them.
    for (const char* day : {"20250101", "20250102", "20250103", "20250104"})
        makeDatabase(user / ("用户词库-导入前-" + std::string(day) + "-120000.db"), day);
    const fs::path elsewhere = taviro::test::freshDir("elsewhere") / "mine.db";
    makeDatabase(elsewhere, "别人的");
    // A link named like a copy; neither it nor the file it leads to may be removed.
    fs::create_symlink(elsewhere, user / "用户词库-导入前-20200101-000000.db");
    std::ofstream(user / "用户词库-导入前-说明.txt") << "note";
    makeDatabase(user / "我的词库.db", "我的");

    std::vector<fs::path> kept;
    // The limit holds after every single import, not only at the end.
    for (int i = 0; i < 4; ++i) {
        const auto result = tab_->importUserDictionary([&] { return std::optional<fs::path>(chosen); });
        ASSERT_TRUE(result.ok) << result.error;
        kept.push_back(result.kept);
        ASSERT_LE(copies().size(), UserDictionaryTransfer::kKeptCopies);
    }
    // The newest are this session's: the earlier piles are gone.
    EXPECT_EQ(copies(), sorted({kept[1], kept[2], kept[3]}));
    EXPECT_EQ(wordIn(kept[1]), "别处");
    // The link and its target stay, as do the note and the user's own dictionary.
    EXPECT_TRUE(fs::is_symlink(user / "用户词库-导入前-20200101-000000.db"));
    EXPECT_EQ(wordIn(elsewhere), "别人的");
    EXPECT_TRUE(fs::exists(user / "用户词库-导入前-说明.txt"));
    EXPECT_EQ(wordIn(user / "我的词库.db"), "我的");

    // The oldest copy brought back: it stays beside the three newest, the copy of this
    // import among them.
    const auto back = tab_->importUserDictionary([&] { return std::optional<fs::path>(kept[1]); });
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(copies(), sorted({kept[1], kept[2], kept[3], back.kept}));
    EXPECT_EQ(wordIn(userDb()), "别处");
    // Brought back through a link from elsewhere: the same file, still spared.
    const fs::path link = taviro::test::freshDir("link") / "旧词库.db";
    // A link in another folder resolves to kept[2], which is spared as the file brought back,
    // while kept[1] is pruned now.
    fs::create_symlink(kept[2], link);
    const auto again = tab_->importUserDictionary([&] { return std::optional<fs::path>(link); });
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(fs::exists(kept[2]));
    EXPECT_EQ(copies(), sorted({kept[2], kept[3], back.kept, again.kept}));
}

// Every user dictionary the programs write comes back through 导入用户词库, with the
// words a layout edit set aside: the 导出用户词库 file and the 导入前 copy of a user.db
// whose words a scheme save set aside (with what they were typed as), and one an
// earlier version set aside words in (without). The words set aside come back to their
// table when the layout gives their syllables keys again.
TEST_F(SystemTabTest, EveryDictionaryTheProgramsWroteIsImportedWithItsSetAsideWords) {
    // The built-in double-pinyin schemes are installed into their own folder so the editor saves
    // there.
    const fs::path schemes = taviro::test::freshDir("schemes");
    BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, KELVANE_RESOURCE_DIR, schemes);
    tab_->userFolder = taviro::test::freshDir("userfolder");
    // Double pinyin with a chosen plan, saved so the editor and the tab read it.
    config_->quanPin = false;
    config_->inputPlanName = "自然码";
    config_->save();
    // Opens the scheme editor on 智能ABC, sets column 2 of the key's row of the plan table to
    // finals, and saves, in the order the editor's user would.
    const auto edit = [&](const std::string& key, const std::string& finals) {
        SPEditorController editor(*config_, schemes);
        editor.viewDidLoad();
        editor.didSelectFile("智能ABC");
        EXPECT_FALSE(editor.reload());
        const auto& keys = SPEditorController::alphaKeys();
        const int row = int(std::find(keys.begin(), keys.end(), key) - keys.begin());
        EXPECT_FALSE(editor.controlTextDidEndEditing(SPEditorController::Table::Plan, row, 2, finals));
        return editor.save();
    };
    // Two learnt words in the scheme's table; 我们 is typed womf, which needs the final en on key f.
    const auto learnt = [&] {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(userDb().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE \"智能ABC\" ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT "
                               "NULL , 'New' BOOL NOT NULL DEFAULT true);"
                               "INSERT INTO \"智能ABC\" VALUES ('womf', '我们', 3, 1), ('tamh', '他忙', 1, 1);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    };
    // The final en loses its key f: 我们 is set aside.
    const std::vector<std::string> setAside{"智能ABC|tamh|他忙", "智能ABC 旧键位|womf|我们"};
    // Rows from an older layout in the set-aside table, written straight with SQL instead of
    // through a save.
    const std::vector<std::string> earlierAside{"智能ABC|tamh|他忙", "智能ABC 旧键位|gfmf|根本"};
    const fs::path other = taviro::test::freshDir("other") / "别处的词库.db";
    makeDatabase(other, "别处");

    struct Case {
        const char* name;
        // Each case makes the file to import through the tab's and editor's own calls.
        std::function<fs::path()> make;  // the file to import, made through the programs' own steps
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"the export after a save set words aside",
         [&] {
             learnt();
             EXPECT_EQ(edit("f", "ang").outcome, SPEditorController::SaveOutcome::Saved);
             const fs::path out = taviro::test::freshDir("exported") / "我的词库.db";
             EXPECT_TRUE(tab_->exportUserDictionary(out).ok);
             return out;
         },
         setAside},
        {"the copy an import kept after a save set words aside",
         [&] {
             learnt();
             EXPECT_EQ(edit("f", "ang").outcome, SPEditorController::SaveOutcome::Saved);
             const auto replaced = tab_->importUserDictionary([&] { return std::optional<fs::path>(other); });
             EXPECT_TRUE(replaced.ok) << replaced.error;
             EXPECT_EQ(wordIn(userDb()), "别处");
             return replaced.kept;
         },
         setAside},
        {"words an earlier version set aside",
         [&] {
             learnt();
             sqlite3* db = nullptr;
             EXPECT_EQ(sqlite3_open(userDb().c_str(), &db), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db,
                                    "DELETE FROM \"智能ABC\" WHERE Word = '我们';"
                                    "CREATE TABLE \"智能ABC 旧键位\" ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,"
                                    "'Weight' double NOT NULL , 'New' BOOL NOT NULL DEFAULT true);"
                                    "INSERT INTO \"智能ABC 旧键位\" VALUES ('gfmf', '根本', 1, 1);",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
             const fs::path out = taviro::test::freshDir("exported") / "旧词库.db";
             EXPECT_TRUE(tab_->exportUserDictionary(out).ok);
             return out;
         },
         earlierAside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(userDb());
        // Each case's edit saves over the scheme file, so the original is copied back first.
        fs::copy_file(fs::path(KELVANE_RESOURCE_DIR) / "智能ABC.plist", schemes / "KeyMaps" / "智能ABC.plist",
                      fs::copy_options::overwrite_existing);
        const fs::path file = c.make();
        ASSERT_FALSE(file.empty());
        // The file made holds the set-aside table with what the words were typed as.
        EXPECT_EQ(taviro::test::learntRows(file), c.rows);
        // Another dictionary in use when the file is brought back.
        fs::remove(userDb());
        makeDatabase(userDb(), "别处");
        // Importing over another dictionary must bring back both the learnt words and the words
        // set aside.
        const auto back = tab_->importUserDictionary([&] { return std::optional<fs::path>(file); });
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(taviro::test::learntRows(userDb()), c.rows);
    }
    // The last layout edit undone: the words set aside come back.
    fs::remove(userDb());
    learnt();
    // Saving with f as ang sets 我们 aside; the export, import and the edit back to en must then
    // return it to its table.
    ASSERT_EQ(edit("f", "ang").outcome, SPEditorController::SaveOutcome::Saved);
    const fs::path out = taviro::test::freshDir("exported") / "再导入.db";
    ASSERT_TRUE(tab_->exportUserDictionary(out).ok);
    fs::remove(userDb());
    ASSERT_TRUE(tab_->importUserDictionary([&] { return std::optional<fs::path>(out); }).ok);
    ASSERT_EQ(edit("f", "en").outcome, SPEditorController::SaveOutcome::Saved);
    // Both words are back in the scheme's table and no set-aside row remains.
    EXPECT_EQ(taviro::test::learntRows(userDb()), (std::vector<std::string>{"智能ABC|tamh|他忙", "智能ABC|womf|我们"}));
}

TEST_F(SystemTabTest, ImportRefusesWhatCannotServeAsTheUserDictionary) {
    makeDatabase(userDb(), "old");
    const fs::path dir = taviro::test::freshDir("bad");
    std::ofstream(dir / "notes.db") << "just some text that is not a database";
    // A database header with nothing behind it: the copy is made, then fails its check.
    std::ofstream(dir / "broken.db", std::ios::binary) << std::string("SQLite format 3\0", 16) << std::string(200, 'x');
    // A real dictionary cut short, after its header and inside its pages.
    makeDatabase(dir / "whole.db", "整");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "whole.db").c_str(), &db), SQLITE_OK);
        // Doubles the rows three times with large hex strings, so the file grows past one
        // 4096-byte page and a cut falls inside its pages.
        ASSERT_EQ(sqlite3_exec(db, "INSERT INTO Quanpin SELECT Py, Word || rowid, Weight, New FROM Quanpin;"
                                   "INSERT INTO Quanpin SELECT Py, hex(randomblob(400)), Weight, New FROM Quanpin;"
                                   "INSERT INTO Quanpin SELECT Py, hex(randomblob(400)), Weight, New FROM Quanpin;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string whole = bytesOf(dir / "whole.db");
    ASSERT_GT(whole.size(), 4096u);
    // The first 100 bytes: the SQLite file header alone.
    std::ofstream(dir / "header-only.db", std::ios::binary) << whole.substr(0, 100);
    std::ofstream(dir / "half.db", std::ios::binary) << whole.substr(0, whole.size() / 2 + 10);
    // Besides damaged files: a missing path, a folder, and user.db itself.
    const fs::path cases[] = {dir / "notes.db", dir / "broken.db", dir / "header-only.db", dir / "half.db",
                              dir / "missing.db", dir, userDb()};
    for (const auto& chosen : cases) {
        channel_->clear();
        auto result = tab_->importUserDictionary([&] { return std::optional<fs::path>(chosen); });
        EXPECT_FALSE(result.ok) << chosen;
        EXPECT_FALSE(result.error.empty()) << chosen;
        EXPECT_EQ(wordIn(userDb()), "old") << chosen;
        EXPECT_EQ(strays(folder_, "user.db"), std::vector<std::string>{}) << chosen;
        // A refusal before any change posts no close or reload.
        EXPECT_TRUE(posted().empty()) << chosen;  // nothing changed: the input method is not disturbed
    }
}

// A damaged file is refused in the user's language; SQLite's own words (the integrity
// check gives up to a hundred lines of them) go to the log.
TEST_F(SystemTabTest, ADamagedDictionaryIsRefusedInWordsOfTheUsersOwn) {
    makeDatabase(userDb(), "old");
    const fs::path dir = taviro::test::freshDir("damaged");
    // Sound pages whose index no longer matches its table: every row is missing from it.
    makeDatabase(dir / "index.db", "词");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "index.db").c_str(), &db), SQLITE_OK);
        // Three hundred rows, then the schema text of the index is changed to a column it was
        // never built on, so the integrity check finds rows missing from it.
        ASSERT_EQ(sqlite3_exec(db,
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                               "INSERT INTO Quanpin SELECT 'py' || i, 'w' || i, i, 1 FROM n;"
                               "PRAGMA writable_schema = ON;"
                               "UPDATE sqlite_master SET sql = 'CREATE INDEX Quanpin_index on Quanpin (Word)' "
                               "WHERE name = 'Quanpin_index';",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // A dictionary cut short inside its pages: SQLite finds it malformed while copying.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "index.db").c_str(), &db), SQLITE_OK);
        sqlite3_close(db);
        const std::string whole = bytesOf(dir / "index.db");
        std::ofstream(dir / "half.db", std::ios::binary) << whole.substr(0, whole.size() / 2 + 10);
    }
    struct Case {
        const char* file;
        const char* error;
        const char* detail;  // in the log
    } cases[] = {
        {"index.db", "所选文件已损坏（未通过数据库完整性检查），用户词库未改变", "missing from index"},
        {"half.db", "所选文件已损坏，用户词库未改变", "malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Captures log lines for the duration of this case only.
        plat::LogCapture log;
        const auto result = tab_->importUserDictionary([&] { return std::optional<fs::path>(dir / c.file); });
        EXPECT_FALSE(result.ok);
        // The user gets the short, fixed sentence; SQLite's own words go to the log only.
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(log.contains(c.detail)) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(wordIn(userDb()), "old");
    }
}

// Databases that are sound SQLite files but that the input method could not use as its
// user dictionary: refused before anything is replaced.
TEST_F(SystemTabTest, ImportRefusesADictionaryTheInputMethodCannotUse) {
    makeDatabase(userDb(), "old");
    const std::string before = bytesOf(userDb());
    // The valid table, put in front of cases that add one thing to it.
    const std::string table = "CREATE TABLE Quanpin ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT "
                              "NULL , 'New' BOOL NOT NULL DEFAULT true);";
    struct Case {
        const char* name;
        std::string sql;
    } cases[] = {
        {"other tables only", "CREATE TABLE notes (title TEXT, body TEXT); INSERT INTO notes VALUES ('a', 'b');"},
        {"no tables at all", "PRAGMA user_version = 3;"},
        {"a column missing", "CREATE TABLE Quanpin (Py TEXT, Word TEXT, Weight double);"
                             "INSERT INTO Quanpin VALUES ('ni', '你', 1);"},
        {"columns out of order", "CREATE TABLE Quanpin (Word TEXT, Py TEXT, Weight double, New BOOL);"},
        {"a column too many", "CREATE TABLE Quanpin (Py TEXT, Word TEXT, Weight double, New BOOL, Extra TEXT);"},
        {"a user table beside another table", table + "CREATE TABLE notes (title TEXT);"},
        {"a trigger", table + "CREATE TRIGGER t AFTER INSERT ON Quanpin BEGIN DELETE FROM Quanpin; END;"},
        {"a word that is not UTF-8", table + "INSERT INTO Quanpin VALUES ('ni', CAST(x'e4bd' AS TEXT), 1, 1);"},
        {"a word stored as bytes that are not UTF-8", table + "INSERT INTO Quanpin VALUES ('ni', x'ff00', 1, 1);"},
        {"a code that is not UTF-8", table + "INSERT INTO Quanpin VALUES (CAST(x'c0af' AS TEXT), '你', 1, 1);"},
    };
    const fs::path dir = taviro::test::freshDir("unusable");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, so no case sees another's tables.
        const fs::path chosen = dir / ("case" + std::to_string(n++) + ".db");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(chosen.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        channel_->clear();
        auto result = tab_->importUserDictionary([&] { return std::optional<fs::path>(chosen); });
        EXPECT_FALSE(result.ok);
        // Every refusal ends with the same notice that the user dictionary was not changed.
        EXPECT_NE(result.error.find("，用户词库未改变"), std::string::npos) << result.error;
        // The bytes of user.db, not just its word, show that nothing replaced it.
        EXPECT_EQ(bytesOf(userDb()), before);
        EXPECT_EQ(strays(folder_, "user.db"), std::vector<std::string>{});
        EXPECT_TRUE(posted().empty());
    }
    // The same dictionary with good words is taken.
    const fs::path good = dir / "good.db";
    makeDatabase(good, "新词");
    auto result = tab_->importUserDictionary([&] { return std::optional<fs::path>(good); });
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(wordIn(userDb()), "新词");
}

// The chosen dictionary is in WAL mode: 50 rows in the file, 50 more only in its -wal,
// while another program holds it open, or after that program was killed. All 100
// arrive, and the source and its -wal stay as they were.
TEST_F(SystemTabTest, ImportOfADictionaryInWalModeTakesWhatItsWalHolds) {
    const auto exec = [](const fs::path& path, const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    // Distinct words in Quanpin, or -1 when the file or table cannot be read.
    const auto count = [](const fs::path& path) {
        sqlite3* db = nullptr;
        int rows = -1;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT count(DISTINCT Word) FROM Quanpin", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            rows = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rows;
    };
    // One transaction of rows 词from to 词(to-1), so the rows land in the log together.
    const auto insert = [](int from, int to) {
        std::string sql = "BEGIN;";
        for (int i = from; i < to; ++i)
            sql += "INSERT INTO Quanpin VALUES ('ci', '词" + std::to_string(i) + "', 1, 1);";
        return sql + "COMMIT;";
    };
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "left by a program that was killed" : "held open by another program");
        fs::remove(userDb());
        makeDatabase(userDb(), "old");
        const fs::path dir = taviro::test::freshDir("wal");
        const fs::path source = dir / "mine.db";
        fs::path wal = source;
        wal += "-wal";
        makeDatabase(source, "词0");
        // The first word is replaced by fifty.
        exec(source, "DELETE FROM Quanpin;" + insert(0, 50));
        // Another process holds the source open, so the connections here are not the last and
        // closing them leaves the log in place.
        taviro::test::ChildProcess holder(DATABASE_HOLDER, {source.string()});
        ASSERT_TRUE(holder.waitFor("ready"));
        // With automatic checkpoints off, these fifty rows stay in the -wal and never reach the
        // main file.
        exec(source, "PRAGMA wal_autocheckpoint=0;" + insert(50, 100));
        if (killed) {
            holder.killNow();
            holder.wait();
        }
        // The rows 50-99 are in the -wal alone: the file by itself has 50.
        ASSERT_TRUE(fs::exists(wal));
        // A copy of the main file alone, read without its log, shows fifty rows.
        fs::copy_file(source, dir / "file-alone.db");
        ASSERT_EQ(count(dir / "file-alone.db"), 50);
        const std::string sourceBefore = bytesOf(source), walBefore = bytesOf(wal);

        channel_->clear();
        auto result = tab_->importUserDictionary([&] { return std::optional<fs::path>(source); });
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(count(userDb()), 100);
        // The import reads the log but writes neither the source nor its log, even when the holder
        // was killed.
        EXPECT_EQ(bytesOf(source), sourceBefore);
        EXPECT_EQ(bytesOf(wal), walBefore);
        // The new user.db keeps a rollback journal, is the user's alone, and stands alone.
        EXPECT_EQ(bytesOf(userDb()).substr(18, 2), std::string("\1\1"));
        EXPECT_EQ(fs::status(userDb()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(strays(folder_, "user.db"), std::vector<std::string>{});
        // The replacement is bracketed once by the close, reload and reopen posts.
        EXPECT_EQ(posted(),
                  (std::vector<std::string>{"closeDatabase", "okToUse=false", "needsReloadDBLink", "okToUse=true"}));
    }
}

TEST_F(SystemTabTest, ExportWritesACompleteCopyOverTheChosenFile) {
    makeDatabase(userDb(), "mine");
    const fs::path dir = taviro::test::freshDir("export");
    // An older file in the target's place is replaced whole, not appended to.
    std::ofstream(dir / "old.db") << "an older export";
    auto result = tab_->exportUserDictionary(dir / "old.db");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(wordIn(dir / "old.db"), "mine");
    EXPECT_EQ(strays(dir, "old.db"), std::vector<std::string>{});
    EXPECT_EQ(posted(), (std::vector<std::string>{"closeDatabase", "okToUse=false", "needsReloadDBLink", "okToUse=true"}));

    channel_->clear();
    // No target chosen: cancelled, and the input method is not disturbed.
    EXPECT_TRUE(tab_->exportUserDictionary(std::nullopt).cancelled);
    EXPECT_TRUE(posted().empty());
}

// A dictionary in WAL mode, held open with a word only in its -wal: the export has the
// word and needs no -wal of its own.
TEST_F(SystemTabTest, ExportOfADictionaryInWalModeIsAWholeRollbackCopy) {
    makeDatabase(userDb(), "mine");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(userDb().c_str(), &holder), SQLITE_OK);
    // A connection kept open with checkpoints off keeps the changed word only in the -wal while
    // the export runs.
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                                   "UPDATE Quanpin SET Word = 'in the wal';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const fs::path dir = taviro::test::freshDir("export");
    auto result = tab_->exportUserDictionary(dir / "out.db");
    sqlite3_close(holder);
    EXPECT_TRUE(result.ok) << result.error;
    std::ifstream in(dir / "out.db", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 20u);
    // The export is a rollback-journal file, so it needs no -wal of its own.
    EXPECT_EQ(bytes.substr(18, 2), std::string("\1\1"));
    EXPECT_EQ(wordIn(dir / "out.db"), "in the wal");
    EXPECT_EQ(strays(dir, "out.db"), std::vector<std::string>{});
}

// Every name in `dir` with its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = bytesOf(e.path());
    return out;
}

// A user.db that is a link, or a file with other names, is not the input method's own: the
// export reads nothing of the file it leads to (a dictionary in WAL mode, so a reader would
// make a -wal and a -shm beside it) and sets it aside, saying so.
TEST_F(SystemTabTest, ExportNeverReadsAUserDictionaryThatIsNotItsOwn) {
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "a file with another hard link" : "a symbolic link");
        const fs::path outside = taviro::test::freshDir("outside");
        makeDatabase(outside / "words.db", "outside");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((outside / "words.db").c_str(), &db), SQLITE_OK);
        // In WAL mode, any reader would create -wal and -shm beside words.db, so their absence
        // shows it was not read.
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        const auto before = contentsOf(outside);
        ASSERT_EQ(before.size(), 1u);
        fs::remove(userDb());
        // Both kinds of link leave user.db pointing at a file with another name.
        if (hard) fs::create_hard_link(outside / "words.db", userDb());
        else fs::create_symlink(outside / "words.db", userDb());

        const fs::path dir = taviro::test::freshDir("export");
        const auto result = tab_->exportUserDictionary(dir / "out.db");
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("user.db"), std::string::npos) << result.error;
        // The error names user.db, says which kind of link it was, and that it was renamed.
        EXPECT_NE(result.error.find(hard ? "另有硬链接" : "是一个链接"), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("已改名为"), std::string::npos) << result.error;
        EXPECT_TRUE(fs::is_empty(dir));
        EXPECT_EQ(contentsOf(outside), before);
        // symlink_status also sees a dangling link, so this shows user.db itself is gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(userDb())));
        int aside = 0;
        for (const auto& e : fs::directory_iterator(folder_))
            if (e.path().filename().string().starts_with("user.db.unusable-")) {
                ++aside;
                // Removed so the next iteration counts its own renamed file from zero.
                fs::remove(e.path());
            }
        EXPECT_EQ(aside, 1);
    }
}

TEST_F(SystemTabTest, ExportFailuresAreReportedAndLeaveNothingBehind) {
    const fs::path dir = taviro::test::freshDir("export");
    // With no user.db there is nothing to export, and the error must say so.
    auto result = tab_->exportUserDictionary(dir / "a.db"); // no user.db yet
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    makeDatabase(userDb(), "mine");
    // A folder that does not exist, a folder as the target, and user.db itself are each refused.
    for (const fs::path& target : {dir / "missing-folder" / "a.db", dir, userDb()}) {
        result = tab_->exportUserDictionary(target);
        EXPECT_FALSE(result.ok) << target;
        EXPECT_FALSE(result.error.empty()) << target;
    }
    EXPECT_EQ(wordIn(userDb()), "mine");
    // No failure leaves a partial file or a temporary in the export folder.
    EXPECT_TRUE(fs::is_empty(dir));
}


TEST_F(SystemTabTest, UninstallReportsTheScriptsRealExitStatus) {
    std::vector<std::string> started;
    int runs = 0;
    auto runner = [&](int status) {
        // status is copied into the returned runner, since it outlives the call that made it; runs
        // and started are shared by reference.
        return [&, status](const std::string& program, const std::vector<std::string>& args,
                           std::function<void(int, const std::string&)> done) {
            ++runs;
            started = {program};
            started.insert(started.end(), args.begin(), args.end());
            done(status, "");
        };
    };
    // Declining the confirmation runs nothing.
    tab_->uninstall(false, runner(0));
    EXPECT_EQ(runs, 0);

    const struct {
        int status;
        const char* line;
    } cases[] = {{0, "success!\n"}, {1, "failure!\n"}, {126, "failure!\n"}, {-1, "failure!\n"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        tab_->uninstall(true, runner(c.status));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.status;
    }
    ASSERT_EQ(started.size(), 8u);
    EXPECT_EQ(started[0], "pkexec");
    EXPECT_EQ(started[1], "/bin/sh");
    EXPECT_EQ(fs::path(started[2]).filename(), "uninstall.sh");
    EXPECT_TRUE(fs::exists(started[2]));
    for (size_t i = 2; i < started.size(); ++i)
        if (i != 4) {
            EXPECT_TRUE(fs::path(started[i]).is_absolute()) << started[i];
        }
    // Two of the paths passed lie in folders under XDG_DATA_HOME.
    EXPECT_EQ(started[5], (fs::path(std::getenv("XDG_DATA_HOME")) / "TaviroMac").string());
    EXPECT_EQ(started[7], (fs::path(std::getenv("XDG_DATA_HOME")) / "TaviroMacCloudStore").string());
}

// Runs a command for real and at once, its errors in its output; "pkexec" stands aside,
// as if the administrator had said yes.
void runForReal(const std::string& program, const std::vector<std::string>& args,
                const std::function<void(int, const std::string&)>& done) {
    // sh -c 'exec "$@" 2>&1' with "sh" as $0 runs the rest as the command with its errors merged
    // into its output.
    std::vector<std::string> line{"-c", "exec \"$@\" 2>&1", "sh"};
    // pkexec is left out, so the command runs as the current user.
    if (program != "pkexec") line.push_back(program);
    line.insert(line.end(), args.begin(), args.end());
    taviro::test::ChildProcess child("/bin/sh", line);
    child.closeInput();
    // Waits for a NUL byte the output does not hold, which lasts until the output ends or thirty
    // seconds pass.
    child.waitFor(std::string(1, '\0'), std::chrono::seconds(30)); // to the end of its output
    const int status = child.wait();
    // A process ended by a signal reports -1, the same value used for a command that could not
    // start.
    done(WIFEXITED(status) ? WEXITSTATUS(status) : -1, child.output());
}

// The system tab's uninstall with the real script, from an install of its own: the
// confirmation says where the backups will stay, the result where they are.
class UninstallFromTheTabTest : public SystemTabTest {
protected:
    void SetUp() override {
        SystemTabTest::SetUp();
        const auto built = plat::Paths::resourcePath(plat::Bundle::Kelvane, "uninstall", "sh");
        ASSERT_TRUE(built);
        script_ = *built;
        // Saved so TearDown can put it back as it was, set or unset.
        if (const char* was = std::getenv("KELVANE_RESOURCES")) resourcesWere_ = was;
        prefix_ = taviro::test::freshDir("prefix");
        ::setenv("KELVANE_RESOURCES", (prefix_ / "share" / "Kelvane").c_str(), 1);
    }
    void TearDown() override {
        if (resourcesWere_) ::setenv("KELVANE_RESOURCES", resourcesWere_->c_str(), 1);
        else ::unsetenv("KELVANE_RESOURCES");
        SystemTabTest::TearDown();
    }
    // An installation, the user's two folders with their files, and one record in `store`.
    void install(const std::optional<std::string>& configured, const fs::path& store) {
        // A fake install: a binary, the script in the resource folder, both user folders with a
        // file each, and settings naming the backup store when configured.
        fs::create_directories(prefix_ / "bin");
        fs::create_directories(prefix_ / "share" / "Kelvane");
        std::ofstream(prefix_ / "bin" / "Kelvane") << "x";
        fs::copy_file(script_, prefix_ / "share" / "Kelvane" / "uninstall.sh", fs::copy_options::overwrite_existing);
        fs::create_directories(plat::Paths::perUserFolder());
        fs::create_directories(plat::Paths::userFolder());
        std::ofstream(plat::Paths::perUserFolder() / "user.db") << "x";
        std::ofstream(plat::Paths::userFolder() / "主码.txt") << "x";
        plat::PlistValue::Dictionary settings;
        if (configured) settings["CloudStoreFolder"] = *configured;
        ASSERT_TRUE(plat::writePlistFile(plat::Paths::perUserFolder() / "config.plist", plat::PlistValue(settings)));
        fs::create_directories(store / kRecords);
        std::ofstream(store / kRecords / "r.plist") << "kept";
    }
    static std::string recordIn(const fs::path& store) { return bytesOf(store / kRecords / "r.plist"); }

    // A records path several folders deep, so whether the store keeps its inner layout shows in
    // recordIn.
    static constexpr const char* kRecords = "iCloud.com.quorvel.taviro/Private/_someone/Records/Backups";
    fs::path script_, prefix_;
    std::optional<std::string> resourcesWere_;
};

TEST_F(UninstallFromTheTabTest, TheConfirmationAndTheResultSayWhereTheBackupsStay) {
    const fs::path per = plat::Paths::perUserFolder(), user = plat::Paths::userFolder();
    const fs::path kept = plat::Paths::libraryFolder() / "TaviroMacCloudStore";
    const fs::path elsewhere = taviro::test::freshDir("elsewhere") / "备份";
    struct Case {
        const char* name;
        std::optional<std::string> configured; // "CloudStoreFolder" as typed
        fs::path store, place;                  // where the records are, before and after
    };
    // A store inside either folder the uninstall removes ends up in the kept place; the default
    // and elsewhere stay where they are.
    const Case cases[] = {
        {"the default place", std::nullopt, kept, kept},
        {"inside the user folder", (user / "备份").string(), user / "备份", kept},
        {"the per-user folder, with a trailing slash", per.string() + "/", per, kept},
        {"elsewhere", elsewhere.string(), elsewhere, elsewhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.configured, c.store);
        bool ready = false;
        // runForReal is synchronous, so the ready callback must have run before this returns.
        tab_->prepareUninstall(runForReal, [&] { ready = true; });
        ASSERT_TRUE(ready);
        const std::string confirmation(tab_->uninstallAlert().informativeText);
        // The confirmation is the base text with the backups' final place added.
        EXPECT_TRUE(confirmation.starts_with(TabThreeController::kUninstallAlert.informativeText)) << confirmation;
        EXPECT_NE(confirmation.find("你的备份不会被删除，卸载后保留在：\n" + c.place.string()), std::string::npos)
            << confirmation;
        // Preparing only asks; it removes nothing and moves no backup.
        EXPECT_TRUE(fs::exists(user / "主码.txt")); // asking changed nothing
        EXPECT_EQ(recordIn(c.store), "kept");

        bool finished = false;
        testing::internal::CaptureStdout();
        tab_->uninstall(true, runForReal, [&] { finished = true; });
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(finished);
        EXPECT_TRUE(printed.ends_with("success!\n")) << printed;
        EXPECT_TRUE(tab_->uninstallSucceeded());
        const auto result = tab_->uninstallResultAlert();
        EXPECT_EQ(result.message, "塔维输入法已卸载");
        EXPECT_EQ(result.informativeText, "你的备份保留在：\n" + c.place.string());
        EXPECT_EQ(recordIn(c.place), "kept");
        // Both user folders and the installed binary are gone after a success.
        EXPECT_FALSE(fs::exists(per));
        EXPECT_FALSE(fs::exists(user));
        EXPECT_FALSE(fs::exists(prefix_ / "bin" / "Kelvane"));
        // Removed so the next case starts without the kept store.
        fs::remove_all(kept);
    }
}

// The administrator said no, or the request was dismissed: nothing was removed, and the
// result says so in the user's words (not pkexec's last English line) and where the
// backups still are. A failure of the script itself still shows its own words.
TEST_F(UninstallFromTheTabTest, ARefusedAuthorisationIsShownWithTheBackupsWhereTheyWere) {
    const fs::path store = plat::Paths::userFolder() / "备份";
    struct Case {
        const char* name;
        int status;
        std::string said;  // by pkexec
        std::string told;
    };
    const Case cases[] = {
        {"refused", 127,
         "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
         "管理员授权被拒绝，什么也没有删除。"},
        {"dismissed", 126, "Error executing command as another user: Request dismissed\n",
         "管理员授权已取消，什么也没有删除。"},
        {"no agent to ask", 127,
         "Error executing command as another user: No authentication agent found.\n",
         "没有可以询问管理员密码的授权窗口，什么也没有删除。\n（pkexec：Error executing command as another user: No "
         "authentication agent found.）"},
        {"pkexec not set up", 127, "pkexec must be setuid root\n",
         "管理员授权程序 pkexec 出错，什么也没有删除。\n（pkexec：pkexec must be setuid root）"},
        {"pkexec not started", -1, "", "无法启动管理员授权程序 pkexec，什么也没有删除。"},
        {"the script's own complaint", 2, "somewhere does not belong to someone\n",
         "somewhere does not belong to someone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install(store.string(), store);
        // Only the pkexec call is answered with the case's status and words; every other command
        // runs for real.
        auto refused = [&](const std::string& program, const std::vector<std::string>& args,
                           std::function<void(int, const std::string&)> done) {
            if (program == "pkexec") done(c.status, c.said);
            else runForReal(program, args, done);
        };
        tab_->prepareUninstall(refused, {});
        testing::internal::CaptureStdout();
        bool finished = false;
        tab_->uninstall(true, refused, [&] { finished = true; });
        EXPECT_TRUE(testing::internal::GetCapturedStdout().ends_with("failure!\n"));
        EXPECT_TRUE(finished);
        EXPECT_FALSE(tab_->uninstallSucceeded());
        const auto result = tab_->uninstallResultAlert();
        EXPECT_EQ(result.message, "卸载没有完成");
        EXPECT_TRUE(result.critical);
        // Each status and pkexec line maps to a sentence of the user's, with pkexec's own line in
        // parentheses when it is not recognised, followed by where the backups are.
        EXPECT_EQ(result.informativeText, c.told + "\n\n你的备份在：\n" + store.string());
        EXPECT_EQ(recordIn(store), "kept");
        // A refused authorisation removed nothing of the install.
        EXPECT_TRUE(fs::exists(prefix_ / "bin" / "Kelvane"));
    }
}

TEST(UninstallScriptTest, RemovesTheInstallationAndTheUsersFoldersAndSaysHowItWent) {
    const auto command = TabThreeController::uninstallCommand();
    ASSERT_TRUE(command);
    // Element 2 of the command is the script and element 4 the user argument, as the tab passes
    // them.
    const std::string script = (*command)[2];
    const fs::path root = taviro::test::freshDir("uninstall");
    const fs::path prefix = root / "prefix", perUser = root / "TaviroMac", userFolder = root / "塔维输入法";
    for (const auto& p : {prefix / "bin", prefix / "share/TaviroMac2", prefix / "share/Kelvane", perUser, userFolder})
        fs::create_directories(p);
    std::ofstream(prefix / "bin/TaviroMac2") << "x";
    std::ofstream(prefix / "bin/Kelvane") << "x";
    std::ofstream(prefix / "bin/other") << "x";
    std::ofstream(perUser / "user.db") << "x";
    const std::string user = (*command)[4];
    auto run = [&](const std::string& args) {
        // Runs the script directly with its output discarded; only the exit status is checked.
        return std::system(("/bin/sh '" + script + "' " + args + " >/dev/null 2>&1").c_str());
    };
    // A relative prefix is refused with a non-zero status.
    EXPECT_NE(run("relative/prefix " + user + " '" + perUser.string() + "' '" + userFolder.string() + "'"), 0);
    // Too few arguments are refused, and nothing is removed.
    EXPECT_NE(run("'" + prefix.string() + "'"), 0);
    EXPECT_TRUE(fs::exists(perUser));
    // With all four arguments the script succeeds, removes the program's files, its resource
    // folder and both user folders, and leaves other binaries in bin.
    EXPECT_EQ(run("'" + prefix.string() + "' " + user + " '" + perUser.string() + "' '" + userFolder.string() + "'"), 0);
    EXPECT_FALSE(fs::exists(prefix / "bin/TaviroMac2"));
    EXPECT_FALSE(fs::exists(prefix / "bin/Kelvane"));
    EXPECT_FALSE(fs::exists(prefix / "share/Kelvane"));
    EXPECT_FALSE(fs::exists(perUser));
    EXPECT_FALSE(fs::exists(userFolder));
    EXPECT_TRUE(fs::exists(prefix / "bin/other"));
}

} // namespace
} // namespace kelvane
