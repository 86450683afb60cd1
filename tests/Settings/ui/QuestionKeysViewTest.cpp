// Return, Space and Escape in every panel and question of the window that could delete or
// replace what the user made: none of them does it, and each closes the question. The
// user's files (settings, dictionaries, tables, backups, shares) are compared before and
// after each key.
#include "SettingsWindowFixture.h"
#include "FilesSnapshot.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/TemporaryFiles.h"
#include "Settings/Cloud/CloudStore.h"
#include "Settings/Cloud/UploadController.h"
#include "Settings/Editors/BootButtonTable.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/QtMainQueueDriver.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLDatabaseAdditions.h"
#include "support/TestHome.h"

#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

using test::changed;
using test::filesIn;

// An ASSERT failure here returns only from this helper, so the calling SetUp or lambda carries on
// after the failure is recorded.
void makeDatabase(const fs::path& path, const std::string& statements) {
    sqlkit::SQLDatabase db(path.string());
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeStatements(statements));
    db.close();
}

class QuestionKeysViewTest : public test::SettingsWindowFixture {
protected:
    // The cloud store is a fresh local folder and the account is "ann"; the uploads in the tests
    // use the same store_ and name, so their shares are listed as this user's.
    void prepareSettings(ConfigManager& config) override {
        store_ = taviro::test::freshDir("store");
        config.configData[kCloudStoreFolderKey] = store_.string();
        config.configData[kCloudAccountNameKey] = "ann";
    }
    // The base fixture is set up first, so the window, config_ and paths exist before the user's
    // files are created in them.
    void SetUp() override {
        SettingsWindowFixture::SetUp();
        driver_ = std::make_unique<ui::QtMainQueueDriver>(plat::MainQueue::shared());
        perUser_ = plat::Paths::perUserFolder();
        user_ = plat::Paths::userFolder();
        fs::create_directories(perUser_);
        // What the user made: learnt words, phrases, an edited guide-button table and
        // punctuation map.
        makeDatabase(perUser_ / "user.db", "CREATE TABLE Quanpin (Py TEXT, Word TEXT, Weight double, New BOOL);"
                                           "INSERT INTO Quanpin VALUES ('wode', '我的词', 1, 1);");
        makeDatabase(perUser_ / "custom.db", "CREATE TABLE CodeTable (Code TEXT, Word TEXT);"
                                             "INSERT INTO CodeTable VALUES ('dz', '我的地址');");
        // The guide-button table and punctuation map are changed from their defaults, so a reset
        // carried out by any key would show up as a changed file.
        BootButtonTable boot = defaultBootButtons();
        boot["a"] = "我改过的";
        ASSERT_TRUE(writeBootButtonTable(bootButtonsFolder(user_) / "BootButtons.plist", boot));
        config_->setPuncMapEntry("~", "～我的");
        // A stand-in for pkexec that leaves a mark when the uninstall would run.
        const fs::path bin = taviro::test::freshDir("fakebin");
        uninstallMark_ = taviro::test::freshDir("marks") / "uninstalled";
        // The script only touches uninstallMark_; the temporary stream is closed at the end of the
        // statement, before the permissions are set.
        std::ofstream(bin / "pkexec") << "#!/bin/sh\ntouch '" << uninstallMark_.string() << "'\n";
        fs::permissions(bin / "pkexec", fs::perms::owner_all);
        // getenv may return null, so an absent PATH is kept as an empty string; the fake bin
        // folder is then put first, so it is searched before the real pkexec.
        pathWas_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + pathWas_).c_str(), 1);
    }
    // PATH is restored first; the main queue is drained after the base teardown and before the
    // driver is destroyed, so blocks posted while the window closes still run.
    void TearDown() override {
        ::setenv("PATH", pathWas_.c_str(), 1);
        SettingsWindowFixture::TearDown();
        spinUntil([] { return !plat::MainQueue::shared().hasPendingBlocks(); });
        driver_.reset();
    }
    // The folder holding uninstallMark_ is included, so the mark appearing counts as a changed
    // file like any other.
    std::map<std::string, std::string> files() const {
        return filesIn({perUser_, user_, store_, uninstallMark_.parent_path()});
    }
    // Selects the tab, lets its page be built, and returns the window's descendant with that
    // object name, or null.
    QWidget* page(int tab, const char* name) {
        controller_->selectTabViewItemAtIndex(tab);
        QApplication::processEvents();
        return window_->findChild<QWidget*>(name);
    }
    // Events are processed first so a dialog opened by the preceding click is already the active
    // modal widget.
    static QWidget* modal() {
        QApplication::processEvents();
        return QApplication::activeModalWidget();
    }
    // The visible question or panel named `name`, once it is shown.
    template <class T> T* shown(const char* name) {
        T* found = nullptr;
        spinUntil([&] {
            found = findAnywhere<T>(name);
            return found && found->isVisible();
        });
        return found;
    }
    // Presses and releases `key` where the keyboard is in the question.
    static void press(QWidget* question, int key) {
        // The key goes to the widget holding focus in the question, as a real keystroke would, or
        // to the question itself when nothing has focus.
        QWidget* target = question->focusWidget() ? question->focusWidget() : question;
        // Return, Space and Escape carry their character text; Enter and any other key send empty
        // text.
        const QString text = key == Qt::Key_Return ? "\r" : key == Qt::Key_Space ? " " : key == Qt::Key_Escape ? "\x1b" : "";
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &down);
        // The release is sent only when the press has not already destroyed the target.
        if (!QPointer<QWidget>(target)) return;
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &up);
    }

    // keys.db as the input method keeps it, with `count` keys typed on one day.
    void makeKeyCounts(int count) {
        // The WAL and shared-memory files are removed along with keys.db, so none of them is left
        // over next to the database made here.
        for (const char* name : {"keys.db", "keys.db-wal", "keys.db-shm"}) fs::remove(perUser_ / name);
        makeDatabase(perUser_ / "keys.db",
                     "CREATE TABLE Key ('year' INT NOT NULL ,'month' INT NOT NULL ,'day' INT NOT NULL ,'count' INT NOT NULL);"
                     "CREATE TABLE Char ('year' INT NOT NULL ,'month' INT NOT NULL ,'day' INT NOT NULL ,'count' INT NOT NULL);"
                     "INSERT INTO Key VALUES (2024, 3, 31, " + std::to_string(count) + ");");
    }

    std::unique_ptr<ui::QtMainQueueDriver> driver_;
    fs::path store_, perUser_, user_, uninstallMark_;
    std::string pathWas_;
};

