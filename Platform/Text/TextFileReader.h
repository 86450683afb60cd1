#pragma once
#include "Platform/Foundation/Utf8.h" // isValidUtf8

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// What became of reading or decoding a text file.
enum class TextFileStatus {
    Ok,
    Missing,            // no regular file at the path
    Unreadable,         // it could not be read
    TooLarge,           // larger than the caller's limit; nothing was read
    Undecodable,        // not text in an encoding that could be determined
    UnsupportedEncoding, // text in another language's encoding (Japanese, Korean)
    Changing             // it was being written: every read of it was cut by a change
};

// Which version of a file was read: the file itself, its size and its change times.
struct FileVersion {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const FileVersion&) const = default;
};

struct TextFile {
    TextFileStatus status = TextFileStatus::Undecodable;
    std::string text;      // UTF-8, only when ok
    std::string encoding;  // the encoding the bytes were taken as, or were found to be
    // UTF-8 refused for its damage: the first line (from 1) that is not UTF-8; else 0.
    std::size_t badUtf8Line = 0;
    // The version the bytes are, when the file was read.
    std::optional<FileVersion> version;
};

// Decodes bytes to UTF-8. Order of decisions:
//   1. a byte-order mark (UTF-8, UTF-16 LE/BE, UTF-32 LE/BE) decides; the mark is dropped;
//   2. bytes that are valid UTF-8 are taken as they are;
//   3. otherwise the encoding is judged on the whole text: UTF-16 without a mark, or
//      GB18030 (GB2312, GBK) or Big5, whichever converts without a single invalid
//      sequence and reads more like Chinese. Private-use characters are accepted (user
//      fonts and some table symbols map there) but count against an encoding.
//      Text that the detector and its own characters show to be Japanese (kana) or
//      Korean (Hangul) is refused as UnsupportedEncoding.
// The text never holds a NUL character.
TextFile decodeTextFile(std::string_view bytes);

// Reads and decodes a whole file; a file larger than maxBytes is refused by its size,
// before it is read. The bytes are one version of the file: a read during which the
// file changed (or was replaced) is read again, and a file that changes during every
// read is refused as Changing.
TextFile readTextFile(const std::filesystem::path& path, std::uintmax_t maxBytes);

// True when the file at the path is still the version that was read: a caller that
// works long on what it read checks this before it keeps the result.
bool isSameVersion(const std::filesystem::path& path, const FileVersion& version);

// The text of decodeTextFile, or none.
std::optional<std::string> decodeText(std::string_view bytes);
// The text of readTextFile without a size limit, or none.
std::optional<std::string> readTextFile(const std::filesystem::path& path);

// Splits UTF-8 text into lines. LF, CR, CR LF (one terminator), VT, FF, NEL, LS and PS
// end a line; the terminators are dropped. Empty lines count; a terminator at the very
// end adds no line; empty text has no lines. A UTF-8 byte-order mark at the start is
// skipped so it never reaches the first line. The views point into the text.
std::vector<std::string_view> splitLines(std::string_view text);

// Splits one line at every occurrence of the separator; empty fields are kept, so
// "a\t" gives {"a", ""} and "" gives {""}.
std::vector<std::string_view> splitFields(std::string_view line, char separator = '\t');

} // namespace plat
