#pragma once
// A fingerprint of a file's bytes: its size and a 64-bit FNV-1a hash, as
// "<size>:<16 hex digits>". The record of installed built-in files and the list of
// earlier shipped versions both hold these.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kelvane {

inline std::string fileFingerprint(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::to_string(bytes.size()) + ":" + hex;
}

} // namespace kelvane
