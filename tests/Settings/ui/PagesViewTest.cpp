/*
 * Drives the settings window's pages through their Qt widgets, looked up by object name, and
 * checks that each click, pick or key press reaches three places: the settings stored on disk, the
 * messages posted to the input method, and the window's size. Checks read the stored settings
 * through saved(), which rebuilds a ConfigManager from the folder on every call. After a click
 * that opens something, the tests pump the Qt event loop with processEvents or spinUntil before
 * looking the new widget up. FakeInstall rewrites PATH and the resources variable while it lives
 * and restores both when destroyed. Screenshots of most pages and alerts are saved along the way.
 */
#include "SettingsWindowFixture.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Paths.h"
#include "Settings/App/SettingsController.h"
#include "Settings/ConfigManager.h"
#include "Settings/DatabaseFile.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/PopOver.h"
#include "Settings/ui/QtMainQueueDriver.h"
#include "Settings/ui/SettingsWindow.h"
#include "SharedLib/contract/ApplicationName.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "support/TestHome.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QKeyEvent>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <fstream>
#include <optional>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Adds two shortcuts to the window fixture that the tests below use throughout.
class PagesViewTest : public test::SettingsWindowFixture {
protected:
    // Delegates to the fixture's findAnywhere. The tests use it both for controls inside the
    // window and for the dialogs the window opens, such as fontPanel and popOver.
    template <class T> T* find(const char* name) const { return findAnywhere<T>(name); }
    // Each call builds a new ConfigManager on folder_, so each assertion reads the settings as
    // they were written at that moment.
    std::unique_ptr<ConfigManager> saved() const { return std::make_unique<ConfigManager>(folder_); }

    // An install of the uninstall script of its own, found by Kelvane, and a stand-in for
    // pkexec (a shell script body: "$1" the shell, "$2" the script, then its arguments)
    // first on the PATH, for as long as it lives.
    struct FakeInstall {
        // Builds a fresh directory holding a copy of the uninstall script and an executable pkexec
        // script made from the given shell body. It then points KELVANE_RESOURCES at the copy and
        // prepends fakebin to PATH, so a PATH lookup of pkexec finds this script first.
        FakeInstall(const std::string& pkexec) {
            const fs::path install = taviro::test::freshDir("install");
            const auto script = plat::Paths::resourcePath(plat::Bundle::Kelvane, "uninstall", "sh");
            // EXPECT rather than ASSERT, so a missing script is recorded while construction still
            // finishes; the copy below is then skipped by its guard.
            EXPECT_TRUE(script);
            fs::create_directories(install / "share" / "Kelvane");
            fs::create_directories(install / "fakebin");
            if (script) fs::copy_file(*script, install / "share" / "Kelvane" / "uninstall.sh");
            // The temporary ofstream is closed at the end of this statement, so the file is
            // complete before its permissions are set.
            std::ofstream(install / "fakebin" / "pkexec") << "#!/bin/sh\n" << pkexec;
            // owner_all replaces the file's permission bits with read, write and execute for the
            // owner, which is what makes the script runnable.
            fs::permissions(install / "fakebin" / "pkexec", fs::perms::owner_all);
            // A variable that was unset is recorded as an empty string; the destructor then treats
            // empty as unset.
            resourcesWere = std::getenv("KELVANE_RESOURCES") ? std::getenv("KELVANE_RESOURCES") : "";
            pathWas = std::getenv("PATH") ? std::getenv("PATH") : "";
            ::setenv("KELVANE_RESOURCES", (install / "share" / "Kelvane").c_str(), 1);
            ::setenv("PATH", ((install / "fakebin").string() + ":" + pathWas).c_str(), 1);
        }
        // PATH is always set back. The resources variable is unset again when its recorded value
        // is empty, so a variable that was set but empty comes back unset.
        ~FakeInstall() {
            ::setenv("PATH", pathWas.c_str(), 1);
            if (resourcesWere.empty()) ::unsetenv("KELVANE_RESOURCES");
            else ::setenv("KELVANE_RESOURCES", resourcesWere.c_str(), 1);
        }
        // Values saved by the constructor for the destructor to restore.
        std::string resourcesWere, pathWas;
    };
};

