/*
 * Draws a CandidateController in a Qt tool window and passes mouse, wheel and key input back to
 * it. The model works in points with y up; toWidget flips cell, label and button frames into
 * widget coordinates, and sync flips the window frame against the primary screen's bottom.
 * QtCandidateView owns the widget, calls sync on each modelChanged and sends accessibility events
 * through it. Page buttons are drawn and hit-tested only when the model is a
 * CandidatesHController.
 */
#include "InputMethod/TavCandidates/Qt/QtCandidateView.h"

#include "InputMethod/TavCandidates/CandidatesHController.h"
#include "InputMethod/TavCandidates/Qt/QtAccessibility.h"
#include "InputMethod/TavCandidates/Qt/QtFonts.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <QWheelEvent>

#include <cmath>

namespace taviro::qt {
namespace {

// Four or more components are read as RGBA; two or three as gray and alpha from the first two;
// fewer give transparent.
QColor qtColor(const Color& c) {
    const auto& v = c.components();
    if (v.size() >= 4) return QColor::fromRgbF(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
    if (v.size() >= 2) return QColor::fromRgbF(float(v[0]), float(v[0]), float(v[0]), float(v[1]));
    return Qt::transparent;
}

// Null for the vertical window, which has no page buttons.
const CandidatesHController* horizontal(const CandidateController& model) {
    return dynamic_cast<const CandidatesHController*>(&model);
}

} // namespace

QImage rotated(const QImage& image, double degrees) {
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(image.devicePixelRatio());
    out.fill(Qt::transparent);
    // The output keeps the input's pixel size and ratio; the transform works in logical units, the
    // pixel size divided by the ratio.
    const QSizeF s = QSizeF(image.size()) / image.devicePixelRatio();
    QPainter p(&out);
    // Turn about the centre; what leaves the canvas is cut off.
    QTransform t;
    t.translate(s.width() * 0.5, s.height() * 0.5);
    t.rotate(degrees);
    t.translate(-s.width() * 0.5, -s.height() * 0.5);
    p.setTransform(t);
    // Source mode copies the pixels, alpha included, onto the transparent canvas instead of
    // blending them.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(0, 0, s.width(), s.height()), image);
    return out;
}

QImage arrowImage(int size, const QColor& color, double degrees) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath arrow;
        // A triangle pointing right; with Qt's y running downward, −90 degrees turns it up and 90
        // turns it down.
        arrow.moveTo(size * 0.2, size * 0.05);
        arrow.lineTo(size * 0.85, size * 0.5);
        arrow.lineTo(size * 0.2, size * 0.95);
        arrow.closeSubpath();
        p.fillPath(arrow, color);
    }
    return rotated(image, degrees);
}

CandidateWidget::CandidateWidget(CandidateController& model)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
      model_(model) {
    // Shown without activation and without focus, so the text field being typed in keeps the
    // keyboard.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Candidates"));
    installAccessibility();
}

QRectF CandidateWidget::toWidget(const Rect& r) const {
    // Example: in a window 30 high, a frame at y 2 and 26 high gets its top at 30 − 28 = 2.
    const double height = model_.frame().size.height;
    return QRectF(r.origin.x, height - (r.origin.y + r.size.height), r.size.width, r.size.height);
}

void CandidateWidget::sync() {
    const Rect f = model_.frame();
    // Sizes are rounded and kept at least 1, so the geometry is never empty.
    const int w = std::max(1, static_cast<int>(std::lround(f.size.width)));
    const int h = std::max(1, static_cast<int>(std::lround(f.size.height)));
    const int x = static_cast<int>(std::lround(f.origin.x));
    // The frame's y counts from the primary screen's bottom: bottom 900, frame at y 100 and 30
    // high gives a top of 770.
    const int y = static_cast<int>(std::lround(primaryScreenBottom() - (f.origin.y + f.size.height)));
    // Geometry and visibility change only when they differ; update() schedules a repaint every
    // time.
    if (geometry() != QRect(x, y, w, h)) setGeometry(x, y, w, h);
    if (model_.isVisible() != isVisible()) setVisible(model_.isVisible());
    update();
}

void CandidateWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(rect(), qtColor(model_.background()));

    const auto& highlight = model_.highlightView();
    if (!highlight.hidden && !model_.visiableCandidateCells().empty()) {
        QPainterPath path;
        path.addRoundedRect(toWidget(highlight.frame), CandidateController::kCornerRadius,
                            CandidateController::kCornerRadius);
        p.fillPath(path, qtColor(highlight.background));
    }

    for (const CandidateCell* cell : model_.visiableCandidateCells()) {
        const QRectF cellRect = toWidget(cell->frame);
        auto drawLabel = [&](const CellLabel& label, bool elide) {
            // Label frames are within the cell, y up from the cell's bottom.
            const QRectF r(cellRect.x() + label.frame.origin.x,
                           cellRect.bottom() - (label.frame.origin.y + label.frame.size.height),
                           label.frame.size.width, label.frame.size.height);
            const QFont font = qtFont(label.font);
            p.setFont(font);
            p.setPen(qtColor(label.color));
            QString text = QString::fromStdString(label.text);
            // Two points of padding on each side; only the content is elided, in the middle, to
            // that width, never the number.
            const QRectF inner = r.adjusted(2, 0, -2, 0);
            if (elide) text = QFontMetricsF(font).elidedText(text, Qt::ElideMiddle, inner.width());
            p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        };
        drawLabel(cell->numberField, false);
        drawLabel(cell->contentField, true);
        if (cell->underlined) {
            // Under the text as drawn, within the cell.
            const CellLabel& label = cell->contentField;
            const QFontMetricsF metrics(qtFont(label.font));
            // The line spans the text as drawn but no more than the padded label width, starts at
            // the same 2-point padding, and is 2 high with its lower edge 1 point above the
            // label's bottom.
            const double width = std::min(metrics.horizontalAdvance(QString::fromStdString(label.text)),
                                          label.frame.size.width - 4);
            const double left = cellRect.x() + label.frame.origin.x + 2;
            const double bottom = cellRect.bottom() - label.frame.origin.y - 1;
            p.fillRect(QRectF(left, bottom - 2, std::max(width, 0.0), 2), qtColor(label.color));
        }
    }

    if (const auto* h = horizontal(model_)) {
        using Image = CandidatesHController::PageButton::Image;
        for (const auto* button : {&h->upButton(), &h->downButton()}) {
            if (button->hidden || button->image == Image::none) continue;
            const bool white = button->image == Image::upWhite || button->image == Image::downWhite;
            const bool up = button->image == Image::upBlack || button->image == Image::upWhite;
            const QRectF r = toWidget(button->frame);
            const qreal ratio = devicePixelRatioF();
            // The arrow is rendered at device pixels and then given the ratio, so it draws at the
            // button's logical size without being scaled up.
            QImage arrow = arrowImage(static_cast<int>(std::lround(r.width() * ratio)), white ? Qt::white : Qt::black,
                                      up ? -90.0 : 90.0);
            arrow.setDevicePixelRatio(ratio);
            // Opacity comes from the button's alpha and is reset afterwards, so later drawing is
            // not faded.
            p.setOpacity(button->alpha);
            p.drawImage(r, arrow);
            p.setOpacity(1.0);
        }
    }
}

void CandidateWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    if (const auto* h = horizontal(model_)) {
        // The 8-point buttons take a little slack around them.
        auto hit = [&](const CandidatesHController::PageButton& b) {
            return !b.hidden && toWidget(b.frame).adjusted(-3, -3, 3, 3).contains(at);
        };
        // model_ is not const, so dropping const here only undoes the const pointer horizontal()
        // returns.
        auto* mutableH = const_cast<CandidatesHController*>(h);
        // A hit on a button turns the page and ends the handling, so the cells underneath get
        // nothing.
        if (hit(h->upButton())) return mutableH->pressUpButton();
        if (hit(h->downButton())) return mutableH->pressDownButton();
    }
    // The first cell whose content label holds the point takes the click.
    for (CandidateCell* cell : model_.visiableCandidateCells()) {
        const QRectF cellRect = toWidget(cell->frame);
        const auto& label = cell->contentField.frame;
        const QRectF content(cellRect.x() + label.origin.x, cellRect.bottom() - (label.origin.y + label.size.height),
                             label.size.width, label.size.height);
        // Only the content label takes clicks.
        if (content.contains(at)) {
            cell->didClickCell();
            return;
        }
    }
}

void CandidateWidget::wheelEvent(QWheelEvent* event) {
    // A negative y delta, scrolling down, turns forward; a purely horizontal scroll has 0 and does
    // nothing.
    const int dy = event->angleDelta().y();
    if (dy < 0) model_.nextPage();
    else if (dy > 0) model_.previousPage();
}

void CandidateWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_PageDown: model_.nextPage(); break;
    case Qt::Key_PageUp: model_.previousPage(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: model_.selectCandidate(); break;
    // Other keys go on to QWidget's own handling.
    default: QWidget::keyPressEvent(event);
    }
}

// The widget is built with the view and destroyed with it.
QtCandidateView::QtCandidateView(CandidateController& model) : widget_(std::make_unique<CandidateWidget>(model)) {}

QtCandidateView::~QtCandidateView() = default;

void QtCandidateView::modelChanged() { widget_->sync(); }

void QtCandidateView::post(const AccessibilityEvent& event) { postAccessibilityEvent(*widget_, event); }

} // namespace taviro::qt
