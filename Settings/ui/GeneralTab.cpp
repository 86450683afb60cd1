/*
 * Builds the general settings tab over a TabOneController held by value. It lays out pop-up menus
 * two to a row, checkboxes three to a row with help buttons on three of them, a row for the
 * candidate font and colours, and a button to the manual. Each click goes to the controller and is
 * followed by refresh, which reads every control's state back from it, since one choice can change
 * another, such as whether the s2tType menu is enabled. The font panel and colour dialog are made
 * on first use, parented to the settings window, and reused. The font panel reports the face on
 * accept, while the colour dialog reports each change as it happens.
 */
#include "Settings/ConfigManager.h"
#include "Settings/Pages/TabOneController.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/PopOver.h"
#include "Settings/ui/Style.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QUrl>
#include <QVBoxLayout>

namespace kelvane::ui {
namespace {

// Builds the QString from the view's pointer and explicit length, so no terminating zero is
// needed.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// RGB channels are taken as fractions from 0 to 1, the range fromRgbF reads.
QColor toQColor(const RGB& c) { return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue)); }

// A colour held in another spec, such as HSV, is converted first, because redF, greenF and blueF
// read the RGB channels.
RGB toRGB(QColor c) {
    c = c.toRgb(); // sRGB
    return RGB{c.redF(), c.greenF(), c.blueF()};
}

QPushButton* helpButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton("?", parent);
    button->setObjectName(name);
    button->setFixedSize(20, 20);
    return button;
}

