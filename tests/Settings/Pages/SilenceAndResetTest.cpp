/*
 * Tests the settings page that keeps the list of applications where input is silenced, the helper
 * that reads desktop entries into pickable applications, and the reset panel's three resets.
 * SilenceManagerTest gives a SilenceManager a ConfigManager over a fresh folder. It checks the
 * rows the page shows, what a second ConfigManager reads back from silence.plist, and the
 * notifications the recording channel fixture collects. ResetPanelTest works on the real per-user
 * and user folders and prepares databases in the states a profile may be in. It then checks the
 * files, their permissions and the exact order of the posted commands.
 */
#include "RecordingChannelFixture.h"
#include "Settings/ConfigManager.h"
#include "Settings/Pages/DesktopApplications.h"
#include "Settings/Editors/BootButtonTable.h"
#include "Settings/Pages/ResetController.h"
#include "Settings/Pages/TabThreeController.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "Settings/Pages/SilenceManager.h"
#include "SharedLib/contract/ApplicationName.h"
#include "support/TestHome.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <tuple>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Every test starts from a page holding three entries and an empty channel, so the posts a test
// compares are only its own.
class SilenceManagerTest : public test::RecordingChannelFixture {
protected:
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        folder_ = taviro::test::freshDir("peruser");
        config_ = std::make_unique<ConfigManager>(folder_);
        // Cleared before the page is built, so the three entries added below are the only rows
        // whatever the folder held before.
        config_->silenceDict.clear();
        page_ = std::make_unique<SilenceManager>(*config_);
        // Each listed under the pattern of the program its entry starts.
        page_->addApplications(
            {{"org.b.desktop", "B", "bee", {}}, {"Zeta.desktop", "Zeta", "Zeta", {}}, {"org.a.desktop", "A", "ay", {}}});
        // The additions above post too; clearing here keeps them out of every test's expected post
        // list.
        channel_->clear();
    }
    // The list as silence.plist holds it.
    StringMap stored() const { return ConfigManager(folder_).silenceDict; }
    // The expected posts for n changes that reach silence.plist, one configNeedsReload each, so
    // reloads(2) is two identical strings.
    std::vector<std::string> reloads(size_t n) const { return std::vector<std::string>(n, "configNeedsReload"); }

    fs::path folder_;
    std::unique_ptr<ConfigManager> config_;
    std::unique_ptr<SilenceManager> page_;
};

// A list brought over from the other desktop holds its three starting entries: the page
// neither shows nor keeps them, and keeps everything else.
TEST_F(SilenceManagerTest, TheOtherDesktopsStartingEntriesAreDropped) {
    // stored is written to silence.plist as it is; shown is the expected rows in page order, and
    // those ids with their stored names are what must stay in the file afterwards.
    struct Case {
        const char* name;
        StringMap stored;
        std::vector<std::string> shown;
    } cases[] = {
        {"the three alone",
         {{"com.apple.dt.Xcode", "Xcode"}, {"com.apple.spotlight", "Spotlight"}, {"com.apple.dock.ecti", "Launchpad"}},
         {}},
        {"with the user's own",
         {{"com.apple.dt.Xcode", "Xcode"}, {"com.apple.spotlight", "Spotlight"}, {"com.apple.dock.ecti", "Launchpad"},
          {"^gedit$", "Text Editor"}},
         {"^gedit$"}},
        {"one the user renamed", {{"com.apple.spotlight", "我的 Spotlight"}, {"^gedit$", "Text Editor"}},
         {"^gedit$", "com.apple.spotlight"}},
        {"none of them", {{"^gedit$", "Text Editor"}}, {"^gedit$"}},
    };
    // Each case gets its own folder, so the page built over it sees only that case's plist.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = taviro::test::freshDir("upgraded");
        plat::PlistValue::Dictionary dict;
        for (const auto& [id, name] : c.stored) dict[id] = name;
        // Written straight to disk before any ConfigManager reads the folder, as a list brought
        // over from elsewhere would be.
        ASSERT_TRUE(plat::writePlistFile(folder / "silence.plist", plat::PlistValue(dict)));
        ConfigManager config(folder);
        SilenceManager page(config);
        // Nothing is called on the page before data(), so dropping the starting entries happens on
        // construction; the renamed case shows an entry stays when its name differs from the
        // starting one even though its id matches.
        EXPECT_EQ(page.data(), c.shown);
        StringMap kept;
        // Rows sort by byte value, so "^gedit$" comes before "com.apple.spotlight" ('^' is below
        // 'c'); at() would throw if a shown id were not among the stored ones.
        for (const auto& id : c.shown) kept[id] = c.stored.at(id);
        // A new ConfigManager reads the file from disk, so the page must also have written the
        // pruned list back, not only hidden it.
        EXPECT_EQ(ConfigManager(folder).silenceDict, kept);
    }
}

