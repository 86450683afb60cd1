// The sub-pages as a user meets them: keys, files written and read, lists.
#include "SettingsWindowFixture.h"
#include "Settings/Functions/ModelManager.h"
#include "Settings/Tables/CustomPhraseEditor.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Paths.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/QtMainQueueDriver.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

#include <fstream>
#include <iterator>
#include <set>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Records every URL given to the desktop and every window shown but the sheets; they are
// closed as they come, so one opened in a nested loop does not hold the test.
class Watcher : public QObject {
    Q_OBJECT
public:
    // The Watcher registers itself as the desktop URL handler for http, https and file, so any
    // open request calls openUrl instead of leaving the process. It also filters every event in
    // the application to see windows being shown.
    Watcher() {
        for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, this, "openUrl");
        QApplication::instance()->installEventFilter(this);
    }
    // The handlers are unregistered here. The application-wide event filter is dropped by Qt when
    // this object is destroyed.
    ~Watcher() override {
        for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    // opened holds each URL as a string. shown holds "ClassName objectName" for each recorded
    // window.
    QStringList opened;
    QStringList shown;

public slots:
    // This must stay a slot named "openUrl", because QDesktopServices::setUrlHandler invokes it by
    // that name.
    void openUrl(const QUrl& url) { opened << url.toString(); }

protected:
    // Only Show events of parented windows whose name does not end in "Sheet" are recorded. The
    // sub-page sheets under test pass unrecorded.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->parentWidget() && !widget->objectName().endsWith("Sheet")) {
                shown << widget->metaObject()->className() + QString(" ") + widget->objectName();
                QPointer<QWidget> later(widget);
                // The close is queued, so it runs from whatever event loop is spinning, including
                // a nested exec. The QPointer skips widgets already deleted. Dialogs are rejected
                // so a blocking exec returns; other windows are closed.
                QMetaObject::invokeMethod(widget, [later] {
                    if (!later) return;
                    if (auto* dialog = qobject_cast<QDialog*>(later.data())) dialog->reject();
                    else later->close();
                }, Qt::QueuedConnection);
            }
        }
        // The base filter's result is returned, so every event still reaches its widget.
        return QObject::eventFilter(watched, event);
    }
};

class SubPagesViewTest : public test::SettingsWindowFixture {
protected:
    // Silence, extendedDict and keyLogger are turned on and saved, so the stored settings file
    // carries them too.
    void prepareSettings(ConfigManager& config) override {
        config.silence = true;
        config.extendedDict = true;
        config.keyLogger = true;
        config.save();
    }
    // This bundles window, config and controller as openSubPageSheet takes them.
    ui::PageContext context() const { return {window_.get(), config_.get(), controller_.get()}; }

    // Press and release go straight to the target, with "\r" as text only for Return. Pumping
    // events afterwards lets queued reactions land before the caller checks.
    static void press(QWidget* target, int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? "\r" : "");
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Return ? "\r" : "");
        QApplication::sendEvent(target, &up);
        QApplication::processEvents();
    }
    // A new editor over ModelManager::shared() reads the stored phrases afresh. It returns
    // "code\ttable" per row, so comparisons see disk state, not any open sheet's copy.
    static std::vector<std::string> storedPhrases() {
        CustomPhraseEditor editor(ModelManager::shared());
        editor.load();
        std::vector<std::string> rows;
        for (const auto& row : editor.rows()) rows.push_back(row.code + "\t" + row.table);
        return rows;
    }
};

