#pragma once
// How large "a very large message" over the session bus is in a test.
#include <cstddef>

namespace taviro::test {

// 60 MB, the size a hostile sender was seen to send. Under AddressSanitizer, 8 MB:
// the bus library's reader reallocates its buffer to the whole message at each
// partial read, and that sanitizer's realloc always copies, so the cost grows with
// the square of the size (60 MB takes minutes there). The refusal takes the same
// path at either size, far above every limit it checks.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kLargeBusMessageBytes = std::size_t{8} << 20;
#else
inline constexpr std::size_t kLargeBusMessageBytes = std::size_t{60} << 20;
#endif

} // namespace taviro::test
