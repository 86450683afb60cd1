/*
 * Holds the widgets the cloud pages share: makers for small labels and busy bars, the CloudTabPage
 * base with its footer and covering block, a label that elides its text in the middle, and the
 * alert used for messages and questions. CloudTabPage builds its footer layout without placing it;
 * a subclass adds footer() to its own layout. Each redraw then sets the footer and the block
 * through drawCommon. Showing the page calls the subclass's appeared() hook.
 */
#include "Settings/Cloud/UploadController.h"
#include "Settings/ui/Cloud/CloudViews.h"
#include "Settings/ui/Style.h"

#include <QHBoxLayout>
#include <QResizeEvent>

#include <algorithm>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

namespace kelvane::ui {

QLabel* label(QWidget* parent, const char* name, int pixelSize, bool bold) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    QFont f = uiFont(pixelSize);
    f.setBold(bold);
    l->setFont(f);
    return l;
}

QProgressBar* busyIndicator(QWidget* parent, const char* name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    // A range of 0 to 0 makes QProgressBar show an endless busy animation instead of a fraction.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(80, 8);
    return bar;
}

CloudTabPage::CloudTabPage(const PageContext& context, const char* objectName, const char* blockName,
                           const char* busyName)
    : window_(context.window) {
    setObjectName(objectName);
    setFont(uiFont());
    // Built without a parent widget: it takes effect only once a subclass adds footer() to its own
    // layout.
    footer_ = new QVBoxLayout;
    auto* storeLine = new QHBoxLayout;
    store_ = new MiddleElidedLabel(this);
    store_->setObjectName("storeText");
    store_->setFont(uiFont(11));
    store_->setStyleSheet("color: palette(mid);");
    // A long path is cut in its middle rather than widening the page: the account at the
    // end still shows.
    store_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_ = label(this, "statusText", 11);
    status_->setStyleSheet("color: #b00020;");
    // A refusal names folders and says what they need: it wraps rather than widening the page.
    status_->setWordWrap(true);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->hide();
    busy_ = busyIndicator(this, busyName);
    storeLine->addWidget(store_, 1);
    storeLine->addWidget(busy_);
    footer_->addLayout(storeLine);
    footer_->addWidget(status_);
    // block_ belongs to no layout: resizeEvent stretches it over the whole page, and drawCommon
    // raises it above children added later.
    block_ = label(this, blockName, 14);
    block_->setText("无法使用本地或共享存储\n请在设置中填写账号名（CloudAccountName）\n并确认存储位置（CloudStoreFolder）可用。");
    block_->setAlignment(Qt::AlignCenter);
    block_->setAutoFillBackground(true);
    block_->setStyleSheet("background: palette(window); border: 1px solid palette(mid);");
}

void MiddleElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    elide();
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    elide();
}

void MiddleElidedLabel::elide() {
    // Each resize elides again from the full text kept in full_, so widening the label restores
    // characters; a width below zero is clamped to 0.
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width())));
}

void CloudTabPage::drawCommon(const std::string& store, const std::string& status, bool busy, bool blocked) {
    store_->setFullText(qs(store));
    status_->setText(qs(status));
    // An empty status hides the line, so it takes no room in the footer.
    status_->setVisible(!status.empty());
    busy_->setVisible(busy);
    block_->setVisible(blocked);
    // Raised on every draw, so it covers widgets the subclass created after this constructor ran.
    block_->raise();
}

void CloudTabPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Runs on every show, so a subclass's appeared() is called each time the page comes into view.
    appeared();
}

void CloudTabPage::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    block_->setGeometry(rect());
}

QWidget* showAlert(QWidget* parent, const AlertModel& alert, bool warning, std::function<void()> onFirst) {
    auto* box = new QMessageBox(parent);
    box->setObjectName("alert");
    // The box is window-modal and deletes itself when closed; the returned pointer must not be
    // used after any button has been clicked.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setFont(uiFont());
    box->setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setText(qs(alert.message));
    box->setInformativeText(qs(alert.informative));
    QPushButton* first = nullptr;
    QPushButton* cancel = nullptr;
    // Button 0 takes AcceptRole and every later one RejectRole, and cancel ends up as the last of
    // them. With one button, that button is the default; with none, no default is set.
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
        auto* b = box->addButton(qs(alert.buttons[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0) first = b;
        else cancel = b;
    }
    // A question's first button acts (deletes, replaces): it takes a click or Space of its
    // own, while Return, Enter and Escape answer with the last button, 取消.
    if (cancel) {
        first->setAutoDefault(false);
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
    } else if (first) {
        box->setDefaultButton(first);
    }
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, first, onFirst](QAbstractButton* clicked) {
        // Only the first button runs onFirst; any other button, including the cancel button
        // reached through Escape, just closes the box.
        if (clicked == first && onFirst) onFirst();
        box->close();
    });
    box->open();
    return box;
}

} // namespace kelvane::ui