TEST_F(PagesViewTest, GeneralTabControlsReachTheSettingsAndTheInputMethod) {
    auto* emoji = find<QCheckBox>("noEmojiCandidate");
    ASSERT_TRUE(emoji);
    // The box starts checked, and unchecking it stores noEmoji as true, so the box reads as the
    // inverse of that field.
    EXPECT_TRUE(emoji->isChecked());
    emoji->click();
    EXPECT_TRUE(saved()->noEmoji);
    auto* layout = find<QComboBox>("candidateBarLayout");
    ASSERT_TRUE(layout);
    // setCurrentIndex alone does not emit QComboBox::activated, which Qt emits only on user
    // interaction, so the test emits the signal by hand to run the page's handler.
    layout->setCurrentIndex(1);
    emit layout->activated(1);
    EXPECT_TRUE(saved()->verticalCandidates);
    // One configNeedsReload per stored change, then one switchCandidatesPanel message for the
    // layout, in exactly this order.
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "configNeedsReload", "switchCandidatesPanel=竖排候选栏"}));
    // The column pages by the count too: the user can still change it.
    auto* count = find<QComboBox>("candidateNumber");
    EXPECT_TRUE(count->isEnabled());
    // Same pattern as the layout: set the index, then emit activated. The stored value equals the
    // index here: index 3 is stored as 3.
    count->setCurrentIndex(3);
    emit count->activated(3);
    EXPECT_EQ(saved()->candidateNumber, 3);
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-general-column-count"));
    // The font button stays disabled until candidateFontBox is checked; the font tests below click
    // that box first.
    EXPECT_FALSE(find<QPushButton>("candidateFontButton")->isEnabled());
    EXPECT_FALSE(find<QComboBox>("s2tType")->isEnabled());
    // s2tType is enabled only while s2t is checked.
    find<QCheckBox>("s2t")->click();
    EXPECT_TRUE(find<QComboBox>("s2tType")->isEnabled());

    // Help pop-over: 20 points larger than its text, the text 10 points in.
    auto* helpButton = find<QPushButton>("autoSpaceHelp");
    ASSERT_TRUE(helpButton);
    helpButton->click();
    // Lets the pop-over appear before it is looked up.
    QApplication::processEvents();
    auto* popover = find<QWidget>("popOver");
    ASSERT_TRUE(popover);
    auto* text = popover->findChild<QLabel*>("popOverText");
    // A 10-point margin on every side: a 200×40 label gives a 220×60 pop-over.
    EXPECT_EQ(popover->size(), text->size() + QSize(20, 20));
    EXPECT_EQ(text->pos(), QPoint(10, 10));
    EXPECT_TRUE(test::saveScreenshot(*popover, "popover-autoSpaceHelp"));
    popover->close();
    // With a null second argument, showPopOver returns false.
    EXPECT_FALSE(ui::showPopOver("x", nullptr));
}

// The font panel opens on the face in use (the system's when none is set) and offers the
// face alone: no size, style or effect controls that would not be stored.
TEST_F(PagesViewTest, FontPanelOpensOnTheFaceInUseAndStoresThePickedFace) {
    const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    const QStringList all = QFontDatabase::families();
    // At least two families are needed for a face other than the first listed to exist.
    ASSERT_GE(all.size(), 2);
    // A face that is neither the first listed nor the system's.
    QString other;
    // Keeps the last face that is neither the first listed nor the system's, and that QFontInfo
    // resolves to itself, so that the name shown in the panel compares equal to it.
    for (const QString& f : all)
        if (f != all.front() && f != system && QFontInfo(QFont(f)).family() == f) other = f;
    ASSERT_FALSE(other.isEmpty());
    struct Case {
        const char* name;
        std::string stored;
        QString shown;
    };
    // An empty stored name stands for the system font. The panel shows the family Qt resolves for
    // it, so the expected name goes through QFontInfo too.
    const Case cases[] = {{"system font", "", QFontInfo(QFont(system)).family()},
                          {"a chosen face", other.toStdString(), other}};
    // Enables the font button, which every case below needs.
    find<QCheckBox>("candidateFontBox")->click();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set directly on config_ before each opening; the panel shows on opening whatever is
        // stored.
        config_->candidateFontName = c.stored;
        auto* button = find<QPushButton>("candidateFontButton");
        ASSERT_TRUE(button->isEnabled());
        button->click();
        QApplication::processEvents();
        auto* panel = find<QDialog>("fontPanel");
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->isVisible());
        // A plain QDialog of the page's own, not a QFontDialog, and with no spin or check boxes,
        // so there is no size, style or effect to pick.
        EXPECT_FALSE(qobject_cast<QFontDialog*>(panel));
        EXPECT_TRUE(panel->findChildren<QSpinBox*>().isEmpty());
        EXPECT_TRUE(panel->findChildren<QCheckBox*>().isEmpty());
        auto* families = panel->findChild<QFontComboBox*>("fontFamilies");
        ASSERT_TRUE(families);
        EXPECT_EQ(families->currentFont().family(), c.shown);
        EXPECT_EQ(panel->findChild<QLabel*>("fontSample")->font().family(), c.shown);
        if (c.stored.empty()) EXPECT_TRUE(test::saveScreenshot(*panel, "panel-candidate-font"));
        // The same panel object is found again after the loop, so rejecting it must not destroy
        // it.
        panel->reject();
    }
    // A pick is stored on OK, and only then.
    auto* panel = find<QDialog>("fontPanel");
    find<QPushButton>("candidateFontButton")->click();
    auto* families = panel->findChild<QFontComboBox*>("fontFamilies");
    // Picks the combo's first item. Because other was chosen to differ from the first listed
    // family, the ASSERT_NE confirms the pick really changes the stored value.
    families->setCurrentFont(QFont(families->itemText(0)));
    const std::string picked = families->currentFont().family().toStdString();
    ASSERT_NE(picked, other.toStdString());
    const std::string before = saved()->candidateFontName;
    // Rejecting leaves the stored name as it was.
    panel->reject();
    EXPECT_EQ(saved()->candidateFontName, before);
    find<QPushButton>("candidateFontButton")->click();
    // Picked again after reopening, because each opening resets the combo to the face in use.
    families->setCurrentFont(QFont(families->itemText(0)));
    panel->accept();
    EXPECT_EQ(saved()->candidateFontName, picked);
}