TEST_F(SubPagesViewTest, ReturnInEveryFieldOfEverySubPagePressesNoButton) {
    // A phrase to select, a word library to list.
    {
        CustomPhraseEditor editor(ModelManager::shared());
        editor.load();
        // A phrase is imported only when none exist, so the phrase table has a row to select.
        if (editor.rows().empty()) ASSERT_TRUE(editor.importRows({CodeTable{"dz", "地址", 1, 0, {}, {}, 0}}));
    }
    fs::create_directories(plat::Paths::userFolder() / "Extended");
    std::ofstream(plat::Paths::userFolder() / "Extended" / "成语.txt") << "一心一意\tyi'xin'yi'yi\n";
    QApplication::clipboard()->setText("剪贴板里的字");
    const auto phrases = storedPhrases();
    ASSERT_FALSE(phrases.empty());

    Watcher watcher;
    for (const char* route : {"silence", "customCodetable", "keyLogger", "puncMap", "bootButton", "extraCode",
                              "extended", "spEditor"}) {
        SCOPED_TRACE(route);
        ASSERT_TRUE(ui::openSubPageSheet(context(), route));
        QApplication::processEvents();
        const auto sheets = window_->findChildren<QDialog*>(QString(route) + "Sheet");
        ASSERT_FALSE(sheets.isEmpty());
        // The newest sheet of that name is taken.
        QPointer<QDialog> sheet = sheets.back();
        // No push button may be the default, since a default button would be pressed by Return.
        for (auto* button : sheet->findChildren<QPushButton*>()) EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();

        int fields = 0;
        for (QWidget* field : sheet->findChildren<QWidget*>()) {
            // The field list was taken up front. If a Return closed or deleted the sheet, the loop
            // stops before touching fields that may be gone.
            if (!sheet || !sheet->isVisible()) break;
            // Buttons are skipped, as are hidden, disabled or non-tabbable widgets and widgets
            // that forward their focus.
            if (qobject_cast<QAbstractButton*>(field) || !field->isVisible() || !field->isEnabled() ||
                !(field->focusPolicy() & Qt::TabFocus) || field->focusProxy())
                continue;
            SCOPED_TRACE(field->metaObject()->className() + std::string(" ") + field->objectName().toStdString());
            ++fields;
            auto* table = qobject_cast<QTableWidget*>(field);
            // Selecting row 0 makes Return act on an existing row instead of an empty selection.
            if (table && table->rowCount() > 0) table->selectRow(0);
            field->setFocus();
            press(field, Qt::Key_Return);
            // A cell that opened its editor takes the second Return, which leaves it as it was.
            if (QWidget* editor = QApplication::focusWidget(); editor && editor != field && sheet && sheet->isAncestorOf(editor))
                press(editor, Qt::Key_Return);
            EXPECT_TRUE(sheet && sheet->isVisible());
            EXPECT_TRUE(watcher.opened.isEmpty()) << watcher.opened.join(" ").toStdString();
            EXPECT_TRUE(watcher.shown.isEmpty()) << watcher.shown.join(" ").toStdString();
            watcher.opened.clear();
            watcher.shown.clear();
            // After each field, the stored phrases must match the snapshot taken before the
            // Watcher started.
            EXPECT_EQ(storedPhrases(), phrases);
            QApplication::processEvents();
        }
        // Each sheet must have had at least one field pressed; a filter that skipped everything
        // would otherwise pass silently.
        EXPECT_GT(fields, 0);
        if (sheet) sheet->accept();
        QApplication::processEvents();
    }
}

