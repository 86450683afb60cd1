/*
 * Drives the cloud sharing screen (QvCloudController) and its upload sheet (UploadController) the
 * way the interface would, against a store kept under the test's own folders. QvCloudTest's
 * helpers each start one action and then serve the main queue until a visible state settles:
 * browse loads a list, share fills and sends the sheet, edit opens the sheet for the current
 * record, and download selects a row and taps download. Several accounts are made on the same
 * store_, so one account shares and another lists, downloads, edits or is refused. The tests
 * before the fixture class check record type names, QvRecord's field rules, file placement and
 * line counting without any queue. Cases that change file owners or the effective account run only
 * as root and are skipped otherwise.
 */
#include "CloudPageFixture.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/ReplaceJournal.h"
#include "Platform/Foundation/TemporaryFiles.h"
#include "Settings/Cloud/QvCloudController.h"
#include "Settings/Cloud/UploadController.h"
#include "Settings/ConfigManager.h"
#include "Settings/Tables/CodeTablePage.h"
#include "Settings/Tables/ShuangPinPage.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

#include <thread>

#include "support/ChildProcess.h"

namespace fs = std::filesystem;
namespace cloud = plat::cloud;

namespace kelvane::test {
namespace {

// The enum values 0 to 5 must follow the order of `raws`, because each index is cast to
// CodeTableType and the conversion is checked in both directions.
TEST(CodeTableTypeTest, RawValuesAreTheRecordTypes) {
    const char* raws[] = {"MainCodeTables", "AssistCodeTables", "MapRev", "KeyboardMaps", "BootButtons",
                          "ExtendedTables"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rawValue(static_cast<CodeTableType>(i)), raws[i]);
        EXPECT_EQ(codeTableTypeFromRawValue(raws[i]), static_cast<CodeTableType>(i));
    }
    // Lookup is exact. A change of case, a trailing space, the empty string and an unrelated
    // record type all yield no type.
    for (const char* other : {"maincodetables", "MainCodeTables ", "", "Backups"})
        EXPECT_FALSE(codeTableTypeFromRawValue(other)) << other;
}

// `make` starts from a record that holds all four required fields with the right value types and
// lets `edit` change one of them, so each check isolates a single field.
TEST(QvRecordTest, ModelsOnlyRecordsWithTheRequiredFields) {
    auto make = [](auto edit) {
        cloud::Record r("MainCodeTables", cloud::RecordID::random());
        r.setValue("Name", std::string("n"));
        r.setValue("Description", std::string("d"));
        r.setValue("UploadUserName", std::string("u"));
        r.setValue("DownloadTimes", std::int64_t{4});
        edit(r);
        return QvRecord::make(r);
    };
    EXPECT_TRUE(make([](cloud::Record&) {}));
    // A missing Name, a DownloadTimes held as a string, or an UploadUserName held as an integer
    // each makes QvRecord::make return nothing.
    EXPECT_FALSE(make([](cloud::Record& r) { r.removeValue("Name"); }));
    EXPECT_FALSE(make([](cloud::Record& r) { r.setValue("DownloadTimes", std::string("4")); }));
    EXPECT_FALSE(make([](cloud::Record& r) { r.setValue("UploadUserName", std::int64_t{1}); }));
    // RowCount is optional. It is -1 when absent or not an integer, and an integer 0 stays 0, so
    // -1 alone marks an unknown size.
    EXPECT_EQ(make([](cloud::Record&) {})->rowCount, -1);
    EXPECT_EQ(make([](cloud::Record& r) { r.setValue("RowCount", std::string("3")); })->rowCount, -1);
    EXPECT_EQ(make([](cloud::Record& r) { r.setValue("RowCount", std::int64_t{0}); })->rowCount, 0);

    // A record whose creator ID is "__defaultOwner__" is modelled as the viewer's own record.
    auto model = make([](cloud::Record& r) { r.creatorUserRecordID = cloud::RecordID{"__defaultOwner__"}; });
    EXPECT_TRUE(model->isMyRecord);
    // An update from a record without the required fields is refused and leaves the model as it
    // was, name "n" included, even after the model was marked deleted.
    model->isDeleted = true;
    cloud::Record without("MainCodeTables", model->recordId);
    EXPECT_FALSE(model->update(without));
    EXPECT_EQ(model->name, "n");
    // Without a creator ID the record is not the viewer's own unless the moderator flag is set
    // when the model is made. The flag is cleared afterwards because this plain TEST has no
    // fixture to reset it.
    EXPECT_TRUE(make([](cloud::Record&) {}) && !make([](cloud::Record&) {})->isMyRecord);
    isModerator().store(true);
    EXPECT_TRUE(make([](cloud::Record&) {})->isMyRecord);
    isModerator().store(false);
}

// The cases map each kind to its subfolder and join name and nick with "-". Path separators, a
// leading dot and a newline become "_", so "a/b" with "c\nd" gives "BootButtons/a_b-c_d.plist",
// and "../../x" cannot climb out of the user folder. The rev kind adds "_rev". The last case has
// no expected path: only the prefix and length checks apply to its long name that ends in a
// multibyte character.
TEST(QvRecordTest, DownloadedNamesBecomeOneSafeFileInTheKindsFolder) {
    const fs::path user = taviro::test::freshDir("user");
    const fs::path downloaded = taviro::test::freshDir("dl") / "f";
    ASSERT_TRUE(plat::writeFileAtomically(downloaded, "bytes"));
    struct Case {
        CodeTableType kind;
        std::string name, nick, expected;
    };
    const Case cases[] = {
        {CodeTableType::map, "Alpha", "beta", "KeyMaps/Alpha-beta.plist"},
        {CodeTableType::rev, "Alpha", "beta", "KeyMaps/Alpha-beta_rev.plist"},
        {CodeTableType::main, "Alpha", "beta", "Alpha-beta.txt"},
        {CodeTableType::assist, "../../x", "y", "AssistCodes/____x-y.txt"},
        {CodeTableType::bootButton, "a/b", "c\nd", "BootButtons/a_b-c_d.plist"},
        {CodeTableType::extended, ".hidden", "u", "Extended/_hidden-u.txt"},
        {CodeTableType::main, std::string(100, 'a') + "五", std::string(100, 'b'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QvRecord r;
        r.name = c.name;
        r.nickName = c.nick;
        // The same downloaded file is the source for every case.
        const auto placed = placeDownloadedFile(downloaded, c.kind, r, user);
        ASSERT_TRUE(placed);
        // rfind with position 0 returning 0 is a starts-with test, so the placed path lies inside
        // `user`.
        EXPECT_EQ(placed->string().rfind(user.string() + "/", 0), 0u);
        if (!c.expected.empty()) {
            EXPECT_EQ(*placed, user / c.expected);
        }
        // A 100-byte name plus a three-byte character plus a 100-byte nick would pass 200 bytes,
        // so the file name has to be shortened for that case.
        EXPECT_LE(placed->filename().string().size(), 200u);
        EXPECT_EQ(plat::readWholeFile(*placed), "bytes");
    }
}

// Cases: "a\nb\nc\n" counts 3 because a final newline adds no line, "" counts 0, and "a\r\n\r\nb"
// counts 3 because a CRLF is one break and a blank line still counts. A missing path and a
// directory both count 0.
TEST(UploadControllerTest, LinesCountAsTheTextSplitsThem) {
    const fs::path dir = taviro::test::freshDir("lines");
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t lines;
    };
    const Case cases[] = {{"final newline", "a\nb\nc\n", 3}, {"empty", "", 0}, {"crlf and blank", "a\r\n\r\nb", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(plat::writeFileAtomically(dir / c.name, c.bytes));
        EXPECT_EQ(countTextFileLines(dir / c.name), c.lines);
    }
    EXPECT_EQ(countTextFileLines(dir / "absent"), 0);
    EXPECT_EQ(countTextFileLines(dir), 0);
}

// Every helper below blocks on pump, so work the controllers post to the main queue runs on the
// test thread before the next step.
class QvCloudTest : public CloudPageFixture {
protected:
    // Segments follow the order of the cases below: 0 main, 1 assist, 2 map, 3 boot buttons, 4
    // extended. Segment 0 is the default, so it needs no changeClass.
    std::shared_ptr<QvCloudController> browse(const std::shared_ptr<cloud::Container>& who, int segment = 0) {
        auto b = QvCloudController::create(who, where_.userFolder, moderators_);
        b->viewDidLoad();
        b->viewDidAppear();
        if (segment != 0) b->changeClass(segment);
        EXPECT_TRUE(pump([&] { return !b->loading; }));
        return b;
    }
    // Queries again through the same controller and waits for that listing to finish.
    void refresh(const std::shared_ptr<QvCloudController>& b) {
        b->queryRecords();
        EXPECT_TRUE(pump([&] { return !b->loading; }));
    }
    // Runs the sheet's upload or save and waits until it closed or shows a failure.
    void send(const std::shared_ptr<UploadController>& sheet) {
        // A form alert counts as a result too: a sheet refused by its own checks shows an alert
        // without any progress sheet.
        sheet->doUpload();
        EXPECT_TRUE(pump([&] { return sheet->closed || failed(sheet->pbar) || sheet->alert; }));
    }
    // The description is always "about " + name; later checks of codeTableDesText rely on that.
    std::shared_ptr<UploadController> share(const std::shared_ptr<QvCloudController>& b, const fs::path& file,
                                            const std::string& name, const std::string& nick = "nick") {
        auto sheet = b->uploadTap();
        sheet->viewDidLoad();
        sheet->selectFile(file);
        sheet->name = name;
        sheet->nickname = nick;
        sheet->des = "about " + name;
        send(sheet);
        return sheet;
    }
    // editTap gives no sheet when nothing is selected. Otherwise the sheet loads the record
    // asynchronously, so the wait ends when that record arrives or the load fails.
    std::shared_ptr<UploadController> edit(const std::shared_ptr<QvCloudController>& b) {
        auto sheet = b->editTap();
        EXPECT_TRUE(sheet);
        if (!sheet) return sheet;
        sheet->viewDidLoad();
        EXPECT_TRUE(pump([&] { return sheet->record.has_value() || failed(sheet->pbar); }));
        return sheet;
    }
    // Picked files sit under base_/picked, outside the user folder, so uploads never read the
    // table lists' own files by accident.
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path p = base_ / "picked" / name;
        fs::create_directories(p.parent_path());
        EXPECT_TRUE(plat::writeFileAtomically(p, bytes));
        return p;
    }
    // lastPlacedFile is cleared first so a path left by an earlier download cannot pass for this
    // one. The wait ends when the progress sheet is dismissed or shows a failure.
    void download(const std::shared_ptr<QvCloudController>& b, int row) {
        b->selectionChanged(row);
        b->lastPlacedFile.clear();
        b->downloadTap();
        EXPECT_TRUE(pump([&] { return (b->pbar && b->pbar->dismissed()) || failed(b->pbar); }));
    }
};

// `counted` is true for the text kinds (main, assist, extended), whose row count is shown as "表大小
// N 行". It is false for map and boot buttons, whose size text stays empty.
TEST_F(QvCloudTest, EachKindIsSharedListedByDownloadsAndPlacedForAnotherAccount) {
    struct Case {
        int segment;
        CodeTableType kind;
        const char* placed; // of the table named "B" by "ann"
        bool counted;
    };
    const Case cases[] = {{0, CodeTableType::main, "B-ann.txt", true},
                          {1, CodeTableType::assist, "AssistCodes/B-ann.txt", true},
                          {2, CodeTableType::map, "KeyMaps/B-ann.plist", false},
                          {3, CodeTableType::bootButton, "BootButtons/B-ann.plist", false},
                          {4, CodeTableType::extended, "Extended/B-ann.txt", true}};
    // Both accounts use the fixture's store_, so bob lists what ann shares, and records of earlier
    // cases stay in their own kind.
    auto ann = account("ann"), bob = account("bob");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.kind)));
        auto mine = browse(ann, c.segment);
        EXPECT_EQ(mine->codeTableType, c.kind);
        ASSERT_TRUE(share(mine, file("a", "1\n2\n3\n"), "A", "ann")->closed);
        ASSERT_TRUE(share(mine, file("b", "B bytes\n"), "B", "ann")->closed);

        // Another account sees both, downloads B twice, and the list puts B first.
        auto theirs = browse(bob, c.segment);
        ASSERT_EQ(theirs->numberOfRows(), 2);
        // Before any download the two rows have no fixed order, so B's row is found by its text.
        const int rowB = theirs->cellText(0) == "B" ? 0 : 1;
        EXPECT_TRUE(theirs->editButtonHidden);
        download(theirs, rowB);
        EXPECT_EQ(theirs->lastPlacedFile, (where_.userFolder / c.placed).string());
        // alertShown marks the alert as presented; the next download relies on that.
        ASSERT_TRUE(theirs->alert);
        EXPECT_EQ(theirs->alert->informative, "已保存到：\n" + (where_.userFolder / c.placed).string());
        theirs->alertShown();
        EXPECT_EQ(plat::readWholeFile(where_.userFolder / c.placed), "B bytes\n");
        download(theirs, rowB);
        // The counter is saved after the file was placed.
        for (int i = 0; i < 500 && !(theirs->numberOfRows() == 2 && theirs->records[0]->downLoadNumber == 2); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            refresh(theirs);
        }
        ASSERT_EQ(theirs->records[0]->downLoadNumber, 2);
        EXPECT_EQ(theirs->cellText(0), "B");
        // After the refresh the selection still follows B, which has moved to row 0.
        EXPECT_EQ(theirs->selectedRow, 0);
        EXPECT_EQ(theirs->codeTableNameText, "B");
        EXPECT_EQ(theirs->codeTableDesText, "about B");
        EXPECT_EQ(theirs->uploaderNameText, "ann");
        // Row 1 is A, whose three lines "1\n2\n3\n" give "表大小 3 行" only for counted kinds.
        theirs->selectionChanged(1);
        EXPECT_EQ(theirs->codeTableUpdateTimeText, c.counted ? "表大小 3 行" : "");
        // A row past the end leaves the selection and every detail text on A.
        theirs->selectionChanged(7); // no such row: the details stay
        EXPECT_EQ(theirs->codeTableNameText, "A");
    }
}