// The font panel by the keyboard: a face highlighted in the list (or typed) and one
// Return stores that face and closes the panel.
TEST_F(PagesViewTest, OneReturnInTheFontPanelStoresTheHighlightedFace) {
    // The system face as Qt resolves it, so the typed case can skip it and end on a face different
    // from the one the panel opens on.
    const QString system = QFontInfo(QFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family())).family();
    find<QCheckBox>("candidateFontBox")->click();
    // Sends a key press and a key release synchronously to the widget, then lets queued work run.
    const auto press = [](QWidget* to, int key, const QString& text = {}) {
        for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent e(type, key, Qt::NoModifier, text);
            QApplication::sendEvent(to, &e);
        }
        QApplication::processEvents();
    };
    enum class How { listDown, typed };
    for (const How how : {How::listDown, How::typed}) {
        SCOPED_TRACE(how == How::listDown ? "highlighted in the list" : "typed");
        // Cleared on each round so the panel opens on the system face even after the first round
        // has stored a pick.
        config_->candidateFontName = "";
        find<QPushButton>("candidateFontButton")->click();
        QApplication::processEvents();
        auto* panel = find<QDialog>("fontPanel");
        ASSERT_TRUE(panel && panel->isVisible());
        auto* families = panel->findChild<QFontComboBox*>("fontFamilies");
        ASSERT_TRUE(families);
        QString wanted;
        if (how == How::listDown) {
            families->showPopup();
            QApplication::processEvents();
            QAbstractItemView* list = families->view();
            // Highlights the row after the current one, wrapping to row 0 at the end: current 5 of
            // 100 gives row 6, and current 99 gives 0.
            const int row = families->currentIndex() + 1 < families->count() ? families->currentIndex() + 1 : 0;
            // Moves the highlight in the popup's view only; the single Return below must both
            // commit it and close the panel.
            list->setCurrentIndex(list->model()->index(row, 0));
            wanted = list->model()->index(row, 0).data().toString();
            press(list, Qt::Key_Return);
        } else {
            // A face typed in lower case by its first letters that no other face begins
            // with: the field completes the rest.
            QString prefix;
            // Searches for a face, other than the system's or one that resolves to another family,
            // with the shortest prefix that exactly one item starts with, compared without case.
            // If only Zapfino begins with "za", the prefix is "za". The prefix is never the whole
            // name, so completion has to supply the rest.
            for (int i = 0; i < families->count() && wanted.isEmpty(); ++i) {
                const QString face = families->itemText(i);
                if (face == system || QFontInfo(QFont(face)).family() != face) continue;
                for (int n = 1; n < face.size() && wanted.isEmpty(); ++n) {
                    int sharing = 0;
                    for (int j = 0; j < families->count(); ++j)
                        sharing += families->itemText(j).startsWith(face.left(n), Qt::CaseInsensitive);
                    if (sharing == 1) wanted = face, prefix = face.left(n).toLower();
                }
            }
            ASSERT_FALSE(wanted.isEmpty());
            // Selecting everything first makes the typed letters replace the face already in the
            // field.
            families->lineEdit()->selectAll();
            families->lineEdit()->setFocus();
            // Key code 0 with text: each letter arrives as text only, in lower case.
            for (const QChar ch : prefix) press(families->lineEdit(), 0, QString(ch));
            press(families->lineEdit(), Qt::Key_Return);
        }
        // One Return has closed the panel and stored the face.
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(QString::fromStdString(saved()->candidateFontName), wanted);
        // Closes a panel left open by a failed check so the next round opens it afresh.
        if (panel->isVisible()) panel->reject();
        if (how == How::typed) {
            // Reopened on the picked face.
            find<QPushButton>("candidateFontButton")->click();
            QApplication::processEvents();
            // Reuses the families pointer from before, so the reopened panel is the same object,
            // now set to the stored pick.
            EXPECT_EQ(families->currentFont().family(), wanted);
            EXPECT_TRUE(test::saveScreenshot(*panel, "panel-candidate-font-picked"));
            panel->reject();
        }
    }
}

