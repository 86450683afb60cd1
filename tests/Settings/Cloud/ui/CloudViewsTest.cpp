/*
 * GoogleTest checks of the cloud sharing tab and the backups tab, driving the real Qt widgets the
 * way a user would. The fixture starts the Qt application, attaches a driver that serves the
 * shared main queue from Qt, and makes a fresh store folder with a long name. It also creates a
 * ConfigManager whose store and account keys point at that folder, with the account "ann". Tests
 * usually share or back up first, then switch the account, then open a tab, because each tab reads
 * its list when it is built. They find widgets by object name, click them, and wait with
 * waitUntil. They then compare texts, button states, geometry and channel messages, and save
 * screenshots.
 */
#include "ImportTestSupport.h"
#include "Platform/Cloud/FolderStore.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "QtTestSupport.h"
#include "RecordingChannelFixture.h"
#include "Settings/App/SettingsController.h"
#include "Settings/Cloud/CloudStore.h"
#include "Settings/Cloud/UploadController.h"
#include "Settings/ConfigManager.h"
#include "Settings/ui/Cloud/CloudViews.h"
#include "Settings/ui/QtMainQueueDriver.h"
#include "Settings/ui/SettingsWindow.h"
#include "support/TestHome.h"

#include <QApplication>
#include <QProgressBar>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>

#include <chrono>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace kelvane::test {
namespace {

// Serves Qt and the main queue until pred() holds, at most 20 s.
bool waitUntil(const std::function<bool()>& pred) {
    // The deadline is fixed once, so the whole wait is bounded at 20 s however often the loop
    // runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        // pred is checked before the deadline, so a condition that becomes true on the last pass
        // still counts as success.
        if (std::chrono::steady_clock::now() > end) return false;
        // Events, and the main-queue blocks the driver hands to Qt, are only served here while
        // waiting; the 20 ms cap keeps each pass short.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from spinning at full speed when nothing is pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Returns the first visible match in the order of topLevelWidgets, or null. Tests use null to tell
// that a dialog has closed.
template <class T>
T* find(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) {
            // A top-level window that carries the name itself, such as a dialog, matches only if
            // it casts to T.
            if (w->objectName() == name)
                if (auto* t = qobject_cast<T*>(w)) return t;
            // A named child must be visible itself, so a hidden widget left in a visible window
            // does not count.
            if (auto* t = w->findChild<T*>(name); t && t->isVisible()) return t;
        }
    return nullptr;
}

// The store line at the foot of a tab: it fits the page and still ends with the account,
// the whole line being its tooltip.
void expectStoreLineShowsTheAccount(QWidget& view, const QString& account) {
    auto* line = view.findChild<QLabel*>("storeText");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->toolTip().endsWith("账号：" + account)) << line->toolTip().toStdString();
    EXPECT_TRUE(line->text().endsWith("账号：" + account)) << line->text().toStdString();
    // The shown text must fit inside the label and still end with the account. Any shortening of
    // the line must therefore keep its tail.
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->contentsRect().width());
    // The label must also not reach past the right edge of the page.
    EXPECT_LE(line->geometry().right(), view.width());
}

// The progress sheet once its job has failed or finished (Done enabled); null after 20 s.
QDialog* finishedSheet() {
    QDialog* sheet = nullptr;
    // The dialog is looked up again on every pass, because it may appear only after the job
    // starts.
    const bool done = waitUntil([&] {
        sheet = find<QDialog>("progress");
        auto* button = sheet ? sheet->findChild<QPushButton*>("doneButton") : nullptr;
        return button && button->isEnabled();
    });
    return done ? sheet : nullptr;
}

// Whether one of the sheet's labels holds every one of `words`.
bool sheetSays(QDialog& sheet, std::initializer_list<const char*> words) {
    // All the words must sit in one label; words spread over different labels do not match.
    for (auto* label : sheet.findChildren<QLabel*>()) {
        bool all = true;
        for (const char* w : words) all = all && label->text().contains(QString::fromUtf8(w));
        if (all) return true;
    }
    return false;
}

