#pragma once
// What the SunPinyin wrapper reaches inside the library beyond its public
// interface: members it keeps to itself and the steps of its lattice build.
// They are those of one release of the library, which the configure step
// checks (cmake/SunpinyinCheck.cmake); this header and its file are the only
// places that name them. Private to platform_sunpinyin: it brings in the
// library's headers, which define a global ::wstring.
#include <sunpinyin.h>

namespace plat {

// The user dictionary's connection and file name: the library writes the
// dictionary back whenever it is freed, at exit too, and gives no other way
// to reach either.
sqlite3*& userDictConnection(CUserDict& dict);
char*& userDictFileName(CUserDict& dict);

// The fuzzy pairs the scheme applies to the syllables of its own segments.
CGetFuzzySyllablesOp<CPinyinData>& schemeFuzzyPairs(CQuanpinSchemePolicy& scheme);

// The loaded lexicon, for the words a syllable split in two may begin; null
// before the resources are loaded.
const CPinyinTrie* loadedLexicon(CSimplifiedChinesePolicy& policy);

// Builds a context's lattice anew from a frame on: the frames from there are
// cleared and every segment that ends in one of them is forwarded again, from
// a frame before it too. The library's own build forwards only the segments
// that start there, so that a segment reaching over the first changed frame
// drags the rebuild back to its start, and another over that one further:
// with every cut in the lattice ("nanana…") back to the first key.
void buildLattice(CIMIContext& context, IPySegmentor& segmentor, unsigned from);

} // namespace plat