// Names in `folder`.
std::set<std::string> namesIn(const fs::path& folder) {
    // directory_iterator without an error code throws if `folder` is missing. Only direct entries
    // are listed, not those of subfolders.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// A table downloaded, edited and downloaded again: the download asks first, and 替换
// keeps the edited file beside it under the name the question gave, which no table list
// takes. A file of that name no download placed is asked about too; one that is what was
// downloaded, or that holds the same bytes, is replaced without a question.
TEST_F(QvCloudTest, DownloadingAgainOverAnEditedTableAsksAndKeepsTheEditedFile) {
    // Each case puts the same table "T" by "ann" into a different kind folder, all under one user
    // folder that persists across cases.
    struct Case {
        int segment;
        const char* placed; // of the table named "T" by "ann"
    };
    const Case cases[] = {{0, "T-ann.txt"},
                          {1, "AssistCodes/T-ann.txt"},
                          {2, "KeyMaps/T-ann.plist"},
                          {3, "BootButtons/T-ann.plist"},
                          {4, "Extended/T-ann.txt"}};
    auto ann = account("ann"), bob = account("bob");
    // The text is tab-separated, so it is valid for the text kinds and ends with a newline.
    const std::string shared = "a\t啊\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placed);
        auto mine = browse(ann, c.segment);
        ASSERT_TRUE(share(mine, file("t", shared), "T", "ann")->closed);
        auto theirs = browse(bob, c.segment);
        ASSERT_EQ(theirs->numberOfRows(), 1);
        const fs::path placed = where_.userFolder / c.placed;
        const fs::path folder = placed.parent_path();
        // The first download, and the same one again over the untouched file: no question.
        for (int i = 0; i < 2; ++i) {
            download(theirs, 0);
            EXPECT_FALSE(theirs->question);
            ASSERT_TRUE(theirs->alert);
            EXPECT_EQ(theirs->alert->informative, "已保存到：\n" + placed.string());
            theirs->alertShown();
        }
        EXPECT_EQ(plat::readWholeFile(placed), shared);

        // Edited: the download asks and changes nothing until it is answered.
        const std::string edited = shared + "b\t不\n";
        // Changing the placed file's bytes is what the download later treats as the user's edit.
        ASSERT_TRUE(plat::writeFileAtomically(placed, edited));
        // Taken before the question, so any file the answer adds shows up as a new name.
        const auto before = namesIn(folder);
        download(theirs, 0);
        ASSERT_TRUE(theirs->question);
        EXPECT_FALSE(theirs->alert);
        EXPECT_EQ(theirs->question->buttons, (std::vector<std::string>{"替换", "取消"}));
        EXPECT_EQ(theirs->question->message, "“" + placed.filename().string() + "”已经存在，要用下载的文件替换它吗？");
        EXPECT_NE(theirs->question->informative.find("你修改过的"), std::string::npos) << theirs->question->informative;
        EXPECT_EQ(plat::readWholeFile(placed), edited);
        EXPECT_EQ(namesIn(folder), before);
        // 取消 (the question closed without 替换), then asked again.
        theirs->questionShown();
        download(theirs, 0);
        ASSERT_TRUE(theirs->question);
        // Saved so the path of the copy kept by 替换 can be looked for in the question's text.
        const std::string asked = theirs->question->informative;
        theirs->questionShown();
        theirs->replaceConfirmed();
        EXPECT_EQ(plat::readWholeFile(placed), shared);
        // After 替换 the only new name in the folder is the kept copy, named as the placed file plus
        // ".下载前-" and a suffix.
        std::set<std::string> added;
        for (const auto& n : namesIn(folder))
            if (!before.contains(n)) added.insert(n);
        ASSERT_EQ(added.size(), 1u) << ::testing::PrintToString(added);
        const fs::path kept = folder / *added.begin();
        EXPECT_EQ(plat::readWholeFile(kept), edited);
        EXPECT_EQ(kept.filename().string().rfind(placed.filename().string() + ".下载前-", 0), 0u) << kept;
        EXPECT_NE(asked.find(kept.string()), std::string::npos) << asked;
        ASSERT_TRUE(theirs->alert);
        EXPECT_EQ(theirs->alert->informative,
                  "已保存到：\n" + placed.string() + "\n\n原来的文件已另存为：\n" + kept.string());
        theirs->alertShown();
        // No list takes the copy for a table.
        EXPECT_EQ(CodeTablePage::scanTables(where_.userFolder), std::vector<std::string>{"T-ann"});
        EXPECT_EQ(ShuangPinPage::scanAssistTables(where_.userFolder),
                  c.segment >= 1 ? std::vector<std::string>{"T-ann"} : std::vector<std::string>{});

        // Edited and replaced again within the same second: a second copy, the first kept.
        ASSERT_TRUE(plat::writeFileAtomically(placed, "c\t从\n"));
        download(theirs, 0);
        ASSERT_TRUE(theirs->question);
        theirs->questionShown();
        theirs->replaceConfirmed();
        EXPECT_EQ(plat::readWholeFile(kept), edited);
        EXPECT_EQ(namesIn(folder).size(), before.size() + 2);
        EXPECT_EQ(plat::readWholeFile(placed), shared);
        theirs->alertShown();

        // A file of that name no download placed: asked too; the same bytes: not asked.
        for (const bool same : {false, true}) {
            fs::remove(where_.userFolder / kDownloadRecordName);
            ASSERT_TRUE(plat::writeFileAtomically(placed, same ? shared : "mine\n"));
            download(theirs, 0);
            EXPECT_EQ(theirs->question.has_value(), !same);
            if (theirs->question) {
                EXPECT_NE(theirs->question->informative.find("不是从这里下载的"), std::string::npos);
            }
            EXPECT_EQ(plat::readWholeFile(placed), same ? shared : "mine\n");
            theirs->questionShown();
            theirs->alertShown();
        }
    }
}