TEST_F(PagesViewTest, ColourButtonOpensTheColourDialogAndStoresEachPick) {
    find<QCheckBox>("candidateColorBox")->click();
    auto* dark = find<QPushButton>("candidateColorButtonDark");
    ASSERT_TRUE(dark->isEnabled());
    dark->click();
    QApplication::processEvents();
    auto* panel = find<QColorDialog>("colorPanel");
    ASSERT_TRUE(panel);
    // Cleared so that posted() holds only what the colour pick sends.
    channel_->clear();
    // Setting the dialog's colour stores it at once, without OK. The colour is packed as 0xRRGGBB:
    // 30·65536 + 144·256 + 255 = 2003199.
    panel->setCurrentColor(QColor(30, 144, 255));
    EXPECT_EQ(saved()->candidateFontColorDark, 30 * 65536 + 144 * 256 + 255);
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload"}));
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-general-custom-colours"));
    panel->close();
}

// The two colour buttons look off while the colour box is off, and as their colours when on.
TEST_F(PagesViewTest, ColourButtonsLookOffWhileTheColourBoxIsOff) {
    auto* box = find<QCheckBox>("candidateColorBox");
    ASSERT_TRUE(box);
    // Starts from the box being off whatever the fixture left.
    if (box->isChecked()) box->click();
    const struct {
        const char* name;
        QColor on;
    } buttons[] = {{"candidateColorButtonLight", Qt::white}, {"candidateColorButtonDark", Qt::black}};
    // Samples the button's own rendering 4 pixels in from its right edge, at half its height.
    const auto background = [](QPushButton* b) { return b->grab().toImage().pixelColor(b->width() - 4, b->height() / 2); };
    for (const bool checked : {false, true}) {
        if (box->isChecked() != checked) box->click();
        QApplication::processEvents();
        for (const auto& c : buttons) {
            SCOPED_TRACE(std::string(c.name) + (checked ? " on" : " off"));
            auto* button = find<QPushButton>(c.name);
            ASSERT_TRUE(button);
            EXPECT_EQ(button->isEnabled(), checked);
            // The sampled pixel matches the colour only when the box is on; on failure, the colour
            // actually drawn is printed.
            EXPECT_EQ(background(button) == c.on, checked) << background(button).name().toStdString();
        }
        EXPECT_TRUE(test::saveScreenshot(*window_, checked ? "tab-general-colours-on" : "tab-general-colours-off"));
    }
}

TEST_F(PagesViewTest, InputModePagesSwitchTheModeAndTheWindowHeight) {
    // Moves to the window's second tab, which holds the input-mode pages.
    controller_->selectTabViewItemAtIndex(1);
    auto* tabs = find<QTabWidget>("inputModeTabView");
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->currentIndex(), 0);
    tabs->setCurrentIndex(1);
    // Showing page 1 stores quanPin as false.
    EXPECT_FALSE(saved()->quanPin);
    // The content height follows the page: 253 for page 1 and 440 for page 3, with the width fixed
    // at 530.
    EXPECT_EQ(controller_->contentSize(), (Size{530, 253}));
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-doublepinyin"));
    tabs->setCurrentIndex(3);
    EXPECT_EQ(controller_->contentSize(), (Size{530, 440}));
    EXPECT_TRUE(test::saveScreenshot(*window_, "tab-codetable-combined"));
    tabs->setCurrentIndex(0);
    auto* gn = find<QCheckBox>("gn2ngBox");
    ASSERT_TRUE(gn);
    // gn2ngBox is clicked after returning to page 0, and the click stores gn2ng.
    gn->click();
    EXPECT_TRUE(saved()->gn2ng);
}