TEST_F(QuestionKeysViewTest, NoKeyInAQuestionDeletesOrReplacesWhatTheUserMade) {
    // A backup and a shared table of the user's, for the questions of those pages.
    auto* backups = page(4, "backups");
    ASSERT_TRUE(backups);
    // A backup named through the prompt gives the restore and delete questions a row to act on.
    backups->findChild<QPushButton*>("backupButton")->click();
    auto* prompt = shown<QDialog>("prompt");
    ASSERT_TRUE(prompt);
    prompt->findChild<QLineEdit*>("promptField")->setText("留着");
    prompt->findChild<QPushButton*>("promptOK")->click();
    auto* backupList = backups->findChild<QTableWidget*>("tableView");
    // Waits until the list shows the backup and the progress dialog is gone, so no transfer is
    // still running when the questions start.
    ASSERT_TRUE(spinUntil([&] { return backupList->rowCount() == 1 && !findAnywhere<QDialog>("progress"); }));
    {
        // A share is uploaded through the controller directly; the wait on `closed` makes sure the
        // upload has finished before the shared page lists it.
        const fs::path file = taviro::test::freshDir("share") / "我的码表.txt";
        ASSERT_TRUE(plat::writeFileAtomically(file, "a\t啊\n"));
        auto sheet = UploadController::create(makeCloudContainer({store_, "ann", {}}), user_);
        sheet->viewDidLoad();
        sheet->selectFile(file);
        sheet->name = "我的码表";
        sheet->nickname = "ann";
        sheet->des = "我的码表的说明：常用字词，适合日常输入。";
        sheet->doUpload();
        ASSERT_TRUE(spinUntil([&] { return sheet->closed; }));
    }
    const ui::PageContext context{window_.get(), config_.get(), controller_.get()};
    // A user dictionary from elsewhere, for the import's question.
    const fs::path otherDictionary = taviro::test::freshDir("picked") / "别处.db";
    makeDatabase(otherDictionary, "CREATE TABLE Quanpin (Py TEXT, Word TEXT, Weight double, New BOOL);"
                                  "INSERT INTO Quanpin VALUES ('bc', '别处', 1, 1);");

    // `open` brings its question up and returns it, or returns null after a failure so the loop
    // can report it and move on.
    struct Question {
        const char* name;
        std::function<QWidget*()> open;
    };
    const std::vector<Question> questions = {
        {"重置 panel",
         [&]() -> QWidget* {
             page(2, "advance")->findChild<QPushButton*>("resetButton")->click();
             return shown<QDialog>("resetPanel");
         }},
        {"清空用户词库",
         [&]() -> QWidget* {
             page(2, "advance")->findChild<QPushButton*>("gotoCleanUserdict")->click();
             return shown<QMessageBox>("cleanUserDictAlert");
         }},
        {"清空统计",
         [&]() -> QWidget* {
             makeKeyCounts(42);
             if (!ui::openSubPageSheet(context, "keyLogger")) return nullptr;
             auto* sheet = shown<QDialog>("keyLoggerSheet");
             if (!sheet) return nullptr;
             sheet->findChild<QPushButton*>("reset")->click();
             // The sheet is itself modal, so a question exists only when a different modal widget
             // is on top of it.
             return modal() != sheet ? modal() : nullptr;
         }},
        {"卸载",
         [&]() -> QWidget* {
             page(2, "advance")->findChild<QPushButton*>("uninstall")->click();
             return shown<QMessageBox>("uninstallAlert");
         }},
        {"标点映射 恢复默认",
         [&]() -> QWidget* {
             if (!ui::openSubPageSheet(context, "puncMap")) return nullptr;
             auto* sheet = shown<QDialog>("puncMapSheet");
             if (!sheet) return nullptr;
             sheet->findChild<QPushButton*>("resetButton")->click();
             return modal() != sheet ? modal() : nullptr;
         }},
        {"恢复备份",
         [&]() -> QWidget* {
             auto* list = page(4, "backups")->findChild<QTableWidget*>("tableView");
             list->selectRow(0);
             // The button is found through `backups`, captured before the loop; page(4, ...) is
             // still called to bring that tab forward.
             backups->findChild<QPushButton*>("recoverButton")->click();
             return modal();
         }},
        {"删除备份",
         [&]() -> QWidget* {
             auto* list = page(4, "backups")->findChild<QTableWidget*>("tableView");
             list->selectRow(0);
             backups->findChild<QPushButton*>("deleteButton")->click();
             return modal();
         }},
        {"替换方案",
         [&]() -> QWidget* {
             // A scheme of the user's that saving under its name would replace.
             const auto layout = plat::Paths::resourcePath(plat::Bundle::Kelvane, "自然码.plist");
             // The comma expression records a failure and returns null from the lambda.
             if (!layout) return (ADD_FAILURE() << "no layout to copy", nullptr);
             fs::create_directories(user_ / "KeyMaps");
             // skip_existing because this question is opened once for each of the four keys.
             fs::copy_file(*layout, user_ / "KeyMaps" / "我的方案.plist", fs::copy_options::skip_existing);
             if (!ui::openSubPageSheet(context, "spEditor")) return nullptr;
             auto* sheet = shown<QDialog>("spEditorSheet");
             if (!sheet) return nullptr;
             sheet->findChild<QComboBox*>("fileList")->setEditText("我的方案");
             sheet->findChild<QPushButton*>("save")->click();
             return modal() != sheet ? modal() : nullptr;
         }},
        {"导入用户词库",
         [&]() -> QWidget* {
             page(2, "advance")->findChild<QPushButton*>("gotoImportUserdict")->click();
             auto* panel = shown<QFileDialog>("importPanel");
             if (!panel) return nullptr;
             panel->selectFile(QString::fromStdString(otherDictionary.string()));
             static_cast<QDialog*>(panel)->accept();
             return shown<QMessageBox>("importUserDictAlert");
         }},
        {"下载替换",
         [&]() -> QWidget* {
             // The shared table's file in the user folder, not what any download placed.
             if (!plat::writeFileAtomically(user_ / "我的码表-ann.txt", "a\t啊\nb\t我加的\n")) return nullptr;
             auto* shared = page(3, "qvcloud");
             auto* list = shared->findChild<QTableWidget*>("tableView");
             // Switching to the other kind and back relists the shares, so the one uploaded after
             // the page loaded appears.
             shared->findChild<QTabBar*>("kindSelector")->setCurrentIndex(1);
             shared->findChild<QTabBar*>("kindSelector")->setCurrentIndex(0);
             if (!spinUntil([&] { return list->rowCount() == 1; })) return (ADD_FAILURE() << "no share listed", nullptr);
             list->selectRow(0);
             const auto storeBefore = filesIn({store_});
             shared->findChild<QPushButton*>("downloadButton")->click();
             spinUntil([&] { return modal() && qobject_cast<QMessageBox*>(modal()); });
             // The download's count is saved in the store meanwhile: once it is, the
             // store stays as it is.
             spinUntil([&] {
                 const auto now = filesIn({store_});
                 for (const auto& [path, bytes] : now)
                     if (path.ends_with(".tmp")) return false;
                 return now != storeBefore;
             });
             return qobject_cast<QMessageBox*>(modal());
         }},
        {"删除分享",
         [&]() -> QWidget* {
             auto* shared = page(3, "qvcloud");
             auto* list = shared->findChild<QTableWidget*>("tableView");
             // Listed again: the share was made after the page loaded.
             shared->findChild<QTabBar*>("kindSelector")->setCurrentIndex(1);
             shared->findChild<QTabBar*>("kindSelector")->setCurrentIndex(0);
             if (!spinUntil([&] { return list->rowCount() == 1; })) return (ADD_FAILURE() << "no share listed", nullptr);
             list->selectRow(0);
             shared->findChild<QPushButton*>("editButton")->click();
             auto* uploader = shown<QDialog>("uploader");
             if (!uploader || !spinUntil([&] { return uploader->findChild<QPushButton*>("deleteButton")->isVisible(); }))
                 return (ADD_FAILURE() << "no edit sheet", nullptr);
             uploader->findChild<QPushButton*>("deleteButton")->click();
             return modal() != uploader ? modal() : nullptr;
         }},
    };

    // 11 questions each get 4 keys, so `seen` should reach 44.
    int seen = 0;
    for (const auto& question : questions)
        for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
            SCOPED_TRACE(std::string(question.name) + " key " + std::to_string(key));
            // A QPointer, so a question deleted by its own key reads as null rather than dangling.
            QPointer<QWidget> asked = question.open();
            EXPECT_TRUE(asked) << "the question did not open";
            if (!asked) continue;
            ++seen;
            // Taken after the question is open, so only changes caused by the key are compared.
            const auto before = files();
            // Cleared just before the key, so the posted() check below concerns only what follows
            // the key.
            channel_->clear();
            press(asked, key);
            spinUntil([] { return !plat::MainQueue::shared().hasPendingBlocks(); });
            QApplication::processEvents();
            EXPECT_TRUE(!asked || !asked->isVisible()) << "the question stays open";
            EXPECT_FALSE(findAnywhere<QDialog>("progress") && findAnywhere<QDialog>("progress")->isVisible())
                << "a transfer started";
            EXPECT_TRUE(posted().empty()) << ::testing::PrintToString(posted());
            EXPECT_EQ(changed(before, files()), std::vector<std::string>{});
            // Back to the window alone.
            while (QWidget* open = modal()) {
                if (auto* dialog = qobject_cast<QDialog*>(open)) dialog->reject();
                else open->close();
                QApplication::processEvents();
            }
        }
    EXPECT_EQ(seen, static_cast<int>(questions.size()) * 4);
    // The pkexec script never ran, so no key in the 卸载 question started the uninstall.
    EXPECT_FALSE(fs::exists(uninstallMark_));
}