TEST_F(SilenceManagerTest, RowsAreSortedByIdentifierWithTheirNames) {
    // Each entry is listed under its program anchored as ^program$, and rows are ordered by that
    // pattern, not by name: "^Zeta$" comes first because 'Z' sorts below lower-case letters, which
    // gives the names Zeta, A, B.
    EXPECT_EQ(page_->data(), (std::vector<std::string>{"^Zeta$", "^ay$", "^bee$"}));
    EXPECT_EQ(page_->objectValue("name", 1), "A");
    EXPECT_EQ(page_->objectValue("id", 2), "^bee$");
    // An unknown column and a row past the end both give an empty string rather than failing.
    EXPECT_EQ(page_->objectValue("other", 0), "");
    EXPECT_EQ(page_->objectValue("id", 9), "");
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(SilenceManagerTest, AddingAgainKeepsOneRowAndSkipsIncompleteEntries) {
    // An entry whose pattern is already listed renames that row instead of adding one; entries
    // with an empty program or an empty name are skipped, so the batch posts a single reload for
    // the one rename.
    page_->addApplications({{"org.a.desktop", "A2", "ay", {}}, {"noexec.desktop", "No program", "", {}},
                            {"noname.desktop", "", "noname", {}}});
    EXPECT_EQ(page_->numberOfRows(), 3u);
    // The second add replaced the name under the same key, so the file still holds three entries.
    EXPECT_EQ(stored().at("^ay$"), "A2");
    EXPECT_EQ(posted(), reloads(1));
}

TEST_F(SilenceManagerTest, DeletingSelectedRowsRemovesEachOnce) {
    // An empty selection changes nothing and must post nothing.
    page_->deleteRows({});
    EXPECT_TRUE(posted().empty());
    // Rows 0 and 2 are removed and the out-of-range 7 is ignored, so only "^ay$" is left and two
    // reloads are posted for the two removals.
    page_->deleteRows({0, 2, 7});
    EXPECT_EQ(page_->data(), (std::vector<std::string>{"^ay$"}));
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(posted(), reloads(2));
}

TEST_F(SilenceManagerTest, InPlaceEdits) {
    // The cases run in order on the same page, each starting from the rows the case before left;
    // column 0 is the id and column 1 the name.
    struct Case {
        long row;
        int column;
        const char* text;
        bool changed;
        std::vector<std::string> rows;
        size_t posts;
    } cases[] = {
        {1, 1, "Alpha", true, {"^Zeta$", "^ay$", "^bee$"}, 1},
        {1, 0, "a.moved", true, {"^Zeta$", "^bee$", "a.moved"}, 2},
        {1, 0, "^bee$", true, {"^Zeta$", "^bee$", "a.moved"}, 2},
        {1, 0, "", false, {"^Zeta$", "^bee$", "a.moved"}, 0},
        {-1, 1, "nobody", false, {"^Zeta$", "^bee$", "a.moved"}, 0},
        {0, 2, "x", false, {"^Zeta$", "^bee$", "a.moved"}, 0},
        {0, 0, "^bee$", true, {"^bee$", "a.moved"}, 2},
    };
    // Trace: renaming row 1 posts once; giving it the id "a.moved" re-sorts it to the end with two
    // posts; rewriting row 1 to its own id "^bee$" still reports a change with two posts; empty
    // text, row -1 and column 2 are refused without posts; finally giving row 0 the existing id
    // "^bee$" merges the two rows.
    for (const auto& c : cases) {
        // Cleared per case, so each case's post count is that edit alone.
        channel_->clear();
        EXPECT_EQ(page_->endEditing(c.row, c.column, c.text), c.changed) << c.row << c.column << c.text;
        EXPECT_EQ(page_->data(), c.rows) << c.row << c.column << c.text;
        EXPECT_EQ(posted(), reloads(c.posts)) << c.row << c.column << c.text;
    }
    // The id change carried the name from the first edit along to the moved row.
    EXPECT_EQ(stored().at("a.moved"), "Alpha");
    EXPECT_EQ(stored().at("^bee$"), "Zeta"); // the edited row's name wins
}

// Reads entries from several folders in order: the first folder wins for a duplicate id
// ("Shadowed" is dropped), a file in a subfolder gets the subfolder name joined with a dash as its
// id prefix, and NoDisplay, non-Application, nameless and missing-folder inputs give nothing.
TEST(DesktopApplicationsTest, EntriesGiveNameDesktopFileIdAndProgram) {
    const fs::path first = taviro::test::freshDir("apps1"), second = taviro::test::freshDir("apps2");
    fs::create_directories(first / "kde");
    // The plain Name is the one expected here, not the zh_CN one, and "editor" from Exec becomes
    // the program.
    std::ofstream(first / "org.example.Editor.desktop") << "[Desktop Entry]\nType=Application\nName=Editor\n"
                                                           "Name[zh_CN]=编辑器\nExec=editor\n";
    // Expected program "konsole": the env prefix with its assignments, the directory and the
    // arguments are all stripped from Exec.
    std::ofstream(first / "kde" / "konsole.desktop") << "[Desktop Entry]\nType=Application\nName=Konsole\n"
                                                        "Exec=env QT_SCALE=1 /usr/bin/konsole --new-tab\n";
    std::ofstream(first / "hidden.desktop") << "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\n";
    std::ofstream(first / "link.desktop") << "[Desktop Entry]\nType=Link\nName=Link\n";
    std::ofstream(first / "noname.desktop") << "[Desktop Entry]\nType=Application\n";
    // The Name under the action group must be ignored; only keys of the [Desktop Entry] group
    // count, and with no Exec the program is empty.
    std::ofstream(first / "other.desktop") << "[Desktop Action new]\nName=Wrong group\n[Desktop Entry]\n"
                                              "Type=Application\nName=Other\n";
    std::ofstream(second / "org.example.Editor.desktop") << "[Desktop Entry]\nType=Application\nName=Shadowed\n";
    std::ofstream(second / "zed.desktop") << "[Desktop Entry]\nType=Application\nName=Zed\n";
    // The third folder does not exist; it must be skipped rather than fail the whole read.
    const auto apps = applicationsIn({first, second, first / "missing"});
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    for (const auto& a : apps) got.emplace_back(a.name, a.identifier, a.program);
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, std::string>>{
                       {"Editor", "org.example.Editor.desktop", "editor"},
                       {"Konsole", "kde-konsole.desktop", "konsole"},
                       {"Other", "other.desktop", ""},
                       {"Zed", "zed.desktop", ""}}));
}

