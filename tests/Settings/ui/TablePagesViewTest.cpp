/*
 * Drives the settings window's input-mode pages (code tables, double pinyin, combined) and its
 * sub-page sheets (custom phrases, key statistics, word library) through their Qt widgets, looked
 * up by object name. Each test clicks widgets, or sets a combo's index and emits activated by
 * hand. It then checks widget state and geometry, the config read back from folder_, the
 * notifications in posted(), and the files written under the per-user folder. Subclasses override
 * prepareSettings to give the fixture its starting config and code table. Imports and table
 * rebuilds run through a QtMainQueueDriver on the shared main queue, and the tests wait for them
 * by spinning the event loop. Screenshots are saved at each state worth seeing.
 */
#include "SettingsWindowFixture.h"
#include "ImportTestSupport.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Settings/App/SettingsController.h"
#include "Settings/ConfigManager.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Settings/Functions/ModelManager.h"
#include "Settings/Tables/CustomPhraseEditor.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/QtMainQueueDriver.h"
#include "Settings/ui/SettingsWindow.h"
#include "Platform/InputMethodKit/SystemServices.h"
#include "support/TestHome.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>
#include <QClipboard>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <QStandardItemModel>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Fixture for the table pages, with a page-aware widget lookup and the context that
// openSubPageSheet needs.
class TablePagesViewTest : public test::SettingsWindowFixture {
protected:
    // The input-mode pages share control names: the page in front is searched first.
    template <class T> T* find(const char* name) const {
        // The tab widget is looked up on each call because tests switch pages between lookups.
        auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
        // The search starts in the visible sub-page, so a control name used on several pages
        // resolves to the one on screen.
        if (tabs && tabs->currentWidget())
            if (T* found = tabs->currentWidget()->findChild<T*>(name)) return found;
        // Falls back to the whole window for controls outside the tab widget, and yields nullptr
        // when no widget has the name.
        return window_->findChild<T*>(name);
    }
    // Built from the three fixture objects, in the order PageContext takes them.
    ui::PageContext context() const { return {window_.get(), config_.get(), controller_.get()}; }
};

// A user table file should appear in the table pop-up, and changing the code length or ticking a
// box should be saved to disk.
TEST_F(TablePagesViewTest, PageListsTheUserTablesAndSavesItsControls) {
    // The folder must exist first, or the ofstream on the next line fails without a word and no
    // table is listed.
    fs::create_directories(plat::Paths::userFolder());
    // The pop-up lists this file as "mine", so the extension, written here in capitals, is not
    // part of the shown name.
    std::ofstream(plat::Paths::userFolder() / "mine.TXT") << "你\tn\n";
    config_->codeTableName = "mine";
    // The inputModeTabView lives on top-level tab 1.
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
    ASSERT_TRUE(tabs);
    // Sub-tab 2 is the code-table page. processEvents then lets the page fill its controls.
    tabs->setCurrentIndex(2);
    QApplication::processEvents();
    auto* tables = find<QComboBox>("mainSelector");
    ASSERT_TRUE(tables);
    EXPECT_GE(tables->findText("mine"), 0);
    auto* rules = find<QComboBox>("upMethods");
    ASSERT_TRUE(rules);
    // The rule pop-up always has five entries, and the text of some of them depends on the code
    // length.
    ASSERT_EQ(rules->count(), 5);
    EXPECT_EQ(rules->itemText(2), QString("统一第五码顶"));

    auto* length = find<QComboBox>("codeLength");
    ASSERT_TRUE(length);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand to run the page's
    // handler as a user pick would.
    length->setCurrentIndex(0);
    emit length->activated(0);
    // Entry 1 is renamed after the new code length: index 0 gives length 3, as the next check
    // shows.
    EXPECT_EQ(rules->itemText(1), QString("三码唯一上屏"));
    // A fresh ConfigManager reads from folder_, so this proves the value was saved to disk and not
    // only changed in memory.
    EXPECT_EQ(ConfigManager(folder_).codeLength, 3);

    auto* reveal = find<QCheckBox>("revealCode");
    ASSERT_TRUE(reveal);
    // click toggles from whatever state the profile had, so the saved value is compared with the
    // box's resulting state and not with a fixed value.
    reveal->click();
    EXPECT_EQ(ConfigManager(folder_).revealCode, reveal->isChecked());
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-codetables"));
}

// A code table in use, built of `rows` (SQL values), with its settings.
void prepareTable(ConfigManager& config, const char* rows, const char* title, int codeLength, int fourCode) {
    // Where the page looks for the table's database.
    fs::create_directories(plat::Paths::perUserFolder());
    // sqlite3_open creates the database file at the path the page reads. An ASSERT inside this
    // void helper only returns from the helper.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((plat::Paths::perUserFolder() / "mainCodeTable.database").c_str(), &db), SQLITE_OK);
    // The rows text is pasted in as the VALUES list, so it must be one or more comma-separated
    // (Code, Table, Weight) tuples.
    const std::string sql = "CREATE TABLE CodeTable (\"Code\" VARCHAR NOT NULL, \"Table\" VARCHAR NOT NULL, "
                            "\"Weight\" INTEGER NOT NULL DEFAULT 0);"
                            "INSERT INTO CodeTable VALUES" + std::string(rows) + ";";
    // Runs the CREATE and the INSERT in one call. A CodeTable already present in the file would
    // make the CREATE, and with it this assert, fail.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the window opens the same file.
    sqlite3_close(db);
    // The title becomes the table in use, at version 1.
    config.codeTableName = title;
    config.codeTableVersion = 1;
    // disableDatabase on with quanPin off is the setting the no-table test calls code tables
    // alone.
    config.disableDatabase = true;
    config.quanPin = false;
    config.codeLength = codeLength;
    config.fourCode = fourCode;
    // save writes these values to disk, where the window reads them.
    config.save();
}

// A table with codes longer than any code length: the two rules that would cut them
// are not offered, and the page says so.
class LongCodedTableViewTest : public TablePagesViewTest {
protected:
    // The codes are 8 and 19 letters long, both above the code length of 10. The note at the end
    // of the test reports the 19.
    void prepareSettings(ConfigManager& config) override {
        prepareTable(config, "('pszhhpzn','的',0),('zhzhshhszhshhszhshh','疆',0)", "五笔画", 10, 0);
    }
};