TEST_F(PagesViewTest, SystemTabBoxesEditorsAndAlerts) {
    controller_->selectTabViewItemAtIndex(2);
    QApplication::processEvents();
    auto* silenceButton = find<QPushButton>("silenceButton");
    ASSERT_TRUE(silenceButton);
    // silenceButton is enabled only while silenceBox is checked. The box also stores silence.
    EXPECT_FALSE(silenceButton->isEnabled());
    find<QCheckBox>("silenceBox")->click();
    EXPECT_TRUE(silenceButton->isEnabled());
    EXPECT_TRUE(saved()->silence);
    find<QCheckBox>("l2n")->click();
    EXPECT_TRUE(saved()->l2n);
    find<QCheckBox>("tab")->click();
    EXPECT_TRUE(saved()->tabPage);

    channel_->clear();
    find<QPushButton>("gotoCleanUserdict")->click();
    QApplication::processEvents();
    QPointer<QMessageBox> alert = find<QMessageBox>("cleanUserDictAlert");
    ASSERT_TRUE(alert);
    EXPECT_TRUE(test::saveScreenshot(*alert, "sheet-clean-userdict"));
    // After a cancelled clean, posted() is empty: nothing reaches the input method.
    alert->buttons().last()->click(); // 取消
    QApplication::processEvents();
    EXPECT_TRUE(posted().empty());
    find<QPushButton>("gotoCleanUserdict")->click();
    QApplication::processEvents();
    alert = find<QMessageBox>("cleanUserDictAlert");
    // Buttons are found by their text, since the confirming button is not the last one.
    for (auto* b : alert->buttons())
        if (b->text() == "继续") b->click();
    QApplication::processEvents();
    // The databases are closed and marked unusable, the link is reloaded, and they are marked
    // usable again, in this order.
    EXPECT_EQ(posted(), (std::vector<std::string>{"closeDatabase", "okToUse=false", "needsReloadDBLink",
                                                  "okToUse=true"}));
    // The user dictionary left by the clean passes DatabaseFile::check.
    EXPECT_TRUE(DatabaseFile::check(plat::Paths::perUserFolder() / "user.db"));

    // Uninstall, from an install of its own, with a stand-in for pkexec that runs the
    // script's dry run: the confirmation and the result say where the backups stay.
    std::optional<FakeInstall> install;
    // The pkexec body drops the shell and the script from the arguments and runs the script with
    // --dry-run before the rest, so nothing is removed. It is held in an optional so it can be
    // reset before the import check.
    install.emplace("shell=$1 script=$2\nshift 2\nexec \"$shell\" \"$script\" --dry-run \"$@\"\n");
    // The backup folder both alerts must name.
    const std::string kept = (plat::Paths::libraryFolder() / "TaviroMacCloudStore").string();
    // The first round cancels the confirmation; the second confirms and reads the result.
    for (const bool confirm : {false, true}) {
        find<QPushButton>("uninstall")->click();
        // True when the fixture's current alert has the given object name.
        const auto shown = [&](const char* name) { return this->alert() && this->alert()->objectName() == name; };
        // The alert appears after the click has been handled, so the test waits for it rather than
        // looking once.
        ASSERT_TRUE(spinUntil([&] { return shown("uninstallAlert"); }));
        alert = this->alert();
        EXPECT_NE(alert->informativeText().toStdString().find("卸载后保留在：\n" + kept), std::string::npos)
            << alert->informativeText().toStdString();
        if (!confirm) {
            EXPECT_TRUE(test::saveScreenshot(*alert, "sheet-uninstall"));
            alert->buttons().last()->click(); // 取消
            QApplication::processEvents();
            continue;
        }
        for (auto* b : alert->buttons())
            if (b->text() == "卸载") b->click();
        ASSERT_TRUE(spinUntil([&] { return shown("uninstallResultAlert"); }));
        QPointer<QMessageBox> result = this->alert();
        EXPECT_EQ(result->text(), "塔维输入法已卸载");
        EXPECT_EQ(result->informativeText().toStdString(), "你的备份保留在：\n" + kept);
        // The result alert offers a single button, which dismisses it.
        EXPECT_EQ(result->buttons().size(), 1);
        EXPECT_TRUE(test::saveScreenshot(*result, "sheet-uninstall-result"));
        result->buttons().first()->click();
        QApplication::processEvents();
    }
    // Restores PATH and the resources variable before the import check.
    install.reset();

    // Import: the input method keeps its databases while the dialog is open; a
    // cancelled import tells it nothing.
    channel_->clear();
    find<QPushButton>("gotoImportUserdict")->click();
    QApplication::processEvents();
    // The import dialog is open, and neither opening it nor rejecting it posts anything.
    QPointer<QDialog> panel = find<QDialog>("importPanel");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(posted().empty());
    panel->reject();
    QApplication::processEvents();
    EXPECT_TRUE(posted().empty());
}

