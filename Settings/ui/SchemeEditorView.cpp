/*
 * Builds the double-pinyin scheme editor as a view over an SPEditorController, which holds the
 * scheme list, the name being edited, both tables and the guide-key text. Handlers pass typed text
 * and actions to the presenter, show any alert it returns, and call redraw(). redraw() rebuilds
 * the combo box, the guide-key field and both tables from the presenter with their signals
 * blocked. save() maps the presenter's save outcome to a close, an alert, a confirmation round or
 * nothing. makeSchemeEditorView is the PageFactory-shaped entry.
 */
#include "Platform/Foundation/Paths.h"
#include "Settings/ConfigManager.h"
#include "Settings/Editors/SPEditorController.h"
#include "Settings/ui/Cloud/CloudViews.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/TableControls.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/PopOver.h"
#include "Settings/ui/Style.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <set>

namespace kelvane::ui {
namespace {

using Table = SPEditorController::Table;

// The double-pinyin scheme editor: the scheme name, the plan and special tables and the
// guide key over SPEditorController. Saving closes the sheet that holds it.
class SchemeEditorView : public QWidget {
public:
    // The presenter gets the settings store, which must be set, and the user folder path.
    explicit SchemeEditorView(const PageContext& context)
        : presenter_(*context.config, plat::Paths::userFolder()), window_(context.window) {
        setObjectName("spEditor");
        setFont(uiFont());
        setFixedSize(600, 540);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 12, 16, 4);
        layout->setSpacing(8);

        auto* top = new QHBoxLayout;
        fileList_ = new QComboBox(this);
        fileList_->setObjectName("fileList");
        // Editable with NoInsert: a typed name stays in the edit text and never becomes a list
        // item, so the list holds only what spList gives.
        fileList_->setEditable(true);
        fileList_->setInsertPolicy(QComboBox::NoInsert);
        fileList_->setMinimumWidth(220);
        // textActivated fires when a name is chosen from the list; editTextChanged keeps the
        // presenter's copy of the typed name current on every change.
        connect(fileList_, &QComboBox::textActivated, this,
                [this](const QString& text) { presenter_.didSelectFile(text.toStdString()); });
        connect(fileList_, &QComboBox::editTextChanged, this,
                [this](const QString& text) { presenter_.setFileListText(text.toStdString()); });
        auto* reload = button("reload", "载入");
        connect(reload, &QPushButton::clicked, this, [this] {
            // reload may return an alert; the redraw runs either way.
            if (const auto alert = presenter_.reload()) showAlert(sheetParent(), *alert, true);
            redraw();
        });
        auto* clear = button("clearAll", "新建方案");
        connect(clear, &QPushButton::clicked, this, [this] {
            presenter_.clearAll();
            redraw();
        });
        top->addWidget(new QLabel("方案", this));
        top->addWidget(fileList_, 1);
        top->addWidget(reload);
        top->addWidget(clear);
        layout->addLayout(top);

        auto* tables = new QGridLayout;
        tables->setHorizontalSpacing(16);
        // The plan table has three columns and the special table two; redraw passes fill() the
        // same number of column keys.
        planTable_ = table("planTableView", {"按键", "声母", "韵母"});
        planTable_->setColumnWidth(0, 48);
        planTable_->setColumnWidth(1, 110);
        specialTable_ = table("specialTableView", {"编码", "拼音"});
        specialTable_->setColumnWidth(0, 80);
        tables->addWidget(heading("双拼键位", "planHelp", SPEditorController::kPlanHelp), 0, 0);
        tables->addWidget(heading("特殊组合", "spHelp", SPEditorController::kSpHelp), 0, 1);
        tables->addWidget(planTable_, 1, 0);
        tables->addWidget(specialTable_, 1, 1);
        auto* rowButtons = new QHBoxLayout;
        auto* add = button("spAdd", "+");
        auto* remove = button("spDel", "−");
        for (auto* b : {add, remove}) b->setFixedWidth(32);
        // The add and delete buttons act only on the special table.
        connect(add, &QPushButton::clicked, this, [this] {
            presenter_.spAdd();
            redraw();
        });
        connect(remove, &QPushButton::clicked, this, [this] {
            std::set<int> rows;
            for (const auto& index : specialTable_->selectionModel()->selectedRows()) rows.insert(index.row());
            presenter_.spDel(rows);
            redraw();
        });
        rowButtons->addWidget(add);
        rowButtons->addWidget(remove);
        rowButtons->addStretch(1);
        tables->addLayout(rowButtons, 2, 1);
        // The plan table takes three parts of the width and the special table two.
        tables->setColumnStretch(0, 3);
        tables->setColumnStretch(1, 2);
        layout->addLayout(tables, 1);

        auto* bottom = new QHBoxLayout;
        bootButtonField_ = new QLineEdit(this);
        bootButtonField_->setObjectName("bootButtonField");
        bootButtonField_->setFixedWidth(60);
        bootButtonField_->setPlaceholderText("无");
        // textEdited fires only for typing, not for redraw's setText. editingFinished (Return or
        // focus loss) commits the text through bootButtonChanged and redraws.
        connect(bootButtonField_, &QLineEdit::textEdited, this,
                [this](const QString& text) { presenter_.setBootButtonFieldText(text.toStdString()); });
        connect(bootButtonField_, &QLineEdit::editingFinished, this, [this] {
            presenter_.bootButtonChanged();
            redraw();
        });
        // When Escape restores the text the field held on focus, the presenter gets that text too,
        // so its copy matches the field.
        revertOnEscape(bootButtonField_,
                       [this](const QString& kept) { presenter_.setBootButtonFieldText(kept.toStdString()); });
        auto* save = button("save", "保存");
        save->setDefault(true);
        connect(save, &QPushButton::clicked, this, [this] { this->save(false); });
        bottom->addWidget(new QLabel("引导键（代替零声母）", this));
        bottom->addWidget(bootButtonField_);
        bottom->addStretch(1);
        bottom->addWidget(save);
        layout->addLayout(bottom);
        auto* saveNote = new QLabel(qs(SPEditorController::kSaveNote), this);
        saveNote->setObjectName("saveNote");
        saveNote->setWordWrap(true);
        layout->addWidget(saveNote);

