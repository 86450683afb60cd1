#pragma once
#include "InputMethod/TavCandidates/CandidateController.h"

namespace taviro {

// The vertical window: one candidate per row, top to bottom, 335 points wide
// and as tall as the rows of its first page. With the automatic count a page
// holds the rows that start above the nominal bottom.
class CandidatesVController : public CandidateController {
public:
    explicit CandidatesVController(CandidateEnvironment environment = {});

    bool isVertical() const override { return true; }
    void applyFontSize(FontSize size) override;
    void layoutCandidates(const std::vector<std::string>& strings) override;
    void reloadCandidates() override;
    void showAtCaret(plat::TextInputClient* client) override;
    void layoutAgain() override;

    // Stacks pool cells for `strings` from the top of a width x height area;
    // with `wholeRows` no row after the first runs past its bottom.
    void placeCellsVertically(const std::vector<std::string>& strings, bool repositionOnly, double width,
                              double height, bool wholeRows = false);

protected:
    // A column that fits nowhere whole at the caret shows the rows that fit
    // `height` (no fewer than one), whatever the count per page, until the
    // next time it is placed; the rest come on later pages.
    bool shortenTo(double height) override;
    // A shortened column is measured again at the next caret.
    bool keepsPagesOn(const Rect& /*screen*/) const override { return !room_; }

private:
    // The area a page fills: the nominal size (a count per page: the
    // window's), or less after shortenTo.
    Size pageArea() const;
    void layoutFirstPage();
    // The window height the visible rows take, each with the space below it.
    double rowsHeight() const;

    std::optional<double> room_;
};

} // namespace taviro
