#include "Settings/Pages/PbarController.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/Style.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QFontMetrics>
#include <QTextLayout>
#include <QStringList>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvane::ui {
namespace {

// A sub-page's sheet: Return and Enter go to what has focus and press no button of their own
// (a dialog's default button would otherwise take them).
class SubPageSheet : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    // No button looks like the default.
    void showEvent(QShowEvent* event) override {
        for (auto* button : findChildren<QPushButton*>()) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
        QDialog::showEvent(event);
    }
};

} // namespace

bool openSubPageSheet(const PageContext& context, std::string_view route) {
    PageFactory factory = subPageFactory(route);
    if (!factory) return false;
    QWidget* page = factory(context);
    if (!page) return false;
    auto* sheet = new SubPageSheet(context.window);
    sheet->setObjectName(QString::fromUtf8(route.data(), static_cast<qsizetype>(route.size())) + "Sheet");
    sheet->setWindowTitle(subPageTitle(route));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFont(uiFont());
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(page);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* doneButton = new QPushButton("完成", sheet);
    doneButton->setObjectName("sheetDoneButton");
    row->addWidget(doneButton);
    row->setContentsMargins(8, 0, 8, 0);
    layout->addLayout(row);
    QObject::connect(doneButton, &QPushButton::clicked, sheet, &QDialog::accept);
    sheet->show();
    return true;
}

namespace {

// Keeps the text a field had when it took the focus, and puts it back on Escape.
class EscapeReverter : public QObject {
public:
    EscapeReverter(QLineEdit* field, std::function<void(const QString&)> reverted)
        : QObject(field), field_(field), reverted_(std::move(reverted)), kept_(field->text()) {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != field_) return false;
        if (event->type() == QEvent::FocusIn) kept_ = field_->text();
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape ||
            field_->text() == kept_)
            return false;
        field_->setText(kept_);
        if (reverted_) reverted_(kept_);
        return true;
    }

private:
    QLineEdit* field_;
    std::function<void(const QString&)> reverted_;
    QString kept_;
};

} // namespace

void revertOnEscape(QLineEdit* field, std::function<void(const QString&)> reverted) {
    new EscapeReverter(field, std::move(reverted));
}

void closeSheet(QWidget* page) {
    for (QWidget* w = page; w; w = w->parentWidget())
        if (auto* dialog = qobject_cast<QDialog*>(w)) {
            dialog->accept();
            return;
        }
}

namespace {

// The text laid out in lines of at most `width` pixels, breaking words where it must,
// each paragraph in at most `maxLines` lines: a longer one (a long bad line of a file)
// keeps its first two lines, the second ending with an ellipsis, and its last lines,
// so what a message says first and the advice it ends with stay, as does what follows.
QString fittedText(const QString& text, const QFont& font, int width, int maxLines) {
    const QFontMetrics metrics(font);
    constexpr int kHead = 2;
    QStringList out;
    for (const QString& paragraph : text.split('\n')) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        if (lines.size() > maxLines) {
            QStringList kept = lines.mid(0, kHead - 1);
            kept << metrics.elidedText(lines[kHead - 1] + lines[kHead], Qt::ElideRight, width);
            kept << lines.mid(lines.size() - (maxLines - kHead));
            lines = kept;
        }
        out << (lines.isEmpty() ? QStringList{QString()} : lines);
    }
    return out.join('\n');
}

// The progress sheet: bar, status line and done button, drawn from its presenter.
class ProgressSheet : public QDialog {
public:
    ProgressSheet(QWidget* parent, std::shared_ptr<PbarController> model) : QDialog(parent), model_(std::move(model)) {
        setObjectName("progress");
        setWindowModality(Qt::WindowModal);
        setAttribute(Qt::WA_DeleteOnClose);
        setFont(uiFont());
        // 400 wide; taller when a long message (a bad line and its hint) needs it.
        setFixedWidth(400);
        setMinimumHeight(120);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 16, 20, 16);
        bar_ = new QProgressBar(this);
        bar_->setObjectName("pbar");
        bar_->setTextVisible(false);
        text_ = new QLabel(this);
        text_->setObjectName("text");
        text_->setTextFormat(Qt::PlainText);
        text_->setWordWrap(true);
        doneButton_ = new QPushButton("完成", this);
        doneButton_->setObjectName("doneButton");
        layout->addWidget(bar_);
        layout->addWidget(text_, 1);
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(doneButton_);
        layout->addLayout(row);
        connect(doneButton_, &QPushButton::clicked, this, [this] { model_->done(); });
        model_->onChange = [this] { redraw(); };
        redraw();
    }
    ~ProgressSheet() override { model_->onChange = nullptr; }

private:
    void redraw() {
        if (model_->dismissed()) {
            model_->onChange = nullptr;
            accept();
            return;
        }
        // The bar counts in thousandths of its maximum.
        bar_->setRange(0, 1000);
        const double max = model_->maxValue() > 0 ? model_->maxValue() : 100;
        bar_->setValue(static_cast<int>(std::clamp(model_->value() / max, 0.0, 1.0) * 1000));
        const QString text = QString::fromStdString(model_->text());
        if (text != shownText_) {
            shownText_ = text;
            const QMargins m = layout()->contentsMargins();
            text_->setText(fittedText(text, text_->font(), width() - m.left() - m.right(), kMaxLinesPerParagraph));
            // A wrapped label asks for no more height than one line: give it what its lines need.
            text_->setMinimumHeight(text_->heightForWidth(width() - m.left() - m.right()));
            adjustSize();
        }
        doneButton_->setEnabled(model_->doneEnabled());
    }

    // A message's paragraph takes at most this many lines of the sheet.
    static constexpr int kMaxLinesPerParagraph = 5;

    std::shared_ptr<PbarController> model_;
    QString shownText_;
    QProgressBar* bar_;
    QLabel* text_;
    QPushButton* doneButton_;
};

} // namespace

std::shared_ptr<PbarController> presentProgressSheet(QWidget* window) {
    auto model = PbarController::make();
    auto* sheet = new ProgressSheet(window, model);
    sheet->show();
    return model;
}

} // namespace kelvane::ui