// The general tab: draws TabOneController and forwards every click to it.
class GeneralTab : public QWidget {
public:
    // window_ parents the font and colour dialogs and places them at its top-left corner. It may
    // be null, which the moves below check for.
    explicit GeneralTab(const PageContext& context) : presenter_(*context.config), window_(context.window) {
        using Box = TabOneController::Box;
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(20, 12, 20, 12);
        outer->setSpacing(8);

        auto* popUpGrid = new QGridLayout;
        popUpGrid->setHorizontalSpacing(10);
        popUpGrid->setVerticalSpacing(6);
        int slot = 0;
        for (const auto& info : TabOneController::popUps()) {
            auto* combo = new QComboBox(this);
            combo->setObjectName(qs(info.outlet));
            for (const auto& title : info.titles) {
                // An empty title becomes a separator, which still takes an index in the combo box,
                // so the index handed to choose counts separators too.
                if (title.empty()) combo->insertSeparator(combo->count());
                else combo->addItem(QString::fromStdString(title));
            }
            const auto p = info.popUp;
            connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this, p](int index) {
                presenter_.choose(p, index);
                refresh();
            });
            popUps_[static_cast<size_t>(p)] = combo;
            // Slots fill left to right, two per row, each taking a label column and a combo
            // column. For example, slot 3 goes to row 1, with its label in column 2 and its combo
            // in column 3.
            const int row = slot / 2, col = (slot % 2) * 2;
            popUpGrid->addWidget(new QLabel(qs(info.label), this), row, col);
            popUpGrid->addWidget(combo, row, col + 1);
            ++slot;
        }
        outer->addLayout(popUpGrid);

        auto* boxGrid = new QGridLayout;
        boxGrid->setVerticalSpacing(4);
        slot = 0;
        for (const auto& info : TabOneController::boxes()) {
            auto* box = new QCheckBox(qs(info.title), this);
            box->setObjectName(qs(info.outlet));
            const auto b = info.box;
            connect(box, &QCheckBox::clicked, this, [this, b](bool on) {
                presenter_.toggle(b, on);
                refresh();
            });
            boxes_[static_cast<size_t>(b)] = box;
            // These two boxes are stored but placed later in the font row, beside their buttons,
            // so they use no grid slot.
            if (b == Box::candidateFontBox || b == Box::candidateColorBox) continue;
            auto* cell = new QHBoxLayout;
            cell->setSpacing(2);
            cell->addWidget(box);
            QPushButton* help = nullptr;
            if (b == Box::autoBlank) {
                help = helpButton(this, "autoSpaceHelp");
                connect(help, &QPushButton::clicked, this, [help] { showPopOver(qs(TabOneController::kAutoSpaceHelp), help); });
            } else if (b == Box::persistedEnMode) {
                help = helpButton(this, "PersistedEnModeHelp");
                connect(help, &QPushButton::clicked, this,
                        [help] { showPopOver(qs(TabOneController::kPersistedEnModeHelp), help); });
            } else if (b == Box::voiceOverOnlyWordButton) {
                help = helpButton(this, "voiceOverHelp");
                connect(help, &QPushButton::clicked, this, [help] { showPopOver(qs(TabOneController::kVoiceOverHelp), help); });
            }
            if (help) cell->addWidget(help);
            cell->addStretch();
            // Three per row: slot 4 goes to row 1, column 1.
            boxGrid->addLayout(cell, slot / 3, slot % 3);
            ++slot;
        }
        outer->addLayout(boxGrid);

        auto* fontRow = new QHBoxLayout;
        // The loop above must have run first, because it fills these two entries of boxes_.
        fontRow->addWidget(boxes_[static_cast<size_t>(Box::candidateFontBox)]);
        fontButton_ = new QPushButton("候选字体 Aa", this);
        fontButton_->setObjectName("candidateFontButton");
        connect(fontButton_, &QPushButton::clicked, this, [this] { selectCandidateFont(); });
        fontRow->addWidget(fontButton_);
        fontRow->addSpacing(20);
        fontRow->addWidget(boxes_[static_cast<size_t>(Box::candidateColorBox)]);
        lightButton_ = new QPushButton("浅色模式", this);
        lightButton_->setObjectName("candidateColorButtonLight");
        darkButton_ = new QPushButton("深色模式", this);
        darkButton_->setObjectName("candidateColorButtonDark");
        connect(lightButton_, &QPushButton::clicked, this, [this] { colorSelector(0); });
        connect(darkButton_, &QPushButton::clicked, this, [this] { colorSelector(1); });
        fontRow->addWidget(lightButton_);
        fontRow->addWidget(darkButton_);
        fontRow->addStretch();
        outer->addLayout(fontRow);

        outer->addStretch();
        auto* bottom = new QHBoxLayout;
        bottom->addStretch();
        auto* book = new QPushButton("使用手册", this);
        book->setObjectName("goToBook");
        connect(book, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(TabOneController::kBookURL)); });
        bottom->addWidget(book);
        outer->addLayout(bottom);
    }

    ~GeneralTab() override {
        // The panel's parent is the settings window, not this tab, so it is closed here instead of
        // staying open after the tab is gone. The QPointer is null if the panel was already
        // destroyed.
        if (fontDialog_) fontDialog_->close();
    }

    TabOneController& presenter() { return presenter_; }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // Each time the tab is shown, the controller is told first, then every control is reloaded
        // from it.
        presenter_.viewDidAppear();
        refresh();
    }

