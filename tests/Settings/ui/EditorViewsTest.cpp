/*
 * Drives the settings window's editor sheets (punctuation map, guide-button tables, extra codes)
 * through widgets found by object name, checking both what they show and what a freshly read
 * ConfigManager(folder_) finds on disk after each action. Each test opens a sheet with openURL,
 * changes widgets directly or by sending key events, then calls processEvents so queued handlers
 * have run before the checks. Reading a new ConfigManager, rather than config_, proves the change
 * was written and not only held in memory. Screenshots record each notable state.
 */
#include "SettingsWindowFixture.h"
#include "Platform/Foundation/Paths.h"
#include "Settings/App/AppDelegate.h"
#include "Settings/App/SettingsController.h"
#include "Settings/ConfigManager.h"
#include "Settings/Editors/BootButtonTable.h"
#include "Settings/Editors/ExtraCodesController.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/SettingsWindow.h"
#include "support/TestHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

class EditorViewsTest : public test::SettingsWindowFixture {
protected:
    // Writes the settings before the window reads them, so each test starts from a saved file.
    void prepareSettings(ConfigManager& config) override { config.save(); }
};

TEST_F(EditorViewsTest, SystemTabOpensTheThreeEditors) {
    // Tab index 2 is the one whose three editor buttons the loop checks.
    controller_->selectTabViewItemAtIndex(2);
    QApplication::processEvents();
    for (const char* name : {"puncMapButton", "bootButtonButton", "extraCodeButton"}) {
        auto* button = window_->findChild<QPushButton*>(name);
        ASSERT_TRUE(button) << name;
        EXPECT_TRUE(button->isEnabled()) << name;
    }
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-advance-editors"));
    window_->findChild<QPushButton*>("extraCodeButton")->click();
    QApplication::processEvents();
    EXPECT_TRUE(window_->findChild<QDialog*>("extraCodeSheet"));
}

TEST_F(EditorViewsTest, PunctuationMapTableEditsRefusesDuplicatesAndFollowsTheSwitch) {
    QDialog* sheet = openURL("puncMap");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), QString("标点映射"));
    auto* table = in<QTableWidget>(sheet, "tableView");
    auto* force = in<QCheckBox>(sheet, "forceEngComma");
    ASSERT_TRUE(table && force);
    ASSERT_EQ(table->rowCount(), 23);
    EXPECT_EQ(table->item(0, 0)->text(), QString("!"));
    EXPECT_EQ(table->item(0, 1)->text(), QString("！"));
    EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-punc-map"));

    // Editing a mapped value saves at once: the reread map holds "，，" for ",".
    const int comma = rowOf(table, ",");
    table->item(comma, 1)->setText("，，");
    QApplication::processEvents();
    EXPECT_EQ(ConfigManager(folder_).puncMapDict.at(","), "，，");

    // "." already has a row, so the edit is refused with an alert and the cell goes back to ",".
    table->item(comma, 0)->setText(".");
    QApplication::processEvents();
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->text(), QString("映射英文符号不可以重复。"));
    EXPECT_EQ(table->item(comma, 0)->text(), QString(","));
    EXPECT_TRUE(test::saveScreenshot(*alert(), "alert-punc-map-duplicate"));
    alert()->close();

    // The added row is empty, appended as row 23 of 24 and made current.
    in<QPushButton>(sheet, "addRow")->click();
    QApplication::processEvents();
    ASSERT_EQ(table->rowCount(), 24);
    EXPECT_EQ(table->currentRow(), 23);
    EXPECT_EQ(table->item(23, 0)->text(), QString());

    // The switch disables the table while it is on and saves forceEngComma; a second click enables
    // the table again.
    force->click();
    EXPECT_FALSE(table->isEnabled());
    EXPECT_TRUE(ConfigManager(folder_).forceEngComma);
    EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-punc-map-forced"));
    force->click();
    EXPECT_TRUE(table->isEnabled());

    in<QPushButton>(sheet, "resetButton")->click();
    QApplication::processEvents();
    ASSERT_TRUE(alert());
    // The message says what the reset does; the small text warns.
    EXPECT_EQ(alert()->text(), QString("重置映射符号到默认配置，此行为不可恢复。"));
    EXPECT_EQ(alert()->informativeText(), QString("警告"));
    EXPECT_TRUE(test::saveScreenshot(*alert(), "alert-punc-map-reset"));
    // The confirm button is found by its text among the alert's buttons.
    QAbstractButton* proceed = nullptr;
    for (auto* b : alert()->buttons())
        if (b->text() == QString("继续")) proceed = b;
    ASSERT_TRUE(proceed);
    proceed->click();
    QApplication::processEvents();
    // Confirming the reset brings back the 23 default rows, both on screen and on disk.
    EXPECT_EQ(table->rowCount(), 23);
    EXPECT_EQ(ConfigManager(folder_).puncMapDict, defaultPuncMapDict());
}