// Picking an application lists exactly the pattern the input method matches
// against the program it finds behind the focused window and its WM_CLASS.
TEST_F(SilenceManagerTest, PickedEntryIsListedUnderItsProgramsPattern) {
    const fs::path apps = taviro::test::freshDir("apps");
    std::ofstream(apps / "org.gnome.gedit.desktop") << "[Desktop Entry]\nType=Application\nName=Text Editor\n"
                                                      "Exec=/usr/bin/gedit --new-window %U\n";
    page_->addApplications(applicationsIn({apps}));
    // The stored key is the shared silencePattern of the program and the entry's id without
    // ".desktop", the same function the input method matches windows with.
    EXPECT_EQ(stored().at(contract::silencePattern(std::vector<std::string>{"gedit", "org.gnome.gedit"})),
              "Text Editor");
    // The desktop-file name itself is never a key.
    EXPECT_EQ(stored().count("org.gnome.gedit.desktop"), 0u);
}

// What is stored for a picked entry: every name its application runs
// under, as one pattern; for an interpreter, the script and never the
// interpreter; the entry's file name (its desktop-file id), which desktops
// compare with the window class, when it can be one.
TEST_F(SilenceManagerTest, PickedEntriesAreListedUnderTheNamesTheirApplicationsRunAs) {
    // From the cases: the names are joined in the order program, StartupWMClass, then the entry's
    // id, duplicates merged ("realed" with class "realed" gives "^realed$"), dots escaped, and a
    // subfolder entry's id carries the folder as a dash prefix.
    const struct {
        const char* file;   // in the applications folder
        const char* lines;  // of the entry, after Type and Name
        const char* stored; // "": nothing listed
    } cases[] = {
        {"gedit.desktop", "Exec=/usr/bin/gedit --new-window %U\n", "^gedit$"},
        {"myed.desktop", "Exec=myed %F\nStartupWMClass=Realed\n", "^(myed|Realed)$"},
        {"realed.desktop", "Exec=realed\nStartupWMClass=realed\n", "^realed$"},
        {"app.py.desktop", "Exec=python3 app.py\n", "^app\\.py$"},
        {"tool.py.desktop", "Exec=/usr/bin/python3 -u /opt/tool/tool.py --gui\n", "^tool\\.py$"},
        {"realed.desktop", "Exec=sh -c 'exec realed --new'\n", "^realed$"},
        {"realed.desktop", "Exec=bash -lc \"cd ~/work && FOO=1 exec realed\"\n", "^realed$"},
        {"prog.desktop", "Exec=env VAR=1 prog %U\n", "^prog$"},
        {"org.gimp.GIMP.desktop",
         "Exec=/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=gimp-2.10 org.gimp.GIMP @@u %U @@\n",
         "^(gimp-2\\.10|org\\.gimp\\.GIMP)$"},
        {"org.gnome.TextEditor.desktop", "Exec=flatpak run org.gnome.TextEditor\nStartupWMClass=org.gnome.TextEditor\n",
         "^org\\.gnome\\.TextEditor$"},
        {"Tool.desktop", "Exec=python3 -c 'import tool; tool.main()'\nStartupWMClass=Tool\n", "^Tool$"},
        // A wrapper without StartupWMClass: its windows are found by the entry's id.
        {"realed.desktop", "Exec=myed %F\n", "^(myed|realed)$"},
        {"realed.desktop", "Exec=myed %F\nStartupWMClass=Realed\n", "^(myed|Realed|realed)$"},
        {"org.example.Realed.desktop", "Exec=/opt/bin/myed\n", "^(myed|org\\.example\\.Realed)$"},
        {"kde/realed.desktop", "Exec=myed\n", "^(myed|kde-realed)$"},
        {"real_ed-2.desktop", "Exec=myed\n", "^(myed|real_ed-2)$"},
        {"realed.desktop", "Exec=python3 -c 'run()'\n", "^realed$"},
        // File names that cannot be a desktop-file id are not names.
        {"real ed.desktop", "Exec=myed\n", "^myed$"},
        {"real(ed).desktop", "Exec=myed\n", "^myed$"},
        {"real$|.*.desktop", "Exec=myed\n", "^myed$"},
        {"réal.desktop", "Exec=myed\n", "^myed$"},
        {"real..ed.desktop", "Exec=myed\n", "^myed$"},
        {".realed.desktop", "Exec=myed\n", "^myed$"},
        {"real\\ed.desktop", "Exec=myed\n", "^myed$"},
        {"real\ned.desktop", "Exec=myed\n", "^myed$"},
        // Code run by an interpreter names no program; nor does a bad file name.
        {"real ed.desktop", "Exec=python3 -c 'run()'\n", ""},
    };
    // Each case starts from an empty list and a fresh applications folder, so data() holds at most
    // the one entry picked in that case.
    for (const auto& c : cases) {
        config_->silenceDict.clear();
        const fs::path apps = taviro::test::freshDir("apps"), file = apps / c.file;
        // Needed for the case whose file name contains a folder, which makes the entry's id carry
        // that folder's prefix.
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=Picked\n" << c.lines;
        page_->addApplications(applicationsIn({apps}));
        // An empty expected string means the pick must list nothing at all.
        EXPECT_EQ(page_->data(), *c.stored ? std::vector<std::string>{c.stored} : std::vector<std::string>{})
            << c.file << ": " << c.lines;
    }
}