// A four-key table under 六码唯一上屏: the page says the code length is longer than
// every code.
class ShortCodedTableViewTest : public TablePagesViewTest {
protected:
    // Both codes have four letters, below the code length of 6. The note names the six-code unique
    // rule, the label entry 1 takes at length 6, as entry 1 reads three-code at length 3 in the
    // first test.
    void prepareSettings(ConfigManager& config) override {
        prepareTable(config, "('khlg','中国',0),('wqvb','你好',0)", "五笔86", 6, 1);
    }
};

// With code tables alone set up, selecting the input-mode tab shows the code-table page without
// choosing a sub-tab.
TEST_F(ShortCodedTableViewTest, ACodeLengthLongerThanEveryCodeIsSaid) {
    controller_->selectTabViewItemAtIndex(1);
    QApplication::processEvents();
    auto* note = find<QLabel>("codeLengthNote");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    // The note gives the longest code (4), the length set (6) and the length to use instead.
    EXPECT_EQ(note->text().toStdString(),
              "码表最长的编码是 4 码，码长 6 比它长，六码唯一上屏时连着打会打不出字：请把码长设为 4。");
    // No pop-up row may lie under the note.
    for (const char* name : {"mainSelector", "codeLength", "upMethods", "emptyCleanMethod"}) {
        auto* row = find<QComboBox>(name);
        ASSERT_TRUE(row) << name;
        // Both rectangles are mapped to window coordinates because the widgets have different
        // parents.
        const QRect r(row->mapTo(window_.get(), QPoint(0, 0)), row->size());
        EXPECT_FALSE(r.intersects(QRect(note->mapTo(window_.get(), QPoint(0, 0)), note->size()))) << name;
    }
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-code-length-too-long"));
}

// The saved settings alone make the tab open on the code-table page, which is sub-tab 2.
TEST_F(LongCodedTableViewTest, RulesThatWouldCutItsCodesAreNotOfferedAndThePageSaysSo) {
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->currentIndex(), 2);
    QApplication::processEvents();
    auto* rules = find<QComboBox>("upMethods");
    ASSERT_TRUE(rules);
    // Entries are disabled through item flags of a QStandardItemModel. qobject_cast gives nullptr
    // if the model is of another kind, and the next assert catches that.
    auto* model = qobject_cast<QStandardItemModel*>(rules->model());
    ASSERT_TRUE(model);
    // Only entries 0, 3 and 4 stay enabled, and entries 1 and 2 are greyed out for this table.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(model->item(i)->isEnabled(), i == 0 || i == 3 || i == 4) << i;
    auto* note = find<QLabel>("codeLengthNote");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    // 19 is the length of the longer code in the table set up for this test.
    EXPECT_TRUE(note->text().contains("最长编码 19 码")) << note->text().toStdString();
    // The note takes no row's room: every row keeps its height and the page's spacing,
    // and the note covers none of them.
    std::vector<QWidget*> rows;
    // Indices 0 to 3 are the pop-ups and 4 to 6 the check boxes. The gap check below relies on
    // this order.
    for (const char* name : {"mainSelector", "codeLength", "upMethods", "emptyCleanMethod"})
        rows.push_back(find<QComboBox>(name));
    for (const char* name : {"revealCode", "emptySlide", "codetableInUserDict"}) rows.push_back(find<QCheckBox>(name));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(rows[i]) << i;
        const QRect r(rows[i]->mapTo(window_.get(), QPoint(0, 0)), rows[i]->size());
        // A row shorter than its size hint would mean the note took its room.
        EXPECT_GE(r.height(), rows[i]->sizeHint().height()) << i;
        EXPECT_FALSE(r.intersects(QRect(note->mapTo(window_.get(), QPoint(0, 0)), note->size()))) << i;
        // The pop-ups stand one below the other, and so do the boxes.
        if (i > 0 && i != 4)
            EXPECT_GE(r.top() - rows[i - 1]->mapTo(window_.get(), QPoint(0, rows[i - 1]->height())).y(), 6) << i;
        // Each row must end inside the window, not be pushed off its lower edge.
        EXPECT_LE(r.bottom(), window_->height()) << i;
    }
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-long-codes"));
}

// Code tables alone with no table (as an earlier version could leave them): the tab
// opens on that page and says why nothing types.
class NoTableViewTest : public TablePagesViewTest {
protected:
    // No table name is set, so the profile uses code tables alone with no main table.
    void prepareSettings(ConfigManager& config) override {
        config.disableDatabase = true;
        config.quanPin = false;
        config.save();
    }
};

// The page must open by itself and say why nothing types.
TEST_F(NoTableViewTest, CodeTablesAloneWithoutATableSaysSo) {
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->currentIndex(), 2);
    QApplication::processEvents();
    // modeMessage is looked up on the window directly rather than through find.
    auto* message = window_->findChild<QLabel*>("modeMessage");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains("还没有主码表")) << message->text().toStdString();
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-codetables-no-table"));
}

// The first click on 纯码表 of a new profile, from the 全拼 page: the page grows to
// hold its rows and the note of the table being picked, none clipped or covered.
TEST_F(TablePagesViewTest, TheFirstCodeTablesClickShowsEveryRowOfThePage) {
    // A fresh profile selects the full-pinyin sub-tab first, and the test then makes the first
    // switch to code tables itself.
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
    ASSERT_TRUE(tabs);
    QApplication::processEvents();
    EXPECT_EQ(tabs->currentIndex(), 0);
    // The message is filled in after the switch, so the test spins until it shows text before
    // measuring.
    tabs->setCurrentIndex(2);
    auto* message = window_->findChild<QLabel*>("modeMessage");
    ASSERT_TRUE(message);
    ASSERT_TRUE(spinUntil([&] { return message->isVisible() && !message->text().isEmpty(); }));
    QApplication::processEvents();
    // The note's rectangle is taken once, after layout has settled, and every row is checked
    // against it.
    const QRect note(message->mapTo(window_.get(), QPoint(0, 0)), message->size());
    for (const char* name : {"mainSelector", "codeLength", "upMethods", "emptyCleanMethod"}) {
        auto* row = find<QComboBox>(name);
        ASSERT_TRUE(row) << name;
        const QRect r(row->mapTo(window_.get(), QPoint(0, 0)), row->size());
        EXPECT_TRUE(row->isVisible()) << name;
        EXPECT_GE(r.height(), row->sizeHint().height()) << name;
        EXPECT_LE(r.bottom(), window_->height()) << name;
        EXPECT_FALSE(r.intersects(note)) << name;
    }
    EXPECT_LE(note.bottom(), window_->height());
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-first-click"));
}