// Space pressed as the punctuation map opens goes to the table (or the page while the
// switch has the table off), never to the switch.
TEST_F(EditorViewsTest, SpaceOnOpeningThePunctuationMapLeavesTheSwitchAlone) {
    // Each pass saves the switch's value before opening, so the sheet starts with the table
    // enabled, then disabled.
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "not forced");
        config_->forceEngComma = forced;
        config_->save();
        QDialog* sheet = openURL("puncMap");
        ASSERT_TRUE(sheet);
        auto* force = in<QCheckBox>(sheet, "forceEngComma");
        auto* table = in<QTableWidget>(sheet, "tableView");
        ASSERT_TRUE(force && table);
        // Focus is given after the sheet shows, so the test waits until some widget has it.
        ASSERT_TRUE(spinUntil([&] { return sheet->focusWidget() != nullptr; }));
        QWidget* focused = sheet->focusWidget();
        EXPECT_NE(focused, force);
        // With the table disabled the focus may sit elsewhere; only the switch is ruled out.
        if (!forced) {
            EXPECT_EQ(focused, table);
        }
        EXPECT_TRUE(test::saveScreenshot(*sheet, forced ? "sheet-punc-map-opened-forced" : "sheet-punc-map-opened"));
        // Press and release are both sent because a Qt button toggles on the release of space; a
        // press alone could never show the fault.
        for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, " ");
            QApplication::sendEvent(focused, &space);
        }
        QApplication::processEvents();
        EXPECT_EQ(force->isChecked(), forced);
        EXPECT_EQ(ConfigManager(folder_).forceEngComma, forced);
        // Closed so the next pass opens the sheet afresh with the other setting.
        sheet->close();
        QApplication::processEvents();
    }
}

// A letter pressed as the guide-button sheet opens never picks another table: the keys
// go to the table, not to the pop-up of tables.
TEST_F(EditorViewsTest, ALetterOnOpeningTheGuideButtonsLeavesTheTableInUse) {
    // Emptying the folder leaves exactly the default table and mine.plist, hence two entries.
    const fs::path tables = plat::Paths::userFolder() / "BootButtons";
    fs::remove_all(tables);
    ASSERT_TRUE(writeBootButtonTable(tables / "mine.plist", {{"a", "我"}}));
    QDialog* sheet = openURL("bootButton");
    ASSERT_TRUE(sheet);
    auto* list = in<QComboBox>(sheet, "configList");
    auto* table = in<QTableWidget>(sheet, "tableView");
    ASSERT_TRUE(list && table);
    ASSERT_EQ(list->count(), 2);
    ASSERT_TRUE(list->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return sheet->focusWidget() != nullptr; }));
    QWidget* focused = sheet->focusWidget();
    EXPECT_EQ(focused, table);
    EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-guide-buttons-opened"));
    // A combo box with focus jumps to an item starting with the typed letter, here mine.plist; the
    // table having focus keeps index 0.
    for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent m(type, Qt::Key_M, Qt::NoModifier, "m");
        QApplication::sendEvent(focused, &m);
    }
    QApplication::processEvents();
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(ConfigManager(folder_).bootButtonName, "BootButtons.plist");
    sheet->close();
    QApplication::processEvents();
}

