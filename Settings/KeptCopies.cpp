/*
 * Prunes a folder of kept copies named prefix, a YYYYmmdd-HHMMSS stamp, an optional "-n" and
 * suffix. Only regular files owned by the effective user and having a single link are counted. The
 * copy just made, found by device and inode, gets a change time later than all the others and is
 * always kept. The others are ordered newest first, and any beyond `keep` are removed unless they
 * are in `spared`. The function returns the paths it removed.
 */
#include "Settings/KeptCopies.h"

#include "Platform/Foundation/Log.h"

#include <fcntl.h>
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
    // An empty string is not digits.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The time in a kept copy's name and its number (1 when it has none); nothing when the
// name is not one of them.
std::optional<std::tuple<std::string, long>> stampOf(std::string_view name, std::string_view prefix,
                                                     std::string_view suffix) {
    // With prefix "c-" and suffix ".plist", "c-12345678-123456-3.plist" gives the stamp
    // "12345678-123456" and the number 3.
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
        // A tail of 2 to 10 characters allows at most 9 digits, so std::stol cannot overflow.
        if (tail.size() < 2 || tail.size() > 10 || tail[0] != '-' || !digits(tail.substr(1))) return std::nullopt;
        number = std::stol(std::string(tail.substr(1)));
    }
    return std::tuple{std::string(middle.substr(0, kStamp)), number};
}

} // namespace

std::vector<fs::path> pruneKeptCopies(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                                      std::size_t keep, const fs::path& made, const std::vector<fs::path>& spared) {
    struct Copy {
        std::tuple<std::int64_t, std::string, long> order;  // last change, time in the name, number
        fs::path path;
        bool made = false;
    };
    const auto ours = [](const struct stat& st) {
        // lstat is used, so links are not followed; a file with a second hard link is never
        // counted or removed.
        return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
    };
    const auto nanoseconds = [](const struct timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    struct stat madeStat {};
    const bool haveMade = !made.empty() && ::lstat(made.c_str(), &madeStat) == 0;
    std::vector<Copy> copies;
    std::error_code ec;
    // The walk stops at the first error, so a folder that cannot be read removes nothing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (auto stamp = stampOf(it->path().filename().string(), prefix, suffix)) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0 || !ours(st)) continue;
            const bool isMade = haveMade && st.st_dev == madeStat.st_dev && st.st_ino == madeStat.st_ino;
            copies.push_back({{nanoseconds(st.st_mtim), std::get<0>(*stamp), std::get<1>(*stamp)}, it->path(), isMade});
        }
    // The copy just made goes after every other, whatever the clock says now.
    if (auto m = std::find_if(copies.begin(), copies.end(), [](const Copy& c) { return c.made; }); m != copies.end()) {
        // If the others were last changed at 5000 and 9000 ns and the new copy at 7000, latest
        // becomes 10000. The file's time is changed, and the order updated, only when utimensat
        // succeeds; UTIME_OMIT leaves the access time as it is.
        std::int64_t latest = std::get<0>(m->order);
        for (const auto& c : copies)
            if (!c.made) latest = std::max(latest, std::get<0>(c.order) + 1000);
        if (latest != std::get<0>(m->order)) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {latest / 1000000000, latest % 1000000000}};
            if (::utimensat(AT_FDCWD, m->path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) std::get<0>(m->order) = latest;
        }
    }
    std::sort(copies.begin(), copies.end(),
              [](const Copy& a, const Copy& b) { return a.made != b.made ? a.made : a.order > b.order; });
    std::vector<fs::path> removed;
    // Even with keep 0, the copy just made survives because it is skipped.
    for (std::size_t i = keep; i < copies.size(); ++i) {
        const fs::path& path = copies[i].path;
        if (copies[i].made) continue;
        struct stat st {};
        // The file is checked again before it is removed, since the folder may have changed since
        // it was listed.
        if (::lstat(path.c_str(), &st) != 0 || !ours(st)) continue;
        if (std::any_of(spared.begin(), spared.end(), [&](const fs::path& s) {
                std::error_code e;
                // A comparison that fails counts as not the same file, so the copy is not spared.
                return fs::equivalent(s, path, e);
            }))
            continue;
        // A removal that fails is skipped without a log entry, and the path is not returned.
        if (fs::remove(path, ec)) {
            plat::log("Kelvane: removed the older kept copy " + path.string());
            removed.push_back(path);
        }
    }
    return removed;
}

} // namespace kelvane