// Inherits the recording channel, so tests can read the messages the code posts through posted().
class CloudViewsTest : public RecordingChannelFixture {
protected:
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        // The QApplication must exist before the driver or any widget is made.
        qtApp();
        // The driver is created after the application and reset in TearDown, before the base
        // fixture is torn down.
        driver_ = std::make_unique<ui::QtMainQueueDriver>(plat::MainQueue::shared());
        // Long enough that the store line does not fit the page.
        store_ = taviro::test::freshDir("store") / "团队共享的码表与备份-一个相当长的文件夹名字";
        fs::create_directories(store_);
        // The config folder is fresh for each test, and useAccount then writes the store and
        // account keys into configData.
        config_ = std::make_unique<ConfigManager>(taviro::test::freshDir("config"));
        useAccount("ann");
    }
    void TearDown() override {
        // Closing every window first lets the closed widgets queue their last blocks. The queue is
        // then drained for up to 20 s, and the result is ignored.
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        waitUntil([] { return !plat::MainQueue::shared().hasPendingBlocks(); });
        QApplication::processEvents();
        // The driver is dropped only after the queue has emptied and remaining events are
        // processed.
        driver_.reset();
        RecordingChannelFixture::TearDown();
    }
    void useAccount(const std::string& name) {
        // Both keys are rewritten, so a test that changed the store folder directly gets store_
        // back. An empty name gives the no-account screens.
        config_->configData[kCloudStoreFolderKey] = store_.string();
        config_->configData[kCloudAccountNameKey] = name;
    }
    // Builds a page from a factory with a context that carries only the config, and takes
    // ownership of it. It shows the page and processes events once, so layout is done before
    // geometry is checked.
    std::unique_ptr<QWidget> tab(QWidget* (*factory)(const ui::PageContext&), QSize size) {
        std::unique_ptr<QWidget> view(factory(ui::PageContext{nullptr, config_.get(), nullptr}));
        view->resize(size);
        view->show();
        QApplication::processEvents();
        return view;
    }
    // Shares a table as `account` through the upload sheet's presenter.
    void share(const std::string& account, const std::string& name, const std::string& text) {
        // Each share writes its tab-separated table to its own fresh folder, named after the
        // table.
        const fs::path file = taviro::test::freshDir("share") / (name + ".txt");
        ASSERT_TRUE(plat::writeFileAtomically(file, text));
        auto sheet = UploadController::create(makeCloudContainer({store_, account, {}}), plat::Paths::userFolder());
        // The presenter calls run in the order a sheet sees them: load, pick a file, fill the
        // fields, upload.
        sheet->viewDidLoad();
        sheet->selectFile(file);
        sheet->name = name;
        sheet->nickname = account;
        sheet->des = name + " 的说明：常用字词，适合日常输入。";
        sheet->doUpload();
        // The upload finishes asynchronously; closed turns true when the sheet would close.
        ASSERT_TRUE(waitUntil([&] { return sheet->closed; }));
    }

    std::unique_ptr<ui::QtMainQueueDriver> driver_;
    fs::path store_;
    std::unique_ptr<ConfigManager> config_;
};

