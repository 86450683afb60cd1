#pragma once
// The programs' shared folders as a new profile has them: a test that reads or
// writes them starts here, also after another test of the same process.
#include "Platform/Foundation/Paths.h"

#include <filesystem>
#include <system_error>

namespace kelvane::test {

inline void startOnANewProfile() {
    std::error_code ec;
    std::filesystem::remove_all(plat::Paths::perUserFolder(), ec);
    std::filesystem::remove_all(plat::Paths::userFolder(), ec);
}

} // namespace kelvane::test
