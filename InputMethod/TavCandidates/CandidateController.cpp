/*
 * Runs the candidate window's model: nine reusable cells, of which the current page's are listed
 * in visiableCandidateCells_, the pages laid out so far in pageRange_, the highlighted index and
 * the window's place by the caret. A page turn lays out a range of candidates_ and then restores
 * the highlight through highlightCandidate, which recolours the cells, reports focus and tells the
 * input delegate. Each change ends with changed() to the view. Clicks return as DidClickCandidate
 * notifications. placeAndShow keeps the caret's line and screen in placement_, which followCaret,
 * layoutAgain and placeAgain reuse.
 */
#include "InputMethod/TavCandidates/CandidateController.h"

#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/NotificationNames.h"
#include "InputMethod/TavCandidates/TouchBarCandidateController.h"
#include "Platform/Foundation/Log.h"
#include "Platform/InputMethodKit/TextInputClient.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdlib>

namespace taviro {

CandidateController::CandidateController(CandidateEnvironment environment) : env_(environment.completed()) {
    highlightView_.background = CandidateColors::selectedContentBackground();
    // The cells are made once, numbered 0 to 8, and reused by every page; click() and didClickCell
    // look them up here.
    for (int i = 0; i < 9; ++i) resuseCandidateCells_.push_back(std::make_unique<CandidateCell>(*this, i));
    clickObserver_ = env_.notifications->addObserver(std::string(DidClickCandidate),
                                                     [this](const plat::Notification& n) { didClickCell(n); });
}

CandidateController::~CandidateController() {
    // The observer's callback holds this, so it is dropped first, before the view and before the
    // member cells are destroyed.
    clickObserver_.reset();
    view_.reset();
}

void CandidateController::setView(std::unique_ptr<CandidateView> view) {
    view_ = std::move(view);
    changed();
}

void CandidateController::changed() {
    if (view_) view_->modelChanged();
}

void CandidateController::post(const AccessibilityEvent& event) {
    if (view_) view_->post(event);
}

void CandidateController::trace(const std::string& line) {
    // Read once, on the first trace; changing the variable later has no effect in a running
    // process.
    static const bool on = std::getenv("TAVIRO_TRACE_CANDIDATES") != nullptr;
    if (on) plat::log(line);
}

std::shared_ptr<const Settings> CandidateController::settings() const { return env_.config->settings(); }

std::vector<std::string> CandidateController::visibleCandidates() const {
    std::vector<std::string> out;
    out.reserve(visiableCandidateCells_.size());
    for (const auto* cell : visiableCandidateCells_) out.push_back(cell->candidateContent);
    return out;
}

void CandidateController::prepareCells() {
    if (!fontCache_) {
        const std::string& name = settings()->candidateFontName;
        // The point size is the FontSize value itself. A named font the measurer lacks gives an
        // empty family. The font stays cached until setFontSize clears it.
        const double points = static_cast<double>(static_cast<int>(fontSize_));
        fontCache_ = Font{!name.empty() && env_.measurer->hasFont(name) ? name : std::string(), points, false};
    }
    // The cells of the page being left are marked out of the window before the list is emptied, so
    // their accessibility frames stop adding the window's origin.
    for (auto* cell : visiableCandidateCells_) cell->setInWindow(false);
    visiableCandidateCells_.clear();
}

// The strings are unused here; the page is only emptied and then gets its cells through addToPage.
void CandidateController::layoutCandidates(const std::vector<std::string>& /*strings*/) { prepareCells(); }

void CandidateController::addToPage(CandidateCell& cell) {
    cell.setInWindow(true);
    visiableCandidateCells_.push_back(&cell);
}

void CandidateController::setFirstPage() {
    // laidOutCount_ records the candidateNumber setting this layout used, for settingsChanged to
    // compare against; the page list restarts with one page at 0 holding what is shown now.
    laidOutCount_ = settings()->candidateNumber;
    currentPage_ = 0;
    pageRange_.assign(1, {0, visibleCandidateCount()});
}

void CandidateController::highlightCandidate(int index) {
    // An empty page or an index off the page resets the selection to 0 and hides the highlight,
    // without telling the delegate.
    if (visiableCandidateCells_.empty() || index < 0 || index >= visibleCandidateCount()) {
        selectedIndex_ = 0;
        highlightView_.hidden = true;
        changed();
        return;
    }
    selectedIndex_ = index;
    CandidateCell& chosen = *visiableCandidateCells_[static_cast<std::size_t>(index)];
    const std::string text = chosen.candidateContent;
    // Every visible cell is cleared and recoloured first, so only the chosen one ends up selected.
    for (auto* cell : visiableCandidateCells_) {
        cell->isSelected = false;
        cell->applyColors();
    }
    chosen.isSelected = true;
    chosen.applyColors();
    post({AccessibilityEvent::Kind::focusedUIElementChanged, chosen.number});
    // With selectNoBG the cell's own colours mark the selection, so the background view stays
    // hidden.
    highlightView_.hidden = settings()->selectNoBG;
    if (isVertical()) {
        highlightView_.frame = chosen.frame;
    } else {
        // Horizontal: the highlight has the cell's width and the window's height less 2 points at
        // the top and at the bottom.
        highlightView_.frame = Rect{{chosen.frame.origin.x, 2.0}, {chosen.frame.size.width, size_.height - 4.0}};
    }
    changed();
    if (imkDelegate_) imkDelegate_->candidateSelectionChanged(text);
}

void CandidateController::didClickCell(const plat::Notification& notification) {
    // A notification whose object is not a CandidateCell pointer is ignored.
    auto* const* sender = std::any_cast<CandidateCell*>(&notification.object);
    if (!sender) return;
    // Only this window's own cells count; another object is never touched.
    int number = -1;
    for (const auto& cell : resuseCandidateCells_)
        if (cell.get() == *sender) number = cell->number;
    if (number < 0) return;
    trace("click: " + std::to_string(number));
    // A first click on a cell highlights it and a second click on the same cell commits. With 0
    // highlighted, a click on 3 moves the highlight there, and a second click on 3 selects.
    if (number != selectedIndex_) highlightCandidate(number);
    else selectCandidate();
}

void CandidateController::click(int number) {
    if (number < 0 || number >= static_cast<int>(resuseCandidateCells_.size())) return;
    // Goes through the notification, as a real click does, so both end in didClickCell.
    resuseCandidateCells_[static_cast<std::size_t>(number)]->didClickCell();
}

void CandidateController::selectCandidate() {
    // Commits only when there is a delegate and the selection lies on the page; the window closes
    // in every case.
    if (selectedIndex_ < visibleCandidateCount() && imkDelegate_)
        imkDelegate_->commitComposition(imkDelegate_->currentClient());
    closeWindow();
}

void CandidateController::closeWindow() {
    selectedIndex_ = 0;
    currentPage_ = 0;
    visible_ = false;
    // candidates_ and pageRange_ are kept; only the page, the selection and the visibility reset.
    post({AccessibilityEvent::Kind::applicationHidden});
    changed();
    if (env_.strip) env_.strip->updateCandidates();
}

void CandidateController::close() { closeWindow(); }

void CandidateController::reloadFoundNothing() {
    candidates_.clear();
    closeWindow();
}

std::vector<std::string> CandidateController::fetchCandidates() {
    return imkDelegate_ ? imkDelegate_->candidates() : std::vector<std::string>{};
}

bool CandidateController::nextPage() {
    trace("nextPage");
    const int p = currentPage_ + 1;
    // A page seen before is laid out again from its recorded range, so paging forward again shows
    // the same candidates.
    if (p < static_cast<int>(pageRange_.size())) {
        const auto [location, length] = pageRange_[static_cast<std::size_t>(p)];
        layoutCandidates({candidates_.begin() + location, candidates_.begin() + location + length});
    } else {
        int s = 0;
        // A new page starts where the recorded pages end. With pages of 9 and 9 over 20 candidates
        // it starts at 18, and the number that fits becomes its length. When the recorded pages
        // already reach the end, there is no next page.
        for (const auto& range : pageRange_) s += range.second;
        if (s >= static_cast<int>(candidates_.size())) return false;
        layoutCandidates({candidates_.begin() + s, candidates_.end()});
        pageRange_.emplace_back(s, visibleCandidateCount());
    }
    currentPage_ = p;
    turnedPage();
    return true;
}

bool CandidateController::previousPage() {
    trace("previousPage");
    if (currentPage_ <= 0) return false;
    // Every earlier page has a recorded range, so paging back never lays out from a new start.
    const auto [location, length] = pageRange_[static_cast<std::size_t>(currentPage_ - 1)];
    layoutCandidates({candidates_.begin() + location, candidates_.begin() + location + length});
    --currentPage_;
    turnedPage();
    return true;
}

// The highlight keeps its place on the new page; on a shorter page it goes
// to the first cell and is reported, so a commit takes what is shown.
void CandidateController::turnedPage() {
    highlightCandidate(selectedIndex_ < visibleCandidateCount() ? selectedIndex_ : 0);
    if (env_.strip) env_.strip->loadVisibleCandidates();
}

void CandidateController::show() {
    visible_ = true;
    changed();
    // The screen reader's focus goes to the page's first cell.
    if (!visiableCandidateCells_.empty())
        post({AccessibilityEvent::Kind::focusedUIElementChanged, visiableCandidateCells_.front()->number});
}

void CandidateController::setFontSize(FontSize size) {
    const bool resized = size != fontSize_;
    fontSize_ = size;
    applyFontSize(size);
    // The cached font is dropped so that prepareCells builds one at the new size.
    fontCache_.reset();
    changed();
    // Pages laid out at the old size would skip or repeat candidates.
    if (resized) layoutAgain();
}

std::optional<Rect> CandidateController::screenFor(Point p) const {
    const auto screens = env_.screens->screens();
    if (screens.empty()) return std::nullopt;
    for (const auto& screen : screens)
        if (screen.contains(p)) return screen;
    // A caret on no screen the system reports (a monitor it does not list):
    // the screen nearest to it, the first (primary) among equals.
    const auto distance = [&](const Rect& r) {
        // Along an axis the distance is zero when the point lies within the rect. With screens
        // spanning x 0–100 and 100–200 and a caret at (250, 50), the distances are 150² and 50²,
        // so the second screen is chosen.
        const double dx = std::max({r.minX() - p.x, 0.0, p.x - r.maxX()});
        const double dy = std::max({r.minY() - p.y, 0.0, p.y - r.maxY()});
        return dx * dx + dy * dy;
    };
    return *std::min_element(screens.begin(), screens.end(),
                             [&](const Rect& a, const Rect& b) { return distance(a) < distance(b); });
}

Rect CandidateController::caretRect(plat::TextInputClient& client) const {
    plat::TextRect line;
    (void)client.attributesForCharacterIndex(0, &line);
    // A client that leaves the rect at (0, 0) gave no position, so the mouse location with zero
    // size is used instead.
    if (line.x == 0 && line.y == 0) return {env_.screens->mouseLocation(), {}};
    return {{line.x, line.y}, {std::max(line.width, 0.0), std::max(line.height, 0.0)}};
}

CandidateController::CaretLine CandidateController::caretLine(plat::TextInputClient& client,
                                                             const Rect& screen) const {
    const Rect caret = caretRect(client);
    CaretLine line{caret, caret};
    const plat::TextRange marked = client.markedRange();
    // With no caret size or no marked text, the composition is the caret alone.
    if (caret.size == Size{} || marked.location == plat::kNotFound) return line;
    const auto first = client.firstRectForCharacterRange(marked, nullptr);
    if (first && (first->x != 0 || first->y != 0)) {
        const Rect start{{first->x, first->y}, {std::max(first->width, 0.0), std::max(first->height, 0.0)}};
        // The two rects are on one line when they overlap vertically.
        const bool oneLine = start.minY() < caret.maxY() && caret.minY() < start.maxY();
        // A start further than a few lines away, or right of the caret on
        // its line, is stale (the client scrolled or its window moved).
        const bool stale =
            std::abs(start.minY() - caret.minY()) > 3 * std::max(start.size.height, caret.size.height) ||
            (oneLine && start.minX() > caret.maxX());
        // When both are 20 high, a start more than 60 from the caret vertically is stale and falls
        // through to measuring the text.
        if (!stale) {
            const double bottom = std::min(start.minY(), caret.minY());
            const double top = std::max(start.maxY(), caret.maxY());
            // A composition over several lines spans the whole screen width between the two rows.
            const double left = oneLine ? std::min(start.minX(), caret.minX()) : screen.minX();
            const double right = oneLine ? std::max(start.maxX(), caret.maxX()) : screen.maxX();
            line.composition = Rect{{left, bottom}, {right - left, top - bottom}};
            return line;
        }
    }
    // Where it begins is not known: the marked text, measured in a font as
    // large as the line is high, ends at the caret.
    const auto text = client.stringFromRange(marked, nullptr);
    if (!text || text->empty()) return line;
    const double width = env_.measurer->sizeToFit(*text, Font{"", caret.size.height, false}).width;
    // The measured start never goes past the screen's left edge.
    const double left = std::max(screen.minX(), caret.minX() - width);
    line.composition = Rect{{left, caret.minY()}, {caret.maxX() - left, caret.size.height}};
    return line;
}

void CandidateController::placeAndShow(plat::TextInputClient& client, const FirstY& y) {
    // Cleared first, so with no screen or an empty page nothing is shown and a later followCaret
    // goes to showAtCaret.
    placement_.reset();
    const Rect caret = caretRect(client);
    const auto screen = screenFor(caret.origin);
    if (visiableCandidateCells_.empty() || !screen) return;
    placement_ = Placement{caretLine(client, *screen), *screen, y};
    place();
    show();
}

void CandidateController::followCaret(plat::TextInputClient* client) {
    if (!client || !visible_) return;
    const Rect caret = caretRect(*client);
    const auto screen = screenFor(caret.origin);
    if (!screen) return;
    // Without a placement, or when keepsPagesOn refuses this screen, the window goes through
    // showAtCaret instead.
    if (!placement_ || !keepsPagesOn(*screen)) {
        showAtCaret(client);
        return;
    }
    // Keeps the earlier y rule, with the new line and screen.
    placement_ = Placement{caretLine(*client, *screen), *screen, placement_->y};
    place();
    changed();
}

void CandidateController::place() {
    const CaretLine& line = placement_->line;
    const Rect& screen = placement_->screen;
    auto spot = spotFor(frame().size);
    if (!spot) {
        // No room for the whole window: fewer candidates on the side of the
        // line with more room, when the layout can do with fewer.
        const double above = screen.maxY() - std::max(line.caret.maxY(), line.composition.maxY()) - kCaretGap;
        const double below = std::min(line.caret.minY(), line.composition.minY()) - kCaretGap - screen.minY();
        // The room on each side leaves out the gap next to the line. The larger room, floored,
        // goes to shortenTo, and a shortened window is tried once more.
        if (shortenTo(std::floor(std::max(above, below)))) spot = spotFor(frame().size);
    }
    const Size size = frame().size;
    // Still no clear spot: fallbackSpot, which does not check the line.
    setFrame(Rect{spot ? *spot : fallbackSpot(size, line, screen), size});
}

void CandidateController::layoutAgain() {
    // Laying out again needs a shown window that has a placement.
    if (!visible_ || !placement_) return;
    reloadCandidates();
    // An empty reload leaves the frame where it was.
    if (candidates_.empty()) return;
    place();
    changed();
    if (env_.strip) env_.strip->loadVisibleCandidates();
}

void CandidateController::settingsChanged() {
    // Only a change in the number of candidates lays out a shown window again.
    if (visible_ && laidOutCount_ != settings()->candidateNumber) layoutAgain();
}

std::optional<Point> CandidateController::spotFor(Size size) const {
    const Placement& p = *placement_;
    const Rect& caret = p.line.caret;
    // The first try is 15 points left of the caret's left edge, at the height the placement's y
    // gives for this size.
    return clearSpot(size, {caret.minX() - 15.0, p.y(caret.minY(), size.height, p.screen)}, p.line, p.screen);
}

void CandidateController::placeAgain() {
    if (!placement_) return;
    const Size size = frame().size;
    const auto spot = spotFor(size);
    // Unlike place, this never shortens the layout when no spot is clear.
    setFrame(Rect{spot ? *spot : fallbackSpot(size, placement_->line, placement_->screen), size});
}

namespace {

bool overlaps(const Rect& a, const Rect& b) {
    // Strict comparison: rects that only touch don't overlap, so a window may sit flush against
    // the line.
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

double pulledIn(double at, double length, double low, double high) {
    // At 950 with length 100 on 0–1000 this gives 900; when the length is larger than the span,
    // the low edge wins.
    return std::max(std::min(at, high - length), low);
}

} // namespace

std::optional<Point> CandidateController::clearSpot(Size size, Point first, const CaretLine& line,
                                                    const Rect& screen) {
    const Rect& caret = line.caret;
    const double bandTop = std::max(caret.maxY(), line.composition.maxY());
    const double bandBottom = std::min(caret.minY(), line.composition.minY());
    const auto clear = [&](Point at) {
        const Rect r{at, size};
        return r.minX() >= screen.minX() && r.maxX() <= screen.maxX() && r.minY() >= screen.minY() &&
               r.maxY() <= screen.maxY() && !overlaps(r, caret) && !overlaps(r, line.composition);
    };
    const double x = pulledIn(first.x, size.width, screen.minX(), screen.maxX());
    // Above the line: its lower edge at least the gap over the line, as
    // high as the layout chose, lowered to the screen's top while it clears
    // the line. Below: the same downward.
    const auto above = [&](double y) {
        return Point{x, std::min(std::max(y, bandTop + kCaretGap), screen.maxY() - size.height)};
    };
    const auto below = [&](double y) {
        return Point{x, std::max(std::min(y, bandBottom - kCaretGap - size.height), screen.minY())};
    };
    // The first try keeps the side the layout chose (above when its y is not below the caret's
    // bottom); the second takes the other side, right against the line.
    const bool firstAbove = first.y >= caret.minY();
    const Point sides[] = {firstAbove ? above(first.y) : below(first.y),
                           firstAbove ? below(bandBottom) : above(bandTop)};
    for (const Point& at : sides)
        if (clear(at)) return at;

    // Beside, its top level with the top of the line as far as the screen allows.
    const double y = pulledIn(caret.maxY() - size.height, size.height, screen.minY(), screen.maxY());
    // Next comes right of the caret, then left of the composition, with the top as level with the
    // line as the screen allows.
    for (const double besideX : {caret.maxX() + kCaretGap, line.composition.minX() - kCaretGap - size.width})
        if (clear({besideX, y})) return Point{besideX, y};
    return std::nullopt;
}

Point CandidateController::fallbackSpot(Size size, const CaretLine& line, const Rect& screen) {
    const Rect& caret = line.caret;
    const double y = pulledIn(caret.maxY() - size.height, size.height, screen.minY(), screen.maxY());
    double x = caret.minX() - kCaretGap - size.width;
    if (x < screen.minX())
        x = screen.maxX() - caret.maxX() >= caret.minX() - screen.minX() ? caret.maxX() + kCaretGap : x;
    return {pulledIn(x, size.width, screen.minX(), screen.maxX()), y};
}

} // namespace taviro
