# The SunPinyin wrapper builds the library's lattice itself and reaches
# members the library keeps to itself (the user dictionary's connection, the
# scheme's fuzzy pairs, the loaded lexicon, the context's lattice and its
# forwarding steps). Those are fixed for one release of the library: another
# one is refused here rather than built into a wrapper that reads the wrong
# memory.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

set(TAVIRO_SUNPINYIN_VERSION "2.0.4")

if(NOT _sunpinyin_VERSION VERSION_EQUAL TAVIRO_SUNPINYIN_VERSION)
  message(FATAL_ERROR
    "libsunpinyin ${_sunpinyin_VERSION} is installed (pkg-config sunpinyin-2.0); the SunPinyin wrapper "
    "(Platform/SunPinyin/LibraryInternals.cpp) is written against ${TAVIRO_SUNPINYIN_VERSION} "
    "(Debian's libsunpinyin-dev 3.0.0~rc2), whose private members it reaches. Install that "
    "release, or check the wrapper against the installed one and change TAVIRO_SUNPINYIN_VERSION "
    "in cmake/SunpinyinCheck.cmake.")
endif()

# The same release number has been shipped with other layouts: the members
# the wrapper names must be there with the types it gives them.
# Checked at every configure: an upgraded library is caught on the next build.
unset(TAVIRO_SUNPINYIN_LAYOUT CACHE)
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_REQUIRED_INCLUDES ${_sunpinyin_INCLUDE_DIRS})
set(CMAKE_REQUIRED_FLAGS "-std=c++20 ${_sunpinyin_CFLAGS_OTHER}")
check_cxx_source_compiles([=[
#include <sunpinyin.h>
template <typename Tag, typename Tag::Type member>
struct Reach { friend typename Tag::Type memberOf(Tag) { return member; } };
struct A { using Type = sqlite3* CUserDict::*; friend Type memberOf(A); };
struct B { using Type = char* CUserDict::*; friend Type memberOf(B); };
struct C { using Type = CGetFuzzySyllablesOp<CPinyinData> CQuanpinSchemePolicy::*; friend Type memberOf(C); };
struct D { using Type = CIMIData CSimplifiedChinesePolicy::*; friend Type memberOf(D); };
template struct Reach<A, &CUserDict::m_db>;
template struct Reach<B, &CUserDict::m_fname>;
template struct Reach<C, &CQuanpinSchemePolicy::m_getFuzzySyllablesOp>;
template struct Reach<D, &CSimplifiedChinesePolicy::m_coreData>;
struct Builder : CIMIContext {
  static void use(CIMIContext& c, IPySegmentor& s, const IPySegmentor::TSegment& seg) {
    c.*&Builder::m_pPySegmentor = &s;
    (c.*&Builder::_clearFrom)(0);
    (c.*&Builder::_forwardSyllables)(0, 1, seg);
    (c.*&Builder::_forwardSyllableSep)(0, 1);
    (c.*&Builder::_forwardString)(0, 1, seg.m_syllables);
    (c.*&Builder::_forwardTail)(0, 1);
    c.*&Builder::m_bOmitPunct = false;
    c.*&Builder::m_tailIdx = (c.*&Builder::m_lattice).capacity();
    c.searchFrom(0);
  }
};
int main() {
  IPySegmentor::TSegment seg(0, 0, 1);
  seg.m_fuzzy_syllables.push_back(0);
  return seg.m_syllables.empty() ? 1 : 0;
}
]=] TAVIRO_SUNPINYIN_LAYOUT)
cmake_pop_check_state()
if(NOT TAVIRO_SUNPINYIN_LAYOUT)
  message(FATAL_ERROR
    "the installed libsunpinyin (${_sunpinyin_VERSION}) lacks members the SunPinyin wrapper "
    "(Platform/SunPinyin/LibraryInternals.cpp) reaches (CUserDict::m_db, CQuanpinSchemePolicy::"
    "m_getFuzzySyllablesOp, CSimplifiedChinesePolicy::m_coreData, CIMIContext's lattice and forwarding "
    "steps); it is written against Debian's libsunpinyin-dev 3.0.0~rc2. "
    "The compiler's words are in CMakeFiles/CMakeError.log.")
endif()
