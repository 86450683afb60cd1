/*
 * An editor for custom phrases: a table with code, phrase and weight columns that mirrors the rows
 * of a CustomPhraseEditor. Each cell edit, added row and deleted selection goes to the editor
 * first. redraw then rebuilds all cells from the editor with the table's signals blocked, so the
 * rebuild does not count as an edit. Import comes from a file panel or from dropping one local
 * file, and export goes through a save panel. These run asynchronously, and their callbacks redraw
 * or report only while the view still exists. The constructor loads the editor before the first
 * redraw.
 */
#include "Settings/Functions/ModelManager.h"
#include "Settings/Tables/CustomPhraseEditor.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/TableControls.h"
#include "Settings/ui/Style.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QLabel>
#include <QVBoxLayout>

#include <set>

namespace kelvane::ui {
namespace {

// Shown as is in a selectable label under the table; this code does not expand the placeholders
// itself.
constexpr const char* kTemplateHelp =
    "短语中可写日期和时间，上屏时换成当时的值：#yyyy 年、#yy 两位年、#MM 两位月、#M 月、#dd 两位日、#d 日、"
    "#HH 两位时（24 小时）、#H 时、#hh 两位时（12 小时）、#h 时（12 小时）、#mm 两位分、#m 分、#ss 两位秒、#s 秒、"
    "#date 如 2026年3月5日、#time 如 9:05、#E 星期（一…日）、#e 星期数（1 为星期日）；## 写出一个 #。";

// The custom phrase editor: a three-column table over CustomPhraseEditor.
class CustomPhraseView : public QWidget {
public:
    // The page context is not used; the editor works over the shared ModelManager.
    explicit CustomPhraseView(const PageContext&) : editor_(ModelManager::shared()) {
        setFont(uiFont());
        setMinimumSize(480, 320);
        auto* layout = new QVBoxLayout(this);
        table_ = new QTableWidget(0, 3, this);
        table_->setObjectName("customTable");
        table_->setHorizontalHeaderLabels({"编码", "短语", "权重"});
        table_->horizontalHeader()->setSectionsMovable(false);
        // Only the phrase column stretches; code and weight keep their widths.
        table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        editCellsAsDesktopTables(table_);
        layout->addWidget(table_);
        connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
            // When editCell rejects the text, redraw puts the editor's value back into the cell;
            // an accepted edit needs no redraw because the cell already shows it.
            if (!editor_.editCell(item->row(), item->column(), item->text().toStdString())) redraw();
        });
        // The placeholders a phrase may hold, expanded when the phrase is offered.
        auto* help = new QLabel(kTemplateHelp, this);
        help->setObjectName("templateHelp");
        help->setWordWrap(true);
        help->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(help);
        auto* buttons = new QHBoxLayout;
        auto* add = new QPushButton("+", this);
        add->setObjectName("addRow");
        auto* remove = new QPushButton("-", this);
        remove->setObjectName("deleteRow");
        auto* importButton = new QPushButton("导入", this);
        importButton->setObjectName("input");
        auto* exportButton = new QPushButton("导出", this);
        exportButton->setObjectName("output");
        buttons->addWidget(add);
        buttons->addWidget(remove);
        buttons->addStretch(1);
        buttons->addWidget(importButton);
        buttons->addWidget(exportButton);
        connect(importButton, &QPushButton::clicked, this, [this] {
            openPanel("importPanel", QFileDialog::AcceptOpen, [this](const QString& path) { importText(path.toStdString()); });
        });
        // A name typed without ".txt" gets it, so that the import lists the file.
        connect(exportButton, &QPushButton::clicked, this, [this] {
            openPanel("exportPanel", QFileDialog::AcceptSave, [this](QString path) {
                // The check ignores case, so "A.TXT" is kept as is while "list" becomes
                // "list.txt".
                if (!path.endsWith(".txt", Qt::CaseInsensitive)) path += ".txt";
                // The QPointer keeps the result box from being shown on a view that has been
                // destroyed.
                editor_.exportFile(path.toStdString(), [view = QPointer<CustomPhraseView>(this)](bool ok) {
                    if (view) view->showExportResult(ok);
                });
            });
        });
        setAcceptDrops(true);
        layout->addLayout(buttons);
        connect(add, &QPushButton::clicked, this, [this] {
            const QString text = QApplication::clipboard()->text();
            // Clipboard text, when there is any, fills the new row; an empty clipboard passes
            // nullopt.
            editor_.addRow(text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
            redraw();
        });
        connect(remove, &QPushButton::clicked, this, [this] {
            std::set<int> rows;
            // selectedRows gives one index per fully selected row; the set orders the rows and
            // drops duplicates before they reach deleteRows.
            for (const auto& index : table_->selectionModel()->selectedRows()) rows.insert(index.row());
            editor_.deleteRows(rows);
            redraw();
        });
        // The rows are loaded before the first redraw, so the table opens filled.
        editor_.load();
        redraw();
    }

