#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace plat {

// Replaces the file at `path` in one step: the bytes go to a temporary file in
// the same folder (0600 from its first byte, whatever the umask), are flushed to disk,
// and the temporary is renamed over the target. A regular file there keeps its mode;
// a new file, or one in place of a link (whose target's mode is not taken), is 0600.
// On failure the target is untouched, the temporary is removed, and `error` (when
// given) says why. The folder must exist.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error = nullptr);

// The same for a file of the user's own: the file gets mode 0600 whatever stood there.
bool writePrivateFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                std::string* error = nullptr);

// A free dated name: "<before>YYYYmmdd-HHMMSS<after>" (local time of `when`), then
// "<before>YYYYmmdd-HHMMSS-2<after>", "-3"... while that name is taken.
std::filesystem::path datedFreeName(std::string_view before, std::string_view after,
                                    std::chrono::system_clock::time_point when);

// A free name beside `path` for a damaged file moved aside:
// "<path>.<tag>-YYYYmmdd-HHMMSS" (local time of `when`), then "-2", "-3"... while
// that name is taken.
std::filesystem::path asideName(const std::filesystem::path& path, std::string_view tag,
                                std::chrono::system_clock::time_point when);

// Why a file of the programs' own must not be used where it stands: a link, a folder,
// a FIFO, a socket or device, a regular file with other hard links, and with
// `mustBeOurs` another account's file. English for the log, Chinese for the user;
// both null when it may be used.
struct UnfitOwnFile {
    const char* reason = nullptr;
    const char* reasonForUser = nullptr;
    explicit operator bool() const { return reason != nullptr; }
};
UnfitOwnFile unfitOwnFile(const struct stat& st, bool mustBeOurs = false);
// The same for what stands at `path` itself (a link is not followed); nothing when
// nothing stands there.
UnfitOwnFile unfitOwnFileAt(const std::filesystem::path& path, bool mustBeOurs = false);

// The whole content of a regular file; std::nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Opens the folder `root` (which may itself be reached through links, as the
// programs' own folders may) and then each part of `relative` beneath it
// without following a link: a part that is a link or not a folder gives -1
// with errno set (ELOOP or ENOTDIR). `relative` must not hold "..". The
// descriptor is O_DIRECTORY | O_CLOEXEC; the caller closes it.
int openFolderBeneath(const std::filesystem::path& root, const std::filesystem::path& relative = {});

// openFolderBeneath, making each missing folder on the way (0777 less the umask).
int ensureFolderBeneath(const std::filesystem::path& root, const std::filesystem::path& relative);

// Opens the file `relative` beneath `root` for reading by the rule for the programs' own
// files: each folder on the way reached as openFolderBeneath reaches it, the file opened
// without following a link and without blocking, and kept only when it is a regular file
// of this user with no other hard link. -1 with errno set otherwise; `unfit` (when given)
// then says what stands there (nothing for a missing file or a failed open).
int openOwnFileBeneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                       UnfitOwnFile* unfit = nullptr);

// writeFileAtomically for the file `relative` beneath `root` (made when missing), its
// folders reached as ensureFolderBeneath reaches them: a link or a file on the way writes
// nothing and says so.
bool writeFileBeneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                      std::string_view bytes, std::string* error = nullptr);

// Makes the file at `path` its owner's alone: a regular file of this user
// loses the group's and others' permissions, and with `create` a missing one
// is made empty with mode 0600. A link or anything but a regular file is left
// as it is. False when the file is not such a file or cannot be changed.
bool makePrivateFile(const std::filesystem::path& path, bool create = true);

// Flushes the file at `path` to disk; false (errno set) when it cannot be opened
// or flushed.
bool fsyncFile(const std::filesystem::path& path);

} // namespace plat