// Only the base layout file is offered. The _rev file does not appear in the pop-up. The files
// hold only "x" because listing them depends on their names alone.
TEST_F(TablePagesViewTest, DoublePinyinPageShowsAssistOffAndTurnsItOn) {
    fs::create_directories(plat::Paths::userFolder() / "KeyMaps");
    std::ofstream(plat::Paths::userFolder() / "KeyMaps" / "测试方案.plist") << "x";
    std::ofstream(plat::Paths::userFolder() / "KeyMaps" / "测试方案_rev.plist") << "x";
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
    ASSERT_TRUE(tabs);
    tabs->setCurrentIndex(1);
    QApplication::processEvents();

    auto* schemes = find<QComboBox>("spSelector");
    ASSERT_TRUE(schemes);
    EXPECT_GE(schemes->findText("测试方案"), 0);
    EXPECT_LT(schemes->findText("测试方案_rev"), 0);
    auto* assist = find<QCheckBox>("assistCheckBox");
    auto* tables = find<QComboBox>("assistSelector");
    ASSERT_TRUE(assist && tables);
    EXPECT_FALSE(assist->isChecked());
    EXPECT_FALSE(tables->isEnabled());
    // The channel is cleared so that posted() shows only what the assist click sends.
    channel_->clear();
    assist->click();
    // Turning assist on enables the table pop-up but leaves it without a pick (index -1). No
    // notification is posted until a table is chosen.
    EXPECT_TRUE(tables->isEnabled());
    EXPECT_EQ(tables->currentIndex(), -1);
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-doublepinyin-assist"));
}

// On a new profile the 双拼 tab shows the default layout and puts it in use; the
// built-in layouts that hold another's keys say so beside their names.
TEST_F(TablePagesViewTest, DoublePinyinTabOnANewProfileShowsTheLayoutInUse) {
    ::setenv("KELVANE_RESOURCES", KELVANE_RESOURCE_DIR, 1);
    // KELVANE_RESOURCES was just pointed at the resource folder so the built-in layouts are found.
    // It is unset at the end of the test.
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
    ASSERT_TRUE(tabs);
    tabs->setCurrentIndex(1);
    QApplication::processEvents();
    auto* schemes = find<QComboBox>("spSelector");
    auto* message = find<QLabel>("schemeMessage");
    ASSERT_TRUE(schemes && message);
    // On a new profile 智能ABC is the layout shown and in use.
    EXPECT_EQ(schemes->currentText(), QString("智能ABC"));
    EXPECT_GE(schemes->findText("小浪双拼（同小鹤双拼）"), 0);
    EXPECT_GE(schemes->findText("国标双拼（同自然码）"), 0);
    EXPECT_TRUE(message->isHidden());
    // Opening the tab put the default layout in place: the per-user spScheme.plist now parses to
    // the same contents as the built-in file.
    EXPECT_EQ(plat::readPlistFile(plat::Paths::perUserFolder() / "spScheme.plist"),
              plat::readPlistFile(fs::path(KELVANE_RESOURCE_DIR) / "智能ABC.plist"));
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-doublepinyin-new-profile"));
    // The pop-up's list lives in its own window, which is shot separately, and the pop-up is then
    // closed.
    schemes->showPopup();
    QApplication::processEvents();
    EXPECT_TRUE(test::saveScreenshot(*schemes->view()->window(), "combo-doublepinyin-schemes"));
    schemes->hidePopup();

    // A label names the scheme it stands for: picking it puts that scheme in place.
    const int xiaolang = schemes->findText("小浪双拼（同小鹤双拼）");
    // The entry's label carries a note in brackets, but the config stores the bare scheme name,
    // and the matching plist is copied into place.
    schemes->setCurrentIndex(xiaolang);
    emit schemes->activated(xiaolang);
    QApplication::processEvents();
    EXPECT_EQ(config_->inputPlanName, "小浪双拼");
    EXPECT_EQ(plat::readPlistFile(plat::Paths::perUserFolder() / "spScheme.plist"),
              plat::readPlistFile(fs::path(KELVANE_RESOURCE_DIR) / "小浪双拼.plist"));

    // A layout that cannot be put in place: the page says so, which layout still
    // types and what to do, beside the options without squeezing a row.
    std::ofstream(plat::Paths::userFolder() / "KeyMaps" / "坏方案.plist") << "<plist><dict>";
    // Leaving the tab and coming back makes the page list the folder again, so the new file shows
    // up.
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(1);
    QApplication::processEvents();
    std::vector<QWidget*> rows{schemes};
    for (const char* name : {"assistCheckBox", "assistSelector", "spEditorButton", "revealAssist", "dupGoBack",
                             "wordFirst", "quickExtraButton"})
        rows.push_back(find<QWidget>(name));
    // Geometry is taken relative to each row's parent, so the check after the failure catches any
    // shift or squeeze.
    std::vector<std::pair<int, int>> before;  // each row's top and height
    for (QWidget* w : rows) {
        ASSERT_TRUE(w);
        before.emplace_back(w->y(), w->height());
    }
    const int broken = schemes->findText("坏方案");
    ASSERT_GE(broken, 0);
    schemes->setCurrentIndex(broken);
    emit schemes->activated(broken);
    QApplication::processEvents();
    EXPECT_FALSE(message->isHidden());
    // The message names the broken layout, the layout that still types (the one picked before),
    // and the two ways out.
    EXPECT_EQ(message->text(), QString("未能换上双拼方案“坏方案”：方案文件内容不是属性列表。仍在使用双拼方案“小浪双拼”。"
                                       "请选择其他方案，或在方案文件夹中改好“坏方案.plist”后再选。"));
    // Showing the message must not move or resize any row.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(std::make_pair(rows[i]->y(), rows[i]->height()), before[i]) << rows[i]->objectName().toStdString();
    // The whole message shows, inside the page and over no control.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    QWidget* page = message->parentWidget();
    // The message lies inside its page's rectangle, in the parent's coordinates, like the rows'
    // geometry.
    EXPECT_TRUE(page->rect().contains(message->geometry())) << page->objectName().toStdString();
    for (QWidget* w : rows)
        EXPECT_FALSE(message->geometry().intersects(w->geometry())) << w->objectName().toStdString();
    // The pop-up goes back to the layout still in use, shown with its bracketed label.
    EXPECT_EQ(schemes->currentText(), QString("小浪双拼（同小鹤双拼）"));
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-doublepinyin-not-in-place"));
    ::unsetenv("KELVANE_RESOURCES");
}