// The picker says under which names each application will be silenced.
TEST(SilencePickerTest, EachLineShowsTheNamesItIsSilencedUnder) {
    const struct {
        DesktopApplication app;
        const char* label;
    } cases[] = {
        {{"realed.desktop", "Realed", "myed", {"myed", "realed"}}, "Realed  (myed, realed)"},
        {{"gedit.desktop", "Text Editor", "gedit", {"gedit"}}, "Text Editor  (gedit)"},
        {{"org.b.desktop", "B", "bee", {}}, "B  (bee)"},
        {{"real ed.desktop", "Nothing", "", {}}, "Nothing  (real ed.desktop)"},
    };
    // The label is the name, two spaces, then in parentheses the entry's listed names joined by ",
    // "; with none, the program; with no program either, the identifier as it stands.
    for (const auto& c : cases) EXPECT_EQ(SilenceManager::pickerLabel(c.app), c.label) << c.app.identifier;
}

// The resets change the files themselves, whether or not the input method runs, with
// the commands that make a running one open the new file. Each starts from the states a
// profile may be in: no file yet (a new profile), the user's own file, a file in
// write-ahead-log mode with its companions, a link to a file kept elsewhere.
class ResetPanelTest : public test::RecordingChannelFixture {
protected:
    // Works on the real per-user and user folders, so each database and its -wal, -shm and
    // -journal companions, the guide-button folder and config.plist are removed; tests call SetUp
    // again per case to start each from the same empty profile.
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        perUser_ = plat::Paths::perUserFolder();
        user_ = plat::Paths::userFolder();
        for (const fs::path& f : {perUser_ / "user.db", perUser_ / "custom.db"})
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(f.string() + suffix);
        fs::remove_all(user_ / "BootButtons");
        fs::remove(perUser_ / "config.plist");
        // Recreated because the resets write into this folder even for a new profile.
        fs::create_directories(perUser_);
    }
    // The tables of the database at `path` and their rows.
    static std::vector<std::string> rows(const fs::path& path) {
        std::vector<std::string> out;
        sqlkit::SQLDatabase db(path.string());
        // A file that cannot be opened gives a marker row, so a comparison with an empty or
        // expected list fails visibly.
        if (!db.open()) return {"<cannot open>"};
        std::vector<std::string> tables;
        if (auto rs = db.executeQuery("SELECT name FROM sqlite_master WHERE type = 'table'"))
            while (rs->next()) tables.push_back(rs->stringForColumnIndex(0).value_or(""));
        // Table names come first and every row is "table:first:second", so an empty result means
        // the file holds no tables at all.
        for (const auto& t : tables) out.push_back("table " + t);
        for (const auto& t : tables)
            if (auto rs = db.executeQuery("SELECT * FROM \"" + t + "\""))
                while (rs->next()) out.push_back(t + ":" + rs->stringForColumnIndex(0).value_or("") + ":" + rs->stringForColumnIndex(1).value_or(""));
        db.close();
        return out;
    }
    // A database of the user's with one row, in write-ahead-log mode with the row in its log.
    static void userDatabase(const fs::path& path, const std::string& table, bool walLeftOpen,
                             std::unique_ptr<sqlkit::SQLDatabase>& holder) {
        // The caller keeps ownership through holder; with walLeftOpen the connection stays open,
        // so the log and shared-memory files still exist when the reset runs.
        holder = std::make_unique<sqlkit::SQLDatabase>(path.string());
        ASSERT_TRUE(holder->open());
        ASSERT_TRUE(holder->executeStatements("PRAGMA journal_mode=WAL; CREATE TABLE " + table +
                                              " (Py TEXT, Word TEXT, Weight double, New BOOL);"
                                              "INSERT INTO " + table + " VALUES ('wode', '我的词', 1, 1);"));
        // Closing the last connection lets the database leave write-ahead-log mode files behind
        // only as SQLite decides; this state is the user's plain file.
        if (!walLeftOpen) {
            holder->close();
            holder.reset();
        }
    }
    fs::path perUser_, user_;
};

