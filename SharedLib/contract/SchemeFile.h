#pragma once
// The double-pinyin scheme in use, "spScheme.plist" in the per-user folder: what
// makes a file one, and how both programs read it (bounded, checked, an unusable
// one set aside like the other settings files).

#include "Platform/Foundation/DictionaryFile.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace contract {

inline constexpr const char* kSchemeFileName = "spScheme.plist";

// Keys every layout has: the initials and the one-letter finals that no layout
// types without a key of their own. A file that leaves one of them out (one
// section alone, a few keys) types other syllables in their place.
inline constexpr const char* kSchemeInitials[] = {"zh", "ch", "sh"};
inline constexpr const char* kSchemeFinals[] = {"a", "e", "i", "o", "u", "v"};

// A layout's file: "Version" the string "2.0", "Sheng" and "Yun" tables of strings
// that give keys to kSchemeInitials and kSchemeFinals.
std::optional<plat::DictionaryRejection> checkScheme(const plat::PlistValue::Dictionary& root);

// Reads the scheme file in `perUserFolder` as the settings files are read: one
// that is too large, damaged, no layout (checkScheme) or not a file is moved aside
// ("spScheme.plist.damaged-<time>") by exactly one program, which gets `setAside`.
plat::DictionaryFileRead loadSchemeFile(const std::filesystem::path& perUserFolder,
                                        std::optional<plat::SetAsideFile>* setAside,
                                        std::chrono::milliseconds lockWait = std::chrono::milliseconds(0));

// For the user, in Chinese, how a scheme file was set aside: "双拼方案文件 spScheme.plist
// 已损坏（<why>），原文件已保留为 <aside name>", without a closing full stop.
std::string schemeSetAsideSentence(const plat::SetAsideFile& aside);

} // namespace contract