// The help beside the semicolon switch says what a layout's own keys do.
TEST_F(TablePagesViewTest, SemicolonHelpTellsWhatALayoutsOwnKeysDo) {
    // The help button opens a pop-over whose text explains the semicolon switch.
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
    ASSERT_TRUE(tabs);
    tabs->setCurrentIndex(1);
    QApplication::processEvents();
    auto* help = find<QPushButton>("quickExtraHelp");
    ASSERT_TRUE(help);
    help->click();
    QApplication::processEvents();
    // A QPointer becomes null if the pop-over is deleted, so a freed widget is never used.
    QPointer<QWidget> shown = window_->findChild<QWidget*>("popOver");
    ASSERT_TRUE(shown);
    auto* text = shown->findChild<QLabel*>("popOverText");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().contains("自动作为编码键")) << text->text().toStdString();
    EXPECT_TRUE(test::saveScreenshot(*shown, "popover-doublepinyin-semicolon-help"));
    shown->close();
}

// A scheme in use that types ";" shows the semicolon switch on and fixed; one
// chosen on the page that does not frees it again.
TEST_F(TablePagesViewTest, DoublePinyinPageShowsTheSemicolonOfTheSchemeInUse) {
    // The 微软双拼2003 scheme is copied into place as spScheme.plist, and inputPlanName is set to
    // match, so the page sees it as the scheme in use.
    fs::create_directories(plat::Paths::perUserFolder());
    fs::copy_file(fs::path(KELVANE_RESOURCE_DIR) / "微软双拼2003.plist", plat::Paths::perUserFolder() / "spScheme.plist",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(plat::Paths::userFolder() / "KeyMaps");
    // A user layout built by test::layoutFile, used as the one that frees the switch again.
    std::ofstream(plat::Paths::userFolder() / "KeyMaps" / "字母方案.plist") << test::layoutFile("ing");
    config_->inputPlanName = "微软双拼2003";
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
    ASSERT_TRUE(tabs);
    tabs->setCurrentIndex(1);
    QApplication::processEvents();

    auto* semicolon = find<QCheckBox>("quickExtraButton");
    ASSERT_TRUE(semicolon);
    // With this scheme in use the semicolon switch is on and cannot be changed.
    EXPECT_TRUE(semicolon->isChecked());
    EXPECT_FALSE(semicolon->isEnabled());
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-doublepinyin-semicolon"));

    auto* schemes = find<QComboBox>("spSelector");
    ASSERT_TRUE(schemes);
    const int letters = schemes->findText("字母方案");
    ASSERT_GE(letters, 0);
    // Picking the user layout frees the switch: it becomes unticked and enabled.
    schemes->setCurrentIndex(letters);
    emit schemes->activated(letters);
    QApplication::processEvents();
    EXPECT_FALSE(semicolon->isChecked());
    EXPECT_TRUE(semicolon->isEnabled());
}

// The combined page is sub-tab 3. It holds a full-pinyin view and a double-pinyin view, with the
// main-table and assist rows, and switches mode through its radio buttons.
TEST_F(TablePagesViewTest, CombinedPageShowsTheSettingsAndSwitchesTheMode) {
    const fs::path user = plat::Paths::userFolder();
    fs::create_directories(user / "KeyMaps");
    std::ofstream(user / "KeyMaps" / "测试方案.plist") << "x";
    std::ofstream(user / "KeyMaps" / "测试方案_rev.plist") << "x";
    std::ofstream(user / "mine.TXT") << "你\tn\n";
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
    ASSERT_TRUE(tabs);
    // processEvents lets the page build before any lookup.
    tabs->setCurrentIndex(3);
    QApplication::processEvents();
    ASSERT_TRUE(find<QWidget>("mixView"));

    // Defaults: full pinyin, no main table, no assist table.
    auto* quanpinView = find<QWidget>("quanpinView");
    auto* shuangpinView = find<QWidget>("shuangpinView");
    auto* main = find<QCheckBox>("mainCheckBox");
    auto* tables = find<QComboBox>("mainSelector");
    auto* rules = find<QComboBox>("upMethods");
    auto* schemes = find<QComboBox>("spSelector");
    auto* shuangpin = find<QRadioButton>("shuangpinButton");
    ASSERT_TRUE(quanpinView && shuangpinView && main && tables && rules && schemes && shuangpin);
    EXPECT_TRUE(quanpinView->isVisible());
    EXPECT_FALSE(shuangpinView->isVisible());
    EXPECT_FALSE(main->isChecked());
    EXPECT_FALSE(tables->isEnabled());
    EXPECT_FALSE(rules->isEnabled());
    EXPECT_GE(tables->findText("mine"), 0);
    EXPECT_EQ(rules->count(), 5);
    // With the default code length, entry 1 reads as the four-code rule.
    EXPECT_EQ(rules->itemText(1), QString("四码唯一上屏"));
    EXPECT_GE(schemes->findText("测试方案"), 0);
    EXPECT_LT(schemes->findText("测试方案_rev"), 0);
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-combined-quanpin"));

    channel_->clear();
    // Switching to double pinyin turns quanPin off on disk and posts four notifications in this
    // order, two config reloads, then plan and database-link reloads, and it writes a
    // spScheme.plist that parses.
    shuangpin->click();
    EXPECT_FALSE(quanpinView->isVisible());
    EXPECT_TRUE(shuangpinView->isVisible());
    EXPECT_FALSE(ConfigManager(folder_).quanPin);
    // Double pinyin starts with the layout the pop-up shows in use.
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "configNeedsReload", "needReloadPlan",
                                                  "needsReloadDBLink"}));
    EXPECT_TRUE(plat::readPlistFile(plat::Paths::perUserFolder() / "spScheme.plist"));

    channel_->clear();
    // Enabling the main table only unlocks its pop-ups. Nothing is posted until a table is picked,
    // and the table pop-up starts with no pick.
    main->click();
    EXPECT_TRUE(tables->isEnabled());
    EXPECT_TRUE(rules->isEnabled());
    EXPECT_EQ(tables->currentIndex(), -1);
    EXPECT_TRUE(posted().empty());
    auto* message = find<QLabel>("schemeMessage");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->isHidden());
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-combined"));

    // A layout picked that could not be put in place (测试方案 is no layout) is told
    // once in an alert, with which layout still types and what to do; the page keeps
    // its rows and shows the layout in use.
    const auto rowTops = [&] {
        // Tops are taken in window coordinates. Missing widgets are left out, so the size check
        // below catches any that are absent.
        std::vector<int> tops;
        for (const char* name : {"assistCheckBox", "revealAssist", "mainCheckBox", "upMethods", "codetableInUserDict"})
            if (auto* w = find<QWidget>(name)) tops.push_back(w->mapTo(window_.get(), QPoint(0, 0)).y());
        return tops;
    };
    const auto before = rowTops();
    ASSERT_EQ(before.size(), 5u);
    // The test-made file holds only "x", so putting it in place fails.
    const int broken = schemes->findText("测试方案");
    schemes->setCurrentIndex(broken);
    emit schemes->activated(broken);
    QApplication::processEvents();
    // On this page the failure goes to an alert: schemeMessage stays hidden and the rows keep
    // their places.
    EXPECT_TRUE(message->isHidden());
    EXPECT_EQ(rowTops(), before);
    EXPECT_EQ(schemes->currentText(), QString("智能ABC"));
    QMessageBox* box = nullptr;
    // Older notices may still exist as children, so the last visible one is taken.
    for (auto* b : window_->findChildren<QMessageBox*>("settingsNotice"))
        if (b->isVisible()) box = b;
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QString("未能换上双拼方案“测试方案”：方案文件内容不是属性列表。仍在使用双拼方案“智能ABC”。"
                                   "请选择其他方案，或在方案文件夹中改好“测试方案.plist”后再选。"));
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-combined-not-in-place"));
    EXPECT_TRUE(test::saveScreenshot(*box, "alert-combined-layout-not-in-place"));
    box->accept();
    QApplication::processEvents();
    // After the alert the config holds no set-aside message, so the failure is not shown a second
    // time.
    EXPECT_TRUE(config_->takeSetAsideMessage().empty()) << "told once";
}

