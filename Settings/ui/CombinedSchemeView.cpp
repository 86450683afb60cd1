/*
 * A settings page for the combined scheme: full or double pinyin, the full-pinyin corrections, the
 * double-pinyin scheme with its assist table, and the main code table. All state lives in
 * CombinedSchemePage. refresh copies presenter_.controls() (hidden flags, checked, enabled and
 * selected values) into the widgets, together with the presenter's title lists. User actions go
 * through act, which calls the presenter and then redraws. Table switches go through rebuild,
 * which starts the presenter's work behind a progress sheet and redraws right away, and again when
 * the work ends if the view still exists. showEvent calls setUp before each refresh on show.
 */
#include "Settings/ConfigManager.h"
#include "Settings/Pages/PbarController.h"
#include "Settings/Pages/QuanPinView.h"
#include "Settings/Tables/CombinedSchemePage.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/Style.h"
#include "Settings/ui/TableControls.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kelvane::ui {
namespace {

using Page = CombinedSchemePage;

// The combined scheme page: draws CombinedSchemePage and forwards every change to it.
class CombinedSchemeView : public QWidget {
public:
    explicit CombinedSchemeView(const PageContext& context)
        : presenter_(*context.config, TableLocations::current()), window_(context.window) {
        setObjectName("mixView");
        setFont(uiFont());
        // Installed once, before any control is connected to or drawn from the presenter.
        presenter_.install();
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->setSpacing(6);

        // Input mode and the user folder.
        auto* modeRow = new QHBoxLayout;
        quanpinButton_ = new QRadioButton("全拼", this);
        quanpinButton_->setObjectName("quanpinButton");
        shuangpinButton_ = new QRadioButton("双拼", this);
        shuangpinButton_->setObjectName("shuangpinButton");
        // The group is exclusive by default, so checking one mode button unchecks the other. It is
        // parented to the page, so it is deleted with it.
        auto* modes = new QButtonGroup(this);
        modes->addButton(quanpinButton_);
        modes->addButton(shuangpinButton_);
        // clicked is used rather than toggled, so the setChecked calls in refresh never call the
        // presenter back.
        connect(quanpinButton_, &QRadioButton::clicked, this, [this] { act([this] { presenter_.useQuanpin(); }); });
        connect(shuangpinButton_, &QRadioButton::clicked, this, [this] { act([this] { presenter_.useShuangpin(); }); });
        auto* openDir = openFolderButton(this, "打开码表文件夹", [this] { return presenter_.userFolder(); });
        modeRow->addWidget(new QLabel("输入方式", this));
        modeRow->addWidget(quanpinButton_);
        modeRow->addWidget(shuangpinButton_);
        modeRow->addStretch(1);
        modeRow->addWidget(openDir);
        layout->addLayout(modeRow);

        // Full pinyin: the five corrections.
        quanpinView_ = new QGroupBox("全拼纠错", this);
        quanpinView_->setObjectName("quanpinView");
        auto* corrections = new QGridLayout(quanpinView_);
        const auto& boxes = QuanPinView::boxes();
        // Each entry of QuanPinView::boxes() gives a box that forwards its index to setCorrection
        // and sits in grid row i/3, column i%3. For example, i = 4 lands in row 1, column 1.
        // corrections_ has five slots and is indexed without a check, so boxes() must hold at most
        // five entries.
        for (size_t i = 0; i < boxes.size(); ++i) {
            auto* box = new QCheckBox(qtext(boxes[i].title), quanpinView_);
            box->setObjectName(qtext(boxes[i].name));
            connect(box, &QCheckBox::clicked, this,
                    [this, i](bool on) { act([=, this] { presenter_.setCorrection(i, on); }); });
            corrections->addWidget(box, static_cast<int>(i / 3), static_cast<int>(i % 3));
            corrections_[i] = box;
        }
        layout->addWidget(quanpinView_);

        // Double pinyin: the scheme and the assist table.
        shuangpinView_ = new QGroupBox("双拼与辅码", this);
        shuangpinView_->setObjectName("shuangpinView");
        auto* sp = pageGrid(shuangpinView_);
        sp->setContentsMargins(10, 6, 10, 6);
        spSelector_ = namedCombo(shuangpinView_, "spSelector");
        connect(spSelector_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
            // A negative index is ignored and nothing is redrawn.
            if (index < 0) return;
            act([this, index] {
                // An index past the end of schemes() selects nothing, but act still redraws the
                // page.
                if (index < static_cast<int>(presenter_.schemes().size()))
                    presenter_.selectScheme(presenter_.schemes()[static_cast<size_t>(index)]);
            });
        });
        sp->addWidget(new QLabel("双拼方案", shuangpinView_), 0, 0);
        sp->addWidget(spSelector_, 0, 1, 1, 3);
        assistCheckBox_ = box(shuangpinView_, "assistCheckBox", "使用辅码", &Page::setAssistOn);
        assistSelector_ = namedCombo(shuangpinView_, "assistSelector");
        connect(assistSelector_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
            if (index < 0) return;
            // rebuild reads the combo's current text, not the index, as the table's name.
            rebuild(&Page::selectAssistTable, assistSelector_);
        });
        sp->addWidget(assistCheckBox_, 1, 0);
        sp->addWidget(assistSelector_, 1, 1, 1, 3);
        revealAssist_ = box(shuangpinView_, "revealAssist", "显示辅码", &Page::setRevealAssist);
        dupGoBack_ = box(shuangpinView_, "dupGoBack", "重码后置", &Page::setMoveBack);
        wordFirst_ = box(shuangpinView_, "wordFirst", "词组优先", &Page::setWordFirst);
        sp->addWidget(revealAssist_, 2, 1);
        sp->addWidget(dupGoBack_, 2, 2);
        sp->addWidget(wordFirst_, 2, 3);
        schemeMessage_ = new QLabel(shuangpinView_);
        schemeMessage_->setObjectName("schemeMessage");
        schemeMessage_->setWordWrap(true);
        schemeMessage_->setStyleSheet("color: #b00020;");
        sp->addWidget(schemeMessage_, 3, 0, 1, 4);
        // Columns 1 to 3 share the spare width equally, which keeps the three option boxes of row
        // 2 evenly spaced.
        sp->setColumnStretch(1, 1);
        sp->setColumnStretch(2, 1);
        sp->setColumnStretch(3, 1);
        layout->addWidget(shuangpinView_);

