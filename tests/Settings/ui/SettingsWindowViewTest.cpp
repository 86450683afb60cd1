/*
 * Drives the settings window through Qt as a user would: switching tabs, reactivating the window,
 * clicking a switch, routing URLs and presenting progress sheets. Along the way it checks sizes,
 * shown values and alert texts, and saves screenshots. Before each test the fixture builds a
 * ConfigManager over a directory from freshDir, a SettingsController over it and a SettingsWindow
 * over both. It then makes the controller the URL key window and shows the window. Lock contention
 * comes from BlockedLock on the config lock path, and a ManualDriver on the shared main queue
 * steps timed retries forward by explicit advances.
 */
#include "QtTestSupport.h"
#include "RecordingChannelFixture.h"
#include "Settings/App/AppDelegate.h"
#include "Settings/App/AppLifecycle.h"
#include "Settings/App/SettingsController.h"
#include "Settings/ConfigManager.h"
#include "Platform/Dispatch/ManualDriver.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Settings/Pages/PbarController.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/SettingsWindow.h"
#include "support/BlockedLock.h"
#include "support/TestHome.h"

#include <functional>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>

#include <chrono>
#include <thread>

namespace kelvane {
namespace {

// The members are declared config_, controller_, window_, so they are destroyed in reverse: the
// window before the controller and the config it references.
class SettingsWindowViewTest : public test::RecordingChannelFixture {
protected:
    // The order matters because the controller takes *config_ and the window takes both by
    // reference. The base fixture and the Qt application come first, then page registration, then
    // the three objects in dependency order.
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        test::qtApp();
        ui::registerPages();
        config_ = std::make_unique<ConfigManager>(taviro::test::freshDir("config"));
        controller_ = std::make_unique<SettingsController>(*config_);
        window_ = std::make_unique<ui::SettingsWindow>(*controller_, *config_);
        // URLSchemeProcessor gets this controller as its key window, which lets
        // AppDelegate::routeURL reach this window in the URL test.
        URLSchemeProcessor::setKeyWindow(controller_.get());
        window_->show();
        // Pumping events here lets the show and first layout finish before any test measures
        // sizes.
        QApplication::processEvents();
    }
    void TearDown() override {
        // The key window is cleared before the window is reset, so the processor never points past
        // the objects of a finished test.
        URLSchemeProcessor::setKeyWindow(nullptr);
        window_.reset();
        RecordingChannelFixture::TearDown();
    }

    // This measures the widget holding the selected page, not the page itself; that holder is what
    // the expected sizes describe.
    QSize pageSize() const { return window_->page(controller_->selectedIndex())->parentWidget()->size(); }