TEST_F(TablePagesViewTest, CombinedPageRebuildClosesItsSheetOrKeepsItWithTheMessage) {
    // The driver makes main-queue work run while the test spins Qt's event loop, which the rebuild
    // needs to finish.
    ui::QtMainQueueDriver driver(plat::MainQueue::shared());
    const fs::path text = plat::Paths::userFolder() / "mine.txt";
    fs::create_directories(text.parent_path());
    std::ofstream(text) << "你\tn\n好\th\n";
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
    ASSERT_TRUE(tabs);
    tabs->setCurrentIndex(3);
    QApplication::processEvents();
    auto* main = find<QCheckBox>("mainCheckBox");
    auto* tables = find<QComboBox>("mainSelector");
    ASSERT_TRUE(main && tables);
    // Ticking the main table enables the table pop-up used by pick.
    main->click();

    // The progress sheet is found among top-level widgets by name and visibility, so a hidden
    // leftover does not count.
    auto progressSheet = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "progress" && top->isVisible()) return top;
        return static_cast<QWidget*>(nullptr);
    };
    // pick selects "mine" and waits for the rebuild. expectClosed says whether the sheet should be
    // gone, on success, or left up with its done button on, on failure. Its ASSERTs return only
    // from the lambda.
    auto pick = [&](bool expectClosed) {
        const int index = tables->findText("mine");
        ASSERT_GE(index, 0);
        tables->setCurrentIndex(index);
        emit tables->activated(index);
        ASSERT_TRUE(progressSheet());
        // Served until the rebuild has ended: the sheet closes, or its done button comes on.
        QElapsedTimer clock;
        clock.start();
        // Waits up to 30 s, spinning events with 5 ms sleeps, and stops as soon as the sheet is
        // gone or its done button comes on.
        while (clock.elapsed() < 30000) {
            QApplication::processEvents();
            QThread::msleep(5);
            QWidget* sheet = progressSheet();
            if (!sheet) break;
            if (auto* done = sheet->findChild<QPushButton*>("doneButton"); done && done->isEnabled()) break;
        }
        // On a mismatch the sheet's text is printed to show why the rebuild ended as it did.
        EXPECT_EQ(progressSheet() == nullptr, expectClosed)
            << (progressSheet() ? progressSheet()->findChild<QLabel*>("text")->text().toStdString() : "");
    };

    // The first rebuild succeeds: the sheet closes and the table becomes the one in use at version
    // 1.
    pick(true);
    EXPECT_EQ(config_->codeTableName, "mine");
    EXPECT_EQ(config_->codeTableVersion, 1);
    EXPECT_TRUE(main->isChecked());

    // With the source file gone the second rebuild fails, so the sheet stays up with a reason.
    fs::remove(text);
    pick(false);
    QWidget* sheet = progressSheet();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->findChild<QLabel*>("text")->text().isEmpty());
    EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-progress-combined-failed"));
    // The table in use stays, and the page says so.
    EXPECT_EQ(config_->codeTableName, "mine");
    EXPECT_EQ(config_->codeTableVersion, 1);
    EXPECT_TRUE(main->isChecked());
    EXPECT_TRUE(tables->isEnabled());
    // Only the done button closes a sheet left up after a failure.
    sheet->findChild<QPushButton*>("doneButton")->click();
    QApplication::processEvents();
    EXPECT_FALSE(progressSheet());
}

