/*
 * The word-library page: a read-only two-column table over ExtendedPage, where each row holds a
 * check box with the library name and an entry count. "+" sends the files picked in a multi-file
 * panel to addFiles, "-" removes the current row, and "?" shows the help text in a pop-over.
 * ExtendedPage reports changes through onChange, which redraws. redraw reuses the existing cell
 * widgets and items and only updates their state and text.
 */
#include "Settings/ConfigManager.h"
#include "Settings/Tables/ExtendedPage.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/TableControls.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/PopOver.h"
#include "Settings/ui/Style.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kelvane::ui {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The word-library page: a two-column table over ExtendedPage with "+", "-" and help.
class ExtendedView : public QWidget {
public:
    explicit ExtendedView(const PageContext& context)
        // The progress sheet goes over the sheet that holds this page, so the page waits for it.
        : page_(*context.config, [this] { return presentProgressSheet(window()); }) {
        setFont(uiFont());
        setMinimumSize(460, 320);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 16, 20, 8);

        table_ = new QTableWidget(0, 2, this);
        table_->setObjectName("extendedTable");
        table_->setHorizontalHeaderLabels({"词库", "词条数"});
        table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
        table_->setColumnWidth(1, 110);
        table_->verticalHeader()->setVisible(false);
        table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // Rows are a fixed height, taken from ExtendedPage::kRowHeight.
        table_->verticalHeader()->setDefaultSectionSize(int(ExtendedPage::kRowHeight));
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setSelectionMode(QAbstractItemView::SingleSelection);
        // Cells are not editable; a row changes only through its check box.
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        layout->addWidget(table_);

        auto* buttons = new QHBoxLayout;
        auto* plus = button("plusButton", "+");
        auto* minus = button("minusButton", "-");
        auto* help = button("helpButton", "?");
        buttons->addWidget(plus);
        buttons->addWidget(minus);
        buttons->addStretch(1);
        buttons->addWidget(help);
        layout->addLayout(buttons);

        connect(plus, &QPushButton::clicked, this, [this] {
            auto* panel = new QFileDialog(this, "添加词库", {}, "文本文件 (*.txt *.TXT)");
            panel->setObjectName("addPanel");
            panel->setOption(QFileDialog::DontUseNativeDialog);
            panel->setFileMode(QFileDialog::ExistingFiles);
            panel->setAttribute(Qt::WA_DeleteOnClose);
            connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
                // A cancelled panel adds nothing; otherwise all the chosen files go to addFiles in
                // one call.
                if (result != QDialog::Accepted) return;
                std::vector<std::filesystem::path> files;
                for (const QString& file : panel->selectedFiles()) files.emplace_back(file.toStdString());
                page_.addFiles(files);
            });
            panel->open();
        });
        // currentRow is -1 when no row is current, and is passed on unchanged.
        connect(minus, &QPushButton::clicked, this, [this] { page_.removeRow(table_->currentRow()); });
        connect(help, &QPushButton::clicked, this,
                [help] { showPopOver(qs(ExtendedPage::helpText()), help); });

        // onChange is set before reloadList, so any change reported during the reload already
        // redraws; redraw is still called once afterwards.
        page_.onChange = [this] { redraw(); };
        page_.reloadList();
        redraw();
    }

private:
    QPushButton* button(const char* name, const char* title) { return namedButton(this, name, title); }

    // Rows keep their views; only their state and texts change.
    void redraw() {
        // Shrinking deletes the extra rows together with their cell widgets; new rows start empty
        // and get their widgets below.
        table_->setRowCount(page_.rowCount());
        for (int row = 0; row < page_.rowCount(); ++row) {
            // A cell widget is made only for rows that lack one, so existing boxes and labels are
            // reused.
            if (!table_->cellWidget(row, 0)) table_->setCellWidget(row, 0, makeNameCell(row));
            QWidget* cell = table_->cellWidget(row, 0);
            // findChild relies on the object names given in makeNameCell; renaming either side
            // breaks this lookup.
            cell->findChild<QCheckBox*>("checkBox")->setChecked(page_.imported(row));
            cell->findChild<QLabel*>("nameLabel")->setText(qs(page_.name(row)));
            if (!table_->item(row, 1)) {
                auto* count = new QTableWidgetItem;
                count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                table_->setItem(row, 1, count);
            }
            // The count text is set on every redraw, whether the item is new or reused.
            table_->item(row, 1)->setText(qs(page_.rowCountText(row)));
        }
    }

    // "cell3": the check box and the name; the row count column is "cell2".
    QWidget* makeNameCell(int row) {
        // Made without a parent; setCellWidget gives the table ownership.
        auto* cell = new QWidget;
        cell->setObjectName("cell3");
        auto* line = new QHBoxLayout(cell);
        line->setContentsMargins(6, 0, 6, 0);
        auto* box = new QCheckBox(cell);
        box->setObjectName("checkBox");
        auto* label = new QLabel(cell);
        label->setObjectName("nameLabel");
        line->addWidget(box);
        line->addWidget(label, 1);
        // The row alone decides between import and removal; the box then follows the list.
        connect(box, &QCheckBox::clicked, this, [this, row] {
            // redraw resets the box to the page's state, so if the page does not change the row,
            // the box goes back to its old check.
            page_.toggleRow(row);
            redraw();
        });
        return cell;
    }

    ExtendedPage page_;
    QTableWidget* table_;
};

} // namespace

QWidget* makeExtendedView(const PageContext& context) { return new ExtendedView(context); }

} // namespace kelvane::ui