// 替换 over the text of the main or assist table in use builds that table again from the
// download, and "下载完成" says so; over the text of a table not in use it builds nothing.
TEST_F(QvCloudTest, ReplacingTheTextOfTheTableInUseBuildsItAgainAndSaysSo) {
    // Segment 0 exercises the main table and segment 1 the assist table; the same two accounts
    // serve both passes.
    auto ann = account("ann"), bob = account("bob");
    const std::string shared = "工\tab\n了\tbc\n", edited = "戈\tab\n了\tbc\n";
    for (const int segment : {0, 1}) {
        const bool assist = segment == 1;
        SCOPED_TRACE(assist ? "assist table" : "main table");
        auto mine = browse(ann, segment);
        ASSERT_TRUE(share(mine, file("t", shared), "T", "ann")->closed);
        auto theirs = browse(bob, segment);
        // rebuildThrough ties the controller to this ConfigManager and these locations, so a
        // replaced table in use can be built again.
        ConfigManager config(where_.perUserFolder);
        theirs->rebuildInUse = QvCloudController::rebuildThrough(config, where_);
        download(theirs, 0);
        theirs->alertShown();
        const fs::path placed = where_.userFolder / (assist ? "AssistCodes/T-ann.txt" : "T-ann.txt");
        const fs::path db = where_.perUserFolder / (assist ? "assist.database" : "mainCodeTable.database");
        const std::string rows = assist ? "select * from TableCode" : "select * from CodeTable";
        // A reference to the config field of the table in use, main or assist, so the inner loop
        // can name the table as in use or not.
        std::string& name = assist ? config.assistPlanName : config.codeTableName;
        // The user's edit, built into the table in use.
        ASSERT_TRUE(plat::writeFileAtomically(placed, edited));
        std::optional<bool> built;
        const auto done = [&](bool ok) { built = ok; };
        // Builds the database from the edited text; the callback records whether the build
        // succeeded.
        if (assist) CodeTableChooser::selectAssistTable(config, where_, "T-ann", nullptr, done);
        else CodeTableChooser::selectMainCodeTable(config, where_, "T-ann", nullptr, done);
        ASSERT_TRUE(pump([&] { return built.has_value(); }));
        ASSERT_EQ(built, true);
        // The rows built from the edit, compared below with the rows after each replacement.
        const Rows ofEdit = query(db, rows);

        for (const bool inUse : {false, true}) {
            SCOPED_TRACE(inUse ? "in use" : "not in use");
            // "另一个" names some other table, so in the first pass T-ann is not in use. The config
            // is saved before the download so that choice is on disk.
            name = inUse ? "T-ann" : "另一个";
            config.save();
            // The file is edited again for each pass so every download asks and 替换 takes effect.
            ASSERT_TRUE(plat::writeFileAtomically(placed, edited));
            download(theirs, 0);
            ASSERT_TRUE(theirs->question);
            theirs->questionShown();
            theirs->replaceConfirmed();
            // The alert may appear only after a rebuild finishes on the queue, so it is waited for
            // instead of read at once.
            ASSERT_TRUE(pump([&] { return theirs->alert.has_value(); }));
            EXPECT_EQ(plat::readWholeFile(placed), shared);
            EXPECT_EQ(theirs->alert->message, "下载完成");
            const bool told = theirs->alert->informative.find("已按下载的文件重新生成") != std::string::npos;
            EXPECT_EQ(told, inUse) << theirs->alert->informative;
            // Only a rebuild changes the database. For the main table the code 'ab' maps to 工 from
            // the download when rebuilt, and to the edit's 戈 otherwise.
            EXPECT_EQ(query(db, rows) != ofEdit, inUse);
            if (!assist) {
                EXPECT_EQ(query(db, "select \"Table\" from CodeTable where \"Code\" = 'ab'"),
                          Rows{{inUse ? "工" : "戈"}});
            }
            theirs->alertShown();
        }
    }
}