// pkexec refuses the administrator's authorisation, with its English lines: the result
// says in Chinese that it was refused and that nothing was removed, and where the
// backups are.
TEST_F(PagesViewTest, ARefusedUninstallAuthorisationIsToldInChinese) {
    // Each case reuses the uninstall flow of the system tab, with a different pkexec body.
    controller_->selectTabViewItemAtIndex(2);
    const struct {
        const char* said;  // pkexec's lines
        std::string told;
        const char* screenshot;
    } cases[] = {
        {"echo 'Error executing command as another user: Not authorized' >&2\n"
         "echo >&2\necho 'This incident has been reported.' >&2\nexit 127\n",
         "管理员授权被拒绝，什么也没有删除。", "sheet-uninstall-refused"},
        {"echo 'Error executing command as another user: No authentication agent found.' >&2\nexit 127\n",
         "没有可以询问管理员密码的授权窗口，什么也没有删除。\n（pkexec：Error executing command as another user: No "
         "authentication agent found.）",
         "sheet-uninstall-no-agent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screenshot);
        // One install per case; its destructor at the end of the iteration restores the
        // environment.
        FakeInstall install(c.said);
        const std::string kept = (plat::Paths::libraryFolder() / "TaviroMacCloudStore").string();
        find<QPushButton>("uninstall")->click();
        const auto shown = [&](const char* name) { return this->alert() && this->alert()->objectName() == name; };
        ASSERT_TRUE(spinUntil([&] { return shown("uninstallAlert"); }));
        for (auto* b : this->alert()->buttons())
            if (b->text() == "卸载") b->click();
        ASSERT_TRUE(spinUntil([&] { return shown("uninstallResultAlert"); }));
        QPointer<QMessageBox> result = this->alert();
        EXPECT_EQ(result->text(), "卸载没有完成");
        // The explanation for the case, a blank line, then the backup location.
        EXPECT_EQ(result->informativeText().toStdString(), c.told + "\n\n你的备份在：\n" + kept);
        EXPECT_TRUE(test::saveScreenshot(*result, c.screenshot));
        result->buttons().first()->click();
        // Waits until the result is gone, either deleted, which clears the QPointer, or hidden, so
        // the next case's wait does not find it.
        ASSERT_TRUE(spinUntil([&] { return !result || !result->isVisible(); }));
    }
}

// A damaged dictionary chosen for import: the alert says so in the user's words, without
// SQLite's own.
TEST_F(PagesViewTest, ADamagedUserDictionaryIsRefusedInAnAlert) {
    // The file is built and closed in the block below before the window opens it.
    const fs::path chosen = taviro::test::freshDir("damaged") / "mine.db";
    {
        sqlkit::SQLDatabase db(chosen.string());
        ASSERT_TRUE(db.open());
        // Sound pages whose index no longer matches its table: every row is missing from it.
        ASSERT_TRUE(db.executeStatements(
            "CREATE TABLE Quanpin ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT NULL , "
            "'New' BOOL NOT NULL DEFAULT true); CREATE INDEX Quanpin_index on Quanpin ('Py' DESC, 'Weight' DESC);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
            "INSERT INTO Quanpin SELECT 'py' || i, 'w' || i, i, 1 FROM n;"
            "PRAGMA writable_schema = ON;"
            "UPDATE sqlite_master SET sql = 'CREATE INDEX Quanpin_index on Quanpin (Word)' "
            "WHERE name = 'Quanpin_index';"));
        // Closed before the import so the page opens a file no other handle is holding.
        db.close();
    }
    controller_->selectTabViewItemAtIndex(2);
    QApplication::processEvents();
    find<QPushButton>("gotoImportUserdict")->click();
    QApplication::processEvents();
    // The import dialog is a QFileDialog with the same object name the system-tab test opened.
    QPointer<QFileDialog> panel = find<QFileDialog>("importPanel");
    ASSERT_TRUE(panel);
    // Typing into the dialog's file name field makes the file the selection, as the ASSERT_EQ on
    // selectedFiles confirms.
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(name);
    name->setText(QString::fromStdString(chosen.string()));
    ASSERT_EQ(panel->selectedFiles().value(0).toStdString(), chosen.string());
    // Finishes the dialog as accepted so the page imports the chosen file.
    static_cast<QDialog*>(panel.data())->done(QDialog::Accepted);
    // The error alert appears only after the import has checked the file, so the test waits for
    // it.
    ASSERT_TRUE(spinUntil([&] { return find<QMessageBox>("errorAlert") != nullptr; }));
    auto* box = find<QMessageBox>("errorAlert");
    // The text is the page's own wording; no SQLite message is appended.
    EXPECT_EQ(box->text().toStdString(), "所选文件已损坏（未通过数据库完整性检查），用户词库未改变");
    EXPECT_TRUE(test::saveScreenshot(*box, "alert-import-damaged-userdict"));
    box->close();
    QApplication::processEvents();
    // A refused import tells the input method nothing.
    EXPECT_TRUE(posted().empty());
}

// A link in place of one of Kelvane's databases is set aside when the file is opened,
// and the window says so once.
TEST_F(PagesViewTest, ADatabaseSetAsideIsToldOverTheWindow) {
    // Lives for the whole test; the notice is awaited by spinning the Qt loop below.
    ui::QtMainQueueDriver driver(plat::MainQueue::shared());
    const fs::path dir = taviro::test::freshDir("own");
    const fs::path outside = taviro::test::freshDir("outside") / "other.db";
    std::ofstream(outside) << "another program's file";
    // custom.db in the folder is a symbolic link to a file outside it.
    fs::create_symlink(outside, dir / "custom.db");
    sqlkit::SQLDatabase db((dir / "custom.db").string());
    // openOwn returns true even though it set the link aside.
    ASSERT_TRUE(DatabaseFile::openOwn(db, true));
    db.close();
    // Returns the fixture's current alert only when it is the notice, and null otherwise.
    const auto shown = [&] {
        QMessageBox* box = alert();
        return box && box->objectName() == "settingsNotice" ? box : nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return shown() != nullptr; }));
    const std::string text = shown()->text().toStdString();
    // rfind with position 0 is a starts-with test; the text after "unusable-" is not checked.
    EXPECT_EQ(text.rfind("词库文件已移开：custom.db 是一个链接，未被使用，已改名为 custom.db.unusable-", 0), 0u) << text;
    EXPECT_TRUE(test::saveScreenshot(*shown(), "alert-database-set-aside"));
    shown()->close();
    QApplication::processEvents();
    // Once shown, the message is consumed: takeSetAsideMessage has nothing left.
    EXPECT_TRUE(DatabaseFile::takeSetAsideMessage().empty()) << "told once";
}