TEST_F(CloudViewsTest, SharingScreenListsDownloadsAndOpensItsSheets) {
    // Both tables are shared as ann and viewed as bob, so bob sees two records he does not own.
    share("ann", "五笔86", "a\tb\nc\td\ne\tf\n");
    share("ann", "郑码", "x\ty\n");
    useAccount("bob");
    auto view = tab(ui::makeQvCloudView, {600, 390});
    auto* table = view->findChild<QTableWidget*>("tableView");
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 2; }));
    // The name label must match the first row exactly, even after a round trip through UTF-8.
    EXPECT_EQ(view->findChild<QLabel*>("codeTableName")->text(), QString::fromUtf8(table->item(0, 0)->text().toUtf8()));
    // The edit button stays hidden for records of another account.
    EXPECT_FALSE(view->findChild<QPushButton*>("editButton")->isVisible());
    table->selectRow(0);
    QApplication::processEvents();
    EXPECT_TRUE(saveScreenshot(*view, "qvcloud"));
    expectStoreLineShowsTheAccount(*view, "bob");

    // Download: the file lands in the user folder, the sheet closes.
    const QString name = table->item(0, 0)->text();
    view->findChild<QPushButton*>("downloadButton")->click();
    // The downloaded file takes the record's name plus the owner's account as its suffix, in the
    // user folder.
    const fs::path placed = plat::Paths::userFolder() / (name.toStdString() + "-ann.txt");
    // The test waits for both the file and the closing of the progress sheet, since the file can
    // land before the sheet goes.
    EXPECT_TRUE(waitUntil([&] { return fs::exists(placed) && !find<QDialog>("progress"); }));
    // The user is told where the file went.
    auto* told = find<QMessageBox>("alert");
    ASSERT_TRUE(told);
    EXPECT_EQ(told->text(), "下载完成");
    EXPECT_EQ(told->informativeText().toStdString(), "已保存到：\n" + placed.string());
    EXPECT_TRUE(saveScreenshot(*told, "qvcloud-downloaded"));
    told->close();

    // The progress sheet as a transfer shows it.
    auto sheet = ui::presentProgressSheet(view.get());
    sheet->setStringValue("正在下载...");
    sheet->setDoubleValue(40);
    QApplication::processEvents();
    auto* progress = find<QDialog>("progress");
    ASSERT_TRUE(progress);
    EXPECT_TRUE(saveScreenshot(*progress, "qvcloud-progress-sheet"));
    sheet->dismiss();

    // A new share: the sheet of the current kind.
    view->findChild<QTabBar*>("kindSelector")->setCurrentIndex(2);
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 0; }));
    view->findChild<QPushButton*>("uploadButton")->click();
    auto* uploader = find<QDialog>("uploader");
    ASSERT_TRUE(uploader);
    EXPECT_EQ(uploader->findChild<QLabel*>("hit")->text(), "分享一份输入方案表");
    // No file is chosen yet, so the path indicator shows its placeholder.
    EXPECT_EQ(uploader->findChild<QLabel*>("pathIndicator")->text(), "...");
    // Uploading with every field empty must stop at an alert rather than start a job.
    uploader->findChild<QPushButton*>("uploadButton")->click();
    auto* alert = find<QMessageBox>("alert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "不能留空");
    EXPECT_TRUE(saveScreenshot(*alert, "qvcloud-upload-empty-alert"));
    alert->close();
    EXPECT_TRUE(saveScreenshot(*uploader, "qvcloud-upload-sheet"));
    // The close button dismisses the sheet without uploading.
    uploader->findChild<QPushButton*>("closeButton")->click();
    EXPECT_TRUE(waitUntil([&] { return !find<QDialog>("uploader"); }));
}

// A download the store refuses says why in the progress sheet.
TEST_F(CloudViewsTest, ARefusedDownloadSaysWhyInTheSheet) {
    share("ann", "五笔86", "a\tb\n");
    // Shared files live under the container's public assets folder.
    const fs::path assets = store_ / kCloudContainerIdentifier / "Public" / "Assets";
    // Takes the only file in the first subfolder. One share leaves exactly one subfolder and one
    // file here.
    const fs::path asset = fs::directory_iterator(fs::directory_iterator(assets)->path())->path();
    const fs::path outside = taviro::test::freshDir("outside") / "secret.txt";
    ASSERT_TRUE(plat::writeFileAtomically(outside, "secret"));
    // The stored file is swapped for a hard link to a file outside the store. The download must
    // refuse it and name the hard link in the sheet.
    fs::remove(asset);
    fs::create_hard_link(outside, asset);
    useAccount("bob");
    auto view = tab(ui::makeQvCloudView, {600, 390});
    auto* table = view->findChild<QTableWidget*>("tableView");
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 1; }));
    table->selectRow(0);
    QApplication::processEvents();
    view->findChild<QPushButton*>("downloadButton")->click();
    QDialog* sheet = finishedSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheetSays(*sheet, {"另有硬链接"}));
    EXPECT_TRUE(saveScreenshot(*sheet, "qvcloud-refused-download"));
}