// A desktop whose launcher opens nothing.
class FailingLauncher : public plat::RecordingSystemServices {
public:
    // Records the call through the base class so calls() still lists it, then reports that nothing
    // opened.
    bool openURL(const std::string& url) override {
        RecordingSystemServices::openURL(url);
        return false;
    }
};

// The folder buttons of the three pages: opened, they say nothing; when nothing opens the
// folder, a message gives its full path.
TEST_F(TablePagesViewTest, FolderButtonsSayWhereTheFolderIsWhenNothingOpensIt) {
    // Each page's folder button must open its folder and say nothing, and must show the folder's
    // full path when opening fails.
    const fs::path user = plat::Paths::userFolder();
    fs::create_directories(user / "KeyMaps");
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = window_->findChild<QTabWidget*>("inputModeTabView");
    ASSERT_TRUE(tabs);
    // The sub-tab index, the button's expected title, and the folder the button should open.
    struct Page {
        int tab;
        const char* title;
        fs::path folder;
    };
    const Page pages[] = {{1, "打开方案文件夹", user / "KeyMaps"},
                          {2, "打开码表文件夹", user},
                          {3, "打开码表文件夹", user}};
    // Every page is first tried with a launcher that succeeds, then with one that fails.
    for (bool opens : {true, false}) {
        for (const auto& page : pages) {
            SCOPED_TRACE(std::to_string(page.tab) + (opens ? " opens" : " fails"));
            // Both launchers are made each time and the reference picks one. The cast gives both
            // branches of the conditional the same base type.
            plat::RecordingSystemServices working;
            FailingLauncher failing;
            plat::RecordingSystemServices& launcher = opens ? working : static_cast<plat::RecordingSystemServices&>(failing);
            // The page opens folders through the shared services, so the chosen launcher is
            // installed just before the click.
            plat::SystemServices::setShared(&launcher);
            tabs->setCurrentIndex(page.tab);
            QApplication::processEvents();
            auto* button = find<QPushButton>("openCTDir");
            ASSERT_TRUE(button);
            EXPECT_EQ(button->text(), QString(page.title));
            button->click();
            // Cleared right after the click, because both launchers are locals that die at the end
            // of this iteration.
            plat::SystemServices::setShared(nullptr);
            // The expected URL is built the same way for the comparison: normalised path, file
            // URL, fully percent-encoded.
            const std::string url = QUrl::fromLocalFile(QString::fromStdString(page.folder.lexically_normal().string()))
                                        .toString(QUrl::FullyEncoded)
                                        .toStdString();
            // Exactly one open call is made, for the page's folder.
            EXPECT_EQ(launcher.calls(), std::vector<std::string>{"open:" + url});
            QApplication::processEvents();
            // With a launcher that succeeds, no alert exists at all.
            auto* alert = window_->findChild<QMessageBox*>("folderAlert");
            if (opens) {
                EXPECT_FALSE(alert);
                continue;
            }
            ASSERT_TRUE(alert);
            EXPECT_TRUE(alert->isVisible());
            // The alert gives the folder's full normalised path.
            EXPECT_TRUE(alert->text().contains(QString::fromStdString(page.folder.lexically_normal().string())))
                << alert->text().toStdString();
            if (page.tab == 1) EXPECT_TRUE(test::saveScreenshot(*alert, "alert-open-folder"));
            // Closing must destroy the alert. Posted deferred deletes are flushed so the QPointer
            // goes null, and the next page's findChild cannot find this alert.
            QPointer<QMessageBox> closing(alert);
            alert->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(closing);
        }
    }
}

TEST_F(TablePagesViewTest, CustomPhraseEditorAddsARowAndRefusesAnEmptyCode) {
    // The custom-phrase sheet may be its own top-level window, so the table is searched for among
    // all top-level widgets.
    ASSERT_TRUE(ui::openSubPageSheet({window_.get(), config_.get(), controller_.get()}, "customCodetable"));
    QApplication::processEvents();
    QTableWidget* table = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (!table) table = top->findChild<QTableWidget*>("customTable");
    ASSERT_TRUE(table);
    const int before = table->rowCount();
    // The clipboard text becomes the phrase of the new row.
    QApplication::clipboard()->setText("剪贴板里的字");
    auto* add = table->parentWidget()->findChild<QPushButton*>("addRow");
    ASSERT_TRUE(add);
    add->click();
    ASSERT_EQ(table->rowCount(), before + 1);
    // A new row starts with a placeholder code and the clipboard text as its phrase.
    EXPECT_EQ(table->item(before, 0)->text(), QString("Code Here!"));
    EXPECT_EQ(table->item(before, 1)->text(), QString("剪贴板里的字"));
    // Clearing the code puts the placeholder back, so a row never keeps an empty code.
    table->item(before, 0)->setText("");
    EXPECT_EQ(table->item(before, 0)->text(), QString("Code Here!"));
    // The third column keeps the "3" typed into it.
    table->item(before, 2)->setText("3");
    EXPECT_EQ(table->item(before, 2)->text(), QString("3"));
    EXPECT_TRUE(test::saveScreenshot(*table->window(), "sheet-custom-phrases"));
}

TEST_F(TablePagesViewTest, KeyStatisticsShowSixCountsAndReset) {
    // l6 is the label that shows the total. Reset sets it to 0.
    ASSERT_TRUE(ui::openSubPageSheet({window_.get(), config_.get(), controller_.get()}, "keyLogger"));
    QApplication::processEvents();
    QLabel* total = nullptr;
    QPushButton* reset = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!total) total = top->findChild<QLabel*>("l6");
        if (!reset) reset = top->findChild<QPushButton*>("reset");
    }
    ASSERT_TRUE(total && reset);
    reset->click();
    EXPECT_EQ(total->text(), QString("0"));
    // The fourth caption says what its sum counts: the month of the day 30 days back.
    QStringList captions;
    // Captions are the labels without an object name. The fourth one names the month of the day 30
    // days back, not the previous month.
    for (auto* label : total->parentWidget()->findChildren<QLabel*>())
        if (label->objectName().isEmpty()) captions << label->text();
    EXPECT_TRUE(captions.contains("30 天前那天所在的月")) << captions.join(",").toStdString();
    EXPECT_FALSE(captions.contains("上月")) << captions.join(",").toStdString();
    EXPECT_TRUE(test::saveScreenshot(*total->window(), "sheet-key-statistics"));
}