TEST_F(PagesViewTest, ResetPanelResetsTheFileAndCloses) {
    controller_->selectTabViewItemAtIndex(2);
    find<QPushButton>("resetButton")->click();
    QApplication::processEvents();
    QPointer<QDialog> panel = find<QDialog>("resetPanel");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(test::saveScreenshot(*panel, "sheet-reset"));
    // Resetting closes the panel, which is either destroyed or hidden. It posts the fixture's
    // kFullBracket messages and leaves a custom.db that passes the check.
    panel->findChild<QPushButton*>("resetCustom")->click();
    QApplication::processEvents();
    EXPECT_TRUE(!panel || !panel->isVisible());
    EXPECT_EQ(posted(), test::kFullBracket);
    EXPECT_TRUE(DatabaseFile::check(plat::Paths::perUserFolder() / "custom.db"));

    // Without the input method's phrases to copy, the panel stays and says why.
    const std::string was = std::getenv("TAVIRO_RESOURCES") ? std::getenv("TAVIRO_RESOURCES") : "";
    ::setenv("TAVIRO_RESOURCES", taviro::test::freshDir("noresources").c_str(), 1);
    channel_->clear();
    find<QPushButton>("resetButton")->click();
    QApplication::processEvents();
    panel = find<QDialog>("resetPanel");
    ASSERT_TRUE(panel);
    panel->findChild<QPushButton*>("resetCustom")->click();
    QApplication::processEvents();
    // Restored right after the click, before the checks that follow.
    if (was.empty()) ::unsetenv("TAVIRO_RESOURCES");
    else ::setenv("TAVIRO_RESOURCES", was.c_str(), 1);
    // The panel stays open and shows the alert as its child.
    EXPECT_TRUE(panel && panel->isVisible());
    QPointer<QMessageBox> told = panel->findChild<QMessageBox*>("alert");
    ASSERT_TRUE(told);
    EXPECT_EQ(told->text(), "未能恢复内置自定义短语：找不到输入法自带的短语文件 custom.db，自定义短语未改变。");
    EXPECT_TRUE(test::saveScreenshot(*told, "alert-reset-not-done"));
    EXPECT_TRUE(posted().empty());
    // Dismisses the alert, then closes the panel.
    told->buttons().first()->click();
    panel->reject();
    QApplication::processEvents();
}