    // Reading, parsing and storing run on the editor's worker behind a progress sheet over
    // the editor's own sheet.
    void importText(const std::filesystem::path& path) {
        // window() is the top-level window, so the progress sheet covers all of it, not just this
        // page.
        editor_.importFile(path, presentProgressSheet(window()), redrawWhenDone());
    }

protected:
    // One local file of at most kMaxDropBytes; anything else is not taken.
    static std::optional<std::filesystem::path> droppedFile(const QMimeData* data) {
        // A drop is taken only when it carries exactly one URL and that URL is a local file. For
        // example, dropping two files gives nullopt.
        if (!data || data->urls().size() != 1 || !data->urls()[0].isLocalFile()) return std::nullopt;
        std::filesystem::path path(data->urls()[0].toLocalFile().toStdString());
        std::error_code ec;
        // The error_code overloads do not throw; a missing path, a folder or a failed size query
        // all give nullopt.
        if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec || size > CustomPhraseEditor::kMaxDropBytes) return std::nullopt;
        return path;
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Rejected drags are not accepted, so the drop cursor is not offered for them.
        if (droppedFile(event->mimeData())) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        // The file is checked again on drop, from the drop event's own data.
        const auto path = droppedFile(event->mimeData());
        if (!path) return;
        event->acceptProposedAction();
        // A dropped file goes to importShortcutFile, while the import button's choice goes to
        // importFile.
        editor_.importShortcutFile(*path, presentProgressSheet(window()), redrawWhenDone());
    }

private:
    // The file panel over the sheet, for text files.
    void openPanel(const char* name, QFileDialog::AcceptMode mode, std::function<void(const QString&)> chosen) {
        auto* panel = new QFileDialog(this, {}, {}, "文本文件 (*.txt)");
        panel->setObjectName(name);
        panel->setOption(QFileDialog::DontUseNativeDialog);
        panel->setAcceptMode(mode);
        if (mode == QFileDialog::AcceptSave) panel->setDefaultSuffix("txt");
        else panel->setFileMode(QFileDialog::ExistingFile);
        // The panel deletes itself once closed; the finished handler still reads its selection
        // before that.
        panel->setAttribute(Qt::WA_DeleteOnClose);
        connect(panel, &QFileDialog::finished, this, [panel, chosen = std::move(chosen)](int result) {
            if (result == QDialog::Accepted && !panel->selectedFiles().isEmpty()) chosen(panel->selectedFiles().first());
        });
        // open() shows the panel window-modal and returns at once; the choice arrives through
        // finished.
        panel->open();
    }

    // "导出成功！" or the failure, with the one button "好", as a sheet of the window.
    void showExportResult(bool ok) {
        auto* box = new QMessageBox(ok ? QMessageBox::Information : QMessageBox::Warning, {},
                                    ok ? "导出成功！" : "无法写入该文件。", QMessageBox::NoButton, window());
        box->setObjectName("exportResult");
        box->addButton("好", QMessageBox::AcceptRole);
        // Window-modal, so the box blocks only its own window; it deletes itself when closed.
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }

    std::function<void(bool)> redrawWhenDone() {
        // The success flag is ignored; the table is redrawn from the editor either way, and only
        // while the view still exists.
        return [view = QPointer<CustomPhraseView>(this)](bool) {
            if (view) view->redraw();
        };
    }

    void redraw() {
        // Without the blocker, each setItem would emit itemChanged and send every cell back to
        // editCell.
        QSignalBlocker block(table_);
        // Shrinking the row count deletes the extra rows; setItem replaces and deletes any older
        // item in a cell.
        table_->setRowCount(int(editor_.rows().size()));
        for (int r = 0; r < int(editor_.rows().size()); ++r)
            for (int c = 0; c < 3; ++c)
                table_->setItem(r, c, new QTableWidgetItem(QString::fromStdString(editor_.cellText(r, c))));
        // A negative selectedRow means no row is selected and the scroll position is kept.
        if (editor_.selectedRow() >= 0) {
            table_->selectRow(editor_.selectedRow());
            table_->scrollToItem(table_->item(editor_.selectedRow(), 0));
        }
    }

    CustomPhraseEditor editor_;
    QTableWidget* table_;
};

} // namespace

QWidget* makeCustomPhraseView(const PageContext& context) { return new CustomPhraseView(context); }

} // namespace kelvane::ui