TEST_F(TablePagesViewTest, SystemTabOpensTheWordLibraryPageWhenTheOptionIsOn) {
    // Top-level tab 2 holds the word-library option and its manage button.
    controller_->selectTabViewItemAtIndex(2);
    QApplication::processEvents();
    auto* manage = find<QPushButton>("extendedButton");
    auto* option = find<QCheckBox>("extendedBox");
    ASSERT_TRUE(manage && option);
    // Clicks only when the box is off, so the click never turns the option off.
    if (!option->isChecked()) option->click();
    EXPECT_TRUE(config_->extendedDict);
    EXPECT_TRUE(manage->isEnabled());
    manage->click();
    QApplication::processEvents();
    EXPECT_TRUE(findAnywhere<QTableWidget>("extendedTable"));
    // The sheet is accepted if it opened, so it does not stay up after the test.
    if (auto* sheet = findAnywhere<QDialog>("extendedSheet")) sheet->accept();
}

TEST_F(TablePagesViewTest, WordLibraryPageImportsATickedFileBehindTheProgressSheet) {
    // The driver lets the import, started from the main queue, run while the test spins.
    ui::QtMainQueueDriver driver(plat::MainQueue::shared());
    config_->extendedDict = true;
    const fs::path folder = plat::Paths::userFolder() / "Extended";
    fs::create_directories(folder);
    // 成语 has two lines, the second with a weight of 7. abc has a single line, which the failure
    // step below relies on.
    std::ofstream(folder / "成语.txt") << "一心一意\tyi'xin'yi'yi\n三心二意\tsan'xin'er'yi\t7\n";
    std::ofstream(folder / "abc.TXT") << "坏\n";
    ASSERT_TRUE(ui::openSubPageSheet(context(), "extended"));
    QApplication::processEvents();
    auto* table = findAnywhere<QTableWidget>("extendedTable");
    ASSERT_TRUE(table);
    // One row per file, each 25 px high.
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->rowHeight(0), 25);
    const auto nameOf = [&](int row) { return table->cellWidget(row, 0)->findChild<QLabel*>("nameLabel")->text(); };
    const auto boxOf = [&](int row) { return table->cellWidget(row, 0)->findChild<QCheckBox*>("checkBox"); };
    // abc is listed above 成语 while neither is imported.
    EXPECT_EQ(nameOf(0), QString("abc"));
    EXPECT_EQ(nameOf(1), QString("成语"));
    // A file not imported shows "--" in place of its entry count, and its box is unticked.
    EXPECT_EQ(table->item(1, 1)->text(), QString("-- 条"));
    EXPECT_FALSE(boxOf(1)->isChecked());
    // The file can be found under a lowercase .txt name once the sheet has opened.
    EXPECT_TRUE(fs::exists(folder / "abc.txt"));
    EXPECT_TRUE(test::saveScreenshot(*table->window(), "sheet-extended"));

    // Ticking 成语 imports it; the list then shows it first, ticked, with its count.
    boxOf(1)->click();
    ASSERT_TRUE(spinUntil([&] { return table->rowCount() == 2 && boxOf(0) && boxOf(0)->isChecked(); }));
    EXPECT_EQ(nameOf(0), QString("成语"));
    EXPECT_EQ(table->item(0, 1)->text(), QString("2 条"));
    EXPECT_TRUE(test::saveScreenshot(*table->window(), "sheet-extended-imported"));

    // A file that fails keeps the progress sheet up with its reason and the done button on.
    boxOf(1)->click();
    QPointer<QDialog> progress;
    ASSERT_TRUE(spinUntil([&] {
        progress = window_->findChild<QDialog*>("progress");
        return progress && progress->isVisible() && progress->findChild<QPushButton*>("doneButton")->isEnabled();
    }));
    EXPECT_EQ(progress->findChild<QLabel*>("text")->text(), QString("文件只有一行，至少需要两行才能导入。"));
    // It sits over the word-library sheet, which waits for it.
    EXPECT_EQ(progress->parentWidget(), table->window());
    EXPECT_TRUE(test::saveScreenshot(*progress, "sheet-extended-failed"));
    progress->findChild<QPushButton*>("doneButton")->click();
    // The QPointer lets the wait end safely if the sheet is deleted and not just hidden.
    EXPECT_TRUE(spinUntil([&] { return !progress || !progress->isVisible(); }));

    // The help pop-over is searched for anywhere, since it may not belong to the main window.
    auto* help = findAnywhere<QPushButton>("helpButton");
    ASSERT_TRUE(help);
    help->click();
    QApplication::processEvents();
    auto* text = findAnywhere<QLabel>("popOverText");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().startsWith("在此页面选中点击名称左侧勾选"));
    EXPECT_TRUE(test::saveScreenshot(*text->window(), "popover-extended-help"));
    text->window()->close();
}

