/*
 * Holds the progress sheet's bar value, maximum, text and two flags, and calls onChange after
 * every change so the view redraws from the getters. Other threads reach it only through
 * observeFractionCompleted, which posts to the main queue while holding the controller weakly.
 */
#include "Settings/Pages/PbarController.h"

#include "Settings/MainThread.h"

#include <cmath>

namespace kelvane {

std::shared_ptr<PbarController> PbarController::make() {
    // make_shared cannot call the private constructor, and shared ownership is needed so that
    // weak_from_this works later.
    return std::shared_ptr<PbarController>(new PbarController());
}

void PbarController::changed() {
    if (onChange) onChange();
}

void PbarController::setDoubleValue(double value) {
    value_ = value;
    changed();
}

void PbarController::setMaxValue(double value) {
    max_ = value;
    changed();
}

void PbarController::incrementBy(double delta) {
    value_ += delta;
    changed();
}

void PbarController::setStringValue(const std::string& text) {
    text_ = text;
    changed();
}

void PbarController::observeFractionCompleted(std::optional<double> fraction) {
    if (!fraction || !std::isfinite(*fraction)) return;
    std::weak_ptr<PbarController> weak = weak_from_this();
    // A fraction of 0.25 becomes 25 on the default 0-100 bar.
    const double value = *fraction * 100;
    onMain([weak, value] {
        auto self = weak.lock();
        if (!self || self->dismissed_) return;
        self->setDoubleValue(value);
    });
}

void PbarController::dismiss() {
    dismissed_ = true;
    changed();
}

void PbarController::report(const std::string& text) {
    text_ = text;
    doneEnabled_ = true;
    changed();
}

void PbarController::finish(bool ok) {
    if (ok) dismiss();
    else fail(text_);
}

} // namespace kelvane
