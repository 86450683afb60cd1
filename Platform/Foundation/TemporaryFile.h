#pragma once
#include "Platform/Foundation/TemporaryFiles.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace plat {

// A new file written beside the file it will replace: made with O_EXCL, never through a
// link, with its mode (0600 unless told) from its first byte whatever the umask, and held
// (an flock on it) while it lives, so that no start-up clean-up takes it. The descriptor
// is open for reading and writing. Unless it was put in place, kept or released, the
// destructor removes it. Movable.
class TemporaryFile {
public:
    struct Options {
        TemporaryKind kind = TemporaryKind::AtomicWrite;
        // The temporary's suffix; empty: a random one (tried again while the name is taken).
        std::string suffix;
        mode_t mode = 0600;
        // False: `mode` less the umask (files of a folder shared by a group).
        bool exactMode = true;
        // False: a file system that takes no lock gets the file all the same, with a log
        // line (a shared folder on such a file system); true: no file, and `error` says so.
        bool lockRequired = true;
    };

    // ".<target's name><mark><letters>" beside `target` (its folder must exist).
    static std::optional<TemporaryFile> beside(const std::filesystem::path& target, std::string* error,
                                               const Options& options);
    static std::optional<TemporaryFile> beside(const std::filesystem::path& target, std::string* error = nullptr) {
        return beside(target, error, Options{});
    }
    // The same for the file `targetName` in the open folder `dirFd` (shown as `folder`).
    static std::optional<TemporaryFile> besideIn(int dirFd, const std::filesystem::path& folder,
                                                 const std::string& targetName, std::string* error,
                                                 const Options& options);
    // A file of the exact name `name` in `dirFd` (for temporaries named by another rule).
    static std::optional<TemporaryFile> namedIn(int dirFd, const std::filesystem::path& folder, const std::string& name,
                                                std::string* error, const Options& options);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    int fd() const { return fd_; }
    // Its name in its folder, and the folder joined with it (for messages and for callers
    // that open it by path, as SQLite does).
    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return path_; }

    // Appends `bytes`.
    bool write(std::string_view bytes, std::string* error = nullptr);
    // Flushes the file, gives it `mode` (when given), renames it over `targetName` in its
    // folder and flushes the folder. On failure the file is removed and `error` says why.
    bool replace(const std::string& targetName, std::optional<mode_t> mode = std::nullopt,
                 std::string* error = nullptr);
    // Gives the file the name `name` in its folder when nothing has it (never over a file)
    // and drops its temporary name; false with errno set (EEXIST: the name is taken).
    bool linkAs(const std::string& name);
    // Leaves the file at its name for the caller, who takes the descriptor (and its lock).
    int release();

private:
    TemporaryFile(int dirFd, int fd, std::filesystem::path folder, std::string name);
    void close() noexcept;
    int dir_ = -1;
    int fd_ = -1;
    std::filesystem::path folder_;
    std::string name_;
    std::filesystem::path path_;
    bool done_ = false;
};

} // namespace plat