TEST_F(ResetPanelTest, ClearingTheUserDictionaryEmptiesItInEveryStateWithTheImportsCommands) {
    enum class State { none, own, walWithCompanions, link };
    // All four profile states go through the same reset and the same expectations.
    for (const State state : {State::none, State::own, State::walWithCompanions, State::link}) {
        SCOPED_TRACE(static_cast<int>(state));
        // Starts each state from an empty profile, since the previous state left a cleared user.db
        // behind.
        SetUp();
        const fs::path db = perUser_ / "user.db";
        const fs::path elsewhere = taviro::test::freshDir("dotfiles") / "user.db";
        std::unique_ptr<sqlkit::SQLDatabase> holder;
        if (state == State::own || state == State::walWithCompanions)
            userDatabase(db, "Quanpin", state == State::walWithCompanions, holder);
        if (state == State::link) {
            userDatabase(elsewhere, "Quanpin", false, holder);
            // user.db becomes a link to a database in another folder, whose contents must survive
            // the reset.
            fs::create_symlink(elsewhere, db);
        }
        channel_->clear();
        TabThreeController tab(ConfigManager::shared());
        // Declining clears nothing and tells the input method nothing.
        EXPECT_EQ(tab.cleanUserDictionary(false), "");
        EXPECT_TRUE(posted().empty());
        // The reset must succeed while the test still holds its own connection in the open-log
        // state; that connection is released only afterwards.
        EXPECT_EQ(tab.cleanUserDictionary(true), "");
        holder.reset();
        EXPECT_EQ(posted(), (std::vector<std::string>{"closeDatabase", "okToUse=false", "needsReloadDBLink",
                                                      "okToUse=true"}));
        // symlink_status looks at user.db itself: in the link state the link was replaced by a
        // plain file, not followed.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(db)));
        // No tables at all, not merely empty ones.
        EXPECT_TRUE(rows(db).empty()) << ::testing::PrintToString(rows(db));
        // Only the owner may read and write the new file.
        EXPECT_EQ(fs::status(db).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(db.string() + suffix)) << suffix;
        // The target still has its table line and its one row, two entries in all.
        if (state == State::link) EXPECT_EQ(rows(elsewhere).size(), 2u) << "what the link led to stays";
    }
}

