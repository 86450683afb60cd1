#pragma once
// The keys a SunPinyin search needs pushed to follow a run of buffers.

#include <cstddef>
#include <string>
#include <vector>

namespace taviro::test {

// The keys a search must push to answer the buffers in turn, each buffer
// going on from the one before: the keys past what the two have in common
// ("'" at either end separates nothing and is not given to the engine). A
// run that leaves buffers out never needs more.
inline std::size_t keysPushedFor(const std::vector<std::string>& buffers) {
    std::size_t pushed = 0;
    std::string held;
    for (std::string keys : buffers) {
        while (!keys.empty() && keys.front() == '\'') keys.erase(keys.begin());
        while (!keys.empty() && keys.back() == '\'') keys.pop_back();
        std::size_t common = 0;
        while (common < held.size() && common < keys.size() && held[common] == keys[common]) ++common;
        pushed += keys.size() - common;
        held = keys;
    }
    return pushed;
}

} // namespace taviro::test