// The two questions that replace a file of the user's with one from elsewhere say what
// they replace and where the copy goes, open on 取消, and act only on their own button;
// the copy they keep is named again when done, and the import brings its copy back.
TEST_F(QuestionKeysViewTest, ReplacingQuestionsKeepTheReplacedFileAndNameIt) {
    // Returns the Quanpin words sorted, or an empty list when the database cannot be opened.
    auto words = [](const fs::path& db) {
        std::vector<std::string> out;
        sqlkit::SQLDatabase d(db.string());
        if (!d.open()) return out;
        auto rs = d.executeQuery("SELECT Word FROM Quanpin ORDER BY Word", sqlkit::SQLArguments{});
        while (rs && rs->next()) out.push_back(rs->stringForColumn("Word").value_or(""));
        d.close();
        return out;
    };
    // Opens the question and checks its keys: Return, Enter and Escape answer 取消; the
    // acting button is not the default.
    auto checkQuestion = [&](QMessageBox* box, const QString& acting, const std::string& shot) {
        if (!box) return (ADD_FAILURE() << shot << ": no question", false);
        EXPECT_EQ(box->buttons().size(), 2) << shot;
        EXPECT_TRUE(box->defaultButton() && box->defaultButton()->text() == "取消") << shot;
        EXPECT_EQ(box->escapeButton(), static_cast<QAbstractButton*>(box->defaultButton())) << shot;
        QPushButton* act = nullptr;
        for (auto* b : box->buttons())
            if (b->text() == acting) act = qobject_cast<QPushButton*>(b);
        if (!act) return (ADD_FAILURE() << shot << ": no button " << acting.toStdString(), false);
        EXPECT_FALSE(act->autoDefault()) << shot;
        QApplication::processEvents();
        EXPECT_LE(box->width(), window_->width()) << shot;
        EXPECT_TRUE(test::saveScreenshot(*box, shot));
        return true;
    };
    auto clickButton = [](QMessageBox* box, const QString& title) {
        for (auto* b : box->buttons())
            if (b->text() == title) b->click();
        QApplication::processEvents();
    };
    // The names in `folder` starting with `prefix`.
    auto keptIn = [](const fs::path& folder, const std::string& prefix) {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    };

    // 导入用户词库: one word learnt here, two in the file.
    const fs::path other = taviro::test::freshDir("picked") / "别处.db";
    makeDatabase(other, "CREATE TABLE Quanpin (Py TEXT, Word TEXT, Weight double, New BOOL);"
                        "INSERT INTO Quanpin VALUES ('bc', '别处', 1, 1), ('bc', '别处二', 1, 1);");
    auto importFile = [&](const fs::path& file) {
        page(2, "advance")->findChild<QPushButton*>("gotoImportUserdict")->click();
        auto* panel = shown<QFileDialog>("importPanel");
        if (!panel) return static_cast<QMessageBox*>(nullptr);
        panel->selectFile(QString::fromStdString(file.string()));
        static_cast<QDialog*>(panel)->accept();
        return shown<QMessageBox>("importUserDictAlert");
    };
    // Return answers 取消 here, so user.db keeps its one word and no copy is kept.
    QPointer<QMessageBox> question = importFile(other);
    ASSERT_TRUE(checkQuestion(question, "导入", "question-import-userdict"));
    EXPECT_EQ(question->text(), "要用所选文件替换现有的用户词库吗？");
    EXPECT_TRUE(question->informativeText().contains("现在的用户词库有 1 个学到的词，所选文件“别处.db”有 2 个"))
        << question->informativeText().toStdString();
    press(question, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(!question || !question->isVisible());
    EXPECT_EQ(words(perUser_ / "user.db"), std::vector<std::string>{"我的词"});
    EXPECT_EQ(keptIn(user_, "用户词库-导入前-"), std::vector<fs::path>{});

    // Clicking 导入 replaces user.db; the single kept copy's path must appear both in the question
    // and in the done message.
    question = importFile(other);
    ASSERT_TRUE(question);
    const QString asked = question->informativeText();
    clickButton(question, "导入");
    auto* done = shown<QMessageBox>("importUserdictDone");
    ASSERT_TRUE(done);
    const auto kept = keptIn(user_, "用户词库-导入前-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(asked.contains(QString::fromStdString(kept[0].string()))) << asked.toStdString();
    EXPECT_TRUE(done->informativeText().contains("原来的用户词库已另存为：\n" + QString::fromStdString(kept[0].string())))
        << done->informativeText().toStdString();
    EXPECT_TRUE(test::saveScreenshot(*done, "alert-userdict-imported-kept"));
    done->buttons().first()->click();
    QApplication::processEvents();
    EXPECT_EQ(words(perUser_ / "user.db"), (std::vector<std::string>{"别处", "别处二"}));
    EXPECT_EQ(words(kept[0]), std::vector<std::string>{"我的词"});
    // Brought back by the same import.
    question = importFile(kept[0]);
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->informativeText().contains("现在的用户词库有 2 个学到的词"));
    clickButton(question, "导入");
    done = shown<QMessageBox>("importUserdictDone");
    ASSERT_TRUE(done);
    done->buttons().first()->click();
    QApplication::processEvents();
    EXPECT_EQ(words(perUser_ / "user.db"), std::vector<std::string>{"我的词"});
    EXPECT_EQ(keptIn(user_, "用户词库-导入前-").size(), 2u);

    // 下载 over a table edited since it was downloaded.
    {
        const fs::path file = taviro::test::freshDir("share") / "码表甲.txt";
        ASSERT_TRUE(plat::writeFileAtomically(file, "a\t啊\n"));
        auto sheet = UploadController::create(makeCloudContainer({store_, "ann", {}}), user_);
        sheet->viewDidLoad();
        sheet->selectFile(file);
        sheet->name = "码表甲";
        sheet->nickname = "ann";
        sheet->des = "码表甲的说明：常用字词，适合日常输入。";
        sheet->doUpload();
        ASSERT_TRUE(spinUntil([&] { return sheet->closed; }));
    }
    auto* shared = page(3, "qvcloud");
    auto* list = shared->findChild<QTableWidget*>("tableView");
    shared->findChild<QTabBar*>("kindSelector")->setCurrentIndex(1);
    shared->findChild<QTabBar*>("kindSelector")->setCurrentIndex(0);
    ASSERT_TRUE(spinUntil([&] { return list->rowCount() == 1; }));
    list->selectRow(0);
    // Clicks download and returns the message box that then becomes modal, or null if none appears
    // before spinUntil gives up.
    auto download = [&] {
        shared->findChild<QPushButton*>("downloadButton")->click();
        spinUntil([&] { return qobject_cast<QMessageBox*>(modal()) != nullptr; });
        return qobject_cast<QMessageBox*>(modal());
    };
    const fs::path placed = user_ / "码表甲-ann.txt";
    // The first download finds no file, so it places the table without asking.
    QPointer<QMessageBox> told = download();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->text(), "下载完成");
    told->buttons().first()->click();
    QApplication::processEvents();
    // Editing the placed file makes the next download ask before replacing it.
    ASSERT_TRUE(plat::writeFileAtomically(placed, "a\t啊\nb\t我加的\n"));
    question = download();
    ASSERT_TRUE(checkQuestion(question, "替换", "question-download-replace"));
    EXPECT_EQ(question->text(), "“码表甲-ann.txt”已经存在，要用下载的文件替换它吗？");
    // Escape answers 取消: the edited file stays and no copy with the "码表甲-ann.txt." prefix is made.
    press(question, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(plat::readWholeFile(placed), "a\t啊\nb\t我加的\n");
    EXPECT_EQ(keptIn(user_, "码表甲-ann.txt."), std::vector<fs::path>{});
    question = download();
    ASSERT_TRUE(question);
    const QString downloadAsked = question->informativeText();
    clickButton(question, "替换");
    // Waits for a modal other than the question, which is the done message.
    spinUntil([&] { return qobject_cast<QMessageBox*>(modal()) && modal() != question; });
    told = qobject_cast<QMessageBox*>(modal());
    ASSERT_TRUE(told);
    EXPECT_EQ(told->text(), "下载完成");
    const auto keptTable = keptIn(user_, "码表甲-ann.txt.");
    ASSERT_EQ(keptTable.size(), 1u);
    EXPECT_TRUE(downloadAsked.contains(QString::fromStdString(keptTable[0].string())));
    EXPECT_TRUE(told->informativeText().contains("原来的文件已另存为：\n" + QString::fromStdString(keptTable[0].string())));
    EXPECT_TRUE(test::saveScreenshot(*told, "alert-download-kept"));
    told->buttons().first()->click();
    QApplication::processEvents();
    // The placed file now holds the downloaded table and the kept copy holds the user's edit.
    EXPECT_EQ(plat::readWholeFile(placed), "a\t啊\n");
    EXPECT_EQ(plat::readWholeFile(keptTable[0]), "a\t啊\nb\t我加的\n");
}

// 清空统计 asks first and opens on 取消; 清空 keeps a copy of the counts where the
// question said, and the page shows the emptied counts.
TEST_F(QuestionKeysViewTest, ClearingKeyStatisticsAsksFirstAndKeepsACopy) {
    makeKeyCounts(42);
    const ui::PageContext context{window_.get(), config_.get(), controller_.get()};
    ASSERT_TRUE(ui::openSubPageSheet(context, "keyLogger"));
    auto* sheet = shown<QDialog>("keyLoggerSheet");
    ASSERT_TRUE(sheet);
    // "l6" shows the total key count, 42 from the one row makeKeyCounts wrote.
    auto* total = sheet->findChild<QLabel*>("l6");
    ASSERT_TRUE(total);
    EXPECT_EQ(total->text(), "42");
    const auto keptCopies = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(perUser_))
            if (e.path().filename().string().rfind("keys.db.清空前-", 0) == 0) out.push_back(e.path());
        return out;
    };
    const auto ask = [&] {
        sheet->findChild<QPushButton*>("reset")->click();
        QApplication::processEvents();
        return qobject_cast<QMessageBox*>(modal());
    };
    // keys.db's bytes before any answer, to show the 取消 answer leaves the file exactly as it was.
    const auto before = plat::readWholeFile(perUser_ / "keys.db");

    QPointer<QMessageBox> question = ask();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), "要清空按键统计吗？");
    ASSERT_EQ(question->buttons().size(), 2);
    ASSERT_TRUE(question->defaultButton());
    EXPECT_EQ(question->defaultButton()->text(), "取消");
    EXPECT_EQ(question->escapeButton(), static_cast<QAbstractButton*>(question->defaultButton()));
    // The question names the copy's path up to the "清空前-" prefix; the full name is checked against
    // the kept file after 清空.
    const QString where = QString::fromStdString((perUser_ / "keys.db.清空前-").string());
    EXPECT_TRUE(question->informativeText().contains(where)) << question->informativeText().toStdString();
    EXPECT_TRUE(test::saveScreenshot(*question, "question-clear-key-statistics"));
    // The default button is 取消: the total stays 42, keys.db is unchanged and no copy exists.
    question->defaultButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(total->text(), "42");
    EXPECT_EQ(plat::readWholeFile(perUser_ / "keys.db"), before);
    EXPECT_EQ(keptCopies(), std::vector<fs::path>{});

    question = ask();
    ASSERT_TRUE(question);
    const QString asked = question->informativeText();
    for (auto* b : question->buttons())
        if (b->text() == "清空") b->click();
    QApplication::processEvents();
    // After 清空 the page shows 0, and the one kept copy still sums to 42 in its Key table.
    EXPECT_EQ(total->text(), "0");
    const auto kept = keptCopies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(asked.contains(QString::fromStdString(kept[0].string()))) << asked.toStdString();
    sqlkit::SQLDatabase copy(kept[0].string());
    ASSERT_TRUE(copy.open());
    EXPECT_EQ(sqlkit::longForQuery(copy, "select sum(count) from Key"), 42);
    copy.close();
    // Closes the sheet before the fixture tears down.
    sheet->reject();
}

} // namespace
} // namespace kelvane