private:
    void refresh() {
        using PopUp = TabOneController::PopUp;
        for (const auto& info : TabOneController::boxes())
            boxes_[static_cast<size_t>(info.box)]->setChecked(presenter_.checked(info.box));
        for (const auto& info : TabOneController::popUps()) {
            QComboBox* combo = popUps_[static_cast<size_t>(info.popUp)];
            // Signals are muted while the index is set, so the reload is not taken for a user's
            // choice.
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(presenter_.selectedIndex(info.popUp));
        }
        popUps_[static_cast<size_t>(PopUp::s2tType)]->setEnabled(presenter_.s2tTypeEnabled());
        fontButton_->setEnabled(presenter_.fontButtonEnabled());
        // An empty family means the button uses the UI font; otherwise it is drawn in the chosen
        // face. Both are at size 11.
        fontButton_->setFont(presenter_.fontButtonFamily().empty()
                                 ? uiFont(11)
                                 : familyFont(QString::fromStdString(presenter_.fontButtonFamily()), 11));
        lightButton_->setEnabled(presenter_.colorButtonsEnabled());
        darkButton_->setEnabled(presenter_.colorButtonsEnabled());
        paintColorButton(lightButton_, "white", "#e6e6e6", presenter_.lightColor());
        paintColorButton(darkButton_, "black", "#5a5a5a", presenter_.darkColor());
    }

    // Off, the button is greyed and its text faded, as other disabled buttons.
    static void paintColorButton(QPushButton* button, const char* background, const char* disabledBackground,
                                 const RGB& color) {
        const QColor text = toQColor(color);
        // The disabled text keeps the colour's RGB values with an alpha of 90 out of 255.
        const QString faded = QString("rgba(%1, %2, %3, 90)").arg(text.red()).arg(text.green()).arg(text.blue());
        button->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 1px solid #888; border-radius: 3px; "
                                      "padding: 3px 10px; } "
                                      "QPushButton:disabled { background: %3; color: %4; border-color: #ccc; }")
                                  .arg(background, text.name(), disabledBackground, faded));
    }

    // A face chooser opened on the face in use (the system's when none is set), with a
    // sample at the candidate size; only the face is stored.
    void selectCandidateFont() {
        const auto request = presenter_.selectCandidateFont();
        // The panel is made once and reused. The QPointer turns null if the panel is destroyed,
        // and it is then made again.
        if (!fontDialog_) {
            fontDialog_ = new QDialog(window_);
            fontDialog_->setObjectName("fontPanel");
            fontDialog_->setWindowTitle("候选字体");
            auto* layout = new QVBoxLayout(fontDialog_);
            fontFamilies_ = new QFontComboBox(fontDialog_);
            fontFamilies_->setObjectName("fontFamilies");
            fontSample_ = new QLabel("候选字 Aa 123", fontDialog_);
            fontSample_->setObjectName("fontSample");
            fontSample_->setAlignment(Qt::AlignCenter);
            fontSample_->setMinimumHeight(60);
            auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, fontDialog_);
            buttons->button(QDialogButtonBox::Ok)->setText("确定");
            buttons->button(QDialogButtonBox::Cancel)->setText("取消");
            fontDialog_->setMinimumWidth(320);
            layout->addWidget(fontFamilies_);
            layout->addWidget(fontSample_);
            layout->addWidget(buttons);
            connect(fontFamilies_, &QFontComboBox::currentFontChanged, this, [this](const QFont& font) {
                QFont sample = fontSample_->font();
                // Only the family changes, so the sample keeps the pixel size set when the panel
                // opened.
                sample.setFamily(font.family());
                fontSample_->setFont(sample);
            });
            connect(buttons, &QDialogButtonBox::accepted, fontDialog_, &QDialog::accept);
            connect(buttons, &QDialogButtonBox::rejected, fontDialog_, &QDialog::reject);
            connect(fontDialog_, &QDialog::accepted, this, [this] {
                // The stored face comes from pickedFamily, so a typed name that matches a listed
                // face counts even if the list's current item differs.
                presenter_.changeFont(pickedFamily().toStdString());
                refresh();
            });
            // Return on the face highlighted in the list, or on a name typed (and
            // completed) in the field, takes that face and closes the panel at once.
            fontFamilies_->view()->installEventFilter(this);
            fontFamilies_->lineEdit()->installEventFilter(this);
        }
        // The face the desktop draws with: an alias or a missing face resolves to an installed one.
        const QString family = QFontInfo(QFont(request.family ? QString::fromStdString(*request.family)
                                                              : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()))
                                   .family();
        QFont sample(family);
        // The cast to int drops any fractional part of the candidate size.
        sample.setPixelSize(static_cast<int>(request.size));
        fontSample_->setFont(sample);
        // This is set after the sample's size, so the currentFontChanged handler only swaps the
        // family of a sample already at that size.
        fontFamilies_->setCurrentFont(QFont(family));
        if (window_) fontDialog_->move(window_->frameGeometry().topLeft());
        fontDialog_->show();
        fontDialog_->raise();
        fontDialog_->activateWindow();
    }

    // The face named in the field: a listed face whose name it is (in any case), else the
    // one the list shows as current.
    QString pickedFamily() const {
        const QString typed = fontFamilies_->lineEdit()->text().trimmed();
        for (int i = 0; i < fontFamilies_->count(); ++i)
            if (fontFamilies_->itemText(i).compare(typed, Qt::CaseInsensitive) == 0) return fontFamilies_->itemText(i);
        // No listed name matched, so the list's current face is used.
        return fontFamilies_->currentFont().family();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool fontKeys = fontFamilies_ && (watched == fontFamilies_->view() || watched == fontFamilies_->lineEdit());
        // Only key presses on the panel's list or field are handled here; fontFamilies_ is null
        // until the panel is first built.
        if (!fontKeys || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only Return or Enter with no modifier other than the keypad's is taken; any other key
        // keeps its usual handling.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return QWidget::eventFilter(watched, event);
        if (watched == fontFamilies_->view()) {
            // In the open list, the highlighted row is made current and the list closed before
            // accepting, so pickedFamily reads that face from the field.
            if (const QModelIndex highlighted = fontFamilies_->view()->currentIndex(); highlighted.isValid())
                fontFamilies_->setCurrentIndex(highlighted.row());
            fontFamilies_->hidePopup();
        }
        fontDialog_->accept();
        // Returning true consumes the key, so the list or field does not also act on it.
        return true;
    }

    void colorSelector(int tag) {
        // colorSelector(tag) is called on every open, with tag 0 for the light button and 1 for
        // the dark one, and gives the starting colour.
        const RGB start = presenter_.colorSelector(tag);
        if (!colorDialog_) {
            colorDialog_ = new QColorDialog(window_);
            colorDialog_->setObjectName("colorPanel");
            colorDialog_->setOption(QColorDialog::DontUseNativeDialog);
            // With no buttons, each change is applied as it happens through currentColorChanged,
            // and closing keeps the last colour.
            colorDialog_->setOption(QColorDialog::NoButtons);
            connect(colorDialog_, &QColorDialog::currentColorChanged, this, [this](const QColor& color) {
                if (!color.isValid()) return;
                presenter_.setColor(toRGB(color));
                refresh();
            });
        }
        {
            // Muted so that setting the starting colour does not write it back to the controller
            // as a change.
            const QSignalBlocker block(colorDialog_);
            colorDialog_->setCurrentColor(toQColor(start));
        }
        if (window_) colorDialog_->move(window_->frameGeometry().topLeft());
        colorDialog_->show();
        colorDialog_->raise();
        colorDialog_->activateWindow();
    }

    TabOneController presenter_;
    QWidget* window_;
    // Both arrays are indexed by the controller's enum values and filled by the constructor's
    // loops.
    std::array<QCheckBox*, TabOneController::kBoxCount> boxes_{};
    std::array<QComboBox*, TabOneController::kPopUpCount> popUps_{};
    QPushButton* fontButton_ = nullptr;
    QPushButton* lightButton_ = nullptr;
    QPushButton* darkButton_ = nullptr;
    // QPointer is used because the dialogs belong to the settings window and can be destroyed
    // apart from this tab.
    QPointer<QDialog> fontDialog_;
    QFontComboBox* fontFamilies_ = nullptr;
    QLabel* fontSample_ = nullptr;
    QPointer<QColorDialog> colorDialog_;
};

} // namespace

QWidget* makeGeneralTab(const PageContext& context) { return new GeneralTab(context); }

} // namespace kelvane::ui
