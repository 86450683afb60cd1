/*
 * Tests the double-pinyin scheme editor sheet by driving the settings window fixture. The fixture
 * subclass writes two scheme plists and makes "测试" active before the window is built. Each test
 * opens the editor through its URL route and finds widgets by object name. It then checks the
 * table contents, the alerts and the plist files written on save. A sheet is fetched again after
 * it closes, because each open makes a new one.
 */
#include "SettingsWindowFixture.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Settings/App/AppDelegate.h"
#include "Settings/App/SettingsController.h"
#include "Settings/ConfigManager.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/SettingsWindow.h"
#include "support/TestHome.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QPointer>
#include <QTableWidget>

#include <fstream>
#include <sqlite3.h>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Adds scheme files on disk and a reader for the saved final of key "k", so tests can check what a
// save wrote.
class SchemeEditorViewTest : public test::SettingsWindowFixture {
protected:
    // Runs in SetUp before the controller and window exist, so the editor sees both files and
    // opens on "测试"; save() stores the active name for them to read.
    void prepareSettings(ConfigManager& config) override {
        writeScheme("测试", "ao");
        writeScheme("别的", "ei");
        config.inputPlanName = "测试";
        config.save();
    }

    // The same path the editor saves to, as the savedFinal checks after each save show.
    static fs::path schemeFile(const std::string& name) {
        return plat::Paths::userFolder() / "KeyMaps" / (name + ".plist");
    }
    // A scheme whose key "k" types the final `k`.
    static void writeScheme(const std::string& name, const std::string& k) {
        // One Sheng, one Yun and one Special entry ("ea"); the lone Special row is why adding a
        // row later gives a count of 2.
        plat::PlistValue root;
        root["Version"] = "2.0";
        root["Sheng"]["u"] = "sh";
        root["Yun"]["k"] = k;
        root["Special"]["ea"] = "a";
        // A fresh user folder may lack KeyMaps, and the plist write would fail without it.
        fs::create_directories(schemeFile(name).parent_path());
        // A fatal assertion in a void helper returns only from the helper, so the calling test
        // goes on and fails later on its own checks.
        ASSERT_TRUE(plat::writePlistFile(schemeFile(name), root));
    }
    static std::string savedFinal(const std::string& name) {
        const auto root = plat::readPlistFile(schemeFile(name));
        const plat::PlistValue* yun = root ? root->find("Yun") : nullptr;
        // Gives "" when the file, "Yun" or "k" is missing, so a comparison fails instead of
        // dereferencing null.
        return yun && yun->find("k") ? yun->find("k")->asString() : "";
    }
};

// The editor opens from its URL on the active scheme, edits cells in place, refuses a
// duplicate code and a bad guide key, and closes once saved.
TEST_F(SchemeEditorViewTest, EditsTheActiveSchemeAndClosesWhenSaved) {
    QDialog* sheet = openURL("spEditor");
    ASSERT_TRUE(sheet);
    auto* plan = in<QTableWidget>(sheet, "planTableView");
    auto* special = in<QTableWidget>(sheet, "specialTableView");
    auto* files = in<QComboBox>(sheet, "fileList");
    auto* guide = in<QLineEdit>(sheet, "bootButtonField");
    ASSERT_TRUE(plan && special && files && guide);
    EXPECT_EQ(files->currentText(), QString("测试"));
    EXPECT_GE(files->findText("别的"), 0);
    // 26 letters plus ";" make 27 rows; only the first and last are pinned, so other keys are
    // found with rowOf.
    ASSERT_EQ(plan->rowCount(), 27);
    EXPECT_EQ(plan->item(0, 0)->text(), QString("q"));
    EXPECT_EQ(plan->item(26, 0)->text(), QString(";"));
    const int k = rowOf(plan, "k");
    EXPECT_EQ(plan->item(k, 2)->text(), QString("ao"));
    // The key column is read-only, and only the final column (2) is edited.
    EXPECT_FALSE(plan->item(k, 0)->flags() & Qt::ItemIsEditable);
    // Before any edit the done button reads as cancel.
    EXPECT_EQ(in<QPushButton>(sheet, "sheetDoneButton")->text(), QString("取消"));

    // The edited cell counts, not the selected row.
    plan->selectRow(0);
    // Row 0 stays selected while row k is edited, so the check on row 0 shows the write lands on
    // the edited cell.
    plan->item(k, 2)->setText("ou");
    QApplication::processEvents();
    EXPECT_EQ(plan->item(k, 2)->text(), QString("ou"));
    EXPECT_EQ(plan->item(0, 2)->text(), QString(""));

    // The new row's code column reads "code", which is how rowOf finds it, and its type reads
    // "pinyin".
    in<QPushButton>(sheet, "spAdd")->click();
    ASSERT_EQ(special->rowCount(), 2);
    const int added = rowOf(special, "code");
    ASSERT_GE(added, 0);
    EXPECT_EQ(special->item(added, 1)->text(), QString("pinyin"));
    // "ea" repeats the existing Special code, so an alert explains the rule and the cell goes back
    // to "code".
    special->item(added, 0)->setText("ea");
    QApplication::processEvents();
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->text(), QString("同编码映射请写在同一条中用竖线“|”分隔。"));
    alert()->close();
    QApplication::processEvents();
    EXPECT_EQ(rowOf(special, "code"), added);

    // setText emits no textEdited or editingFinished, so both signals are sent by hand to run the
    // field's checks: "1" is cleared, "O" kept.
    guide->setText("1");
    emit guide->textEdited("1");
    emit guide->editingFinished();
    EXPECT_EQ(guide->text(), QString(""));
    guide->setText("O");
    emit guide->textEdited("O");
    emit guide->editingFinished();
    EXPECT_EQ(guide->text(), QString("O"));
    EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-scheme-editor"));

    // QPointer goes null if the sheet is deleted on close, so the check accepts either a deleted
    // or a hidden sheet.
    QPointer<QDialog> open(sheet);
    in<QPushButton>(sheet, "save")->click();
    QApplication::processEvents();
    EXPECT_TRUE(!open || !open->isVisible());
    EXPECT_EQ(savedFinal("测试"), "ou");
    EXPECT_TRUE(posted().empty());
}