TEST_F(TablePagesViewTest, CustomPhraseDropTakesOneLocalFileWithinTheLimit) {
    // The drop's import runs on the main queue, which this driver serves.
    ui::QtMainQueueDriver driver(plat::MainQueue::shared());
    ASSERT_TRUE(ui::openSubPageSheet(context(), "customCodetable"));
    QApplication::processEvents();
    auto* table = findAnywhere<QTableWidget>("customTable");
    ASSERT_TRUE(table);
    QWidget* view = table->parentWidget();
    const fs::path dir = taviro::test::freshDir("drop");
    // A plist array with one entry holding a shortcut and a phrase, the only valid file here.
    std::ofstream(dir / "list.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array><dict><key>shortcut</key>"
           "<string>dz</string><key>phrase</key><string>拖进来的</string></dict></array></plist>";
    std::ofstream(dir / "other.plist") << "x";
    {
        // Opened in its own block so the stream is closed before the resize.
        std::ofstream big(dir / "big.plist");
    }
    // One byte over the editor's drop limit, so only the size can cause a refusal.
    fs::resize_file(dir / "big.plist", CustomPhraseEditor::kMaxDropBytes + 1);
    // Builds a local file URL for a name in the test folder.
    const auto local = [&](const char* name) { return QUrl::fromLocalFile(QString::fromStdString((dir / name).string())); };
    struct Case {
        const char* what;
        QList<QUrl> urls;
        bool accepted;
    } cases[] = {
        {"one local file", {local("list.plist")}, true},
        {"two files", {local("list.plist"), local("other.plist")}, false},
        {"a remote file", {QUrl("https://example.com/list.plist")}, false},
        {"a file over the limit", {local("big.plist")}, false},
        {"a missing file", {local("absent.plist")}, false},
        {"a folder", {QUrl::fromLocalFile(QString::fromStdString(dir.string()))}, false},
    };
    // Only a single existing local file within the limit may be accepted. Two files, a remote URL,
    // an oversize file, a missing file and a folder are all refused.
    for (const auto& c : cases) {
        QMimeData data;
        data.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The event is marked ignored first, so isAccepted reflects only what the view's handler
        // did.
        enter.ignore();
        QApplication::sendEvent(view, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted) << c.what;
    }

    const int before = table->rowCount();
    QMimeData data;
    data.setUrls({local("list.plist")});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Dropping the valid file appends its entry as a new row, with the shortcut as code and the
    // phrase beside it.
    QApplication::sendEvent(view, &drop);
    ASSERT_TRUE(spinUntil([&] { return table->rowCount() == before + 1; }));
    EXPECT_EQ(table->item(before, 0)->text(), QString("dz"));
    EXPECT_EQ(table->item(before, 1)->text(), QString("拖进来的"));
    // The sheet says what the import added, and closes with its done button.
    QDialog* progress = nullptr;
    // The sheet reports how many phrases were added, and the test waits until it does.
    ASSERT_TRUE(spinUntil([&] {
        progress = window_->findChild<QDialog*>("progress");
        auto* text = progress ? progress->findChild<QLabel*>("text") : nullptr;
        return text && text->text() == QString("已导入 1 条短语。");
    }));
    auto* done = progress->findChild<QPushButton*>("doneButton");
    ASSERT_TRUE(done && done->isEnabled());
    // The done button closes the sheet, checked by waiting until no visible progress dialog is
    // left.
    done->click();
    EXPECT_TRUE(spinUntil([&] {
        auto* sheet = window_->findChild<QDialog*>("progress");
        return !sheet || !sheet->isVisible();
    }));
}

// A binary file and an empty one each say on the sheet what is wrong with them.
TEST_F(TablePagesViewTest, CustomPhraseImportSaysWhyAFileGivesNoPhrases) {
    // The callback given to importFile is run through the main queue, which this driver serves.
    ui::QtMainQueueDriver driver(plat::MainQueue::shared());
    const struct {
        std::string bytes;
        const char* says;
        const char* screenshot;
    } cases[] = {{std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
                  "文件不存在或编码不正确！\n所选文件不是文本文件，或其编码无法识别。", "sheet-custom-phrases-binary-file"},
                 {"", "所选文件是空的，没有可导入的短语。", "sheet-custom-phrases-empty-file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screenshot);
        // Each case gets a fresh folder, and the file is written in binary so the bytes land
        // unchanged.
        const fs::path file = taviro::test::freshDir("import") / "phrases.txt";
        std::ofstream(file, std::ios::binary) << c.bytes;
        // The editor is used directly. result stays empty until importFile's callback reports
        // success or failure.
        CustomPhraseEditor editor(ModelManager::shared());
        std::optional<bool> result;
        editor.importFile(file, ui::presentProgressSheet(window_.get()), [&](bool ok) { result = ok; });
        ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
        QPointer<QDialog> progress;
        // Sheets from the earlier case may remain, so the visible one is taken.
        for (auto* d : window_->findChildren<QDialog*>("progress"))
            if (d->isVisible()) progress = d;
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->findChild<QLabel*>("text")->text().toStdString(), c.says);
        EXPECT_TRUE(test::saveScreenshot(*progress, c.screenshot));
        progress->findChild<QPushButton*>("doneButton")->click();
        EXPECT_TRUE(spinUntil([&] { return !progress || !progress->isVisible(); }));
    }
}

TEST_F(TablePagesViewTest, CustomPhraseImportShowsABadLineOnItsSheet) {
    ui::QtMainQueueDriver driver(plat::MainQueue::shared());
    const fs::path file = taviro::test::freshDir("import") / "phrases.txt";
    // The second line starts with "//" but has no Tab. The import rejects it as a bad line and
    // does not skip it as a comment.
    std::ofstream(file) << "你好\tnh\n// 这一行没有 Tab，不是注释\n";
    CustomPhraseEditor editor(ModelManager::shared());
    std::optional<bool> result;
    editor.importFile(file, ui::presentProgressSheet(window_.get()), [&](bool ok) { result = ok; });
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    auto* progress = window_->findChild<QDialog*>("progress");
    ASSERT_TRUE(progress && progress->isVisible());
    // The expected text comes from the editor's own formatter for that line, so the check follows
    // any wording change.
    EXPECT_EQ(progress->findChild<QLabel*>("text")->text().toStdString(),
              CustomPhraseEditor::lineErrorText("// 这一行没有 Tab，不是注释"));
    EXPECT_TRUE(progress->findChild<QPushButton*>("doneButton")->isEnabled());
    EXPECT_TRUE(test::saveScreenshot(*progress, "sheet-custom-phrases-bad-line"));
    progress->findChild<QPushButton*>("doneButton")->click();
    // The sheet is looked up again each time because the done click may delete it.
    EXPECT_TRUE(spinUntil([&] { return !window_->findChild<QDialog*>("progress") ||
                                       !window_->findChild<QDialog*>("progress")->isVisible(); }));
}

} // namespace
} // namespace kelvane