TEST_F(PagesViewTest, SilenceEditorAddsFromDesktopEntriesAndEditsInPlace) {
    // Desktop entries are written under the fixture's XDG_DATA_HOME, in its applications folder.
    const fs::path apps = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
    fs::create_directories(apps);
    // The program name is taken from the first word of Exec, without the field code %U or the
    // directory and argument: "notes" here and "chat-app" below.
    std::ofstream(apps / "org.example.Notes.desktop") << "[Desktop Entry]\nType=Application\nName=Notes\n"
                                                        "Exec=notes %U\n";
    std::ofstream(apps / "org.example.Chat.desktop") << "[Desktop Entry]\nType=Application\nName=Chat\n"
                                                       "Exec=/usr/bin/chat-app --new\n";
    // Each picked application is listed under the pattern of its program and its entry's id.
    const std::string notes = contract::silencePattern(std::vector<std::string>{"notes", "org.example.Notes"}),
                      chatApp = contract::silencePattern(std::vector<std::string>{"chat-app", "org.example.Chat"});
    // Starts from an empty list so the rows checked below come from the picker.
    config_->silenceDict.clear();
    controller_->openSubPage("silence");
    QApplication::processEvents();
    auto* sheet = find<QDialog>("silenceSheet");
    ASSERT_TRUE(sheet);
    auto* table = sheet->findChild<QTableWidget*>("tableView");
    ASSERT_TRUE(table);
    sheet->findChild<QPushButton*>("addButton")->click();
    QApplication::processEvents();
    auto* picker = find<QDialog>("applicationPicker");
    ASSERT_TRUE(picker);
    auto* list = picker->findChild<QListWidget*>("applications");
    // At least the two entries written above; other installed entries may be listed too.
    ASSERT_GE(list->count(), 2);
    // Each line says under which names its application will be silenced.
    EXPECT_EQ(list->findItems("Notes  (notes, org.example.Notes)", Qt::MatchExactly).size(), 1);
    // Selecting every line adds every listed application when the picker is accepted.
    list->selectAll();
    EXPECT_TRUE(test::saveScreenshot(*picker, "sheet-application-picker"));
    picker->accept();
    QApplication::processEvents();
    EXPECT_GE(table->rowCount(), 2);
    // Each added entry is stored under its pattern, with the entry's Name as its value.
    EXPECT_EQ(saved()->silenceDict.at(notes), "Notes");
    EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-silence"));

    // Finds the Chat row by its pattern in column 0.
    int chat = -1;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0)->text().toStdString() == chatApp) chat = r;
    ASSERT_GE(chat, 0);
    // Editing column 1 stores the new name under the same pattern.
    table->item(chat, 1)->setText("Chat app");
    QApplication::processEvents();
    EXPECT_EQ(saved()->silenceDict.at(chatApp), "Chat app");
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0)->text().toStdString() == chatApp) chat = r;
    // An empty pattern is refused, so the entry stays stored.
    table->item(chat, 0)->setText(""); // refused
    QApplication::processEvents();
    EXPECT_TRUE(saved()->silenceDict.count(chatApp));
    // Deleting the selected row removes its entry from the stored list.
    table->selectRow(chat);
    sheet->findChild<QPushButton*>("deleteButton")->click();
    EXPECT_FALSE(saved()->silenceDict.count(chatApp));
}

} // namespace
} // namespace kelvane
