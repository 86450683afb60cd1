#pragma once
// The double-pinyin scheme in use, "spScheme.plist" in the per-user folder: what
// makes a file one, and how both programs read it (bounded, checked, an unusable
// one set aside like the other settings files).

#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/FileLock.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace contract {

inline constexpr const char* kSchemeFileName = "spScheme.plist";

// A layout's file: "Version" the string "2.0", and "Sheng" or "Yun" a table of
// strings with at least one key. A section that is missing or mistyped is only
// skipped when the file is read (it keeps the table it replaces), but a file with
// neither keys for initials nor for finals is no layout.
inline std::optional<plat::DictionaryRejection> checkScheme(const plat::PlistValue::Dictionary& root) {
    auto it = root.find("Version");
    if (it == root.end() || !it->second.stringPtr() || *it->second.stringPtr() != "2.0")
        return plat::DictionaryRejection{"its \"Version\" is not \"2.0\"", "版本不是 2.0"};
    for (const char* name : {"Sheng", "Yun"}) {
        auto section = root.find(name);
        const plat::PlistValue::Dictionary* dict = section == root.end() ? nullptr : section->second.asDictionary();
        if (!dict || dict->empty()) continue;
        bool strings = true;
        for (const auto& entry : *dict) strings = strings && entry.second.stringPtr();
        if (strings) return std::nullopt;
    }
    return plat::DictionaryRejection{"it has no table of initial or final keys", "没有声母或韵母键位表"};
}

// Reads the scheme file in `perUserFolder` as the settings files are read: one
// that is too large, damaged, no layout (checkScheme) or not a file is moved aside
// ("spScheme.plist.damaged-<time>") by exactly one program, which gets `setAside`.
inline plat::DictionaryFileRead loadSchemeFile(const std::filesystem::path& perUserFolder,
                                               std::optional<plat::SetAsideFile>* setAside,
                                               std::chrono::milliseconds lockWait = std::chrono::milliseconds(0)) {
    return plat::loadCheckedDictionaryFile(perUserFolder / kSchemeFileName, plat::configLockPath(perUserFolder),
                                           lockWait, checkScheme, setAside);
}

// For the user, in Chinese, how a scheme file was set aside: "双拼方案文件 spScheme.plist
// 已损坏（<why>），原文件已保留为 <aside name>", without a closing full stop.
inline std::string schemeSetAsideSentence(const plat::SetAsideFile& aside) {
    using State = plat::DictionaryFileRead::State;
    const char* what = aside.state == State::damaged    ? " 已损坏（"
                       : aside.state == State::tooLarge ? " 过大，未读取（"
                                                        : " 无法使用（";
    return std::string("双拼方案文件 ") + kSchemeFileName + what + aside.userReason + "），原文件已保留为 " +
           aside.aside.filename().string();
}

} // namespace contract
