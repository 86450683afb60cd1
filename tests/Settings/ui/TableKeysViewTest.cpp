// Every table of Kelvane's sheets that the user can edit in place: a key alone opens no
// cell and 完成 then writes nothing; the edit key and a double click still open the
// chosen cell.
#include "SettingsWindowFixture.h"
#include "FilesSnapshot.h"
#include "Platform/Foundation/Paths.h"
#include "Settings/Functions/ModelManager.h"
#include "Settings/Pages/SilenceManager.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>

#include <fstream>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

struct SheetTable {
    const char* route;
    const char* table;
    int column; // a column the user may edit (-1: the table is never typed into)
};
constexpr SheetTable kTables[] = {
    {"puncMap", "tableView", 0},          {"puncMap", "tableView", 1},        {"bootButton", "tableView", 1},
    {"silence", "tableView", 0},          {"spEditor", "planTableView", 1},   {"customCodetable", "customTable", 0},
    {"customCodetable", "customTable", 1}, {"extended", "extendedTable", -1},
};

class TableKeysViewTest : public test::SettingsWindowFixture {
protected:
    void SetUp() override {
        SettingsWindowFixture::SetUp();
        // Rows for every table: phrases, a silenced application, a word-library file.
        ModelManager::shared().createCustomTables();
        for (auto [code, phrase] : {std::pair{"tvsj", "塔维输入法"}, std::pair{"wzdz", "网址导航"}}) {
            CodeTable row;
            row.code = code;
            row.table = phrase;
            row.weight = 1;
            ModelManager::shared().insertCodeTable(row);
        }
        SilenceManager(*config_).addApplications({{"org.gnome.gedit.desktop", "Text Editor", "gedit", {"gedit"}}});
        fs::create_directories(plat::Paths::userFolder() / "Extended");
        std::ofstream(plat::Paths::userFolder() / "Extended" / "常用词.txt") << "词语\tciyu\n";
        channel_->clear();
    }
    std::map<std::string, std::string> files() const {
        return test::filesIn({folder_, plat::Paths::perUserFolder(), plat::Paths::userFolder()});
    }
    // The sheet of `route` with the table's cell (0, column) current and the focus in the table.
    QTableWidget* open(const SheetTable& t, QDialog*& sheet) {
        sheet = openURL(t.route);
        auto* table = in<QTableWidget>(sheet, t.table);
        if (!table || table->rowCount() == 0) return nullptr;
        table->setCurrentCell(0, t.column < 0 ? 1 : t.column);
        table->setFocus();
        QApplication::processEvents();
        return table;
    }
    static void press(QWidget* target, int key, const QString& text = {}) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &up);
        QApplication::processEvents();
    }
    // Whether a cell's editor is open.
    static bool editing(QTableWidget* table) {
        for (auto* field : table->viewport()->findChildren<QLineEdit*>())
            if (field->isVisible()) return true;
        return false;
    }
    static void done(QDialog* sheet) {
        sheet->findChild<QPushButton*>("sheetDoneButton")->click();
        QApplication::processEvents();
    }
};

TEST_F(TableKeysViewTest, AKeyAloneOpensNoCellAndDoneWritesNothing) {
    struct Key {
        int key;
        const char* text;
    };
    for (const SheetTable& t : kTables)
        for (const Key key : {Key{Qt::Key_Space, " "}, Key{Qt::Key_Return, "\r"}, Key{Qt::Key_A, "a"},
                              Key{Qt::Key_Delete, ""}, Key{Qt::Key_Tab, "\t"}}) {
            SCOPED_TRACE(std::string(t.route) + " " + t.table + " column " + std::to_string(t.column) + " key " +
                         std::to_string(key.key));
            QDialog* sheet = nullptr;
            QTableWidget* table = open(t, sheet);
            ASSERT_TRUE(table);
            const auto before = files();
            channel_->clear();
            const QString shown = table->item(0, t.column < 0 ? 1 : t.column)->text();
            press(table, key.key, key.text);
            EXPECT_FALSE(editing(table));
            // 完成 ends any edit first: the cell still shows what it showed.
            QObject::connect(sheet, &QDialog::accepted, table, [&] {
                EXPECT_EQ(table->item(0, t.column < 0 ? 1 : t.column)->text(), shown);
            });
            done(sheet);
            EXPECT_EQ(test::changed(before, files()), std::vector<std::string>{});
            EXPECT_TRUE(posted().empty()) << ::testing::PrintToString(posted());
        }
}

// ... and a cell opened and left as it was changes no file when 完成 ends its edit.
TEST_F(TableKeysViewTest, TheEditKeyAndADoubleClickStillOpenTheCell) {
    for (const SheetTable& t : kTables) {
        if (t.column < 0) continue;
        SCOPED_TRACE(std::string(t.route) + " " + t.table + " column " + std::to_string(t.column));
        QDialog* sheet = nullptr;
        QTableWidget* table = open(t, sheet);
        ASSERT_TRUE(table);
        press(table, Qt::Key_F2);
        EXPECT_TRUE(editing(table));
        press(QApplication::focusWidget() ? QApplication::focusWidget() : table, Qt::Key_Escape);
        EXPECT_FALSE(editing(table));

        // Opened and left as it was: 完成 writes nothing.
        const auto before = files();
        channel_->clear();
        const QPoint at = table->visualItemRect(table->item(0, t.column)).center();
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                          QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, table->viewport()->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(table->viewport(), &event);
        }
        QApplication::processEvents();
        EXPECT_TRUE(editing(table));
        done(sheet);
        EXPECT_EQ(test::changed(before, files()), std::vector<std::string>{});
        EXPECT_TRUE(posted().empty()) << ::testing::PrintToString(posted());
    }
}

} // namespace
} // namespace kelvane