// A database in WAL mode is shared with the rows still only in its -wal while another
// program holds it open, as a database that needs no -wal; sharing it leaves nothing
// beside it that was not there, held or not.
// The list follows what the sheets do without being asked again: a new share, an edit with
// a new file (its size counted again where sharing counts it), a deletion. The record on
// show stays on show.
TEST_F(QvCloudTest, TheListFollowsEveryShareEditAndDeletion) {
    // `kind` is the segment. rowsAfterEdit is the line count of `edited` (3, 2, 3) or -1 for the
    // plist kind, which is not counted.
    struct Case {
        int kind;
        const char* text;
        const char* edited;
        std::int64_t rowsAfterEdit;
    } cases[] = {{0, "a\tb\nc\td\n", "a\tb\nc\td\ne\tf\n", 3},
                 {1, "a\tb\n", "a\tb\nc\td\n", 2},
                 {4, "a'b\n", "a'b\nc'd\ne'f\n", 3},
                 {3, "<plist><dict/></plist>", "<plist><dict><key>a</key><string>b</string></dict></plist>", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto b = browse(account("ann"), c.kind);
        // The rows already there are taken as the baseline, so the test does not depend on earlier
        // cases' records.
        const int before = b->numberOfRows();
        const std::string suffix = c.kind == 3 ? ".plist" : ".txt";
        share(b, file("first" + suffix, c.text), "甲");
        share(b, file("second" + suffix, c.text), "乙");
        // No refresh is called: the list has to catch up on its own after each sheet closes.
        ASSERT_TRUE(pump([&] { return !b->loading && b->numberOfRows() == before + 2; })) << b->numberOfRows();
        // The order of 甲 and 乙 is not fixed, so 乙 is selected by name.
        for (int r = 0; r < b->numberOfRows(); ++r)
            if (b->records[static_cast<std::size_t>(r)]->name == "乙") b->selectionChanged(r);
        ASSERT_EQ(b->currentRecord->name, "乙");

        // The edit sends a new file, so the row count is recomputed from it, and the record on
        // show stays 乙.
        auto sheet = edit(b);
        sheet->selectFile(file("edited" + suffix, c.edited));
        send(sheet);
        ASSERT_TRUE(sheet->closed);
        ASSERT_TRUE(pump([&] { return !b->loading; }));
        EXPECT_EQ(b->currentRecord->name, "乙");
        EXPECT_EQ(b->currentRecord->rowCount, c.rowsAfterEdit);
        EXPECT_EQ(b->codeTableUpdateTimeText,
                  c.rowsAfterEdit < 0 ? "" : "表大小 " + std::to_string(c.rowsAfterEdit) + " 行");

        // A delete through a sheet has to shrink the list by one without a new query.
        auto removal = edit(b);
        removal->deleteConfirmed();
        ASSERT_TRUE(pump([&] { return removal->closed || failed(removal->pbar); }));
        ASSERT_TRUE(pump([&] { return !b->loading && b->numberOfRows() == before + 1; })) << b->numberOfRows();
    }
}

// In both passes the second row is written after WAL mode is set. With the holder open it stays in
// the -wal, which gives three names in the folder; with it closed, SQLite folds the -wal back when
// the last connection ends, which leaves one.
TEST_F(QvCloudTest, ASharedDatabaseGoesWithWhatItsWalHolds) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held by another program" : "closed, in WAL mode");
        const fs::path db = base_ / (held ? "held" : "closed") / "词库.database";
        fs::create_directories(db.parent_path());
        exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE words (word TEXT); INSERT INTO words VALUES ('一');");
        std::optional<taviro::test::ChildProcess> holder;
        if (held) {
            // DATABASE_HOLDER is a helper program given the database path; "ready\n" is awaited so
            // it has the file open before the second insert.
            holder.emplace(DATABASE_HOLDER, std::vector<std::string>{db.string()});
            ASSERT_TRUE(holder->waitFor("ready\n"));
        }
        exec(db, "INSERT INTO words VALUES ('二');");
        const auto beside = namesIn(db.parent_path());
        EXPECT_EQ(beside.size(), held ? 3u : 1u);

        // Each pass gets its own store, and the accounts are made after store_ changes so they use
        // it, so bob sees only this pass's record.
        store_ = base_ / (held ? "store-held" : "store-closed");
        auto ann = account("ann"), bob = account("bob");
        ASSERT_TRUE(share(browse(ann, 4), db, "DB", "ann")->closed);
        // Sharing leaves the database's folder with exactly the names it had: no -wal, -shm or
        // copy left behind.
        EXPECT_EQ(namesIn(db.parent_path()), beside);
        auto theirs = browse(bob, 4);
        ASSERT_EQ(theirs->numberOfRows(), 1);
        download(theirs, 0);
        const fs::path placed = theirs->lastPlacedFile;
        ASSERT_FALSE(placed.empty());
        // Bytes 18 and 19 of an SQLite header are the write and read format versions; 1 and 1 mean
        // the file is not marked for WAL, so it opens without a -wal.
        EXPECT_EQ(plat::readWholeFile(placed).value_or("").substr(18, 2), std::string("\1\1"));
        // Both rows arrive, including the one that lived only in the -wal.
        EXPECT_EQ(query(placed, "SELECT word FROM words ORDER BY word"), (Rows{{"一"}, {"二"}}));
        fs::remove(placed);
        // The copy made for the upload is gone.
        for (const auto& e : fs::directory_iterator(plat::Paths::perUserFolder()))
            EXPECT_FALSE(plat::parseTemporaryName(e.path().filename().string())) << e.path();
    }
}