        presenter_.viewDidLoad();
        redraw();
    }

protected:
    // Only a page inside a sheet from openSubPageSheet has a direct child of its window named
    // sheetDoneButton; anywhere else nothing is renamed.
    void showEvent(QShowEvent* event) override {
        // Closing the sheet without saving drops the edits: say so on its button.
        if (auto* done = window()->findChild<QPushButton*>("sheetDoneButton", Qt::FindDirectChildrenOnly))
            done->setText("取消");
        QWidget::showEvent(event);
    }

private:
    QPushButton* button(const char* name, const char* title) { return namedButton(this, name, title); }
    QWidget* sheetParent() { return window() ? window() : window_; }

    // A title with a "?" button that shows the help text in a popover anchored to that button; the
    // text is converted once, when the lambda is made.
    QWidget* heading(const char* title, const char* helpName, const std::string& help) {
        auto* box = new QWidget(this);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        auto* helpButton = button(helpName, "?");
        helpButton->setFixedSize(20, 20);
        connect(helpButton, &QPushButton::clicked, this,
                [helpButton, text = qs(help)] { showPopOver(text, helpButton); });
        row->addWidget(new QLabel(title, box));
        row->addWidget(helpButton);
        row->addStretch(1);
        return box;
    }

    QTableWidget* table(const char* name, const QStringList& titles) {
        auto* t = new QTableWidget(0, int(titles.size()), this);
        t->setObjectName(name);
        t->setHorizontalHeaderLabels(titles);
        t->horizontalHeader()->setStretchLastSection(true);
        t->horizontalHeader()->setSectionsMovable(false);
        t->verticalHeader()->hide();
        t->verticalHeader()->setDefaultSectionSize(22);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        editCellsAsDesktopTables(t);
        // The table kind comes from the object name: "planTableView" is the plan table and any
        // other name is the special table.
        const Table which = std::string_view(name) == "planTableView" ? Table::Plan : Table::Special;
        connect(t, &QTableWidget::itemChanged, this, [this, which](QTableWidgetItem* item) {
            // The edited cell's own row and column, whatever is selected.
            if (const auto alert = presenter_.controlTextDidEndEditing(which, item->row(), item->column(),
                                                                       item->text().toStdString()))
                showAlert(sheetParent(), *alert, true);
            // Redrawn after the edit has ended: the item is still the editor's.
            QMetaObject::invokeMethod(this, [this] { redraw(); }, Qt::QueuedConnection);
        });
        return t;
    }

    // confirmed is false for a button press. NeedsConfirmation shows an alert whose callback calls
    // save(true). Saved closes the sheet and returns without a redraw, as does Ignored, which does
    // nothing. Refused shows its alert and redraws.
    void save(bool confirmed) {
        const auto result = presenter_.save(confirmed);
        switch (result.outcome) {
        case SPEditorController::SaveOutcome::Saved:
            // Over the settings window: the editor's sheet closes.
            if (!result.alert.message.empty()) showAlert(window_ ? window_ : sheetParent(), result.alert, true);
            closeSheet(this);
            return;
        case SPEditorController::SaveOutcome::Ignored:
            return;
        case SPEditorController::SaveOutcome::Refused:
            showAlert(sheetParent(), result.alert, true);
            break;
        case SPEditorController::SaveOutcome::NeedsConfirmation:
            showAlert(sheetParent(), result.alert, true, [this] { save(true); });
            break;
        }
        redraw();
    }

    void fill(QTableWidget* t, Table which, const std::vector<const char*>& columns) {
        const int rows = presenter_.numberOfRows(which);
        t->setRowCount(rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < int(columns.size()); ++c) {
                // Columns are the presenter's field keys; a value the presenter lacks gives an
                // empty cell.
                auto* item = new QTableWidgetItem(qs(presenter_.objectValue(which, columns[c], r).value_or("")));
                // The plan table's first column (the key) is fixed: read-only and centred.
                if (which == Table::Plan && c == 0) {
                    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                    item->setTextAlignment(Qt::AlignCenter);
                }
                t->setItem(r, c, item);
            }
    }

    // The combo box's blocker ends with its scope. The guide-key field needs none, because
    // textEdited ignores setText. The tables stay blocked until both fills finish, so no
    // itemChanged reaches the presenter.
    void redraw() {
        {
            QSignalBlocker block(fileList_);
            fileList_->clear();
            for (const auto& name : presenter_.spList()) fileList_->addItem(qs(name));
            fileList_->setEditText(qs(presenter_.fileListText()));
        }
        bootButtonField_->setText(qs(presenter_.bootButtonFieldText()));
        QSignalBlocker planBlock(planTable_), specialBlock(specialTable_);
        fill(planTable_, Table::Plan, {"key", "s", "y"});
        fill(specialTable_, Table::Special, {"code", "py"});
    }

    // Built first among the members, so it exists before the constructor's handlers and its redraw
    // use it.
    SPEditorController presenter_;
    QWidget* window_;
    QComboBox* fileList_;
    QTableWidget* planTable_;
    QTableWidget* specialTable_;
    QLineEdit* bootButtonField_;
};

} // namespace

QWidget* makeSchemeEditorView(const PageContext& context) { return new SchemeEditorView(context); }

} // namespace kelvane::ui