    std::unique_ptr<ConfigManager> config_;
    std::unique_ptr<SettingsController> controller_;
    std::unique_ptr<ui::SettingsWindow> window_;
};

// Each of the five tabs is checked in order. Selecting it must move the controller's selectedIndex
// and size the page holder from the table. The window must equal that holder plus the tab bar's
// hinted height. For example, tab 0 gives a 550x478 holder and a window of 550 by 478 plus the tab
// bar height.
TEST_F(SettingsWindowViewTest, EveryTabOpensAtItsSizeAndIsPhotographed) {
    ASSERT_EQ(window_->tabBar()->count(), 5);
    const char* titles[] = {"偏好", "码表与方案", "系统", "栾舟云", "备份恢复"};
    const QSize sizes[] = {{550, 478}, {530, 172}, {500, 390}, {600, 390}, {450, 300}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(window_->tabBar()->tabText(i), QString::fromUtf8(titles[i]));
        window_->tabBar()->setCurrentIndex(i); // a click on the tab
        QApplication::processEvents();
        EXPECT_EQ(controller_->selectedIndex(), i);
        EXPECT_EQ(pageSize(), sizes[i]) << i;
        EXPECT_EQ(window_->size(), QSize(sizes[i].width(), sizes[i].height() + window_->tabBar()->sizeHint().height()));
        // Screenshot names come from kSettingsTabs at the same index, so that array must list the
        // tabs in tab-bar order.
        EXPECT_TRUE(test::saveScreenshot(*window_, std::string("tab-") +
                                                       std::string(kSettingsTabs[static_cast<size_t>(i)].identifier)));
    }
}

// What the input method stored in "config.plist" meanwhile shows when a page is shown
// again: on a return to its tab, and when the window comes back to the front.
TEST_F(SettingsWindowViewTest, PagesShowWhatTheInputMethodStoredMeanwhile) {
    // Saving first guarantees config.plist exists on disk for storeS2T to read and rewrite.
    config_->save();
    auto* s2t = window_->page(0)->findChild<QCheckBox*>("s2t");
    ASSERT_NE(s2t, nullptr);
    EXPECT_FALSE(s2t->isChecked());
    // This lambda edits the plist file directly, behind config_'s back. Its ASSERTs abort only the
    // lambda, not the test, as gtest fatal assertions return from the enclosing function.
    auto storeS2T = [&](bool on) {
        auto file = plat::readPlistFile(config_->configPath, plat::PlistValue::Type::Dictionary);
        ASSERT_TRUE(file.has_value());
        (*file)["S2T"] = on;
        ASSERT_TRUE(plat::writePlistFile(config_->configPath, *file));
    };

    storeS2T(true);
    // Leaving tab 0 and coming back shows its page again. Both the checkbox and config_->s2t must
    // then reflect the file.
    window_->tabBar()->setCurrentIndex(1);
    window_->tabBar()->setCurrentIndex(0);
    QApplication::processEvents();
    EXPECT_TRUE(s2t->isChecked());
    EXPECT_TRUE(config_->s2t);

    storeS2T(false);
    // The second refresh path is the window becoming active. It is made active and sent an
    // explicit ActivationChange event.
    QEvent activation(QEvent::ActivationChange);
    QApplication::setActiveWindow(window_.get());
    QApplication::sendEvent(window_.get(), &activation);
    QApplication::processEvents();
    EXPECT_FALSE(s2t->isChecked());
    EXPECT_FALSE(config_->s2t);
}

// A settings file found damaged when a page is shown again: an alert over the window
// says where the old file was kept.
TEST_F(SettingsWindowViewTest, ADamagedSettingsFileIsToldInAnAlert) {
    // The settings file is replaced atomically with content that is not a property list, so the
    // next page show finds it unreadable.
    ASSERT_TRUE(plat::writeFileAtomically(config_->configPath, std::string("\xff\xfe not a property list")));
    // Showing tab 1 is what triggers the reread that discovers the damage.
    window_->tabBar()->setCurrentIndex(1);
    QApplication::processEvents();
    QMessageBox* box = window_->findChild<QMessageBox*>("settingsNotice");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    // Only the prefix of the kept copy's name is checked; whatever follows "damaged-" is not fixed
    // by the test.
    EXPECT_TRUE(box->text().contains("config.plist.damaged-")) << box->text().toStdString();
    // Why, in Chinese; the English detail is for the log only.
    EXPECT_TRUE(box->text().contains("不是 UTF-8 文本")) << box->text().toStdString();
    EXPECT_FALSE(box->text().contains("it is")) << box->text().toStdString();
    // While the alert stands, the window reports a sheet as open.
    EXPECT_TRUE(window_->sheetOpen());
    EXPECT_TRUE(test::saveScreenshot(*box, "settings-notice"));
    box->accept();
    QApplication::processEvents();
    window_->tabBar()->setCurrentIndex(0);
    QApplication::processEvents();
    // After the alert is accepted and a page is shown again, no "settingsNotice" child may be
    // visible. The damage is reported once, not on every return.
    for (auto* other : window_->findChildren<QMessageBox*>("settingsNotice")) EXPECT_FALSE(other->isVisible());
}

// Quitting while the settings lock cannot be had: the alert left standing says the
// change was lost.
TEST_F(SettingsWindowViewTest, AChangeThatCannotBeSavedAtExitIsToldInAnAlert) {
    using namespace std::chrono_literals;
    // The file is saved while the lock is free, so what is on disk differs from the change made
    // next only by s2t.
    config_->save();
    // The lock is held by this process with an empty holder name, and it stays held for the whole
    // test.
    taviro::test::BlockedLock blocked(plat::configLockPath(config_->folder()), taviro::test::LockBlock::heldHere, "");
    ASSERT_TRUE(blocked.ready());
    config_->s2t = !config_->s2t;
    config_->save();
    // Under a 200 ms budget with the lock held, the exit save must come back with a non-empty text
    // for the alert.
    const std::string unsaved = kelvane::saveSettingsBeforeExit(*config_, 200ms);
    ASSERT_FALSE(unsaved.empty());
    // Here the alert is built from the fixed text. The LOCK_HOLDER test passes a function instead,
    // so the text can change while the alert stands.
    QMessageBox* box = ui::makeExitAlert(unsaved);
    box->show();
    QApplication::processEvents();
    // Kept in the per-user folder for the next start, and said so.
    EXPECT_TRUE(box->text().contains("设置尚未保存")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains("下次启动")) << box->text().toStdString();
    EXPECT_TRUE(test::saveScreenshot(*box, "exit-alert-unsaved"));
    box->close();
}

#ifdef LOCK_HOLDER
// Another program holds the lock at quit: the alert says the change was lost without
// naming the input method as the holder; when a retry writes the change while the
// alert stands, the alert says it was saved after all.
TEST_F(SettingsWindowViewTest, TheExitAlertSaysWhenARetrySavedTheChange) {
    using namespace std::chrono_literals;
    config_->save();
    // Timers on the shared main queue move only when driver.advance is called, so the 30 s below
    // costs no wall-clock time.
    plat::ManualDriver driver(plat::MainQueue::shared());
    // The lock is held by a separate process started from LOCK_HOLDER. This test is compiled only
    // when that macro is defined.
    taviro::test::BlockedLock blocked(plat::configLockPath(config_->folder()),
                                      taviro::test::LockBlock::otherProcess, LOCK_HOLDER);
    ASSERT_TRUE(blocked.ready());
    config_->s2t = !config_->s2t;
    config_->save();
    const std::string unsaved = kelvane::saveSettingsBeforeExit(*config_, 200ms);
    ASSERT_FALSE(unsaved.empty());
    // The text is a function of config_ and the unsaved message, so the alert can recompute it
    // after a later retry.
    QMessageBox* box = ui::makeExitAlert([this, unsaved] { return kelvane::exitAlertText(*config_, unsaved); });
    // The QPointer turns null if the box is deleted, which lets the wait loop stop instead of
    // touching a freed box.
    QPointer<QMessageBox> alive(box);
    box->show();
    QApplication::processEvents();
    EXPECT_TRUE(box->text().contains("设置尚未保存")) << box->text().toStdString();
    EXPECT_FALSE(box->text().contains("被输入法")) << box->text().toStdString();
    EXPECT_TRUE(test::saveScreenshot(*box, "exit-alert-lock-held"));

    blocked.release();
    // Releasing the lock and advancing the driver 30 s brings any pending retry due.
    driver.advance(30s);
    // The polling loop is bounded by a real-time deadline. It pumps events every 10 ms until the
    // box is gone, shows the saved text, or 60 s pass.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (alive && !box->text().contains("设置已保存") && std::chrono::steady_clock::now() < until) {
        QApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(alive);
    EXPECT_TRUE(box->text().contains("设置已保存")) << box->text().toStdString();
    // A fresh ConfigManager reads the folder from disk, which proves the retry wrote the flipped
    // value and not just the in-memory copy.
    EXPECT_TRUE(ConfigManager(config_->folder()).s2t == config_->s2t);
    EXPECT_TRUE(test::saveScreenshot(*box, "exit-alert-saved-after-all"));
    box->close();
}
#endif

// A click that saves while a folder stands where the settings lock belongs: the
// window answers at once, keeps the value, and tells the user once in an alert.
TEST_F(SettingsWindowViewTest, ASaveThatKeepsFailingIsToldInAnAlert) {
    using namespace std::chrono_literals;
    config_->save();
    // The channel is cleared so its log holds only what the click below causes.
    channel_->clear();
    plat::ManualDriver driver(plat::MainQueue::shared());
    taviro::test::BlockedLock blocked(plat::configLockPath(config_->folder()), taviro::test::LockBlock::heldHere, "");
    ASSERT_TRUE(blocked.ready());
    auto* s2t = window_->page(0)->findChild<QCheckBox*>("s2t");
    ASSERT_NE(s2t, nullptr);
    // The click must update config_->s2t at once, yet post nothing to the channel, since the save
    // cannot complete.
    s2t->click();
    EXPECT_TRUE(config_->s2t);
    EXPECT_TRUE(channel_->log().empty());

    // Twenty seconds on the driver gives the failing retries time to run. Exactly one notice is
    // expected, not one per attempt.
    driver.advance(20s);
    QApplication::processEvents();
    const auto boxes = window_->findChildren<QMessageBox*>("settingsNotice");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_TRUE(boxes[0]->text().contains("设置暂时无法保存")) << boxes[0]->text().toStdString();
    // The switch keeps the user's value even though it could not be written.
    EXPECT_TRUE(s2t->isChecked());
    EXPECT_TRUE(test::saveScreenshot(*boxes[0], "settings-save-failing"));
    boxes[0]->accept();

    blocked.release();
    // With the lock released, 6 s more on the driver lets a retry succeed. It posts exactly one
    // "configNeedsReload" message, and a fresh read of the folder then sees s2t on.
    driver.advance(6s);
    QApplication::processEvents();
    EXPECT_EQ(channel_->log(), std::vector<std::string>{"configNeedsReload"});
    EXPECT_TRUE(ConfigManager(config_->folder()).s2t);
}

// URLs reach the window through AppDelegate and the key window set in SetUp. "tab/four" selects
// index 3, whose holder is 600x390 as in the size table. "functions/<name>" selects index 2 and
// opens a sheet named <name>Sheet for a sub-page registered at run time.
TEST_F(SettingsWindowViewTest, URLsSelectTabsAndOpenSubPagesInTheWindow) {
    AppDelegate delegate;
    delegate.routeURL("taviromac2://tab/four");
    EXPECT_EQ(window_->tabBar()->currentIndex(), 3);
    EXPECT_EQ(pageSize(), QSize(600, 390));
    ui::registerSubPage("testPage", "测试", [](const ui::PageContext&) {
        auto* page = new QLabel("测试页");
        page->setObjectName("testPage");
        return page;
    });
    delegate.routeURL("taviromac2://functions/testPage");
    QApplication::processEvents();
    EXPECT_EQ(window_->tabBar()->currentIndex(), 2);
    QPointer<QDialog> sheet = window_->findChild<QDialog*>("testPageSheet");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->findChild<QLabel*>("testPage"));
    // Under the open sheet a URL changes nothing.
    delegate.routeURL("taviromac2://tab/one");
    delegate.routeURL("taviromac2://functions/testPage");
    QApplication::processEvents();
    EXPECT_EQ(window_->tabBar()->currentIndex(), 2);
    EXPECT_EQ(window_->findChildren<QDialog*>("testPageSheet").size(), 1);
    // closeSheet is given a widget inside the sheet, not the sheet itself.
    ui::closeSheet(sheet->findChild<QLabel*>("testPage"));
    QApplication::processEvents();
    // The sheet may have been deleted or merely hidden; either counts as closed.
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    delegate.routeURL("taviromac2://tab/one");
    EXPECT_EQ(window_->tabBar()->currentIndex(), 0);
}

