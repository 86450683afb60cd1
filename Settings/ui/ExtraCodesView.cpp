/*
 * Builds the extra code characters settings page over an ExtraCodesController held by value: a
 * text field with a help button, five quick checkboxes and a red notice line. Each user action
 * goes to the controller first. The view then copies back the controller's field text, notice and
 * box states. The handlers listen only to user signals (textEdited, editingFinished, clicked),
 * which the view's own setText and setChecked calls do not emit, so writing state back does not
 * loop.
 */
#include "Settings/Editors/ExtraCodesController.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/PopOver.h"
#include "Settings/ui/Style.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace kelvane::ui {
namespace {

// Builds the QString from the view's pointer and explicit length, so the UTF-8 text needs no
// terminating zero.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The extra-characters page: the text field, the five quick boxes and the help button
// over ExtraCodesController.
class ExtraCodesView : public QWidget {
public:
    explicit ExtraCodesView(const PageContext& context) : presenter_(*context.config) {
        setObjectName("extraCode");
        setFont(uiFont());
        setFixedSize(420, 124);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 16, 20, 4);

        auto* fieldRow = new QHBoxLayout;
        fieldRow->addWidget(new QLabel("额外编码字符", this));
        field_ = new QLineEdit(this);
        field_->setObjectName("extraCodeField");
        connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
            presenter_.fieldEdited(text.toStdString());
            const QString kept = qs(presenter_.fieldText());
            if (kept != text) {
                // The cursor moves back by as many characters as the controller dropped. If "ab;"
                // with the cursor at 3 is kept as "ab", the cursor goes to 3 - 1 = 2, and std::max
                // stops it going below 0.
                const int cursor = field_->cursorPosition() - int(text.size() - kept.size());
                field_->setText(kept);
                field_->setCursorPosition(std::max(0, cursor));
            }
            // notice_ is assigned further down, but this handler runs only on a later user edit,
            // and by then the constructor has set it.
            notice_->setText(qs(presenter_.notice()));
        });
        connect(field_, &QLineEdit::editingFinished, this, [this] {
            presenter_.controlTextDidEndEditing(field_->text().toStdString());
            field_->setText(qs(presenter_.fieldText()));
            notice_->setText(qs(presenter_.notice()));
        });
        revertOnEscape(field_);
        fieldRow->addWidget(field_, 1);
        auto* help = new QPushButton("?", this);
        help->setObjectName("exturaCodeHelp");
        help->setFixedSize(20, 20);
        connect(help, &QPushButton::clicked, this, [help] { showPopOver(qs(ExtraCodesController::kHelp), help); });
        fieldRow->addWidget(help);
        layout->addLayout(fieldRow);

        auto* boxRow = new QHBoxLayout;
        // Names are indexed by tag - 1, so tags must run from 1 to 5 and the name order follows
        // the tag order.
        static const std::array<const char*, 5> kNames = {"分号", "单引号", "逗号", "句号", "斜杠"};
        for (const auto& box : ExtraCodesController::boxes()) {
            auto* b = new QCheckBox(QString(kNames[static_cast<size_t>(box.tag - 1)]) + " " + qs(box.character), this);
            b->setObjectName(qs(box.outlet));
            const int tag = box.tag;
            connect(b, &QCheckBox::clicked, this, [this, tag](bool on) {
                // Clearing focus lets QLineEdit emit editingFinished for a pending edit, so the
                // controller has the typed text before the box changes it.
                field_->clearFocus();
                presenter_.quickSetting(tag, on);
                field_->setText(qs(presenter_.fieldText()));
            });
            boxes_[static_cast<size_t>(tag - 1)] = b;
            boxRow->addWidget(b);
        }
        boxRow->addStretch(1);
        layout->addLayout(boxRow);
        notice_ = new QLabel(this);
        notice_->setObjectName("extraCodeNotice");
        notice_->setWordWrap(true);
        notice_->setStyleSheet("color: #b00020;");
        layout->addWidget(notice_);
        layout->addStretch(1);

        presenter_.viewDidLoad();
        field_->setText(qs(presenter_.fieldText()));
        notice_->setText(qs(presenter_.notice()));
        // Each tag from 1 to 5 must have had a box made from boxes() above, since boxes_ starts
        // with null entries.
        for (int tag = 1; tag <= 5; ++tag) boxes_[static_cast<size_t>(tag - 1)]->setChecked(presenter_.boxState(tag));
    }

private:
    ExtraCodesController presenter_;
    QLineEdit* field_;
    QLabel* notice_;
    std::array<QCheckBox*, 5> boxes_{};
};

} // namespace

QWidget* makeExtraCodesView(const PageContext& context) { return new ExtraCodesView(context); }

} // namespace kelvane::ui