        // The main code table and its options.
        auto* mainGroup = new QGroupBox("主码表", this);
        auto* grid = pageGrid(mainGroup);
        grid->setContentsMargins(10, 6, 10, 6);
        mainCheckBox_ = box(mainGroup, "mainCheckBox", "使用主码表", &Page::setMainOn);
        mainSelector_ = namedCombo(mainGroup, "mainSelector");
        connect(mainSelector_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
            if (index < 0) return;
            rebuild(&Page::selectMainCodeTable, mainSelector_);
        });
        grid->addWidget(mainCheckBox_, 0, 0);
        grid->addWidget(mainSelector_, 0, 1, 1, 3);

        codeLength_ = namedCombo(mainGroup, "codeLength");
        addCodeLengths(codeLength_);
        connect(codeLength_, QOverload<int>::of(&QComboBox::activated), this,
                [this](int index) { act([=, this] { presenter_.setCodeLengthIndex(index); }); });
        upMethods_ = namedCombo(mainGroup, "upMethods");
        connect(upMethods_, QOverload<int>::of(&QComboBox::activated), this,
                [this](int index) { act([=, this] { presenter_.setCommitRule(index); }); });
        grid->addWidget(new QLabel("码长", mainGroup), 1, 0);
        grid->addWidget(codeLength_, 1, 1);
        grid->addWidget(new QLabel("上屏方式", mainGroup), 1, 2);
        grid->addWidget(upMethods_, 1, 3);

        emptyCleanMethod_ = namedCombo(mainGroup, "emptyCleanMethod");
        addEmptyCleanMethods(emptyCleanMethod_);
        connect(emptyCleanMethod_, QOverload<int>::of(&QComboBox::activated), this,
                [this](int index) { act([=, this] { presenter_.setEmptyCleanIndex(index); }); });
        grid->addWidget(new QLabel("空码", mainGroup), 2, 0);
        grid->addWidget(emptyCleanMethod_, 2, 1);

        revealCode_ = box(mainGroup, "revealCode", "候选显示编码", &Page::setRevealCode);
        emptySlide_ = box(mainGroup, "emptySlide", "空码滑动", &Page::setEmptySlide);
        codetableInUserDict_ =
            box(mainGroup, "codetableInUserDict", "码表词进入用户词库", &Page::setCodetableInUserDict);
        grid->addWidget(revealCode_, 3, 1);
        grid->addWidget(emptySlide_, 3, 2);
        grid->addWidget(codetableInUserDict_, 4, 1, 1, 2);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        layout->addWidget(mainGroup);
        // The stretch keeps the groups at the top when the page is taller than they need.
        layout->addStretch(1);
    }

protected:
    // Entering the window (and every return to the page) reads the folders again.
    void showEvent(QShowEvent* event) override {
        // setUp comes before refresh so the controls are drawn from what it has just read.
        presenter_.setUp();
        refresh();
        QWidget::showEvent(event);
    }

