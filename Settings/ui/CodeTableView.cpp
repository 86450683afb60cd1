/*
 * A settings page that shows the code-table options held in a CodeTablePage presenter and sends
 * each user action back to it. The constructor builds a grid of pop-ups, check boxes and a note
 * label, and connects each control's activated or clicked signal to a presenter setter. Most
 * handlers then call refresh, which reads every value back from the presenter and sets the
 * controls, so the widgets never keep state of their own. Each time the page is shown, showEvent
 * calls presenter_.willAppear and then refresh. Switching the main table runs behind a progress
 * sheet and redraws only if the view still exists when the work ends.
 */
#include "Settings/ConfigManager.h"
#include "Settings/Pages/PbarController.h"
#include "Settings/Tables/CodeTablePage.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/Style.h"
#include "Settings/ui/TableControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kelvane::ui {
namespace {

// The code-table page: draws CodeTablePage and forwards every change to it.
class CodeTableView : public QWidget {
public:
    explicit CodeTableView(const PageContext& context)
        : presenter_(*context.config, TableLocations::current()), window_(context.window) {
        setFont(uiFont());
        // The presenter is installed once, before any control is wired to it or drawn from it.
        presenter_.install();
        auto* grid = pageGrid(this);

        mainSelector_ = combo("mainSelector");
        // activated fires only on a user's choice, not on the setItems or setCurrentIndex calls in
        // refresh, so redrawing never feeds back into the presenter.
        connect(mainSelector_, QOverload<int>::of(&QComboBox::activated), this, [this](int) {
            const std::string title = mainSelector_->currentText().toStdString();
            // window_ may be null, and the sheet is then placed over this page instead.
            auto sheet = presentProgressSheet(window_ ? window_ : this);
            // The sheet is captured by value so it is finished even after the view is gone; the
            // QPointer makes sure refresh runs only while the widget still exists.
            presenter_.selectMainCodeTable(title, sheet, [this, alive = QPointer<QWidget>(this), sheet](bool ok) {
                sheet->finish(ok);
                if (alive) refresh();
            });
        });
        auto* openDir = openFolderButton(this, "打开码表文件夹", [this] { return presenter_.userFolder(); });
        grid->addWidget(new QLabel("主码表", this), 0, 0);
        grid->addWidget(mainSelector_, 0, 1);
        grid->addWidget(openDir, 0, 2);

        codeLength_ = combo("codeLength");
        addCodeLengths(codeLength_);
        connect(codeLength_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
            presenter_.setCodeLengthIndex(index);
            // A refresh follows so that every control, the note included, shows what the presenter
            // now holds.
            refresh();
        });
        grid->addWidget(new QLabel("码长", this), 1, 0);
        grid->addWidget(codeLength_, 1, 1);

        upMethods_ = combo("upMethods");
        connect(upMethods_, QOverload<int>::of(&QComboBox::activated), this,
                [this](int index) {
                    presenter_.setCommitRule(index);
                    refresh();
                });
        grid->addWidget(new QLabel("上屏方式", this), 2, 0);
        grid->addWidget(upMethods_, 2, 1);

        emptyClean_ = combo("emptyCleanMethod");
        addEmptyCleanMethods(emptyClean_);
        connect(emptyClean_, QOverload<int>::of(&QComboBox::activated), this,
                [this](int index) { presenter_.setEmptyCleanIndex(index); });
        grid->addWidget(new QLabel("空码", this), 3, 0);
        grid->addWidget(emptyClean_, 3, 1);

        // Each box calls its CodeTablePage setter through a member pointer when clicked.
        revealCode_ = box("revealCode", "候选显示编码", &CodeTablePage::setRevealCode);
        emptySlide_ = box("emptySlide", "空码滑动", &CodeTablePage::setEmptySlide);
        inUserDict_ = box("codetableInUserDict", "码表词进入用户词库", &CodeTablePage::setCodetableInUserDict);
        // The boxes beside the pop-ups, and the note below them: every row keeps its
        // height in the page's room, with a note or without.
        grid->addWidget(revealCode_, 1, 2);
        grid->addWidget(emptySlide_, 2, 2);
        grid->addWidget(inUserDict_, 3, 2);
        // Why some codes of the chosen table cannot be typed under the chosen rule.
        note_ = new QLabel(this);
        note_->setObjectName("codeLengthNote");
        note_->setWordWrap(true);
        note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        note_->setStyleSheet("color: #b00020;");
        grid->addWidget(note_, 4, 0, 1, 3);
        // Column 1 takes the spare width, and the empty row 5 takes the spare height, so rows 0 to
        // 4 keep their size whether or not the note is shown.
        grid->setColumnStretch(1, 1);
        grid->setRowStretch(5, 1);
    }

protected:
    void showEvent(QShowEvent* event) override {
        // willAppear runs before refresh so the controls are drawn from the presenter's updated
        // state; the base handler runs last.
        presenter_.willAppear();
        refresh();
        QWidget::showEvent(event);
    }

private:
    QComboBox* combo(const char* name) { return namedCombo(this, name); }
    // clicked, unlike toggled, is not emitted by setChecked, so the setChecked calls in refresh do
    // not call the setter again.
    QCheckBox* box(const char* name, const char* title, void (CodeTablePage::*set)(bool)) {
        auto* b = namedBox(this, name, title);
        connect(b, &QCheckBox::clicked, this, [this, set](bool on) { (presenter_.*set)(on); });
        return b;
    }

    void refresh() {
        setItems(mainSelector_, presenter_.tables(), presenter_.selectedTable());
        setItems(upMethods_, presenter_.commitRules(), presenter_.selectedCommitRule());
        // The combo's default model is a QStandardItemModel; rules the presenter does not offer
        // stay listed but greyed out. For example, if commitRuleOffered(2) is false, row 2 cannot
        // be picked.
        if (auto* model = qobject_cast<QStandardItemModel*>(upMethods_->model()))
            for (int i = 0; i < model->rowCount(); ++i)
                if (auto* item = model->item(i)) item->setEnabled(presenter_.commitRuleOffered(i));
        note_->setText(qtext(presenter_.codeLengthNote()));
        // An empty note hides the label, so the red row takes no room.
        note_->setHidden(presenter_.codeLengthNote().empty());
        codeLength_->setCurrentIndex(presenter_.codeLengthIndex());
        emptyClean_->setCurrentIndex(presenter_.emptyCleanIndex());
        revealCode_->setChecked(presenter_.revealCode());
        emptySlide_->setChecked(presenter_.emptySlide());
        inUserDict_->setChecked(presenter_.codetableInUserDict());
    }

    CodeTablePage presenter_;
    // May be null; the progress sheet then falls back to this page.
    QWidget* window_;
    QComboBox* mainSelector_;
    QComboBox* codeLength_;
    QComboBox* upMethods_;
    QComboBox* emptyClean_;
    QCheckBox* revealCode_;
    QCheckBox* emptySlide_;
    QCheckBox* inUserDict_;
    QLabel* note_;
};

} // namespace

// The widget is created without a parent, so the caller must parent or delete it.
QWidget* makeCodeTableView(const PageContext& context) { return new CodeTableView(context); }

} // namespace kelvane::ui
