/*
 * Builds the cloud Backups page over a BackupsController. It shows a read-only three-column list
 * of backups, buttons to back up, restore and delete, and the store footer and covering block from
 * CloudTabPage. Clicks go to the controller, some through a comment prompt or a confirming alert,
 * and the controller's changed signal brings every result back through redraw. A selection made by
 * the user is written into the controller's selectedRow, while redraw reads it back and ignores
 * the selection signals it raises itself. Callbacks that may fire after the page is gone reach the
 * controller only through a weak_ptr.
 */
#include "Platform/Foundation/Paths.h"
#include "Settings/Cloud/BackupsController.h"
#include "Settings/Cloud/CloudStore.h"
#include "Settings/ConfigManager.h"
#include "Settings/ui/Cloud/CloudViews.h"
#include "Settings/ui/Style.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kelvane::ui {
namespace {

// These strings are both the header labels and the keys passed to cellText, so changing a title
// also changes which value that column looks up.
const char* const kColumns[] = {"日期", "来源设备", "备注"};

// The comment prompt: message, informative text and a 200 × 24 text field.
QWidget* promptForText(QWidget* parent, const PromptModel& prompt, std::function<void(std::string)> done) {
    // The dialog is window-modal and deletes itself when closed, so the caller owns nothing and
    // the returned pointer is valid only until it closes.
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("prompt");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFont(uiFont());
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 16, 20, 16);
    auto* message = new QLabel(qs(prompt.message), dialog);
    QFont bold = uiFont(14);
    bold.setBold(true);
    message->setFont(bold);
    auto* informative = new QLabel(qs(prompt.informative), dialog);
    informative->setWordWrap(true);
    auto* field = new QLineEdit(dialog);
    field->setObjectName("promptField");
    field->setFixedSize(200, 24);
    auto* buttons = new QDialogButtonBox(dialog);
    // at(0) needs at least one button in the prompt model. A second button, if present, cancels
    // without calling done, and any buttons after it are ignored.
    QPushButton* ok = buttons->addButton(qs(prompt.buttons.at(0)), QDialogButtonBox::AcceptRole);
    ok->setObjectName("promptOK");
    ok->setDefault(true);
    if (prompt.buttons.size() > 1) buttons->addButton(qs(prompt.buttons[1]), QDialogButtonBox::RejectRole);
    layout->addWidget(message);
    layout->addWidget(informative);
    layout->addWidget(field);
    layout->addWidget(buttons);
    // done receives the field's text, which may be empty, before the dialog closes; cancelling
    // never calls it.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, field, done] {
        done(field->text().toStdString());
        dialog->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->setFixedWidth(420);
    dialog->open();
    return dialog;
}

// The Backups page.
class BackupsView : public CloudTabPage {
public:
    explicit BackupsView(const PageContext& context) : CloudTabPage(context, "backupsView", "block", "indicator") {
        // Without a config in the context, the shared ConfigManager supplies both the store
        // settings and the controller's config.
        ConfigManager& config = context.config ? *context.config : ConfigManager::shared();
        presenter_ = BackupsController::create(makeCloudContainer(CloudStoreSettings::from(config.configData)),
                                               TableLocations::current(), config);
        QWidget* host = sheetParent();
        // Progress sheets that the controller asks for are shown over the sheetParent() taken
        // here, once, at construction.
        presenter_->presentSheet = [host] { return presentProgressSheet(host); };

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 12, 16, 8);
        table_ = new QTableWidget(0, 3, this);
        table_->setObjectName("tableView");
        table_->setHorizontalHeaderLabels({kColumns[0], kColumns[1], kColumns[2]});
        table_->horizontalHeader()->setStretchLastSection(true);
        table_->setColumnWidth(0, 175);
        table_->setColumnWidth(1, 70);
        table_->verticalHeader()->hide();
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setSelectionMode(QAbstractItemView::SingleSelection);
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        layout->addWidget(table_, 1);

