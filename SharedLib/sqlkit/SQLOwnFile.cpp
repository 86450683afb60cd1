/*
 * Checks a database file and its "-journal", "-wal" and "-shm" companions before opening, renames
 * any unfit one to an aside name, and records it. prepare returns a Prepared: a non-empty refused
 * text means a file could not be moved and nothing more was done, while setAside lists what moved.
 * noticeText turns that list into text for the user, and openName gives the path with its folder
 * resolved.
 */
#include "SharedLib/sqlkit/SQLOwnFile.h"

#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sqlkit {

// The flag is handed straight to SQLite, so it must equal SQLite's own bit.
static_assert(SQLOwnFile::kOpenNoFollow == SQLITE_OPEN_NOFOLLOW);

namespace {

namespace fs = std::filesystem;

constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};
constexpr const char* kAsideTag = "unusable";

struct Unfit {
    const char* reason = nullptr;
    const char* reasonForUser = nullptr;
};

// Why what is at `p` must not be opened in place (a link, a folder, a FIFO, a
// device, a file with other hard links), nothing when it may (or is absent).
Unfit unfit(const fs::path& p) {
    const plat::UnfitOwnFile why = plat::unfitOwnFileAt(p);
    return {why.reason, why.reasonForUser};
}

bool isRegular(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

SQLOwnFile::Prepared SQLOwnFile::prepare(const fs::path& path, const Options& options) {
    Prepared out;
    const std::string base = path.string();
    // Yields the aside path, or an empty path when the rename fails; only the first failure is
    // kept in refused.
    const auto setAside = [&](const fs::path& p, const Unfit& why) {
        const fs::path aside = plat::asideName(p, kAsideTag, options.when);
        if (::rename(p.c_str(), aside.c_str()) != 0) {
            if (out.refused.empty())
                out.refused = p.string() + " " + why.reason + " and could not be moved aside (" +
                              std::strerror(errno) + ")";
            return fs::path();
        }
        plat::log(p.string() + " " + why.reason + ": it was moved to " + aside.string() + " and is not used");
        out.setAside.push_back({p, aside, why.reason, why.reasonForUser});
        return aside;
    };
    if (const Unfit why = unfit(path); why.reason) {
        const fs::path aside = setAside(path, why);
        if (!aside.empty()) {
            // The journals hold changes to the content that went: they go with it.
            for (const char* suffix : kCompanions) {
                const fs::path companion = base + suffix;
                // Only regular companions that pass the check follow the main file; any other is
                // left for the loop below.
                if (isRegular(companion) && !unfit(companion).reason)
                    ::rename(companion.c_str(), (aside.string() + suffix).c_str());
            }
        }
    }
    // Companions still in place after that, including those of a fit main file, are moved aside
    // alone when they are themselves unfit.
    for (const char* suffix : kCompanions)
        if (const Unfit why = unfit(base + suffix); why.reason) setAside(base + suffix, why);
    // A refusal returns before anything is created or made private.
    if (!out.refused.empty()) return out;

    if (options.makePrivate) {
        plat::makePrivateFile(path, options.create);
        for (const char* suffix : kCompanions) plat::makePrivateFile(base + suffix, false);
    } else if (options.create) {
        // O_NOFOLLOW and O_NONBLOCK keep the create from following a link or blocking on a FIFO.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd >= 0) ::close(fd);
    }
    return out;
}

std::string SQLOwnFile::openName(const fs::path& path) {
    std::error_code ec;
    // Only the folder is made canonical, so a link at the file name itself is not followed; on an
    // error or a path with no file name, the path comes back unchanged.
    const fs::path folder = fs::canonical(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
    if (ec || !path.has_filename()) return path.string();
    return (folder / path.filename()).string();
}

std::string SQLOwnFile::noticeText(const std::vector<SQLSetAside>& setAside) {
    std::string text;
    // One sentence per file set aside, joined with nothing between.
    for (const auto& s : setAside)
        text += s.path.filename().string() + " " + s.reasonForUser + "，未被使用，已改名为 " + s.aside.filename().string() +
                "。";
    return text;
}

} // namespace sqlkit