// The reset copies the bundled custom.db over the user's, whatever state the user's file is in.
TEST_F(ResetPanelTest, RestoringTheCustomPhrasesCopiesTheInputMethodsOwnInEveryState) {
    const auto bundled = plat::Paths::resourcePath(plat::Bundle::TaviroMac2, "custom.db");
    ASSERT_TRUE(bundled);
    const auto shipped = rows(*bundled);
    // The bundled file holds a single empty table, so after the copy the user's rows are exactly
    // this.
    ASSERT_EQ(shipped, (std::vector<std::string>{"table CodeTable"}));
    enum class State { none, own, walWithCompanions };
    for (const State state : {State::none, State::own, State::walWithCompanions}) {
        SCOPED_TRACE(static_cast<int>(state));
        SetUp();
        const fs::path db = perUser_ / "custom.db";
        std::unique_ptr<sqlkit::SQLDatabase> holder;
        // Any state but none gets a user's own database in its way first.
        if (state != State::none) userDatabase(db, "Mine", state == State::walWithCompanions, holder);
        channel_->clear();
        ResetController panel(ConfigManager::shared());
        panel.resetCustom();
        holder.reset();
        EXPECT_TRUE(panel.closed());
        EXPECT_EQ(panel.failure(), "");
        // The whole close, reload and reopen sequence is posted around the copy.
        EXPECT_EQ(posted(), test::kFullBracket);
        EXPECT_EQ(rows(db), shipped);
        for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(db.string() + suffix)) << suffix;
    }
}

