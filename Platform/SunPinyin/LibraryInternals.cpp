/*
 * Gives plat access to SunPinyin internals: the user dictionary's sqlite connection and file name,
 * the Quanpin scheme's fuzzy-syllable operation, the loaded pinyin trie, and a lattice build over
 * a chosen segmentor. Private members are reached through member pointers named in explicit
 * instantiations of Reach, and protected ones through the derived LatticeBuilder.
 */
#include "Platform/SunPinyin/LibraryInternals.h"

#include <algorithm>
#include <cstddef>

// Private members named through an explicit instantiation, where access is
// not checked.
namespace {

template <typename Tag, typename Tag::Type member>
struct Reach {
    // Each instantiation defines this friend for its tag, and the tag's own friend declaration
    // lets a call with a tag object find it by argument-dependent lookup.
    friend typename Tag::Type memberOf(Tag) { return member; }
};
struct DictConnection {
    using Type = sqlite3* CUserDict::*;
    friend Type memberOf(DictConnection);
};
struct DictFileName {
    using Type = char* CUserDict::*;
    friend Type memberOf(DictFileName);
};
struct SchemeFuzzyOp {
    using Type = CGetFuzzySyllablesOp<CPinyinData> CQuanpinSchemePolicy::*;
    friend Type memberOf(SchemeFuzzyOp);
};
struct PolicyCoreData {
    using Type = CIMIData CSimplifiedChinesePolicy::*;
    friend Type memberOf(PolicyCoreData);
};
// Explicit instantiation may name private members; these four lines give each memberOf its body.
template struct Reach<DictConnection, &CUserDict::m_db>;
template struct Reach<DictFileName, &CUserDict::m_fname>;
template struct Reach<SchemeFuzzyOp, &CQuanpinSchemePolicy::m_getFuzzySyllablesOp>;
template struct Reach<PolicyCoreData, &CSimplifiedChinesePolicy::m_coreData>;

// The context's protected lattice and forwarding steps, named through a class
// derived from it.
struct LatticeBuilder : CIMIContext {
    static void build(CIMIContext& context, IPySegmentor& segmentor, unsigned from)
    {
        // &LatticeBuilder::m names a CIMIContext member, so the pointer applies to any context,
        // not only a LatticeBuilder.
        context.*&LatticeBuilder::m_pPySegmentor = &segmentor;
        (context.*&LatticeBuilder::_clearFrom)(from);
        const IPySegmentor::TSegmentVec& segments = segmentor.getSegments(true);
        const std::size_t frames = (context.*&LatticeBuilder::m_lattice).capacity();
        unsigned last = 0;
        for (const auto& segment : segments) {
            const unsigned i = segment.m_start;
            const unsigned j = i + segment.m_len;
            // This leaves the tail frame at last + 1 inside the lattice: with capacity 10, a
            // segment ending at 9 stops the loop, so last is at most 8 and the tail is frame 9.
            if (j >= frames - 1)
                break;
            last = std::max(last, j);
            // Segments ending before `from` still count toward `last` but are not forwarded again,
            // since the clear started at `from`.
            if (j < from)
                continue;
            if (segment.m_type == IPySegmentor::SYLLABLE)
                (context.*&LatticeBuilder::_forwardSyllables)(i, j, segment);
            else if (segment.m_type == IPySegmentor::SYLLABLE_SEP)
                (context.*&LatticeBuilder::_forwardSyllableSep)(i, j);
            else
                (context.*&LatticeBuilder::_forwardString)(i, j, segment.m_syllables);
            context.*&LatticeBuilder::m_bOmitPunct = false;
        }
        (context.*&LatticeBuilder::_forwardTail)(last, last + 1);
        context.*&LatticeBuilder::m_tailIdx = last + 1;
    }
};

} // namespace

namespace plat {

sqlite3*& userDictConnection(CUserDict& dict) { return dict.*memberOf(DictConnection{}); }

char*& userDictFileName(CUserDict& dict) { return dict.*memberOf(DictFileName{}); }

CGetFuzzySyllablesOp<CPinyinData>& schemeFuzzyPairs(CQuanpinSchemePolicy& scheme)
{
    return scheme.*memberOf(SchemeFuzzyOp{});
}

const CPinyinTrie* loadedLexicon(CSimplifiedChinesePolicy& policy)
{
    return (policy.*memberOf(PolicyCoreData{})).getPinyinTrie();
}

void buildLattice(CIMIContext& context, IPySegmentor& segmentor, unsigned from)
{
    LatticeBuilder::build(context, segmentor, from);
}

} // namespace plat
