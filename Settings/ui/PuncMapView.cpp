/*
 * Builds the punctuation-map page as a thin view over a PuncMapEditer presenter, which holds the
 * data. Each action (the switch, a cell edit, add, delete, reset) calls one presenter method and
 * then redraw(). redraw() rebuilds the switch, the table's enabled state and every cell from the
 * presenter while the table's signals are blocked, so refilling the cells does not come back
 * through commit(). Cell edits take a deferred redraw, because the edited item still belongs to
 * the open editor. makePuncMapView is the PageFactory-shaped entry that builds the page.
 */
#include "Settings/Cloud/UploadController.h"
#include "Settings/Editors/PuncMapEditer.h"
#include "Settings/ui/Cloud/CloudViews.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/TableControls.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/Style.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <set>

namespace kelvane::ui {
namespace {

// Copies the editor's alert text, informative text and button titles into the AlertModel that
// showAlert takes; the buttons go in one by one, in the editor's order.
AlertModel alertModel(const PuncMapEditer::Alert& alert) {
    AlertModel model{std::string(alert.message), std::string(alert.informativeText), {}};
    for (auto b : alert.buttons) model.buttons.emplace_back(b);
    return model;
}

// The punctuation map editor: a key/text table over PuncMapEditer, add, delete and
// reset buttons and the force-English-comma switch.
class PuncMapView : public QWidget {
public:
    // The presenter is built over the settings store, so context.config must be set. window_ keeps
    // the settings window as a fallback parent for alerts.
    explicit PuncMapView(const PageContext& context) : presenter_(*context.config), window_(context.window) {
        setObjectName("puncMap");
        setFont(uiFont());
        setFixedSize(360, 440);
        setFocusPolicy(Qt::ClickFocus);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 4);

        force_ = new QCheckBox("强制使用英文标点", this);
        force_->setObjectName("forceEngComma");
        // clicked, unlike toggled, is not emitted by redraw's setChecked, so only user clicks
        // reach the presenter. The redraw then shows whatever the switch changed, such as whether
        // the table is enabled.
        connect(force_, &QCheckBox::clicked, this, [this](bool on) {
            presenter_.setForceEngComma(on);
            redraw();
        });
        layout->addWidget(force_);

        table_ = new QTableWidget(0, 2, this);
        table_->setObjectName("tableView");
        table_->setHorizontalHeaderLabels({"英文符号", "映射为"});
        table_->horizontalHeader()->setStretchLastSection(true);
        table_->setColumnWidth(0, 120);
        table_->verticalHeader()->hide();
        table_->verticalHeader()->setDefaultSectionSize(24);
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        editCellsAsDesktopTables(table_);
        // itemChanged also fires for every setItem; redraw blocks the table's signals, so only
        // user edits reach commit().
        connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { commit(item); });
        layout->addWidget(table_);

        auto* row = new QHBoxLayout;
        auto* add = button("addRow", "+");
        auto* remove = button("deleteRow", "−");
        for (auto* b : {add, remove}) b->setFixedWidth(32);
        auto* reset = button("resetButton", "恢复默认…");
        connect(add, &QPushButton::clicked, this, [this] {
            presenter_.addRow();
            redraw();
            // selectedRow is optional: the new row is selected and scrolled to only when the
            // presenter names one.
            if (const auto selected = presenter_.selectedRow()) {
                table_->selectRow(*selected);
                table_->scrollToItem(table_->item(*selected, 0));
            }
        });
        connect(remove, &QPushButton::clicked, this, [this] {
            // selectedRows gives one index per fully selected row; the set hands deleteRows each
            // row once, in ascending order.
            std::set<int> rows;
            for (const auto& index : table_->selectionModel()->selectedRows()) rows.insert(index.row());
            presenter_.deleteRows(rows);
            redraw();
        });
        connect(reset, &QPushButton::clicked, this, [this] {
            // The reset and its redraw run only through the callback given to showAlert.
            showAlert(sheetParent(), alertModel(PuncMapEditer::kResetAlert), true, [this] {
                presenter_.reset(true);
                redraw();
            });
        });
        row->addWidget(add);
        row->addWidget(remove);
        row->addStretch(1);
        row->addWidget(reset);
        layout->addLayout(row);

        // Runs once, after every widget exists; the redraw that follows fills them from the
        // presenter's state.
        presenter_.viewDidLoad();
        redraw();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // Space on opening must not flip the switch: the keys go to the table (to the page
        // itself while the switch has the table off).
        if (table_->isEnabled()) table_->setFocus(Qt::OtherFocusReason);
        else setFocus(Qt::OtherFocusReason);
    }

private:
    QPushButton* button(const char* name, const char* title) { return namedButton(this, name, title); }
    QWidget* sheetParent() { return window() ? window() : window_; }

    void commit(QTableWidgetItem* item) {
        // toStdString passes the text as UTF-8. The redraw is queued whatever the result, so the
        // table ends up showing what the presenter kept.
        const auto result = presenter_.commitEdit(item->row(), item->column(), item->text().toStdString());
        if (result == PuncMapEditer::Edit::duplicateKey)
            showAlert(sheetParent(), alertModel(PuncMapEditer::kDuplicateKeyAlert), true);
        // Redrawn after the edit has ended: the item is still the editor's.
        QMetaObject::invokeMethod(this, [this] { redraw(); }, Qt::QueuedConnection);
    }

    void redraw() {
        QSignalBlocker block(table_);
        force_->setChecked(presenter_.forceEngComma());
        table_->setEnabled(presenter_.tableEnabled());
        // setRowCount trims or extends the table to the presenter's count; every cell then gets a
        // new item. For example, 3 rows from the presenter after the table had 5 gives 3 rows and
        // 6 new items.
        table_->setRowCount(presenter_.numberOfRows());
        for (int r = 0; r < presenter_.numberOfRows(); ++r)
            for (int c = 0; c < 2; ++c) {
                auto* item = new QTableWidgetItem(QString::fromStdString(presenter_.cellText(r, c)));
                if (c == 0) item->setTextAlignment(Qt::AlignCenter);
                table_->setItem(r, c, item);
            }
    }

    PuncMapEditer presenter_;
    QWidget* window_;
    QCheckBox* force_;
    QTableWidget* table_;
};

} // namespace

QWidget* makePuncMapView(const PageContext& context) { return new PuncMapView(context); }

} // namespace kelvane::ui
