#pragma once
// Private to platform_sunpinyin: it brings in the library's headers, which
// define a global ::wstring.
#include "Platform/SunPinyin/LatticeSegments.h"
#include "Platform/SunPinyin/SyllableGraph.h"

#include <sunpinyin.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// A segmentor that offers the lattice, beside the cut the library's own
// segmentor makes, the other cuts of the keys into whole syllables where a
// letter n, g or r may close one syllable or open the next: "fangan" is
// fan'gan and fang'an. A spelling correction that is on is tried on a stretch
// of keys before the rest is cut ("zhognguo" is zhong'guo with gn for ng).
// With splits on, the lattice also splits a syllable in two where the first
// part ends in a vowel and the second begins with a or e ("kuan" as ku'an of
// 仓库安装, "xian" as xi'an of 西安), weighed at half. everyCut() holds the
// cuts that lead on to the end of the keys, for the readings. A key remakes
// only the segments near what it changed: the syllable graph and the
// library's own cut tell how far back that is.
class AllCutsSegmentor : public IPySegmentor {
public:
    explicit AllCutsSegmentor(IPySegmentor* own) : own_(own) {}

    void setCorrections(std::vector<std::pair<std::string, std::string>> pairs)
    {
        corrections_ = std::move(pairs);
        known_ = false;
    }
    // Off: the library's own cut alone.
    void setEveryCut(bool on)
    {
        everyCut_ = on;
        known_ = false;
    }
    // With every cut: a syllable may split in two in the lattice too.
    void setSplits(bool on)
    {
        splits_ = on;
        known_ = false;
    }

    TSegmentVec& getSegments(bool withOtherCuts = true) override
    {
        return withOtherCuts ? all_ : own_->getSegments(false);
    }
    const wstring& getInputBuffer() override { return own_->getInputBuffer(); }
    const char* getSylSeps() override { return own_->getSylSeps(); }
    unsigned push(unsigned ch) override { return changed(own_->push(ch)); }
    unsigned pop() override;
    unsigned insertAt(unsigned idx, unsigned ch) override { return changed(own_->insertAt(idx, ch)); }
    unsigned deleteAt(unsigned idx, bool backward = true) override { return changed(own_->deleteAt(idx, backward)); }
    unsigned clear(unsigned from = 0) override { return changed(own_->clear(from)); }
    void notify_best_segpath(std::vector<unsigned>& path) override { own_->notify_best_segpath(path); }
    // The last frame before the first one the last change touched.
    unsigned updatedFrom() override { return updatedFrom_; }
    // Every cut, one syllable split in two too (xi'an).
    const TSegmentVec& everyCut() const { return every_; }

private:
    unsigned changed(unsigned result);
    void rebuild();

    IPySegmentor* own_;
    bool everyCut_ = false;
    bool splits_ = false;
    std::vector<std::pair<std::string, std::string>> corrections_;
    TSegmentVec all_;    // what the lattice is built from
    TSegmentVec every_;  // every cut, for the readings
    unsigned updatedFrom_ = 0;
    // What the last rebuild was made from, valid while `known_`.
    bool known_ = false;
    SyllableGraph graph_;
    SegmentsChange ownChange_;  // the library's own cut
    std::vector<SyllableGraph::Cut> ownCuts_;  // scratch of a rebuild, kept for its room
    std::size_t kept_ = 0;    // segments of `all_` the last rebuild left as they were
    TSegmentVec replaced_;    // the ones it replaced
};

} // namespace plat