        auto* row = new QHBoxLayout;
        auto* backup = new QPushButton("备份", this);
        backup->setObjectName("backupButton");
        auto* recover = recover_ = new QPushButton("恢复", this);
        recover->setObjectName("recoverButton");
        auto* remove = remove_ = new QPushButton("删除", this);
        remove->setObjectName("deleteButton");
        row->addStretch();
        row->addWidget(remove);
        row->addWidget(recover);
        row->addWidget(backup);
        layout->addLayout(row);
        layout->addLayout(footer());

        connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
            // Selection changes caused by redraw itself (setRowCount, selectRow, clearSelection)
            // are ignored, so they do not overwrite the controller's choice.
            if (redrawing_) return;
            // An empty selection is stored as -1, which redraw also treats as no selected row.
            presenter_->selectedRow = table_->selectionModel()->hasSelection() ? table_->currentRow() : -1;
            drawRowButtons();
        });
        // Prompts and alerts outlive the click and may outlive the page; through weak, their
        // callbacks do nothing once the controller has been released.
        std::weak_ptr<BackupsController> weak = presenter_;
        connect(backup, &QPushButton::clicked, this, [this, weak] {
            promptForText(sheetParent(), BackupsController::backupPrompt(), [weak](std::string comment) {
                if (auto p = weak.lock()) p->backup(comment);
            });
        });
        connect(recover, &QPushButton::clicked, this, [this, weak] {
            // When the controller gives no question, the click does nothing; otherwise only the
            // alert's first button calls restoreConfirmed.
            if (auto q = presenter_->restoreQuestion())
                showAlert(sheetParent(), *q, true, [weak] {
                    if (auto p = weak.lock()) p->restoreConfirmed();
                });
        });
        connect(remove, &QPushButton::clicked, this, [this, weak] {
            // Handled like restore: no question means no alert, and only the first button reaches
            // deleteConfirmed.
            if (auto q = presenter_->deleteQuestion())
                showAlert(sheetParent(), *q, true, [weak] {
                    if (auto p = weak.lock()) p->deleteConfirmed();
                });
        });
        // Every change in the controller redraws the whole page; the subscription is kept as a
        // member, so it lasts as long as the page does.
        subscription_ = presenter_->changed.subscribe([this] { redraw(); });
        presenter_->viewDidLoad();
        redraw();
    }

protected:
    // Called by CloudTabPage on every show of the page, not only the first.
    void appeared() override { presenter_->viewDidAppear(); }

private:
    void redraw() {
        redrawing_ = true;
        const auto& p = *presenter_;
        table_->setRowCount(p.numberOfRows());
        // Existing items are reused and only missing ones are created, so each cell keeps exactly
        // one item as the list grows or shrinks.
        for (int r = 0; r < p.numberOfRows(); ++r)
            for (int c = 0; c < 3; ++c) {
                auto* item = table_->item(r, c);
                if (!item) table_->setItem(r, c, item = new QTableWidgetItem);
                item->setText(qs(p.cellText(r, kColumns[c])));
            }
        // A selectedRow outside the rows, for example 5 after the list shrank to 3 rows, clears
        // the selection instead of selecting a row.
        if (p.selectedRow >= 0 && p.selectedRow < p.numberOfRows()) table_->selectRow(p.selectedRow);
        else table_->clearSelection();
        // blockHidden is inverted because drawCommon takes whether the block is shown.
        drawCommon(p.storeText, p.statusText, p.indicatorAnimating, !p.blockHidden);
        drawRowButtons();
        redrawing_ = false;
    }
    void drawRowButtons() {
        // Restore and delete are enabled only while the controller reports a selected row.
        recover_->setEnabled(presenter_->rowSelected());
        remove_->setEnabled(presenter_->rowSelected());
    }

    std::shared_ptr<BackupsController> presenter_;
    Subscription subscription_;
    QTableWidget* table_;
    QPushButton *recover_, *remove_;
};

} // namespace

QWidget* makeBackupsView(const PageContext& context) { return new BackupsView(context); }

} // namespace kelvane::ui
