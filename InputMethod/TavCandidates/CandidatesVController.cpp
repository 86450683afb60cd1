/*
 * Lays out the vertical window: pool cells stacked from the top, y up, with the window sized to
 * the rows of its first page. placeCellsVertically both adds cells and, with repositionOnly, only
 * moves them again, so the top row sits 2 points under whatever height the window ends up with.
 * layoutFirstPage sets the frame's height; page turns through layoutCandidates keep it. room_ is a
 * height the placement found at the caret through shortenTo; it caps each page until showAtCaret
 * or layoutAgain clears it.
 */
#include "InputMethod/TavCandidates/CandidatesVController.h"

#include "InputMethod/Core/ConfigManager.h"

#include <cmath>

namespace taviro {

CandidatesVController::CandidatesVController(CandidateEnvironment environment)
    : CandidateController(std::move(environment)) {
    applyFontSize(fontSize());
}

void CandidatesVController::applyFontSize(FontSize size) {
    // Unlisted sizes keep 280; the width is 335 for every size.
    double height = 280.0;
    switch (size) {
    case FontSize::s14: height = 262.0; break;
    case FontSize::s16: height = 280.0; break;
    case FontSize::s18: height = 310.0; break;
    case FontSize::s24: height = 414.0; break;
    case FontSize::s32: height = 604.0; break;
    }
    setSize({335.0, height});
}

void CandidatesVController::placeCellsVertically(const std::vector<std::string>& strings, bool repositionOnly,
                                                 double width, double height, bool wholeRows) {
    const long long number = settings()->candidateNumber;
    const int innerWidth = static_cast<int>(std::trunc(width - 10.0));
    double y = height - 2.0;
    for (std::size_t i = 0; i < resuseCandidateCells_.size(); ++i) {
        CandidateCell& cell = *resuseCandidateCells_[i];
        // With the automatic count a row is taken while it starts above the bottom, so the last
        // may run below it unless wholeRows is set. Example: height 280, rows 30 high, spacing 8:
        // y starts at 278 and drops 38 per row, so eight rows are taken, the eighth ending 18
        // below the bottom; wholeRows stops at seven.
        if ((y <= 0 && number < 1) || cell.number >= static_cast<int>(strings.size()) ||
            (number != 0 && static_cast<long long>(i) >= number))
            break;
        cell.setContent(strings[static_cast<std::size_t>(cell.number)], *fontCache_);
        cell.setFrameSize(innerWidth);
        cell.frame.size = {static_cast<double>(innerWidth), std::trunc(cell.frame.size.height)};
        // The first row is kept even when it alone is too tall, so a page is never empty.
        if (wholeRows && i > 0 && y - cell.frame.size.height < 0) break;
        y -= cell.frame.size.height;
        cell.frame.origin = {static_cast<double>(candidateUpDownSpace_ / 2), std::trunc(y)};
        cell.layout();
        if (!repositionOnly) addToPage(cell);
        y -= candidateSpace_;
    }
}

double CandidatesVController::rowsHeight() const {
    double rows = 0;
    for (const auto* cell : visiableCandidateCells_) rows += std::trunc(cell->frame.size.height) + candidateSpace_;
    return rows;
}

Size CandidatesVController::pageArea() const {
    const bool counted = settings()->candidateNumber > 0;
    // A count per page may run past the nominal height; only the room at
    // the caret limits it.
    if (room_) return {size().width, counted ? *room_ : std::min(*room_, size().height)};
    // Without room_, a count per page fills the window's current frame rather than the nominal
    // size.
    return counted ? frame().size : size();
}

void CandidatesVController::layoutCandidates(const std::vector<std::string>& strings) {
    prepareCells();
    trace(std::to_string(currentPage()));
    const Size area = pageArea();
    placeCellsVertically(strings, false, area.width, area.height, room_.has_value());
    // A page turned keeps the window's frame: the page takes the rows that
    // fit in it whole, from its top.
    const double height = frame().size.height;
    // Rows that take more than the kept frame are laid out again in it, whole rows only; the last
    // pass then puts them from the top of that frame, since a page turn does not change the
    // window's height.
    if (rowsHeight() > height) {
        prepareCells();
        placeCellsVertically(strings, false, area.width, height, true);
    }
    placeCellsVertically(strings, true, area.width, height, true);
}

void CandidatesVController::reloadCandidates() {
    auto list = fetchCandidates();
    if (list.empty()) {
        reloadFoundNothing();
        return;
    }
    storeCandidates(std::move(list));
    layoutFirstPage();
}

void CandidatesVController::layoutFirstPage() {
    prepareCells();
    trace(std::to_string(currentPage()));
    const Size area = pageArea();
    placeCellsVertically(candidates(), false, area.width, area.height, room_.has_value());
    setFirstPage();

    // As tall as its rows: the last row whole above the bottom, no empty
    // band below it, however high the font's lines are.
    double height = rowsHeight();
    if (room_) height = std::min(height, area.height);
    placeCellsVertically(candidates(), true, size().width, height, room_.has_value());
    if (!visiableCandidateCells_.empty()) highlightCandidate(0);
    setFrame(Rect{frame().origin, {size().width, height}});
    changed();
}

bool CandidatesVController::shortenTo(double height) {
    // A height no less than the current one gains nothing, so false lets the placement fall
    // through to its other choices.
    if (candidates().empty() || height >= frame().size.height) return false;
    room_ = height;
    layoutFirstPage();
    return true;
}

void CandidatesVController::layoutAgain() {
    // The room at the caret is measured again for the new rows.
    room_.reset();
    CandidateController::layoutAgain();
}

void CandidatesVController::showAtCaret(plat::TextInputClient* client) {
    if (!client) return;
    setHighlightBackground(CandidateColors::selectedContentBackground());
    setBackground(environment().appearance->isDark() ? CandidateColors::darkColor() : Color::white());
    room_.reset();
    reloadCandidates();
    if (candidates().empty()) return;
    // Below the caret, or above the line when too near the bottom.
    placeAndShow(*client, [](double caretY, double height, const Rect& screen) {
        double y = caretY - (height + 5.0);
        // Too near the bottom, y rises by height + 40, putting the lower edge 35 above caretY.
        // Example: caret at 80, height 266: −191 becomes 115.
        if (y < screen.minY() + 100.0) y = y + height + 35.0 + 5.0;
        return y;
    });
}

} // namespace taviro
