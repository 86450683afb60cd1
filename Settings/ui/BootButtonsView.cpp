/*
 * Shows and edits the guide-symbol table on a fixed-size page. A pop-up lists the tables that
 * BootButtonsController offers, and a two-column grid holds one row per key. A choice from the
 * pop-up or an edited cell goes to the controller, and redraw then refills both widgets from the
 * controller's state. While it does so, the widgets' signals are blocked, so the refill is not
 * taken for user input. The page holds its controller by value, and makeBootButtonsView is the
 * only symbol visible outside the file.
 */
#include "Settings/Cloud/UploadController.h"
#include "Settings/Editors/BootButtonsController.h"
#include "Settings/ui/Cloud/CloudViews.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/TableControls.h"
#include "Settings/ui/Style.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace kelvane::ui {
namespace {

// The guide-button editor: the table pop-up and the 52 rows of the chosen table over
// BootButtonsController.
class BootButtonsView : public QWidget {
public:
    // context.config is dereferenced without a check, so this page needs a non-null config in its
    // context.
    explicit BootButtonsView(const PageContext& context) : presenter_(*context.config) {
        setObjectName("bootButton");
        setFont(uiFont());
        setFixedSize(420, 480);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 4);

        auto* top = new QHBoxLayout;
        top->addWidget(new QLabel("引导符号表", this));
        configList_ = new QComboBox(this);
        configList_->setObjectName("configList");
        configList_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        connect(configList_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
            // A negative index becomes nullopt; otherwise the controller gets the item's text, not
            // its index. The whole page is redrawn afterwards from whatever the controller now
            // holds.
            presenter_.changeList(index < 0 ? std::nullopt : std::optional<std::string>(configList_->itemText(index).toStdString()));
            redraw();
        });
        top->addWidget(configList_, 1);
        auto* more = new QPushButton("?", this);
        more->setObjectName("more");
        more->setFixedSize(20, 20);
        connect(more, &QPushButton::clicked, this,
                [] { QDesktopServices::openUrl(QUrl(BootButtonsController::kHelpURL)); });
        top->addWidget(more);
        layout->addLayout(top);

        table_ = new QTableWidget(BootButtonsController::numberOfRows(), 2, this);
        table_->setObjectName("tableView");
        table_->setHorizontalHeaderLabels({"按键", "输出"});
        table_->horizontalHeader()->setStretchLastSection(true);
        table_->setColumnWidth(0, 80);
        table_->verticalHeader()->hide();
        table_->verticalHeader()->setDefaultSectionSize(24);
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setSelectionMode(QAbstractItemView::SingleSelection);
        editCellsAsDesktopTables(table_);
        connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
            // A refused edit shows the controller's lastError in a one-button warning and leaves
            // the cell as typed until the next redraw refills it from the controller.
            if (!presenter_.commitEdit(item->row(), item->column(), item->text().toStdString()))
                showAlert(window(), AlertModel{presenter_.lastError(), {}, {"好"}}, true);
        });
        layout->addWidget(table_);

        presenter_.viewDidLoad();
        redraw();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // A letter on opening must not switch the table in use: the keys go to the table.
        table_->setFocus(Qt::OtherFocusReason);
    }

private:
    // Rebuilds the pop-up and every cell from the controller instead of patching them, so one call
    // shows any change the controller made.
    void redraw() {
        {
            QSignalBlocker block(configList_);
            configList_->clear();
            for (const auto& title : presenter_.configTitles()) configList_->addItem(QString::fromStdString(title));
            // selectedTitle() yields an index; when it has none, value_or(-1) leaves the pop-up
            // with no current item.
            configList_->setCurrentIndex(presenter_.selectedTitle().value_or(-1));
            configList_->setEnabled(presenter_.configListEnabled());
        }
        // Blocking table_ keeps itemChanged from firing for the items set below, so only edits
        // typed by the user reach commitEdit.
        QSignalBlocker block(table_);
        for (int r = 0; r < BootButtonsController::numberOfRows(); ++r)
            for (int c = 0; c < 2; ++c) {
                auto* item = new QTableWidgetItem(QString::fromStdString(presenter_.cellText(r, c)));
                // Every item is created anew on each redraw, so columns the controller marks as
                // not editable lose ItemIsEditable and get centred each time.
                if (!BootButtonsController::isEditable(c)) {
                    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                    item->setTextAlignment(Qt::AlignCenter);
                }
                table_->setItem(r, c, item);
            }
    }

    BootButtonsController presenter_;
    QComboBox* configList_;
    QTableWidget* table_;
};

} // namespace

QWidget* makeBootButtonsView(const PageContext& context) { return new BootButtonsView(context); }

} // namespace kelvane::ui