TEST_F(CloudViewsTest, OwnRecordsOpenTheEditSheetAndNoAccountCoversTheScreen) {
    // Shared and viewed as ann, so the record is her own and editing is offered.
    share("ann", "我的双拼", "x\ty\n");
    auto view = tab(ui::makeQvCloudView, {600, 390});
    auto* table = view->findChild<QTableWidget*>("tableView");
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 1; }));
    auto* edit = view->findChild<QPushButton*>("editButton");
    ASSERT_TRUE(edit->isVisible());
    edit->click();
    auto* uploader = find<QDialog>("uploader");
    ASSERT_TRUE(uploader);
    // The edit sheet fills in asynchronously; the indicator's text for keeping the current file
    // shows that the record has been loaded.
    ASSERT_TRUE(waitUntil([&] { return uploader->findChild<QLabel*>("pathIndicator")->text() == "不变更"; }));
    EXPECT_EQ(uploader->findChild<QLineEdit*>("name")->text(), "我的双拼");
    EXPECT_EQ(uploader->findChild<QPushButton*>("uploadButton")->text(), "保存");
    EXPECT_TRUE(uploader->findChild<QPushButton*>("deleteButton")->isVisible());
    EXPECT_TRUE(saveScreenshot(*uploader, "qvcloud-edit-sheet"));
    uploader->findChild<QLineEdit*>("name")->setText("改名");
    // setText does not emit textEdited, so the signal is sent by hand for the sheet to take up the
    // new name.
    Q_EMIT uploader->findChild<QLineEdit*>("name")->textEdited("改名");
    uploader->findChild<QPushButton*>("uploadButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !find<QDialog>("uploader"); }));
    // After saving, the list reloads and the name label shows the renamed record.
    EXPECT_EQ(view->findChild<QLabel*>("codeTableName")->text(), "改名");

    // With an empty account name, the page opens under its block box.
    useAccount("");
    auto blocked = tab(ui::makeQvCloudView, {600, 390});
    EXPECT_TRUE(blocked->findChild<QLabel*>("blockBox")->isVisible());
    EXPECT_TRUE(saveScreenshot(*blocked, "qvcloud-no-account"));
}

