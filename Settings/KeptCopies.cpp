#include "Settings/KeptCopies.h"

#include "Platform/Foundation/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>

namespace kelvane {

namespace fs = std::filesystem;

namespace {

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The time in a kept copy's name and its number (1 when it has none); nothing when the
// name is not one of them.
std::optional<std::tuple<std::string, long>> stampOf(std::string_view name, std::string_view prefix,
                                                     std::string_view suffix) {
    if (name.size() < prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return std::nullopt;
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    constexpr std::size_t kStamp = 15; // YYYYmmdd-HHMMSS
    if (middle.size() < kStamp || !digits(middle.substr(0, 8)) || middle[8] != '-' || !digits(middle.substr(9, 6)))
        return std::nullopt;
    long number = 1;
    if (middle.size() > kStamp) {
        const std::string_view tail = middle.substr(kStamp);
        if (tail.size() < 2 || tail.size() > 10 || tail[0] != '-' || !digits(tail.substr(1))) return std::nullopt;
        number = std::stol(std::string(tail.substr(1)));
    }
    return std::tuple{std::string(middle.substr(0, kStamp)), number};
}

} // namespace

std::vector<fs::path> pruneKeptCopies(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                                      std::size_t keep, const std::vector<fs::path>& spared) {
    // A number freed by an earlier removal is taken again, so within one second the
    // time of the last change orders the copies (nothing changes a copy once made).
    struct Copy {
        std::tuple<std::string, std::int64_t, long> order;
        fs::path path;
    };
    std::vector<Copy> copies;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (auto stamp = stampOf(it->path().filename().string(), prefix, suffix)) {
            struct stat st {};
            const std::int64_t changed =
                ::lstat(it->path().c_str(), &st) == 0 ? std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0;
            copies.push_back({{std::get<0>(*stamp), changed, std::get<1>(*stamp)}, it->path()});
        }
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.order > b.order; });
    std::vector<fs::path> removed;
    for (std::size_t i = keep; i < copies.size(); ++i) {
        const fs::path& path = copies[i].path;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (std::any_of(spared.begin(), spared.end(), [&](const fs::path& s) {
                std::error_code e;
                return fs::equivalent(s, path, e);
            }))
            continue;
        if (fs::remove(path, ec)) {
            plat::log("Kelvane: removed the older kept copy " + path.string());
            removed.push_back(path);
        }
    }
    return removed;
}

} // namespace kelvane