// Saving over another scheme's file asks first; a failed write keeps the editor open.
TEST_F(SchemeEditorViewTest, SaveAsksBeforeReplacingAnotherSchemeAndStaysOpenOnFailure) {
    QDialog* sheet = openURL("spEditor");
    ASSERT_TRUE(sheet);
    auto* files = in<QComboBox>(sheet, "fileList");
    ASSERT_TRUE(files);
    // Naming the other existing scheme must not overwrite it silently; the file still holds "ei"
    // while the alert waits.
    files->setEditText("别的");
    in<QPushButton>(sheet, "save")->click();
    QApplication::processEvents();
    ASSERT_TRUE(alert());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(savedFinal("别的"), "ei");
    EXPECT_TRUE(test::saveScreenshot(*alert(), "alert-scheme-editor-overwrite"));
    ASSERT_EQ(alert()->buttons().size(), 2);
    QAbstractButton* replace = nullptr;
    for (auto* b : alert()->buttons())
        if (b->text() == "替换") replace = b;
    ASSERT_TRUE(replace);
    replace->click();
    QApplication::processEvents();
    // Replacing writes the open content, loaded from "测试" with k = ao, into "别的".
    EXPECT_EQ(savedFinal("别的"), "ao");

    sheet = openURL("spEditor");
    ASSERT_TRUE(sheet);
    // A name that steps back out of its folder with ".." is refused, and the sheet stays open.
    in<QComboBox>(sheet, "fileList")->setEditText("sub/x/..");
    in<QPushButton>(sheet, "save")->click();
    QApplication::processEvents();
    ASSERT_TRUE(alert());
    EXPECT_TRUE(sheet->isVisible());
    alert()->close();
    // Clears any earlier entry, then makes "blocked" a plain file, so creating "blocked/x" must
    // fail; the alert names that path.
    fs::remove_all(plat::Paths::userFolder() / "KeyMaps" / "blocked");
    std::ofstream(plat::Paths::userFolder() / "KeyMaps" / "blocked") << "x";
    in<QComboBox>(sheet, "fileList")->setEditText("blocked/x");
    in<QPushButton>(sheet, "save")->click();
    QApplication::processEvents();
    ASSERT_TRUE(alert());
    EXPECT_NE(alert()->text().indexOf("blocked/x"), -1);
    EXPECT_TRUE(sheet->isVisible());
}