TEST_F(EditorViewsTest, GuideButtonEditorListsTablesAndWritesEditedCells) {
    const fs::path tables = plat::Paths::userFolder() / "BootButtons";
    fs::remove_all(tables);
    ASSERT_TRUE(writeBootButtonTable(tables / "mine.plist", {{"a", "我"}}));
    QDialog* sheet = openURL("bootButton");
    ASSERT_TRUE(sheet);
    auto* list = in<QComboBox>(sheet, "configList");
    auto* table = in<QTableWidget>(sheet, "tableView");
    ASSERT_TRUE(list && table);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), QString("BootButtons.plist"));
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_TRUE(list->isEnabled());
    // The checked cells fit two rows per letter: 26 × 2 = 52, with a⇣ at row 1, b⇣ at row 3 and h
    // at row 14; column 0 holds keys and cannot be edited.
    ASSERT_EQ(table->rowCount(), 52);
    EXPECT_EQ(table->item(1, 0)->text(), QString("a⇣"));
    EXPECT_EQ(table->item(14, 1)->text(), QString("《》#光标左移"));  // "h"
    EXPECT_FALSE(table->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(table->item(0, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-boot-buttons"));

    // A cell edit writes BootButtons.plist at once and posts no reload notice.
    table->item(3, 1)->setText("乙");  // "b⇣"
    EXPECT_EQ(readBootButtonTable(tables / "BootButtons.plist")->at("b⇣"), "乙");
    EXPECT_TRUE(posted().empty());

    // setCurrentIndex does not emit activated, so the test emits it to run the handler that saves
    // the name, posts configNeedsReload once and loads mine.plist's 我.
    list->setCurrentIndex(1);
    emit list->activated(1);
    EXPECT_EQ(posted(), std::vector<std::string>{"configNeedsReload"});
    EXPECT_EQ(ConfigManager(folder_).bootButtonName, "mine.plist");
    EXPECT_EQ(table->item(0, 1)->text(), QString("我"));
    EXPECT_EQ(list->currentIndex(), 1);
}

TEST_F(EditorViewsTest, ExtraCharactersPageStoresFilteredTextAndBoxes) {
    // Set on the shared settings without saving; the sheet shows this value, as the field check
    // proves.
    config_->extraCode = ";,";
    QDialog* sheet = openURL("extraCode");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), QString("额外编码"));
    // Opening this sheet also selects the system tab.
    EXPECT_EQ(controller_->selectedIndex(), 2);
    auto* field = in<QLineEdit>(sheet, "extraCodeField");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QString(";,"));
    // With ";," stored, the first and third boxes are ticked; ticking xg below appends "/".
    const char* boxes[] = {"fh", "yh", "dh", "jh", "xg"};
    const bool on[] = {true, false, true, false, false};
    for (int i = 0; i < 5; ++i) {
        auto* box = in<QCheckBox>(sheet, boxes[i]);
        ASSERT_TRUE(box) << boxes[i];
        EXPECT_EQ(box->isChecked(), on[i]) << boxes[i];
    }
    EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-extra-codes"));

    in<QCheckBox>(sheet, "xg")->click();
    EXPECT_EQ(field->text(), QString(";,/"));
    // Filtering keeps the first of each allowed character in order: a and b dropped, 1 and ; kept,
    // the second 1 dropped, giving "1;".
    field->setText("ab1;1");
    emit field->editingFinished();
    EXPECT_EQ(field->text(), QString("1;"));
    EXPECT_EQ(ConfigManager(folder_).extraCode, "1;");
    // The boxes are not redrawn from the filtered text, so xg stays ticked though "/" is gone.
    EXPECT_TRUE(in<QCheckBox>(sheet, "xg")->isChecked());  // boxes keep their state

    // A key that commits is refused as it is typed, and the page says why.
    auto* notice = in<QLabel>(sheet, "extraCodeNotice");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text().isEmpty());
    field->setFocus();
    // Space typed into the field is refused before it is inserted, and the notice appears.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(field, &space);
    EXPECT_EQ(field->text(), QString("1;"));
    EXPECT_EQ(notice->text(), QString::fromStdString(ExtraCodesController::kRefusedNotice));
    // Text set all at once, as a paste would, is cleaned on textEdited: the tab and ideographic
    // space go, leaving "1;".
    field->setText(QString::fromUtf8("1;\t\u3000"));
    emit field->textEdited(field->text());
    EXPECT_EQ(field->text(), QString("1;"));
    EXPECT_EQ(notice->text(), QString::fromStdString(ExtraCodesController::kRefusedNotice));
    EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-extra-codes-refused"));
    // On editingFinished the space and tab are stripped, so "23" is saved; the notice stays up.
    field->setText("2 \t3");
    emit field->editingFinished();
    EXPECT_EQ(ConfigManager(folder_).extraCode, "23");
    EXPECT_EQ(notice->text(), QString::fromStdString(ExtraCodesController::kRefusedNotice));

    in<QPushButton>(sheet, "exturaCodeHelp")->click();
    QApplication::processEvents();
    QWidget* popover = nullptr;
    // The popover is the visible top-level widget that is neither the window, the sheet nor the
    // one named "progress".
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top != window_.get() && top != sheet && top->objectName() != "progress") popover = top;
    ASSERT_TRUE(popover);
    EXPECT_TRUE(test::saveScreenshot(*popover, "popover-extra-codes-help"));
}

} // namespace
} // namespace kelvane
