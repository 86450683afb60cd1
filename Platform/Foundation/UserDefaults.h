#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

// Small remembered values ("EnMode") in a settings file of their own, read and written
// as the other settings files are: at most kMaxDictionaryFileSize read, a link followed
// only to a file of this user with one name, a damaged, oversized or unusable file moved
// aside (".damaged-<time>") and told once, only the keys changed written, under the
// settings lock, into a file of this user alone (0600). Nothing is written when the file
// already holds the value.
class UserDefaults {
public:
    // Kept in "UserDefaults.plist" in the per-user folder of the moment.
    static UserDefaults& shared();
    // Kept in the given file.
    explicit UserDefaults(std::optional<std::filesystem::path> file = std::nullopt);

    // False when the key is missing or not a boolean.
    bool boolForKey(std::string_view key) const;
    // Creates the folder when needed; false when the file could not be written.
    bool setBool(std::string_view key, bool value);

    std::filesystem::path filePath() const;

    // Where the user is told of a file moved aside (title, text). What was moved aside
    // before a listener was set is told to the first one set.
    using Listener = std::function<void(const std::string& title, const std::string& text)>;
    static void setNoticeListener(Listener listener);

    // How long a read or a write waits for the settings lock held by a save.
    static constexpr std::chrono::milliseconds kLockWait{200};

private:
    std::optional<std::filesystem::path> file_;
    mutable std::mutex mutex_;
};

} // namespace plat