TEST_F(CloudViewsTest, BackupsPageBacksUpListsAndRestores) {
    // The settings store of the per-user folder, which the restore replaces.
    const fs::path per = plat::Paths::perUserFolder();
    fs::create_directories(per);
    // The per-user config holds the store, the account and other settings. After the restore,
    // FontSize 16 comes back as setFontSize=16.
    ASSERT_TRUE(plat::writePlistFile(per / "config.plist",
                                     plat::PlistValue(plat::PlistValue::Dictionary{{kCloudStoreFolderKey, store_.string()},
                                                                                   {kCloudAccountNameKey, "ann"},
                                                                                   {"CodeTableName", "不使用主码表"},
                                                                                   {"AssistPlanName", "不使用辅码"},
                                                                                   {"BootButtonName", "BootButtons.plist"},
                                                                                   {"DisableDatabase", true},
                                                                                   {"InputPlanName", "小鹤"},
                                                                                   {"FontSize", 16}})));
    ASSERT_TRUE(plat::writeFileAtomically(per / "silence.plist", "<plist><dict/></plist>"));
    // Replaces the fixture's ConfigManager with one reading the per-user folder, so backup and
    // restore act on these files.
    config_ = std::make_unique<ConfigManager>(per);
    auto view = tab(ui::makeBackupsView, {450, 300});
    auto* table = view->findChild<QTableWidget*>("tableView");
    // Nothing to restore or delete on an empty list, nor with no row chosen.
    auto rowButtonsEnabled = [&] {
        return std::pair(view->findChild<QPushButton*>("recoverButton")->isEnabled(),
                         view->findChild<QPushButton*>("deleteButton")->isEnabled());
    };
    // The indicator hides once the list has been read; only then is the empty state checked.
    ASSERT_TRUE(waitUntil([&] { return !view->findChild<QProgressBar*>("indicator")->isVisible(); }));
    EXPECT_EQ(rowButtonsEnabled(), std::pair(false, false));
    EXPECT_TRUE(saveScreenshot(*view, "backups-empty"));
    view->findChild<QPushButton*>("backupButton")->click();
    auto* prompt = find<QDialog>("prompt");
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(saveScreenshot(*prompt, "backups-prompt"));
    prompt->findChild<QLineEdit*>("promptField")->setText("换电脑之前");
    // The note typed here becomes the third column of the new row.
    prompt->findChild<QPushButton*>("promptOK")->click();
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 1; }));
    // The second column names the platform the backup was made on.
    EXPECT_EQ(table->item(0, 1)->text(), "Linux");
    EXPECT_EQ(table->item(0, 2)->text(), "换电脑之前");
    // A new row does not select itself, so both row buttons stay disabled until a row is chosen.
    EXPECT_EQ(rowButtonsEnabled(), std::pair(false, false));
    table->selectRow(0);
    QApplication::processEvents();
    EXPECT_EQ(rowButtonsEnabled(), std::pair(true, true));
    EXPECT_TRUE(saveScreenshot(*view, "backups"));
    expectStoreLineShowsTheAccount(*view, "ann");

    // Each question names its acting button by what it does; Return answers 取消.
    const struct {
        const char* button;
        const char* acts;
        const char* screenshot;
    } questions[] = {{"deleteButton", "删除", "backups-delete-confirm"}, {"recoverButton", "恢复", "backups-restore-confirm"}};
    for (const auto& q : questions) {
        SCOPED_TRACE(q.acts);
        view->findChild<QPushButton*>(q.button)->click();
        // QPointer turns null when the box is deleted, which is how the wait below sees it go.
        QPointer<QMessageBox> asked = find<QMessageBox>("alert");
        ASSERT_TRUE(asked);
        QStringList titles;
        for (auto* b : asked->buttons()) titles << b->text();
        QStringList wanted{q.acts, "取消"};
        // Sorting both lists makes the check ignore the order of the buttons.
        titles.sort();
        wanted.sort();
        EXPECT_EQ(titles, wanted);
        EXPECT_EQ(asked->defaultButton()->text(), "取消");
        EXPECT_TRUE(saveScreenshot(*asked, q.screenshot));
        // Clicking the default button must dismiss the box without acting.
        asked->defaultButton()->click();
        ASSERT_TRUE(waitUntil([&] { return asked.isNull(); }));
    }
    // The row is still there, so neither the delete nor the restore was carried out.
    EXPECT_EQ(table->rowCount(), 1);

    view->findChild<QPushButton*>("recoverButton")->click();
    auto* confirm = find<QMessageBox>("alert");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), "即将从存储取回备份");
    // Clearing the channel leaves only the restore's messages to compare.
    channel_->clear();
    // Clicks whichever of the two buttons is the restore button, since their order is not fixed.
    confirm->buttons().at(0)->text() == "恢复" ? confirm->buttons().at(0)->click() : confirm->buttons().at(1)->click();
    ASSERT_TRUE(waitUntil([&] { return posted().size() >= 6; })) << ::testing::PrintToString(posted());
    // The restore must post these six messages in exactly this order: use is disabled and the
    // database closed, then the link and config reload, then use is enabled and the restored font
    // size applied.
    EXPECT_EQ(posted(), (std::vector<std::string>{"okToUse=false", "closeDatabase", "needsReloadDBLink",
                                                  "configNeedsReload", "okToUse=true", "setFontSize=16"}));

    // With no account, the backups page shows its block label.
    useAccount("");
    auto blocked = tab(ui::makeBackupsView, {450, 300});
    EXPECT_TRUE(blocked->findChild<QLabel*>("block")->isVisible());
    EXPECT_TRUE(saveScreenshot(*blocked, "backups-no-account"));
}