// 载入 of a name without a file keeps what is open and says so; saving the scheme in use
// with other keys says how its learnt words' keys followed.
TEST_F(SchemeEditorViewTest, AMissingSchemeAndTheLearntWordsKeysAreTold) {
    QDialog* sheet = openURL("spEditor");
    ASSERT_TRUE(sheet);
    auto* plan = in<QTableWidget>(sheet, "planTableView");
    auto* files = in<QComboBox>(sheet, "fileList");
    ASSERT_TRUE(plan && files);
    // A name with no file behind it: reload warns and leaves the table as it was, with k still
    // "ao".
    files->setEditText("没有的方案");
    in<QPushButton>(sheet, "reload")->click();
    QApplication::processEvents();
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->text(), QString("没有找到方案“没有的方案”"));
    EXPECT_EQ(alert()->informativeText(), QString("方案文件夹中没有“KeyMaps/没有的方案.plist”，编辑器中的内容没有改变。"));
    EXPECT_EQ(plan->item(rowOf(plan, "k"), 2)->text(), QString("ao"));
    EXPECT_TRUE(test::saveScreenshot(*alert(), "alert-scheme-editor-missing-file"));
    alert()->close();
    // Closing this sheet lets the next openURL build a fresh one that reads the newly active
    // scheme.
    sheet->reject();
    QApplication::processEvents();

    // 智能ABC in use, 我们 learnt as womf (wo men); f gives ang, and ; en.
    const auto shipped = plat::Paths::resourcePath(plat::Bundle::Kelvane, "智能ABC.plist");
    ASSERT_TRUE(shipped) << "made by the full build";
    fs::copy_file(*shipped, schemeFile("智能ABC"), fs::copy_options::overwrite_existing);
    fs::copy_file(*shipped, folder_ / "spScheme.plist", fs::copy_options::overwrite_existing);
    config_->inputPlanName = "智能ABC";
    config_->save();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ / "user.db").c_str(), &db), SQLITE_OK);
    // The learnt-words table is named after the scheme and holds one word, whose keys the save
    // must rewrite.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE \"智能ABC\" (Py TEXT NOT NULL, Word TEXT NOT NULL, Weight double NOT NULL, "
                           "New BOOL NOT NULL DEFAULT true); INSERT INTO \"智能ABC\" VALUES ('womf', '我们', 1, 1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the editor opens, so the row is on disk when the save adjusts learnt words.
    sqlite3_close(db);
    sheet = openURL("spEditor");
    ASSERT_TRUE(sheet);
    plan = in<QTableWidget>(sheet, "planTableView");
    plan->item(rowOf(plan, "f"), 2)->setText("ang");
    plan->item(rowOf(plan, ";"), 2)->setText("en");
    QApplication::processEvents();
    in<QPushButton>(sheet, "save")->click();
    QApplication::processEvents();
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->text(), QString("方案已保存，已学习的词已随键位调整。"));
    // The count of 1 matches the single row inserted above.
    EXPECT_EQ(alert()->informativeText(), QString("1 个已学习的词已改用新的键位，按原来的音节输入即可。"));
    EXPECT_TRUE(test::saveScreenshot(*alert(), "alert-scheme-editor-learnt-words"));
    alert()->close();
}

// The double-pinyin page opens the editor, and lists a scheme saved under a new name
// once the editor closes.
TEST_F(SchemeEditorViewTest, DoublePinyinPageOpensTheEditor) {
    // Settings tab 1, then mode tab 1, is where the double-pinyin page with the edit button sits.
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
    ASSERT_TRUE(tabs);
    tabs->setCurrentIndex(1);
    QApplication::processEvents();
    auto* button = window_->findChild<QPushButton*>("spEditorButton");
    ASSERT_TRUE(button);
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-doublepinyin-editbutton"));
    button->click();
    QApplication::processEvents();
    auto* sheet = window_->findChild<QDialog*>("spEditorSheet");
    ASSERT_TRUE(sheet);
    // Clearing resets the name to "new" and empties the special table.
    in<QPushButton>(sheet, "clearAll")->click();
    EXPECT_EQ(in<QComboBox>(sheet, "fileList")->currentText(), QString("new"));
    EXPECT_EQ(in<QTableWidget>(sheet, "specialTableView")->rowCount(), 0);
    in<QComboBox>(sheet, "fileList")->setEditText("我的方案");
    in<QPushButton>(sheet, "save")->click();
    QApplication::processEvents();
    EXPECT_TRUE(fs::is_regular_file(schemeFile("我的方案")));
    // The scheme selector is a sibling of the button; it must list the new name once the editor
    // closes after saving.
    auto* schemes = button->parentWidget()->findChild<QComboBox*>("spSelector");
    ASSERT_TRUE(schemes);
    EXPECT_GE(schemes->findText("我的方案"), 0);
}

} // namespace
} // namespace kelvane