// A second start of the program brings the window back however the user left it.
TEST_F(SettingsWindowViewTest, ASecondStartBringsTheWindowBackFromEveryState) {
    // The cases run one after another on the same window, so each starts from where the previous
    // one was brought back.
    const struct {
        const char* name;
        std::function<void(QWidget&)> leave;
    } cases[] = {
        {"shown", [](QWidget&) {}},
        {"minimised", [](QWidget& w) { w.showMinimized(); }},
        {"minimised on another tab", [this](QWidget& w) {
             window_->tabBar()->setCurrentIndex(2);
             w.showMinimized();
         }},
        {"hidden", [](QWidget& w) { w.hide(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tab is recorded before leaving; only the case that switches to tab 2 expects that
        // tab afterwards.
        const int tab = controller_->selectedIndex();
        c.leave(*window_);
        QApplication::processEvents();
        window_->bringToFront();
        QApplication::processEvents();
        EXPECT_TRUE(window_->isVisible());
        EXPECT_FALSE(window_->isMinimized());
        EXPECT_EQ(controller_->selectedIndex(), c.name == std::string("minimised on another tab") ? 2 : tab);
    }
}

TEST_F(SettingsWindowViewTest, ProgressSheetFollowsItsPresenter) {
    // The returned model drives the sheet, which appears as a window child named "progress".
    auto model = ui::presentProgressSheet(window_.get());
    QApplication::processEvents();
    QPointer<QDialog> sheet = window_->findChild<QDialog*>("progress");
    ASSERT_TRUE(sheet);
    model->setStringValue("导入中...");
    model->setDoubleValue(37);
    auto* bar = sheet->findChild<QProgressBar*>("pbar");
    ASSERT_TRUE(bar);
    // The bar works at ten times the model's value: 37 gives 370.
    EXPECT_EQ(bar->value(), 370);
    EXPECT_EQ(sheet->findChild<QLabel*>("text")->text(), QString::fromUtf8("导入中..."));
    // The done button stays disabled while the task runs and is enabled once fail() is called.
    EXPECT_FALSE(sheet->findChild<QPushButton*>("doneButton")->isEnabled());
    EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-progress"));
    model->fail("码表编码格式错误");
    EXPECT_TRUE(sheet->findChild<QPushButton*>("doneButton")->isEnabled());
    EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-progress-failed"));
    sheet->findChild<QPushButton*>("doneButton")->click();
    QApplication::processEvents();
    EXPECT_TRUE(model->dismissed());
}

// A long bad line of a file takes a few lines of the sheet at most: the hint after it
// and the done button stay in view, inside the sheet.
TEST_F(SettingsWindowViewTest, ALongBadLineLeavesTheHintAndTheDoneButtonInView) {
    // There are three shapes of overlong text: 6000 unbroken letters, 800 "word\t<n> " pieces, and
    // 2000 copies of one CJK character. Each must wrap into at most six lines and leave the hint
    // and done button inside a sheet at most 300 pixels high.
    const struct {
        const char* name;
        std::string line;
    } cases[] = {{"letters", std::string(6000, 'x')},
                 {"words", [] {
                      std::string s;
                      for (int i = 0; i < 800; ++i) s += "word\t" + std::to_string(i) + " ";
                      return s;
                  }()},
                 {"chinese", [] {
                      std::string s;
                      for (int i = 0; i < 2000; ++i) s += "长";
                      return s;
                  }()}};
    const std::string hint = "正确的编码格式应该是： 字\t码\t位置";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = ui::presentProgressSheet(window_.get());
        QApplication::processEvents();
        QPointer<QDialog> sheet;
        // Hidden progress dialogs from earlier cases may still be children, so only the visible
        // one is taken.
        for (auto* d : window_->findChildren<QDialog*>("progress"))
            if (d->isVisible()) sheet = d;
        ASSERT_TRUE(sheet);
        model->fail("错误行：" + c.line + "\n" + hint);
        QApplication::processEvents();
        auto* label = sheet->findChild<QLabel*>("text");
        auto* done = sheet->findChild<QPushButton*>("doneButton");
        EXPECT_TRUE(label->text().endsWith(QString::fromStdString(hint)));
        // At most five newlines means at most six lines of text, counting the one before the hint.
        EXPECT_LE(label->text().count('\n'), 5);
        EXPECT_LE(sheet->height(), 300);
        EXPECT_LE(label->geometry().bottom(), done->geometry().top());
        EXPECT_TRUE(sheet->rect().contains(done->geometry()));
        EXPECT_TRUE(sheet->rect().contains(label->geometry()));
        EXPECT_TRUE(done->isEnabled());
        EXPECT_TRUE(test::saveScreenshot(*sheet, std::string("sheet-progress-long-line-") + c.name));
        done->click();
        QApplication::processEvents();
        EXPECT_TRUE(model->dismissed());
    }
}

} // namespace
} // namespace kelvane
