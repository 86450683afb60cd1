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

# The same release number has been shipped with other layouts: the wrapper's
# own file that reaches into the library (the members it names, with the types
# it gives them, and the lattice steps it calls) must compile against the
# installed headers. It is compiled here as it is in the build, not linked, so
# its list of members is the only one. Checked at every configure: an upgraded
# library is caught on the next build.
unset(TAVIRO_SUNPINYIN_LAYOUT CACHE)
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_REQUIRED_INCLUDES ${_sunpinyin_INCLUDE_DIRS} ${CMAKE_SOURCE_DIR})
set(CMAKE_REQUIRED_FLAGS "-std=c++20 ${_sunpinyin_CFLAGS_OTHER}")
block(SCOPE_FOR VARIABLES)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
check_cxx_source_compiles([=[
#include "Platform/SunPinyin/LibraryInternals.cpp"
// The segments' fields the segmentor fills.
bool segmentFieldsThere() {
  IPySegmentor::TSegment seg(0, 0, 1);
  seg.m_fuzzy_syllables.push_back(0);
  return !seg.m_syllables.empty();
}
]=] TAVIRO_SUNPINYIN_LAYOUT)
endblock()
cmake_pop_check_state()
if(NOT TAVIRO_SUNPINYIN_LAYOUT)
  message(FATAL_ERROR
    "the installed libsunpinyin (${_sunpinyin_VERSION}) lacks members the SunPinyin wrapper "
    "reaches: Platform/SunPinyin/LibraryInternals.cpp does not compile against its headers; it is "
    "written against Debian's libsunpinyin-dev 3.0.0~rc2. "
    "The compiler's words are in CMakeFiles/CMakeError.log.")
endif()
