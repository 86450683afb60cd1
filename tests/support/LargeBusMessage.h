#pragma once
// How large "a very large message" over the session bus is in a test.
#include <cstddef>

namespace taviro::test {

// 8 MB: thousands of times every limit the receivers check (a command's text,
// a URL handed over), so the refusal takes the same path as at any larger size,
// and a message the bus carries whole. Larger ones only cost time: the bus
// library's reader reallocates its buffer to the whole message at each partial
// read (under AddressSanitizer, whose realloc always copies, with the square of
// the size).
inline constexpr std::size_t kLargeBusMessageBytes = std::size_t{8} << 20;

} // namespace taviro::test