// Exported under a name typed without ".txt", the phrases get it: the import lists the file
// and reads the phrases back.
TEST_F(SubPagesViewTest, PhrasesExportedUnderABareNameAreListedAndReadByTheImport) {
    // The shared main queue is driven from Qt's event loop, so work posted to it finishes while
    // spinUntil pumps events.
    ui::QtMainQueueDriver driver(plat::MainQueue::shared());
    {
        CustomPhraseEditor editor(ModelManager::shared());
        editor.load();
        std::set<int> all;
        for (int r = 0; r < int(editor.rows().size()); ++r) all.insert(r);
        // All rows are deleted and one is imported, so the phrase table holds exactly "dz" / "地址"
        // before export.
        editor.deleteRows(all);
        ASSERT_TRUE(editor.importRows({CodeTable{"dz", "地址", 1, 0, {}, {}, 0}}));
    }
    const fs::path dir = taviro::test::freshDir("phrases-export");
    // Names are given ".txt" unless they already end in it, in any letter case. "v1.2" shows that
    // another dotted suffix still gets ".txt".
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {
        {"我的短语", "我的短语.txt"}, {"备份.txt", "备份.txt"}, {"旧.TXT", "旧.TXT"}, {"v1.2", "v1.2.txt"},
    };
    ASSERT_TRUE(ui::openSubPageSheet(context(), "customCodetable"));
    QApplication::processEvents();
    auto* sheet = findAnywhere<QDialog>("customCodetableSheet");
    ASSERT_TRUE(sheet);
    // The placeholders a phrase may hold are said beside the table, each of them.
    const QString help = in<QLabel>(sheet, "templateHelp")->text();
    // Each placeholder must appear followed by a space; the space keeps "#M" from matching inside
    // "#MM".
    for (const char* placeholder : {"#yyyy", "#yy", "#MM", "#M", "#dd", "#d", "#HH", "#H", "#hh", "#h", "#mm", "#m",
                                    "#ss", "#s", "#date", "#time", "#E", "#e", "##"})
        EXPECT_TRUE(help.contains(QString(placeholder) + " ")) << placeholder;
    EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-custom-phrases"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        in<QPushButton>(sheet, "output")->click();
        QPointer<QFileDialog> panel = findAnywhere<QFileDialog>("exportPanel");
        ASSERT_TRUE(panel && panel->isVisible());
        panel->setDirectory(QString::fromStdString(dir.string()));
        // The name is typed into the file dialog's own line edit, as a user would type it.
        panel->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(c.typed));
        static_cast<QDialog*>(panel.data())->accept();
        QPointer<QMessageBox> result;
        // The export reports through a message box named "exportResult", which may appear only
        // after queued work, hence the wait.
        ASSERT_TRUE(spinUntil([&] { return (result = findAnywhere<QMessageBox>("exportResult")) && result->isVisible(); }));
        EXPECT_EQ(result->text(), QString("导出成功！"));
        result->close();
        QApplication::processEvents();
        EXPECT_TRUE(fs::is_regular_file(dir / c.written));
    }
    // Exactly four files means no case wrote a second or doubled name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);

    // The import panel, on the folder: each exported file listed, the bare name's read back.
    {
        CustomPhraseEditor editor(ModelManager::shared());
        editor.load();
        // Row 0 is removed, so the single row expected afterwards can only come from the imported
        // file.
        editor.deleteRows({0});
    }
    in<QPushButton>(sheet, "input")->click();
    QPointer<QFileDialog> panel = findAnywhere<QFileDialog>("importPanel");
    ASSERT_TRUE(panel && panel->isVisible());
    panel->setDirectory(QString::fromStdString(dir.string()));
    auto* list = panel->findChild<QListView*>("listView");
    ASSERT_TRUE(list && list->model());
    const auto listed = [&] {
        QStringList names;
        for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r)
            names << list->model()->index(r, 0, list->rootIndex()).data().toString();
        names.sort();
        return names;
    };
    const QStringList expected = {"v1.2.txt", "备份.txt", "我的短语.txt", "旧.TXT"};
    // The file dialog's model lists the folder asynchronously, so the test waits until enough
    // names appear before comparing the sorted lists.
    EXPECT_TRUE(spinUntil([&] { return listed().size() >= expected.size(); }));
    QStringList sorted = expected;
    sorted.sort();
    EXPECT_EQ(listed(), sorted);
    // The file picked is the one written from the bare name "我的短语".
    panel->findChild<QLineEdit*>("fileNameEdit")->setText("我的短语.txt");
    static_cast<QDialog*>(panel.data())->accept();
    // The import runs on the sheet's editor behind its progress sheet: the phrases are
    // read once it has ended (the sheet gone, or its done button on), not while it
    // still writes them.
    const auto importRunning = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "progress" && top->isVisible())
                if (auto* done = top->findChild<QPushButton*>("doneButton"); !done || !done->isEnabled()) return true;
        return false;
    };
    EXPECT_TRUE(spinUntil([&] { return !importRunning(); }));
    EXPECT_EQ(storedPhrases(), std::vector<std::string>{"dz\t地址"});
    // Any progress sheet left showing is closed so it does not outlive the test.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "progress" && top->isVisible()) top->close();
}