// The store's refusal in the status line wraps within the page, whatever its length;
// with no refusal the line takes no room.
TEST_F(CloudViewsTest, TheStatusLineWrapsTheStoresRefusal) {
    const fs::path container = store_ / kCloudContainerIdentifier;
    // The user's record folder sits under a renamed private folder, with no folder of the expected
    // name. The store refuses, and the message asks for the name to be set back.
    fs::create_directories(container / "Private-renamed" / plat::cloud::userRecordNameForAccount("ann"));
    auto view = tab(ui::makeBackupsView, {450, 300});
    auto* status = view->findChild<QLabel*>("statusText");
    ASSERT_TRUE(status);
    ASSERT_TRUE(waitUntil([&] { return status->isVisible() && !status->text().isEmpty(); }));
    QApplication::processEvents();
    EXPECT_TRUE(status->text().contains("改回 Private")) << status->text().toStdString();
    EXPECT_LE(status->geometry().right(), view->width());
    EXPECT_GE(status->geometry().left(), 0);
    // All of it shows: as many lines as it needs, none cut.
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    EXPECT_GT(status->height(), 2 * status->fontMetrics().lineSpacing());
    // The refusal must not force the page wider than it is.
    EXPECT_LE(view->minimumSizeHint().width(), view->width());
    EXPECT_TRUE(saveScreenshot(*view, "backups-refused"));
    expectStoreLineShowsTheAccount(*view, "ann");

    // With the folder renamed back, a fresh tab reads the list without a refusal.
    fs::rename(container / "Private-renamed", container / "Private");
    auto fine = tab(ui::makeBackupsView, {450, 300});
    auto* none = fine->findChild<QLabel*>("statusText");
    ASSERT_TRUE(waitUntil([&] { return !fine->findChild<QProgressBar*>("indicator")->isVisible(); }));
    // With no refusal, the label is both empty and hidden, so it takes no room.
    EXPECT_TRUE(none->text().isEmpty());
    EXPECT_FALSE(none->isVisible());
}

// A store folder set with a control character is not used: both tabs say so in their
// status line once the list is read, and the store line names the default place in use.
TEST_F(CloudViewsTest, AStoreFolderWithAControlCharacterIsToldInTheStatusLine) {
    // A trailing newline is the control character that makes the store folder refused.
    config_->configData[kCloudStoreFolderKey] = store_.string() + "\n";
    struct Tab {
        const char* name;
        QWidget* (*factory)(const ui::PageContext&);
        QSize size;
        // Object name of each tab's busy bar; its hiding marks that the list has been read.
        const char* busy;
    };
    for (const Tab& t : {Tab{"backups", ui::makeBackupsView, {450, 300}, "indicator"},
                         Tab{"qvcloud", ui::makeQvCloudView, {600, 390}, "loading"}}) {
        SCOPED_TRACE(t.name);
        auto view = tab(t.factory, t.size);
        auto* status = view->findChild<QLabel*>("statusText");
        ASSERT_TRUE(status);
        QProgressBar* busy = view->findChild<QProgressBar*>(t.busy);
        ASSERT_TRUE(busy);
        ASSERT_TRUE(waitUntil([&] { return !busy->isVisible(); }));
        QApplication::processEvents();
        EXPECT_TRUE(status->isVisible());
        EXPECT_TRUE(status->text().startsWith("设置中的存储位置（CloudStoreFolder）含控制字符")) << status->text().toStdString();
        // The store line's tooltip names the default folder that is used instead.
        EXPECT_TRUE(view->findChild<QLabel*>("storeText")->toolTip().contains(
            QString::fromStdString(CloudStoreSettings::defaultFolder().string())));
        EXPECT_TRUE(saveScreenshot(*view, std::string(t.name) + "-store-folder-refused"));
    }
}

