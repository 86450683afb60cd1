/*
 * Builds the double-pinyin settings page as a widget that reads all its state from a ShuangPinPage
 * presenter and writes each user action back to it. The constructor lays out a scheme combo,
 * assist-code controls and option boxes on the shared page grid, and wires each control to a
 * presenter call. refresh() then repaints every control from the presenter. On each show, the
 * presenter is first asked to reload through willAppear, so changes made elsewhere appear.
 * Choosing an assist table runs asynchronously behind a progress sheet.
 */
#include "Settings/ConfigManager.h"
#include "Settings/Pages/PbarController.h"
#include "Settings/Tables/ShuangPinPage.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/PopOver.h"
#include "Settings/ui/Style.h"
#include "Settings/ui/TableControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace kelvane::ui {
namespace {

// The double-pinyin page: draws ShuangPinPage and forwards every change to it.
class ShuangPinView : public QWidget {
public:
    explicit ShuangPinView(const PageContext& context)
        : presenter_(*context.config, TableLocations::current()), window_(context.window), context_(context) {
        setFont(uiFont());
        // Runs once, before any control is built or refresh() reads the presenter.
        presenter_.install();
        auto* grid = pageGrid(this);

        spSelector_ = namedCombo(this, "spSelector");
        // activated fires only on a user's choice, not when refresh() refills the combo, so
        // repainting never loops back into selectScheme.
        connect(spSelector_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
            // An index of -1 or one past schemes() is ignored, but refresh() still runs so the
            // combo returns to the presenter's selection.
            if (index >= 0 && index < static_cast<int>(presenter_.schemes().size()))
                presenter_.selectScheme(presenter_.schemes()[static_cast<size_t>(index)]);
            refresh();
        });
        // The folder is asked of the presenter at click time, so it follows the scheme selected
        // then.
        auto* openDir = openFolderButton(this, "打开方案文件夹", [this] { return presenter_.schemeFolder(); });
        grid->addWidget(new QLabel("双拼方案", this), 0, 0);
        grid->addWidget(spSelector_, 0, 1);
        grid->addWidget(openDir, 0, 2);
        auto* editScheme = new QPushButton("编辑方案…", this);
        editScheme->setObjectName("spEditorButton");
        connect(editScheme, &QPushButton::clicked, this, [this] {
            // A false return means no sheet was opened, so there is nothing to watch.
            if (!openSubPageSheet(context_, "spEditor")) return;
            // A scheme saved under a new name is offered once the editor closes.
            QWidget* parent = context_.window ? context_.window : this;
            // Only direct children are searched, and the last match is taken as the sheet just
            // opened.
            const auto sheets = parent->findChildren<QDialog*>("spEditorSheet", Qt::FindDirectChildrenOnly);
            if (!sheets.isEmpty())
                connect(sheets.back(), &QDialog::finished, this, [this] {
                    presenter_.willAppear();
                    refresh();
                });
        });
        grid->addWidget(editScheme, 1, 2);

        assistCheckBox_ = namedBox(this, "assistCheckBox", "使用辅码");
        // clicked, unlike toggled, is not emitted by setChecked in refresh(), so repainting does
        // not call setAssistOn again.
        connect(assistCheckBox_, &QCheckBox::clicked, this, [this](bool on) {
            presenter_.setAssistOn(on);
            refresh();
        });
        assistSelector_ = namedCombo(this, "assistSelector");
        connect(assistSelector_, QOverload<int>::of(&QComboBox::activated), this, [this](int) {
            // The completion can arrive after the view is destroyed; the QPointer then reads null
            // and refresh() is skipped.
            QPointer<ShuangPinView> self(this);
            auto sheet = presentProgressSheet(window_ ? window_ : this);
            // The table is chosen by its shown text, not by index. The sheet is finished with the
            // outcome even when the view is gone.
            presenter_.selectAssistTable(assistSelector_->currentText().toStdString(), sheet, [self, sheet](bool ok) {
                sheet->finish(ok);
                if (self) self->refresh();
            });
        });
        grid->addWidget(assistCheckBox_, 1, 0);
        grid->addWidget(assistSelector_, 1, 1);