// Without the input method's phrases to copy, the panel says so and the user's stay.
TEST_F(ResetPanelTest, ACustomResetThatCannotBeDoneSaysSoAndChangesNothing) {
    std::unique_ptr<sqlkit::SQLDatabase> holder;
    userDatabase(perUser_ / "custom.db", "Mine", false, holder);
    const auto before = rows(perUser_ / "custom.db");
    // Kept so the variable can be put back exactly, set or unset.
    const std::string was = std::getenv("TAVIRO_RESOURCES") ? std::getenv("TAVIRO_RESOURCES") : "";
    ::setenv("TAVIRO_RESOURCES", taviro::test::freshDir("noresources").c_str(), 1);
    channel_->clear();
    ResetController panel(ConfigManager::shared());
    panel.resetCustom();
    // Restored right after the call and before any expectation, so later tests see the original
    // value.
    if (was.empty()) ::unsetenv("TAVIRO_RESOURCES");
    else ::setenv("TAVIRO_RESOURCES", was.c_str(), 1);
    // A failed reset leaves the panel open with its message instead of closing it.
    EXPECT_FALSE(panel.closed());
    EXPECT_EQ(panel.failure(), "未能恢复内置自定义短语：找不到输入法自带的短语文件 custom.db，自定义短语未改变。");
    // Nothing was changed, so the input method is not told to close or reload.
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(rows(perUser_ / "custom.db"), before);
}

TEST_F(ResetPanelTest, RestoringTheGuideButtonsWritesTheBuiltInTableAndNamesIt) {
    // The reset must write this table, so an empty one would prove nothing.
    const BootButtonTable builtIn = defaultBootButtons();
    ASSERT_FALSE(builtIn.empty());
    struct Case {
        const char* name;
        // When set, an edited table is written under this name and the settings point at it before
        // the reset.
        std::optional<std::string> inUse;  // the table the settings name, written with an edit
    } cases[] = {{"a new profile", std::nullopt},
                 {"the default table edited", "BootButtons.plist"},
                 {"another table in use", "Mine.plist"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ConfigManager config(perUser_);
        // Differs from the built-in table in one key, so a file left unreset is detectable.
        BootButtonTable edited = builtIn;
        edited["a"] = "我改过的";
        if (c.inUse) {
            ASSERT_TRUE(writeBootButtonTable(bootButtonsFolder(user_) / *c.inUse, edited));
            config.bootButtonName = *c.inUse;
            config.save();
        }
        channel_->clear();
        ResetController panel(config);
        // Whatever was in use, BootButtons.plist must end up holding the built-in table and the
        // settings must name it, with one reload posted.
        panel.resetBootButton();
        EXPECT_TRUE(panel.closed());
        EXPECT_EQ(readBootButtonTable(bootButtonsFolder(user_) / "BootButtons.plist"), builtIn);
        EXPECT_EQ(ConfigManager(perUser_).bootButtonName, "BootButtons.plist");
        EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload"}));
        // A table under another name is left as the user had it.
        if (c.inUse && *c.inUse != "BootButtons.plist")
            EXPECT_EQ(readBootButtonTable(bootButtonsFolder(user_) / *c.inUse), edited) << "another table stays";
    }
}

} // namespace
} // namespace kelvane