// A database of the per-user folder that is a link, or a file with other names, is not
// the programs' own: sharing it reads nothing of the file it leads to (a database in WAL
// mode, so a reader would make a -wal and a -shm beside it), sets it aside and says so.
TEST_F(QvCloudTest, SharingNeverReadsADatabaseOfOursThatIsNotOurOwn) {
    // The per-user folder as plat::Paths reports it, the place whose files sharing treats as the
    // programs' own.
    const fs::path perUser = plat::Paths::perUserFolder();
    fs::create_directories(perUser);
    // Each of the two names is tried as a symbolic link and as a second hard link to a WAL
    // database outside the folder.
    for (const char* name : {"user.db", "custom.db"})
        for (const bool hard : {false, true}) {
            SCOPED_TRACE(std::string(name) + (hard ? ": a file with another hard link" : ": a symbolic link"));
            const fs::path outside = base_ / "outside" / (std::string(name) + (hard ? "-hard" : "-link"));
            fs::create_directories(outside);
            exec(outside / "words.db", "PRAGMA journal_mode=WAL; CREATE TABLE words (word TEXT);"
                                       "INSERT INTO words VALUES ('外面');");
            // One entry only: closing the database after creating it left no -wal or -shm.
            const auto before = snapshotOf(outside);
            ASSERT_EQ(before.size(), 1u);
            const fs::path own = perUser / name;
            fs::remove(own);
            if (hard) fs::create_hard_link(outside / "words.db", own);
            else fs::create_symlink(outside / "words.db", own);

            // The refused share must not touch the linked file. Its folder keeps the same
            // snapshot, and `own` is moved away; symlink_status makes a dangling link count as
            // present.
            auto sheet = share(browse(account("ann"), 4), own, "DB", "ann");
            EXPECT_FALSE(sheet->closed);
            ASSERT_TRUE(failed(sheet->pbar));
            EXPECT_NE(sheet->pbar->text().find(name), std::string::npos) << sheet->pbar->text();
            EXPECT_NE(sheet->pbar->text().find("已改名为"), std::string::npos) << sheet->pbar->text();
            EXPECT_EQ(snapshotOf(outside), before);
            EXPECT_FALSE(fs::exists(fs::symlink_status(own)));
            // Exactly one file is set aside as name + ".unusable-…". It is removed so the next
            // pass counts from zero.
            int aside = 0;
            for (const auto& e : fs::directory_iterator(perUser))
                if (e.path().filename().string().starts_with(std::string(name) + ".unusable-")) {
                    ++aside;
                    fs::remove(e.path());
                }
            EXPECT_EQ(aside, 1);
            // Nothing of the refused share reached the store.
            EXPECT_EQ(browse(account("bob"), 4)->numberOfRows(), 0);
        }
}