        revealAssist_ = box("revealAssist", "显示辅码", &ShuangPinPage::setRevealAssist);
        dupGoBack_ = box("dupGoBack", "重码后置", &ShuangPinPage::setMoveBack);
        wordFirst_ = box("wordFirst", "词组优先", &ShuangPinPage::setWordFirst);
        auto* options = new QVBoxLayout;
        options->addWidget(revealAssist_);
        options->addWidget(dupGoBack_);
        options->addWidget(wordFirst_);

        auto* extraRow = new QHBoxLayout;
        quickExtra_ = box("quickExtraButton", "分号作为额外编码", &ShuangPinPage::setQuickExtra);
        auto* help = new QPushButton("?", this);
        help->setObjectName("quickExtraHelp");
        help->setFixedSize(20, 20);
        connect(help, &QPushButton::clicked, this, [help] { showPopOver(qtext(ShuangPinPage::kQuickExtraHelp), help); });
        extraRow->addWidget(quickExtra_);
        extraRow->addWidget(help);
        options->addLayout(extraRow);
        options->addStretch(1);
        // Why the layout picked or named is not in use: beside the options, where the
        // page has room, so that no row is squeezed.
        schemeMessage_ = new QLabel(this);
        schemeMessage_->setObjectName("schemeMessage");
        schemeMessage_->setWordWrap(true);
        schemeMessage_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        schemeMessage_->setStyleSheet("color: #b00020;");
        auto* optionsRow = new QHBoxLayout;
        optionsRow->addLayout(options);
        optionsRow->addSpacing(12);
        optionsRow->addWidget(schemeMessage_, 1);
        // The options and message span rows 2 to 5 and columns 1 to 2.
        grid->addLayout(optionsRow, 2, 1, 4, 2);
        grid->setColumnStretch(1, 1);
        // The empty row 6 takes any spare height, which keeps the rows above at the top.
        grid->setRowStretch(6, 1);
    }

protected:
    void showEvent(QShowEvent* event) override {
        presenter_.willAppear();
        refresh();
        QWidget::showEvent(event);
    }

private:
    // These options write straight to the presenter with no refresh(): the box's own check state
    // already shows the click.
    QCheckBox* box(const char* name, const char* title, void (ShuangPinPage::*set)(bool)) {
        auto* b = namedBox(this, name, title);
        connect(b, &QCheckBox::clicked, this, [this, set](bool on) { (presenter_.*set)(on); });
        return b;
    }

    void refresh() {
        setItems(spSelector_, presenter_.schemeLabels(), presenter_.selectedScheme());
        schemeMessage_->setText(qtext(presenter_.schemeMessage()));
        // An empty message hides the label, so it takes no room beside the options.
        schemeMessage_->setHidden(presenter_.schemeMessage().empty());
        setItems(assistSelector_, presenter_.assistTables(), presenter_.selectedAssistTable());
        const bool on = presenter_.assistOn();
        assistCheckBox_->setChecked(on);
        // These four controls depend on assist codes and are disabled while assist is off.
        // quickExtra_ is not among them.
        for (QWidget* w : {static_cast<QWidget*>(assistSelector_), static_cast<QWidget*>(revealAssist_),
                           static_cast<QWidget*>(dupGoBack_), static_cast<QWidget*>(wordFirst_)})
            w->setEnabled(on);
        revealAssist_->setChecked(presenter_.revealAssist());
        dupGoBack_->setChecked(presenter_.moveBack());
        wordFirst_->setChecked(presenter_.wordFirst());
        quickExtra_->setChecked(presenter_.quickExtra());
        // When the scheme itself settles quick extra, the box only shows the value and cannot be
        // changed.
        quickExtra_->setEnabled(!presenter_.quickExtraByScheme());
    }

    ShuangPinPage presenter_;
    QWidget* window_;
    PageContext context_;
    QComboBox* spSelector_;
    QCheckBox* assistCheckBox_;
    QComboBox* assistSelector_;
    QCheckBox* revealAssist_;
    QCheckBox* dupGoBack_;
    QCheckBox* wordFirst_;
    QCheckBox* quickExtra_;
    QLabel* schemeMessage_;
};

} // namespace

// Only entry point for this page; the class itself is file-local.
QWidget* makeShuangPinView(const PageContext& context) { return new ShuangPinView(context); }

} // namespace kelvane::ui
