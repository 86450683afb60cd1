/*
 * Provides three settings widgets backed by presenters: an editor for the silence list of
 * applications, a dialog that picks installed applications for it, and a reset dialog.
 * SilenceEditor keeps a SilenceManager and rebuilds its whole table from it in reload() after
 * every add, delete or cell edit. A reloading_ flag stops the itemChanged signals that this
 * rebuild raises from being sent back as edits. The add button opens ApplicationPicker, which
 * hands the chosen DesktopApplication entries back through a callback. ResetPanel runs one
 * ResetController action per button and either closes or shows the controller's failure.
 */
#include "Settings/Cloud/UploadController.h"
#include "Settings/ConfigManager.h"
#include "Settings/Pages/DesktopApplications.h"
#include "Settings/Pages/ResetController.h"
#include "Settings/Pages/SilenceManager.h"
#include "Settings/ui/Cloud/CloudViews.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/TableControls.h"
#include "Settings/ui/Style.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <set>

namespace kelvane::ui {
namespace {

// Lets the user pick installed applications (from their desktop entries).
class ApplicationPicker : public QDialog {
public:
    ApplicationPicker(QWidget* parent, std::function<void(std::vector<DesktopApplication>)> chosen)
        : QDialog(parent), apps_(installedApplications()) {
        setObjectName("applicationPicker");
        setWindowTitle("选择应用");
        // Callers create the picker with new and keep no pointer; it deletes itself when closed.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowModality(Qt::WindowModal);
        resize(360, 420);
        auto* layout = new QVBoxLayout(this);
        list_ = new QListWidget(this);
        list_->setObjectName("applications");
        list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        for (const auto& app : apps_) list_->addItem(QString::fromStdString(SilenceManager::pickerLabel(app)));
        layout->addWidget(list_);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // Called only on acceptance, possibly with an empty vector if nothing was selected; Cancel
        // never calls it.
        connect(this, &QDialog::accepted, this, [this, chosen = std::move(chosen)] {
            std::vector<DesktopApplication> picked;
            for (int row = 0; row < list_->count(); ++row)
                if (list_->item(row)->isSelected()) picked.push_back(apps_[static_cast<size_t>(row)]);
            chosen(picked);
        });
    }

private:
    std::vector<DesktopApplication> apps_;
    QListWidget* list_;
};

// The silence list editor: a table of identifier and name, add and delete buttons.
class SilenceEditor : public QWidget {
public:
    // context.config is dereferenced, so it must be set.
    explicit SilenceEditor(const PageContext& context) : presenter_(*context.config) {
        setObjectName("silence");
        setFixedSize(480, 320);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 4);
        table_ = new QTableWidget(0, 2, this);
        table_->setObjectName("tableView");
        table_->setHorizontalHeaderLabels({"应用标识", "应用名称"});
        table_->horizontalHeader()->setStretchLastSection(true);
        table_->setColumnWidth(0, 240);
        table_->verticalHeader()->hide();
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        editCellsAsDesktopTables(table_);
        layout->addWidget(table_);
        auto* row = new QHBoxLayout;
        auto* add = new QPushButton("+", this);
        add->setObjectName("addButton");
        auto* remove = new QPushButton("−", this);
        remove->setObjectName("deleteButton");
        for (auto* b : {add, remove}) b->setFixedWidth(32);
        row->addWidget(add);
        row->addWidget(remove);
        row->addStretch();
        layout->addLayout(row);
        connect(add, &QPushButton::clicked, this, [this] {
            (new ApplicationPicker(window(), [this](std::vector<DesktopApplication> apps) {
                presenter_.addApplications(apps);
                reload();
            }))->open();
        });
        connect(remove, &QPushButton::clicked, this, [this] {
            // std::set keeps row numbers unique and ascending. With nothing selected, an empty set
            // is passed.
            std::set<size_t> rows;
            for (const auto& index : table_->selectionModel()->selectedRows()) rows.insert(static_cast<size_t>(index.row()));
            presenter_.deleteRows(rows);
            reload();
        });
        connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
            // Items set by reload() also emit itemChanged; the flag drops those.
            if (reloading_) return;
            presenter_.endEditing(item->row(), item->column(), item->text().toStdString());
            // The rebuild is queued: replacing the table's items inside this handler would delete
            // the item whose signal is still being delivered.
            QMetaObject::invokeMethod(this, [this] { reload(); }, Qt::QueuedConnection);
        });
        reload();
    }

private:
    void reload() {
        reloading_ = true;
        // The row count is set first, then every cell gets a new item. Column 0 reads the "id"
        // value and column 1 the "name" value of the same row.
        table_->setRowCount(static_cast<int>(presenter_.numberOfRows()));
        for (size_t r = 0; r < presenter_.numberOfRows(); ++r) {
            table_->setItem(static_cast<int>(r), 0, new QTableWidgetItem(QString::fromStdString(presenter_.objectValue("id", r))));
            table_->setItem(static_cast<int>(r), 1, new QTableWidgetItem(QString::fromStdString(presenter_.objectValue("name", r))));
        }
        reloading_ = false;
    }

    SilenceManager presenter_;
    QTableWidget* table_;
    // True only while reload() runs.
    bool reloading_ = false;
};

// The reset panel: two resets of the input method's files.
class ResetPanel : public QDialog {
public:
    ResetPanel(QWidget* parent, ConfigManager& config) : QDialog(parent), presenter_(config) {
        setObjectName("resetPanel");
        setWindowTitle("重置");
        setWindowModality(Qt::WindowModal);
        setAttribute(Qt::WA_DeleteOnClose);
        setFont(uiFont());
        setFixedSize(320, 150);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel("恢复默认设置：", this));
        auto* boot = new QPushButton("恢复默认引导符号", this);
        boot->setObjectName("resetBootButton");
        auto* custom = new QPushButton("恢复内置自定义短语", this);
        custom->setObjectName("resetCustom");
        auto* cancel = new QPushButton("取消", this);
        cancel->setObjectName("cancel");
        layout->addWidget(boot);
        layout->addWidget(custom);
        layout->addWidget(cancel, 0, Qt::AlignRight);
        // Each reset replaces the user's file: it takes a click or Space on its own button.
        // Return, Enter and Escape close the panel.
        for (auto* b : {boot, custom}) b->setAutoDefault(false);
        // The cancel button is the default, so Return, Enter and Escape land on it rather than on
        // a reset.
        cancel->setDefault(true);
        cancel->setFocus();
        connect(boot, &QPushButton::clicked, this, [this] {
            presenter_.resetBootButton();
            finished();
        });
        connect(custom, &QPushButton::clicked, this, [this] {
            presenter_.resetCustom();
            finished();
        });
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }

private:
    // On success the panel accepts and deletes itself. Otherwise it stays open under the alert, so
    // the user can try the other reset or cancel.
    void finished() {
        if (presenter_.closed()) {
            accept();
            return;
        }
        // The alert carries the controller's failure text and a single button.
        showAlert(this, AlertModel{presenter_.failure(), {}, {"好"}}, true);
    }

    ResetController presenter_;
};

} // namespace

QWidget* makeSilenceEditor(const PageContext& context) { return new SilenceEditor(context); }

QWidget* openResetPanel(const PageContext& context) {
    // Without a config in the context, the shared ConfigManager is used.
    auto* panel = new ResetPanel(context.window, context.config ? *context.config : ConfigManager::shared());
    // open() is window-modal and returns at once. The panel deletes itself on close, so the
    // returned pointer is valid only until then.
    panel->open();
    return panel;
}

} // namespace kelvane::ui
