#pragma once
// Waiting for a line in a log or any other text that grows.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace taviro::test {

// Whether what `read` returns holds `text` after its first `from` bytes within
// `timeout`; read again until it does.
inline bool textAppears(const std::function<std::string()>& read, const std::string& text,
                        std::chrono::steady_clock::duration timeout = std::chrono::seconds(60), std::size_t from = 0) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (read().find(text, from) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return read().find(text, from) != std::string::npos;
}

} // namespace taviro::test