// A store folder the group may write without the sticky bit: both tabs say in their status
// line that any account of the group can rename the store away and what the folder needs;
// with the sticky bit they say nothing.
TEST_F(CloudViewsTest, AStoreFolderOthersMayRenameAwayIsToldInTheStatusLine) {
    struct Tab {
        const char* name;
        QWidget* (*factory)(const ui::PageContext&);
        QSize size;
        const char* busy;
    };
    // 02775 is setgid and group-writable without the sticky bit; 03775 adds the sticky bit.
    for (const mode_t mode : {02775, 03775})
        for (const Tab& t : {Tab{"backups", ui::makeBackupsView, {450, 300}, "indicator"},
                             Tab{"qvcloud", ui::makeQvCloudView, {600, 390}, "loading"}}) {
            SCOPED_TRACE(std::string(t.name) + (mode & S_ISVTX ? " sticky" : " not sticky"));
            // The mode is set before each tab is built, because the check runs when the list is
            // read.
            ASSERT_EQ(::chmod(store_.c_str(), mode), 0);
            auto view = tab(t.factory, t.size);
            auto* status = view->findChild<QLabel*>("statusText");
            ASSERT_TRUE(status);
            QProgressBar* busy = view->findChild<QProgressBar*>(t.busy);
            ASSERT_TRUE(busy);
            ASSERT_TRUE(waitUntil([&] { return !busy->isVisible(); }));
            QApplication::processEvents();
            // With the sticky bit set, the only check is that no chmod advice appears.
            if (mode & S_ISVTX) {
                EXPECT_FALSE(status->text().contains("chmod")) << status->text().toStdString();
                continue;
            }
            EXPECT_TRUE(status->isVisible());
            // The advice names the exact command, including the store path.
            EXPECT_TRUE(status->text().contains(QString::fromStdString("chmod +t " + store_.string())))
                << status->text().toStdString();
            EXPECT_LE(status->geometry().right(), view->width());
            EXPECT_GE(status->height(), status->heightForWidth(status->width()));
            EXPECT_TRUE(saveScreenshot(*view, std::string(t.name) + "-store-not-sticky"));
        }
}

// A backup into a store mounted read-only says in its sheet what the folder needs.
TEST_F(CloudViewsTest, ABackupIntoAReadOnlyStoreSaysWhatTheFolderNeeds) {
    // Mounting needs root, and the test skips rather than fails without it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
    if (::mount("tmpfs", store_.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount";
    struct Unmount {
        fs::path at;
        // The lazy detach runs when the scope ends, even after a failed assertion, so the mount
        // does not outlive the test.
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{store_};
    const fs::path per = plat::Paths::perUserFolder();
    fs::create_directories(per);
    ASSERT_TRUE(plat::writePlistFile(per / "config.plist",
                                     plat::PlistValue(plat::PlistValue::Dictionary{{kCloudStoreFolderKey, store_.string()},
                                                                                   {kCloudAccountNameKey, "ann"}})));
    config_ = std::make_unique<ConfigManager>(per);
    auto view = tab(ui::makeBackupsView, {450, 300});
    ASSERT_TRUE(waitUntil([&] { return !view->findChild<QProgressBar*>("indicator")->isVisible(); }));
    // The store turns read-only only after the list is read, so the tab starts normally and only
    // the backup meets the read-only store.
    ASSERT_EQ(::mount(nullptr, store_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    view->findChild<QPushButton*>("backupButton")->click();
    auto* prompt = find<QDialog>("prompt");
    ASSERT_TRUE(prompt);
    // The backup is confirmed with an empty note.
    prompt->findChild<QPushButton*>("promptOK")->click();
    QDialog* sheet = finishedSheet();
    ASSERT_TRUE(sheet);
    // One label must name both the read-only state and the settings key.
    EXPECT_TRUE(sheetSays(*sheet, {"只能读取", "CloudStoreFolder"}));
    EXPECT_TRUE(saveScreenshot(*sheet, "backups-read-only-store"));
}

TEST_F(CloudViewsTest, TheSettingsWindowShowsBothTabs) {
    // Pages must be registered before the window is built, or it has no tabs to show.
    ui::registerPages();
    SettingsController controller(*config_);
    ui::SettingsWindow window(controller, *config_);
    window.show();
    // The test expects the cloud page at tab 3 and the backups page at tab 4.
    for (int i : {3, 4}) {
        window.tabBar()->setCurrentIndex(i);
        QApplication::processEvents();
        // Each page is found by its object name and must hold its main button.
        QWidget* page = window.findChild<QWidget*>(i == 3 ? "qvcloud" : "backups");
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->findChild<QPushButton*>(i == 3 ? "downloadButton" : "backupButton"));
        EXPECT_TRUE(saveScreenshot(window, i == 3 ? "window-qvcloud" : "window-backups"));
    }
}

} // namespace
} // namespace kelvane::test