// A table of the user folder is one of the programs' own files: shared as a copy of what
// was opened, and refused when it has another name (a hard link to a file elsewhere).
TEST_F(QvCloudTest, SharingATableOfTheUserFolderReadsOnlyTheUsersOwnFile) {
    // The table lives in the user folder, and the outside file holds text that must never reach
    // the store.
    const fs::path table = where_.userFolder / "主码.txt";
    const fs::path outside = base_ / "outside" / "theirs.txt";
    fs::create_directories(outside.parent_path());
    ASSERT_TRUE(plat::writeFileAtomically(outside, "other-account-secret'x\n"));
    struct Case {
        const char* name;
        bool hardLink;
    };
    for (const Case c : {Case{"the user's own table", false}, Case{"a hard link to a file elsewhere", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove(table);
        fs::create_directories(table.parent_path());
        // With a hard link the table is a second name for the outside file's bytes.
        if (c.hardLink) fs::create_hard_link(outside, table);
        else ASSERT_TRUE(plat::writeFileAtomically(table, "mine'x\n"));
        auto sheet = share(browse(account("ann")), table, c.name, "ann");
        // Every file in the store is searched for the outside bytes and for the user's own exact
        // bytes.
        bool secret = false, mine = false;
        for (const auto& e : fs::recursive_directory_iterator(store_))
            if (e.is_regular_file()) {
                const auto bytes = plat::readWholeFile(e.path()).value_or("");
                secret |= bytes.find("other-account-secret") != std::string::npos;
                mine |= bytes == "mine'x\n";
            }
        EXPECT_FALSE(secret);
        // A hard link is refused with a message naming it; the user's own file is shared and found
        // in the store.
        if (c.hardLink) {
            ASSERT_TRUE(failed(sheet->pbar));
            EXPECT_NE(sheet->pbar->text().find("另有硬链接"), std::string::npos) << sheet->pbar->text();
        } else {
            EXPECT_TRUE(sheet->closed) << (sheet->pbar ? sheet->pbar->text() : "");
            EXPECT_TRUE(mine);
        }
    }
}

// Kelvane killed while it shares a database leaves its copy in the per-user folder; the
// next start removes that copy and nothing else.
TEST_F(QvCloudTest, ACopyLeftByAShareKilledHalfwayGoesAtTheNextStart) {
    // file() only supplies a path under picked; the empty file is removed so exec creates a fresh
    // WAL database there.
    const fs::path db = file("词库.database", "");
    fs::remove(db);
    exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE words (word TEXT); INSERT INTO words VALUES ('一');");
    const fs::path per = where_.perUserFolder;
    // SHARE_COPY_CHILD is given the database and the per-user folder; once it prints "copied " it
    // is killed so its copy stays behind.
    taviro::test::ChildProcess sharing(SHARE_COPY_CHILD, {db.string(), per.string()});
    ASSERT_TRUE(sharing.waitFor("copied "));
    sharing.killNow();
    sharing.wait();
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(per))
        if (plat::parseTemporaryName(e.path().filename().string())) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    // Sets a file's modification time ten minutes back, so the killed child's copy cannot pass for
    // a copy still being made.
    const auto ago = [](const fs::path& p) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(10));
    };
    ago(copies[0]);
    // The user's and another account's files stay, and a copy another share is making.
    for (const char* name : {"mytable.db", ".mytable.db~taviro-tmp~abcdef1", ".sharedTable.db~taviro-tmp~young12",
                             ".sharedTable.db.tmp.abcdef", "custom.db"})
        writeFile(per / name, "mine");
    ago(per / ".mytable.db~taviro-tmp~abcdef1");
    // As root, an aged temporary copy owned by another user and group is added, and it must
    // survive as well.
    if (::geteuid() == 0) {
        writeFile(per / ".sharedTable.db~taviro-tmp~theirs1", "theirs");
        ASSERT_EQ(::chown((per / ".sharedTable.db~taviro-tmp~theirs1").c_str(), 65534, 65534), 0);
        ago(per / ".sharedTable.db~taviro-tmp~theirs1");
    }
    const auto before = namesIn(per);
    const auto userBefore = namesIn(db.parent_path());

    // Only the killed child's copy may go; both the per-user folder and the database's own folder
    // otherwise keep every name.
    plat::recoverAtStart(per, where_.userFolder);
    auto expected = before;
    expected.erase(copies[0].filename().string());
    EXPECT_EQ(namesIn(per), expected);
    EXPECT_EQ(namesIn(db.parent_path()), userBefore);
}