// The word-library sheet lists the folder's files whether the option is on or off.
TEST_F(SubPagesViewTest, WordLibrarySheetListsTheFilesWithTheOptionOnOrOff) {
    const fs::path folder = plat::Paths::userFolder() / "Extended";
    fs::create_directories(folder);
    std::ofstream(folder / "成语.txt") << "一心一意\tyi'xin'yi'yi\n";
    // With the option off and then on, the single file must be listed by its name without ".txt".
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        config_->extendedDict = on;
        ASSERT_TRUE(ui::openSubPageSheet(context(), "extended"));
        QApplication::processEvents();
        QPointer<QDialog> sheet = window_->findChildren<QDialog*>("extendedSheet").back();
        auto* table = in<QTableWidget>(sheet, "extendedTable");
        ASSERT_TRUE(table);
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_EQ(table->cellWidget(0, 0)->findChild<QLabel*>("nameLabel")->text(), QString("成语"));
        if (!on) EXPECT_TRUE(test::saveScreenshot(*sheet, "sheet-extended-option-off"));
        sheet->accept();
        QApplication::processEvents();
    }
}

// Escape in a field that was edited puts back what it held and saves nothing; the next
// Escape closes the sheet, still saving nothing.
TEST_F(SubPagesViewTest, EscapeInAnEditedFieldPutsItBackAndSavesNothing) {
    struct Case {
        const char* route;
        const char* field;
        const char* typed;
    } cases[] = {{"extraCode", "extraCodeField", "xyz"}, {"spEditor", "bootButtonField", "v"}};
    Watcher watcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        // The raw bytes of config.plist are taken before the sheet opens, so any write in between
        // shows as a difference.
        const auto settings = plat::readWholeFile(folder_ / "config.plist");
        ASSERT_TRUE(ui::openSubPageSheet(context(), c.route));
        QApplication::processEvents();
        QPointer<QDialog> sheet = window_->findChildren<QDialog*>(QString(c.route) + "Sheet").value(0);
        ASSERT_TRUE(sheet);
        auto* field = sheet->findChild<QLineEdit*>(c.field);
        ASSERT_TRUE(field);
        field->setFocus();
        QApplication::processEvents();
        const QString before = field->text();
        // Selecting everything first makes the typed letters replace the old text.
        field->selectAll();
        for (const char* t = c.typed; *t; ++t) {
            // Key codes are built from lowercase letters: 'x' gives Qt::Key_A + 23, which is
            // Qt::Key_X. Only presses are sent.
            QKeyEvent key(QEvent::KeyPress, Qt::Key_A + (*t - 'a'), Qt::NoModifier, QString(QChar(*t)));
            QApplication::sendEvent(field, &key);
        }
        ASSERT_EQ(field->text(), QString(c.typed));
        // The first Escape must restore the field and leave the sheet open; the second closes it.
        // The file bytes stay equal throughout, and no other window may be shown.
        press(field, Qt::Key_Escape);
        EXPECT_TRUE(sheet && sheet->isVisible()) << "the first Escape only puts the field back";
        EXPECT_EQ(field->text(), before);
        EXPECT_EQ(plat::readWholeFile(folder_ / "config.plist"), settings);
        press(field, Qt::Key_Escape);
        EXPECT_TRUE(!sheet || !sheet->isVisible());
        EXPECT_EQ(plat::readWholeFile(folder_ / "config.plist"), settings);
        EXPECT_TRUE(watcher.shown.isEmpty()) << watcher.shown.join(" ").toStdString();
        watcher.shown.clear();
    }
}

} // namespace
} // namespace kelvane

#include "SubPagesViewTest.moc"
