// What the window says around moving files in and out: the panels' file kinds in
// Chinese, every transfer's end told, and the alerts within the window.
#include "SettingsWindowFixture.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Paths.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/QtMainQueueDriver.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "support/TestHome.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <fstream>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

class TransferAlertsViewTest : public test::SettingsWindowFixture {
protected:
    // Bundles the fixture's window, config and controller into the context that
    // `ui::openSubPageSheet` needs to open a sheet over this window.
    ui::PageContext context() const { return {window_.get(), config_.get(), controller_.get()}; }
    // Looks for a widget with this object name anywhere until one is found and visible. It gives
    // back whatever the last check found, so a panel that never shows can come back null, and
    // every caller tests for that before using it.
    template <class T> T* shown(const char* name) {
        T* found = nullptr;
        spinUntil([&] {
            found = findAnywhere<T>(name);
            return found && found->isVisible();
        });
        return found;
    }
    // Answers a file panel with `path`.
    static void answer(QFileDialog* panel, const fs::path& path) {
        // Points the panel at the file's folder and types only the file name into its name field,
        // as a user would.
        panel->setDirectory(QString::fromStdString(path.parent_path().string()));
        // Depends on the panel being Qt's own widget dialog, whose name field is a `QLineEdit`
        // with this object name.
        panel->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path.filename().string()));
        static_cast<QDialog*>(panel)->accept();
    }
    // The alert fits over the window, and its buttons are the Chinese ones.
    void expectFits(QMessageBox& box, const std::vector<QString>& buttons, const std::string& screenshot) {
        // Lets the alert finish its layout, so the width read next is the laid-out one.
        QApplication::processEvents();
        EXPECT_LE(box.width(), window_->width()) << screenshot;
        std::vector<QString> titles;
        // Keeps the button texts in the order the box reports them, so the comparison also checks
        // their order.
        for (auto* b : box.buttons()) titles.push_back(b->text());
        EXPECT_EQ(titles, buttons) << screenshot;
        EXPECT_TRUE(test::saveScreenshot(box, screenshot));
    }
};

TEST_F(TransferAlertsViewTest, EveryTransferIsToldInChineseWithinTheWindow) {
    ui::QtMainQueueDriver driver(plat::MainQueue::shared());
    controller_->selectTabViewItemAtIndex(2);
    QApplication::processEvents();
    const fs::path dir = taviro::test::freshDir("transfers");
    // Seeds the per-user dictionary with one row, so the export has content and the import that
    // follows reads back a real file.
    const fs::path userDb = plat::Paths::perUserFolder() / "user.db";
    fs::create_directories(userDb.parent_path());
    {
        sqlkit::SQLDatabase db(userDb.string());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeStatements("CREATE TABLE IF NOT EXISTS Quanpin (Py TEXT, Word TEXT, Weight double, "
                                         "New BOOL); INSERT INTO Quanpin VALUES ('wode', '我的', 1, 1);"));
    }
    // `run` drives one transfer up to its closing alert. It returns null when any panel or alert
    // along the way never shows, so the loop fails that case instead of touching a missing widget.
    struct Case {
        const char* name;
        const char* shot;
        std::function<QMessageBox*()> run;
        QString message;
        std::vector<QString> buttons;
    };
    // Order matters: the import case reads the `mine.db` that the export case wrote into `dir`.
    const Case cases[] = {
        {"user dictionary exported", "userdict-exported",
         [&] {
             window_->findChild<QPushButton*>("gotoExportUserdict")->click();
             auto* panel = shown<QFileDialog>("exportPanel");
             if (!panel) return static_cast<QMessageBox*>(nullptr);
             answer(panel, dir / "mine.db");
             return shown<QMessageBox>("exportUserdictDone");
         },
         "用户词库已导出", {"好"}},
        {"user dictionary imported", "userdict-imported",
         [&] {
             window_->findChild<QPushButton*>("gotoImportUserdict")->click();
             auto* panel = shown<QFileDialog>("importPanel");
             if (!panel) return static_cast<QMessageBox*>(nullptr);
             answer(panel, dir / "mine.db");
             // Asked first; 导入 replaces.
             auto* question = shown<QMessageBox>("importUserDictAlert");
             if (!question) return static_cast<QMessageBox*>(nullptr);
             // The first button goes ahead with the import; the test only looks at the alert that
             // follows.
             question->buttons().first()->click();
             return shown<QMessageBox>("importUserdictDone");
         },
         "用户词库已导入", {"好"}},
        {"clear question", "clean-userdict",
         [&] {
             // Only the question is checked. The loop below answers it with its last button, so
             // the dictionary is never cleared.
             window_->findChild<QPushButton*>("gotoCleanUserdict")->click();
             return shown<QMessageBox>("cleanUserDictAlert");
         },
         "注意", {"继续", "取消"}},
        {"phrases not exported", "phrases-not-exported",
         [&] {
             // The phrases export lives on a sheet of its own, so a sheet that fails to open ends
             // the case with null.
             if (!ui::openSubPageSheet(context(), "customCodetable")) return static_cast<QMessageBox*>(nullptr);
             auto* sheet = shown<QDialog>("customCodetableSheet");
             sheet->findChild<QPushButton*>("output")->click();
             auto* panel = shown<QFileDialog>("exportPanel");
             if (!panel) return static_cast<QMessageBox*>(nullptr);
             // A file where the folder should be: nothing can be written there.
             std::ofstream(dir / "not-a-folder") << "x";
             // Selects the full path in one step instead of going through `answer`. Its folder
             // part is a file, not a folder.
             panel->selectFile(QString::fromStdString((dir / "not-a-folder" / "短语.txt").string()));
             // Ends the panel with `done(QDialog::Accepted)` directly rather than through
             // `accept()`.
             static_cast<QDialog*>(panel)->done(QDialog::Accepted);
             return shown<QMessageBox>("exportResult");
         },
         "无法写入该文件。", {"好"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Held in a `QPointer`, so if the alert is deleted the pointer reads null instead of
        // dangling.
        QPointer<QMessageBox> box = c.run();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), c.message);
        expectFits(*box, c.buttons, std::string("alert-") + c.shot);
        // With two buttons, the last one (the cancel in the clear question) leaves the dictionary
        // alone; a single button just closes the alert.
        if (c.buttons.size() > 1) box->buttons().last()->click();
        else box->buttons().first()->click();
        QApplication::processEvents();
        // Closes any code-table sheet left open, so the next case starts from the bare window.
        // Only the phrases case opens one.
        for (auto* sheet : window_->findChildren<QDialog*>("customCodetableSheet")) sheet->reject();
        QApplication::processEvents();
    }

    // The word-library panel offers text files, said in Chinese.
    ASSERT_TRUE(ui::openSubPageSheet(context(), "extended"));
    auto* sheet = shown<QDialog>("extendedSheet");
    ASSERT_TRUE(sheet);
    sheet->findChild<QPushButton*>("plusButton")->click();
    QPointer<QFileDialog> panel = shown<QFileDialog>("addPanel");
    ASSERT_TRUE(panel);
    // The filter must match exactly, both the label and both letter cases of the extension.
    EXPECT_EQ(panel->nameFilters(), QStringList{"文本文件 (*.txt *.TXT)"});
    EXPECT_TRUE(test::saveScreenshot(*panel, "panel-add-word-library"));
    panel->reject();
    sheet->reject();
    QApplication::processEvents();
}

} // namespace
} // namespace kelvane
