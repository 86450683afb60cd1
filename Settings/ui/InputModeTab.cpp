/*
 * Builds the input-mode tab: a QTabWidget with four pages plus a red message line about the mode's
 * code table. The full-pinyin page is made here and the others come from registered factories. A
 * Tab2Controller picks the starting page and hears of each page change. It reports back through
 * two callbacks when a table is picked or another is chosen, after which the message is redrawn
 * and the visible page is made to reread its settings.
 */
#include "Settings/ConfigManager.h"
#include "Settings/Pages/QuanPinView.h"
#include "Settings/Pages/Tab2Controller.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/Pages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kelvane::ui {
namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The full-pinyin page: five correction boxes.
class QuanPinPage : public QWidget {
public:
    explicit QuanPinPage(const PageContext& context) : presenter_(*context.config) {
        setObjectName("quanpinView");
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(24, 16, 24, 16);
        const auto& boxes = QuanPinView::boxes();
        for (size_t i = 0; i < boxes.size(); ++i) {
            auto* box = new QCheckBox(qs(boxes[i].title), this);
            box->setObjectName(qs(boxes[i].name));
            // Each box reads its state once, when the page is built.
            box->setChecked(presenter_.state(i));
            connect(box, &QCheckBox::clicked, this, [this, i](bool on) { presenter_.toggle(i, on); });
            // Three per row: box 4 goes to row 1, column 1.
            grid->addWidget(box, static_cast<int>(i / 3), static_cast<int>(i % 3));
        }
        // Row 2 takes the spare height, keeping the first two rows of boxes at the top.
        grid->setRowStretch(2, 1);
    }

private:
    QuanPinView presenter_;
};

// The input-mode tab: an inner tab per way of typing.
class InputModeTab : public QWidget {
public:
    explicit InputModeTab(const PageContext& context) : presenter_(*context.config, context.controller) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 4, 8, 4);
        tabs_ = new QTabWidget(this);
        tabs_->setObjectName("inputModeTabView");
        layout->addWidget(tabs_);
        for (int i = 0; i < 4; ++i) {
            QWidget* page = nullptr;
            if (i == Tab2Controller::fullPinyin) page = new QuanPinPage(context);
            else if (auto factory = inputModePageFactory(i)) page = factory(context);
            // A parentless placeholder; addTab reparents it to the tab widget.
            if (!page) page = new QWidget; // built by its own page later
            tabs_->addTab(page, qs(Tab2Controller::kPageTitles[static_cast<size_t>(i)]));
        }
        // What the mode's code table is, when the tab has something to say about it.
        message_ = new QLabel(this);
        message_->setObjectName("modeMessage");
        message_->setWordWrap(true);
        message_->setStyleSheet("color: #b00020;");
        layout->addWidget(message_);
        // The starting page is set before currentChanged is connected, so it is not reported to
        // didSelectPage.
        tabs_->setCurrentIndex(presenter_.viewDidLoad());
        showMessage();
        connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
            presenter_.didSelectPage(index);
            showMessage();
        });
        // The bool from the table picker is not used; both events are handled the same way.
        presenter_.setTablePicked([this](bool) { tableChanged(); });
        presenter_.setOtherTableChosen([this] { tableChanged(); });
    }

private:
    void tableChanged() {
        showMessage();
        // The page shown reads the settings again.
        if (QWidget* page = tabs_->currentWidget(); page && page->isVisible()) {
            // Hiding and showing again gives the page a fresh show event. A hidden page is left
            // alone, so this does not bring it into view.
            page->hide();
            page->show();
        }
    }
    void showMessage() {
        message_->setText(qs(presenter_.modeMessage()));
        // An empty message hides the label, so it takes no room.
        message_->setHidden(presenter_.modeMessage().empty());
    }

    Tab2Controller presenter_;
    QTabWidget* tabs_;
    QLabel* message_;
};

} // namespace

QWidget* makeInputModeTab(const PageContext& context) { return new InputModeTab(context); }

} // namespace kelvane::ui
