/*
 * Shows six key statistics counts from a KeyStatisticsPage on the shared ModelManager. A tab bar
 * switches between key presses and characters typed, and a button clears the statistics. reload
 * refills all six labels for the selected tab; it runs on construction, on each tab change and
 * after a reset.
 */
#include "Settings/Cloud/UploadController.h"
#include "Settings/Tables/KeyStatisticsPage.h"
#include "Settings/ui/Cloud/CloudViews.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/Pages.h"
#include "Settings/ui/Style.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>

namespace kelvane::ui {
namespace {

// The key statistics page: six counts over KeyStatisticsPage.
class KeyStatisticsView : public QWidget {
public:
    // The page context is not used; the data comes from the shared ModelManager.
    explicit KeyStatisticsView(const PageContext&) : page_(ModelManager::shared()) {
        setFont(uiFont());
        setMinimumSize(300, 240);
        auto* grid = new QGridLayout(this);
        kind_ = new QTabBar(this);
        kind_->setObjectName("kindSelector");
        kind_->addTab("按键");
        kind_->addTab("字数");
        grid->addWidget(kind_, 0, 0, 1, 2, Qt::AlignHCenter);
        for (int i = 0; i < 6; ++i) {
            grid->addWidget(new QLabel(KeyStatisticsPage::kCaptions[size_t(i)], this), i + 1, 0);
            labels_[size_t(i)] = new QLabel(this);
            labels_[size_t(i)]->setObjectName(QString("l%1").arg(i + 1));
            grid->addWidget(labels_[size_t(i)], i + 1, 1, Qt::AlignRight);
        }
        auto* reset = new QPushButton("清空统计", this);
        reset->setObjectName("reset");
        grid->addWidget(reset, 7, 0, 1, 2, Qt::AlignHCenter);
        connect(kind_, &QTabBar::currentChanged, this, [this](int) { reload(); });
        // Asked first, 取消 the default; the copy the question names is kept before the reset.
        connect(reset, &QPushButton::clicked, this, [this] {
            const auto question = page_.resetQuestion();
            showAlert(window(), AlertModel{question.message, question.informative, {question.confirm, question.cancel}},
                      true, [this] {
                          // An empty string from reset means success, and any other text is shown
                          // in a second alert. The counts are reloaded either way.
                          if (const std::string why = page_.reset(); !why.empty())
                              showAlert(window(), AlertModel{why, {}, {"好"}}, true);
                          reload();
                      });
        });
        reload();
    }

private:
    void reload() {
        // Tab 0 reads key counts; any other index reads character counts.
        const auto counts = page_.counts(kind_->currentIndex() == 0 ? KeyLoggerType::key : KeyLoggerType::character);
        // counts must have at least six entries, one per label.
        for (size_t i = 0; i < 6; ++i) labels_[i]->setText(QString::number(counts[i]));
    }

    KeyStatisticsPage page_;
    QTabBar* kind_;
    std::array<QLabel*, 6> labels_{};
};

} // namespace

QWidget* makeKeyStatisticsView(const PageContext& context) { return new KeyStatisticsView(context); }

} // namespace kelvane::ui
