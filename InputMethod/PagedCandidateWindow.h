/*
 * Keeps a candidate window's whole state in plain fields, with no drawing. Every candidate is in
 * candidates_, the page on show in page_, and one pair per laid-out page in pageRange_. The inline
 * accessors read straight from these fields, so the visible count and the visible list both come
 * from page_ and always agree. The first index is pageStart over pageRange_ at the current page,
 * and render passes the window itself to renderCandidateText.
 */
#pragma once
#include "InputMethod/CandidateWindow.h"

#include <string>
#include <utility>
#include <vector>

namespace taviro {

// A candidate window without drawing or measuring: fixed-size pages laid
// out forward, a highlight and a visible flag. A stand-in for tests of the
// controller.
class PagedCandidateWindow : public CandidateWindow {
public:
    explicit PagedCandidateWindow(bool vertical, int pageSize = 9);

    bool isVertical() const override { return vertical_; }
    bool isVisible() const override { return visible_; }
    int currentPage() const override { return currentPage_; }
    void setCurrentPage(int page) override { currentPage_ = page; }
    int selectedIndex() const override { return selectedIndex_; }
    void setSelectedIndex(int index) override { selectedIndex_ = index; }
    int visibleCandidateCount() const override { return static_cast<int>(page_.size()); }
    std::vector<std::string> visibleCandidates() const override { return page_; }
    int firstCandidateIndex() const override { return pageStart(pageRange_, currentPage_); }

    bool nextPage() override;
    bool previousPage() override;
    void highlightCandidate(int index) override;
    void reloadCandidates() override;
    void showAtCaret(plat::TextInputClient* client) override;
    void close() override;
    void selectCandidate() override;

    CandidateWindowDelegate* delegate() const override { return delegate_; }
    void setDelegate(CandidateWindowDelegate* delegate) override { delegate_ = delegate; }

    FontSize fontSize() const override { return fontSize_; }
    void setFontSize(FontSize size) override;

    // The window's nominal size for its font size.
    std::pair<double, double> size() const { return size_; }
    const std::vector<std::pair<int, int>>& pageRange() const { return pageRange_; }
    const std::vector<std::string>& allCandidates() const { return candidates_; }

    std::string render() const { return renderCandidateText(*this); }

private:
    void layout(int from);
    void highlightKept();

    bool vertical_;
    // Candidates per page, fixed at construction; 9 unless the caller gives another.
    int pageSize_;
    bool visible_ = false;
    int currentPage_ = 0;
    int selectedIndex_ = 0;
    std::vector<std::string> candidates_;
    // The current page's candidates; visibleCandidates returns a copy of this vector.
    std::vector<std::string> page_;
    // Read with currentPage_ through pageStart to give firstCandidateIndex, and returned as is by
    // pageRange().
    std::vector<std::pair<int, int>> pageRange_;
    CandidateWindowDelegate* delegate_ = nullptr;
    FontSize fontSize_ = FontSize::s16;
    // The nominal width and height for fontSize_, returned by size().
    std::pair<double, double> size_;
};

} // namespace taviro