private:
    using Rebuild = void (Page::*)(const std::string&, std::shared_ptr<PbarController>, std::function<void(bool)>);

    // Clicks go through act, so the box and every other control are redrawn from the presenter
    // after the setter runs.
    QCheckBox* box(QWidget* parent, const char* name, const char* title, void (Page::*set)(bool)) {
        auto* b = namedBox(parent, name, title);
        connect(b, &QCheckBox::clicked, this, [this, set](bool on) { act([=, this] { (presenter_.*set)(on); }); });
        return b;
    }

    // Runs an action and draws the page again.
    template <class Action> void act(Action action) {
        action();
        refresh();
    }

    // Rebuilds a table behind the progress sheet; the page is drawn again when it ends.
    void rebuild(Rebuild start, QComboBox* from) {
        // The page may be destroyed before the rebuild ends; the QPointer keeps the completion
        // callback from touching it, and the callback ignores the success flag.
        QPointer<CombinedSchemeView> self(this);
        (presenter_.*start)(from->currentText().toStdString(), presentProgressSheet(window_ ? window_ : this),
                            [self](bool) {
                                if (self) self->refresh();
                            });
        // The page is drawn once right away, so the presenter's state during the work is shown
        // before the completion redraw.
        refresh();
    }

    // Boxes and radio buttons take both their checked and their enabled state from the presenter.
    static void show(QAbstractButton* button, const Page::Box& box) {
        button->setChecked(box.on);
        button->setEnabled(box.enabled);
    }
    // For pop-ups whose titles come from the presenter, the items are rebuilt with setItems before
    // the enabled state is set.
    template <class Titles> static void show(QComboBox* combo, const Titles& titles, const Page::PopUp& popUp) {
        setItems(combo, titles, popUp.selected);
        combo->setEnabled(popUp.enabled);
    }
    // For pop-ups with fixed items (code length, empty code), only the selection and the enabled
    // state change.
    static void show(QComboBox* combo, const Page::PopUp& popUp) {
        combo->setCurrentIndex(popUp.selected);
        combo->setEnabled(popUp.enabled);
    }

    void refresh() {
        // controls() is read once, by reference, for the whole redraw.
        const Page::Controls& c = presenter_.controls();
        quanpinView_->setHidden(c.quanpinViewHidden);
        shuangpinView_->setHidden(c.shuangpinViewHidden);
        show(quanpinButton_, c.quanpinButton);
        show(shuangpinButton_, c.shuangpinButton);
        // corrections_[i] pairs with c.corrections[i], for the five slots of corrections_.
        for (size_t i = 0; i < corrections_.size(); ++i)
            show(corrections_[i], c.corrections[i]);
        show(spSelector_, presenter_.schemeLabels(), c.spSelector);
        schemeMessage_->setText(QString::fromStdString(presenter_.schemeMessage()));
        // An empty message hides the label, so the row takes no room.
        schemeMessage_->setHidden(presenter_.schemeMessage().empty());
        show(mainCheckBox_, c.mainCheckBox);
        show(mainSelector_, presenter_.mainTables(), c.mainSelector);
        show(codeLength_, c.codeLength);
        show(upMethods_, presenter_.commitRules(), c.upMethods);
        show(emptyCleanMethod_, c.emptyCleanMethod);
        show(revealCode_, c.revealCode);
        show(emptySlide_, c.emptySlide);
        show(codetableInUserDict_, c.codetableInUserDict);
        show(assistCheckBox_, c.assistCheckBox);
        show(assistSelector_, presenter_.assistTables(), c.assistSelector);
        show(revealAssist_, c.revealAssist);
        show(dupGoBack_, c.dupGoBack);
        show(wordFirst_, c.wordFirst);
    }

    Page presenter_;
    QWidget* window_;
    QRadioButton* quanpinButton_;
    QRadioButton* shuangpinButton_;
    QGroupBox* quanpinView_;
    QGroupBox* shuangpinView_;
    // Value-initialised to null until the constructor fills each slot.
    std::array<QCheckBox*, 5> corrections_{};
    QComboBox* spSelector_;
    QLabel* schemeMessage_;
    QCheckBox* assistCheckBox_;
    QComboBox* assistSelector_;
    QCheckBox* revealAssist_;
    QCheckBox* dupGoBack_;
    QCheckBox* wordFirst_;
    QCheckBox* mainCheckBox_;
    QComboBox* mainSelector_;
    QComboBox* codeLength_;
    QComboBox* upMethods_;
    QComboBox* emptyCleanMethod_;
    QCheckBox* revealCode_;
    QCheckBox* emptySlide_;
    QCheckBox* codetableInUserDict_;
};

} // namespace

// Returned without a parent, so the caller must parent or delete it.
QWidget* makeCombinedSchemeView(const PageContext& context) { return new CombinedSchemeView(context); }

} // namespace kelvane::ui