// A refusal of the shared store says in the sheet what the folder needs and what was
// kept, not only which call failed.
TEST_F(QvCloudTest, RefusalsOfTheSharedStoreSayWhatTheFolderNeedsAndWhatWasKept) {
    // bob acts as kBob in group kGroup, and the lock file in one case belongs to kOwner in the
    // same group.
    constexpr uid_t kOwner = 65534, kBob = 65533;
    constexpr gid_t kGroup = 65532;
    struct Case {
        const char* name;
        bool asAnotherAccount;
        std::function<void(const fs::path& store)> arrange;  // the store after ann shared one table
        std::vector<std::string> told;
    };
    // Root owns the folder, kGroup is its group, and mode 02775 sets set-group-id with group
    // write, so files made inside inherit kGroup.
    auto groupFolder = [](const fs::path& p) {
        fs::create_directories(p);
        ASSERT_EQ(::chown(p.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(p.c_str(), 02775), 0);
    };
    // The first case is a download refusal by bob; the other two are saves by bob as another
    // account. Each lists the phrases the sheet must show.
    const Case cases[] = {
        {"a data file with other hard links", false,
         [](const fs::path& store) {
             // The first entry of the first folder under Assets is the shared table's data file.
             // It is swapped for a hard link to an outside file.
             const fs::path assets = store / kCloudContainerIdentifier / "Public" / "Assets";
             const fs::path asset = fs::directory_iterator(fs::directory_iterator(assets)->path())->path();
             const fs::path outside = taviro::test::freshDir("outside") / "secret.txt";
             writeFile(outside, "secret");
             fs::remove(asset);
             fs::create_hard_link(outside, asset);
         },
         {"另有硬链接", "请此条目的上传者重新保存", "没有改动"}},
        {"a lock an earlier version made private", true,
         [&](const fs::path& store) {
             const fs::path db = store / kCloudContainerIdentifier / "Public";
             // Every folder from the store down to the records and assets folders is
             // group-writable, so only the private lock stops bob.
             for (const fs::path& p : {store, store / kCloudContainerIdentifier, db, db / "Records",
                                       db / "Records" / "MainCodeTables", db / "Assets"})
                 groupFolder(p);
             writeFile(db / ".lock", "");
             ASSERT_EQ(::chown((db / ".lock").c_str(), kOwner, kGroup), 0);
             ASSERT_EQ(::chmod((db / ".lock").c_str(), 0600), 0);
         },
         {"锁文件", "保存一次", "chmod g+rw", "没有保存", "没有改动"}},
        {"a folder not set up for a group", true, [](const fs::path&) {},
         {"不能写入文件夹", "共同所在的组", "set-group-id", "chmod 3775", "umask 002", "没有改动"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that change the effective account need root and are skipped otherwise.
        if (c.asAnotherAccount && ::geteuid() != 0) continue;
        // mkdtemp gives a new folder under /tmp; mode 0755 lets the other account reach it, and
        // 0644 lets it read the picked file.
        char top[] = "/tmp/taviro-refusals-XXXXXX";
        ASSERT_TRUE(::mkdtemp(top));
        ASSERT_EQ(::chmod(top, 0755), 0);
        store_ = fs::path(top) / "store";
        const fs::path picked = fs::path(top) / "码表.txt";
        writeFile(picked, "a\tb\n");
        ASSERT_EQ(::chmod(picked.c_str(), 0644), 0);
        // ann shares first so the store and its folders exist before arrange changes them.
        ASSERT_TRUE(share(browse(account("ann")), picked, "T", "ann")->closed);
        c.arrange(store_);
        const auto before = snapshotOf(store_);

        // LogCapture gathers log lines for the check that a refused save is not reported as a
        // skipped record.
        plat::LogCapture log;
        std::string told;
        if (c.asAnotherAccount) {
            // While `bob` lives the whole process, the queue's threads included, runs as kBob. The
            // destructor restores root when this block ends, and aborts if it cannot.
            AsAccount bob(kBob, kGroup);
            ASSERT_TRUE(bob.ok());
            auto sheet = share(browse(account("bob")), picked, "U", "bob");
            ASSERT_TRUE(failed(sheet->pbar));
            told = sheet->pbar->text();
        } else {
            auto theirs = browse(account("bob"));
            ASSERT_EQ(theirs->numberOfRows(), 1);
            download(theirs, 0);
            ASSERT_TRUE(failed(theirs->pbar));
            told = theirs->pbar->text();
            // The hard-link refusal must not be reported as a missing entry.
            EXPECT_EQ(told.find("条目不存在"), std::string::npos) << told;
        }
        for (const auto& words : c.told) EXPECT_NE(told.find(words), std::string::npos) << words << " in " << told;
        // A refused save is no record skipped.
        if (c.asAnotherAccount) {
            EXPECT_FALSE(log.contains("skipped a record"));
        }
        // Whatever was refused, every file and folder of the store is as it was before the
        // attempt.
        EXPECT_EQ(snapshotOf(store_), before) << "the store keeps what it held";
        fs::remove_all(top);
    }
}

// Changing the kind clears the current record at once, before the new list arrives; meanwhile the
// download button is hidden and tapping it starts nothing.
TEST_F(QvCloudTest, ChangingTheKindClearsTheCurrentRecord) {
    auto b = browse(account("ann"));
    share(b, file("t", "x\n"), "T");
    refresh(b);
    ASSERT_TRUE(b->currentRecord);
    b->changeClass(2);
    EXPECT_FALSE(b->currentRecord);
    EXPECT_TRUE(b->downloadButtonHidden);
    b->downloadTap();
    EXPECT_FALSE(b->pbar);
    ASSERT_TRUE(pump([&] { return !b->loading; }));
    // Nothing of segment 2's kind was shared in this test, so the new list is empty.
    EXPECT_EQ(b->numberOfRows(), 0);
    EXPECT_FALSE(b->currentRecord);
}

// ann's own record shows an edit button, and later the moderator account shows one too.
TEST_F(QvCloudTest, OwnersAndModeratorsEditAndDeleteOthersAreRefused) {
    auto ann = account("ann");
    auto mine = browse(ann);
    share(mine, file("t.txt", "1\n2\n"), "T", "ann");
    refresh(mine);
    ASSERT_FALSE(mine->editButtonHidden);

    // Someone else: no edit button, and the store refuses a save all the same.
    auto theirs = browse(account("bob"));
    EXPECT_TRUE(theirs->editButtonHidden);
    // bob opens the sheet anyway: the store refuses the save, the sheet stays open with "上传失败",
    // and the model keeps "T".
    auto refused = edit(theirs);
    refused->name = "taken over";
    send(refused);
    EXPECT_FALSE(refused->closed);
    EXPECT_TRUE(failed(refused->pbar));
    EXPECT_NE(refused->pbar->text().find("上传失败"), std::string::npos);
    EXPECT_EQ(theirs->currentRecord->name, "T");
    // A delete by bob is refused as well, and the model is not marked deleted.
    auto refusedDelete = edit(theirs);
    refusedDelete->deleteConfirmed();
    ASSERT_TRUE(pump([&] { return failed(refusedDelete->pbar) || refusedDelete->closed; }));
    EXPECT_FALSE(refusedDelete->closed);
    EXPECT_FALSE(theirs->currentRecord->isDeleted);

    // The owner renames; the screen's model follows only after the save.
    auto own = edit(mine);
    EXPECT_EQ(own->pathIndicator, "不变更");
    EXPECT_FALSE(own->deleteButtonHidden);
    own->name = "T2";
    send(own);
    EXPECT_TRUE(own->closed);
    EXPECT_EQ(mine->currentRecord->name, "T2");
    EXPECT_EQ(mine->codeTableNameText, "T2");

    // A moderator edits with a new file, then deletes.
    auto mod = browse(account("moderator"));
    ASSERT_TRUE(pump([] { return isModerator().load(); }));
    refresh(mod);
    ASSERT_FALSE(mod->editButtonHidden);
    auto moderated = edit(mod);
    moderated->selectFile(file("new.txt", "n\n"));
    moderated->des = "moderated";
    send(moderated);
    EXPECT_TRUE(moderated->closed);
    ASSERT_TRUE(pump([&] { return !mod->loading; })); // listed again after the save
    EXPECT_EQ(mod->currentRecord->des, "moderated");
    // The new file "n\n" has one line, so the row count comes from it and not from the first
    // upload.
    EXPECT_EQ(mod->currentRecord->rowCount, 1); // counted from the new file
    auto removal = edit(mod);
    // Kept to check that the very model on show is marked deleted, not only that the list shrinks.
    const auto shown = mod->currentRecord;
    removal->deleteConfirmed();
    ASSERT_TRUE(pump([&] { return removal->closed || failed(removal->pbar); }));
    EXPECT_TRUE(removal->closed);
    EXPECT_TRUE(shown->isDeleted);
    ASSERT_TRUE(pump([&] { return !mod->loading; }));
    EXPECT_EQ(mod->numberOfRows(), 0);
    refresh(mine);
    EXPECT_EQ(mine->numberOfRows(), 0);
}

TEST_F(QvCloudTest, TheFormRefusesEmptyFieldsRefusedWordsAndMissingFiles) {
    auto b = browse(account("ann"), 4);
    auto sheet = b->uploadTap();
    sheet->viewDidLoad();
    // Segment 4 sets the sheet's hint and its kind folder, which ends with a separator.
    EXPECT_EQ(sheet->hit, "分享一份扩展词库表");
    EXPECT_EQ(sheet->kindFolder(), where_.userFolder / "Extended/");
    // All text fields are filled but no file is chosen, and that alone brings the "不能留空" alert.
    sheet->name = sheet->nickname = sheet->des = "x";
    sheet->doUpload();
    ASSERT_TRUE(sheet->alert);
    EXPECT_EQ(sheet->alert->message, "不能留空");
    sheet->alertShown();

    // A single space counts as a filled description, and the name "我的备份" is refused with exactly
    // "上传失败。".
    sheet->des = " ";
    sheet->selectFile(file("w.txt", "a'b\n"));
    sheet->name = "我的备份";
    send(sheet);
    EXPECT_FALSE(sheet->closed);
    EXPECT_EQ(sheet->pbar->text(), "上传失败。");
    EXPECT_TRUE(failed(sheet->pbar));

    // A chosen file that does not exist fails with "找不到文件" in the sheet.
    sheet->name = "ok";
    sheet->selectFile(base_ / "picked" / "gone.txt");
    send(sheet);
    EXPECT_FALSE(sheet->closed);
    EXPECT_NE(sheet->pbar->text().find("找不到文件"), std::string::npos);

    // The file uploaded is the one chosen, wherever it lies.
    sheet->selectFile(file("elsewhere.txt", "a'b\nc'd\n"));
    send(sheet);
    EXPECT_TRUE(sheet->closed);
    refresh(b);
    ASSERT_EQ(b->numberOfRows(), 1);
    EXPECT_EQ(b->records[0]->rowCount, 2);
    EXPECT_EQ(b->records[0]->des, " ");

    // Closing through the close control runs the callback once.
    int calls = 0;
    auto other = b->uploadTap();
    other->callback = [&] { ++calls; };
    other->dismissController();
    EXPECT_EQ(calls, 1);
}

// kBatch + 50 records cannot arrive in one batch, so the list must follow the cursor. Record 7
// lacks UploadUserName and is skipped without any status text; the first row has the highest
// DownloadTimes.
TEST_F(QvCloudTest, ListsFollowCursorsAndSkipRecordsWithoutTheirFields) {
    auto ann = account("ann");
    std::vector<cloud::Record> records;
    const int count = static_cast<int>(QvCloudController::kBatch) + 50;
    for (int i = 0; i < count; ++i) {
        cloud::Record r("ExtendedTables", cloud::RecordID::random());
        r.setValue("Name", "t" + std::to_string(i));
        r.setValue("Description", std::string("d"));
        r.setValue("UploadUserName", std::string("ann"));
        r.setValue("DownloadTimes", std::int64_t{i});
        if (i == 7) r.removeValue("UploadUserName");
        records.push_back(std::move(r));
    }
    bool saved = false;
    // The save's callback may run off the main queue, so `saved` is set through the main queue and
    // pump sees it.
    ann->publicCloudDatabase()->modifyRecords(records, {}, {}, {}, [&](cloud::ModifyResult r) {
        EXPECT_FALSE(r.error);
        plat::MainQueue::shared().async([&] { saved = true; });
    });
    ASSERT_TRUE(pump([&] { return saved; }));
    auto b = browse(ann, 4);
    EXPECT_EQ(b->numberOfRows(), count - 1);
    EXPECT_EQ(b->cellText(0), "t" + std::to_string(count - 1));
    EXPECT_TRUE(b->statusText.empty());
}

// An empty account name means no account: the blocking box covers the screen, the list stays
// empty, and the store text mentions "本地或共享存储".
TEST_F(QvCloudTest, NoAccountCoversTheScreen) {
    auto b = QvCloudController::create(account(""), where_.userFolder, moderators_);
    b->viewDidLoad();
    EXPECT_FALSE(b->blockBoxHidden);
    EXPECT_EQ(b->numberOfRows(), 0);
    EXPECT_NE(b->storeText.find("本地或共享存储"), std::string::npos);
}

} // namespace
} // namespace kelvane::test
