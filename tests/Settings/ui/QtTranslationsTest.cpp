// Qt's own texts (standard buttons, the file dialog) are Chinese, as the windows are.
#include "QtTestSupport.h"
#include "Settings/ui/FileDialogs.h"
#include "Settings/ui/QtTranslations.h"
#include "support/TestHome.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTreeView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QPushButton>
#include <QTranslator>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kelvane {
namespace {

// Each test, and each locale case in the first test, starts with no Qt translations and the C
// locale; TearDown removes only the translators found as children of the application object.
class QtTranslationsTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }
    void TearDown() override {
        for (auto* translator : test::qtApp().findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        // Resets the process-wide default locale so a locale set by one case or test does not
        // reach the next.
        QLocale::setDefault(QLocale::c());
    }
};

// Every locale, Chinese or not, is expected to load translations; only zh_TW and zh_HK expect the
// traditional form of the OK text.
TEST_F(QtTranslationsTest, StandardButtonsAndTheFileDialogSpeakTheUsersLanguage) {
    struct Case {
        const char* locale;
        bool loaded;
        const char* ok;
        const char* cancel;
    };
    const Case cases[] = {
        {"zh_CN", true, "确定", "取消"},
        {"zh_TW", true, "確定", "取消"},
        {"zh_HK", true, "確定", "取消"},
        {"zh_SG", true, "确定", "取消"},
        // The windows are Chinese under any locale: so are Qt's texts in them.
        {"en_US", true, "确定", "取消"},
        {"de_DE", true, "确定", "取消"},
        {"C", true, "确定", "取消"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Calling TearDown here drops the translators installed for the previous case, so each
        // case's result comes from its own installQtTranslations call alone.
        TearDown();
        QLocale::setDefault(QLocale(c.locale));
        EXPECT_EQ(ui::installQtTranslations(test::qtApp()), c.loaded);
        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // Mnemonic ampersands are removed before comparing, so a translated text like "确定" matches
        // whether or not it carries an '&'.
        EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text().remove('&'), QString::fromUtf8(c.ok));
        EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove('&'), QString::fromUtf8(c.cancel));
        // The file dialog's own words too.
        QFileDialog files;
        // Without this option the platform's native dialog may be used, and the Qt widget dialog
        // with its named "lookInLabel" child would not exist.
        files.setOption(QFileDialog::DontUseNativeDialog);
        auto* lookIn = files.findChild<QLabel*>("lookInLabel");
        ASSERT_TRUE(lookIn);
        // Strips a "(&X)" mnemonic suffix or a bare '&'; any Latin letter left afterwards means
        // the label was not translated.
        const QString words = lookIn->text().remove(QRegularExpression("\\(&.\\)|&"));
        EXPECT_FALSE(words.isEmpty());
        EXPECT_FALSE(words.contains(QRegularExpression("[A-Za-z]"))) << words.toStdString();
    }
}

TEST_F(QtTranslationsTest, APickerAndAFileDialogArePhotographedInChinese) {
    QLocale::setDefault(QLocale("zh_CN"));
    ASSERT_TRUE(ui::installQtTranslations(test::qtApp()));
    QDialog picker;
    auto* layout = new QVBoxLayout(&picker);
    layout->addWidget(new QLabel("选择一个码表"));
    layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
    picker.show();
    EXPECT_TRUE(test::saveScreenshot(picker, "qt-translations-buttons"));

    // A Chinese-named subfolder and a 123456-byte file give the detail view a folder row, a file
    // row and a non-trivial size to lay out.
    const auto folder = taviro::test::freshDir("dialog");
    std::filesystem::create_directory(folder / "备份");
    std::ofstream(folder / "user.db") << std::string(123456, 'x');
    // Installed before the dialog is constructed, so its layout applies to this dialog.
    ui::installFileDialogLayout(test::qtApp());
    QFileDialog files(nullptr, "导入", QString::fromStdString(folder.string()));
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setViewMode(QFileDialog::Detail);
    files.show();
    bool lookIn = false;
    // Every label is scanned with startsWith, because the look-in label's full text may carry a
    // mnemonic or colon after the Chinese words.
    for (const auto* label : files.findChildren<QLabel*>())
        lookIn = lookIn || label->text().startsWith(QString::fromUtf8("查找范围"));
    EXPECT_TRUE(lookIn);

    // The list, once the folder is read: a folder's type in Chinese, and the size,
    // type and date columns each as wide as what they show.
    auto* tree = files.findChild<QTreeView*>("treeView");
    ASSERT_TRUE(tree);
    auto* model = tree->model();
    // The folder is read asynchronously by the dialog's model, so rows appear only after events
    // are processed; the timer caps that wait at 30 seconds.
    QElapsedTimer waited;
    waited.start();
    // Returns the row under the view's root whose first column equals `name`, or -1 when no such
    // row exists yet.
    auto row = [&](const QString& name) {
        for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r)
            if (model->index(r, 0, tree->rootIndex()).data().toString() == name) return r;
        return -1;
    };
    while ((row("备份") < 0 || row("user.db") < 0) && waited.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    const int folderRow = row("备份");
    ASSERT_GE(folderRow, 0);
    // Column 2 is checked for the folder's type text.
    EXPECT_EQ(model->index(folderRow, 2, tree->rootIndex()).data().toString(), QString::fromUtf8("文件夹"));
    // One more pass of events so the header's column sizing after the rows arrived is applied
    // before it is measured.
    QApplication::processEvents();
    // Column 0, the name, is skipped; each other column must be at least its size hint and
    // strictly wider than every cell text in it, measured with the view's font.
    for (int column = 1; column < model->columnCount(tree->rootIndex()); ++column) {
        SCOPED_TRACE(column);
        EXPECT_GE(tree->header()->sectionSize(column), tree->header()->sectionSizeHint(column));
        for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r) {
            const QString text = model->index(r, column, tree->rootIndex()).data().toString();
            EXPECT_GT(tree->header()->sectionSize(column), tree->fontMetrics().horizontalAdvance(text))
                << text.toStdString();
        }
    }
    EXPECT_TRUE(test::saveScreenshot(files, "qt-translations-file-dialog"));
}

} // namespace
} // namespace kelvane
