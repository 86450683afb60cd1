/*
 * Validates a double-pinyin layout dictionary and reads the scheme file through the shared checked
 * loader. checkScheme requires a "2.0" version, then collects every value of the "Sheng" and "Yun"
 * tables with schemeValues. It then asks missingOf which required initials and finals no value
 * names. Each rejection carries an English and a Chinese reason.
 */
#include "SharedLib/contract/SchemeFile.h"

#include "Platform/Foundation/FileLock.h"

#include <set>

namespace contract {

namespace {
// The values of a table of strings, split at "|"; none when `section` is no such table.
std::optional<std::set<std::string>> schemeValues(const plat::PlistValue::Dictionary& root, const char* name) {
    auto section = root.find(name);
    const plat::PlistValue::Dictionary* dict = section == root.end() ? nullptr : section->second.asDictionary();
    if (!dict) return std::nullopt;
    std::set<std::string> values;
    for (const auto& entry : *dict) {
        const std::string* text = entry.second.stringPtr();
        // One value that is not a string refuses the whole table.
        if (!text) return std::nullopt;
        // Each string splits at every "|": "iong|ong" adds "iong" and "ong", and a trailing bar
        // adds an empty string.
        for (std::size_t from = 0;;) {
            const std::size_t bar = text->find('|', from);
            values.insert(text->substr(from, bar == std::string::npos ? std::string::npos : bar - from));
            if (bar == std::string::npos) break;
            from = bar + 1;
        }
    }
    return values;
}

std::string missingOf(const std::set<std::string>& values, const auto& wanted) {
    std::string missing;
    // Names come out in the order of `wanted`, one space between: with "ch" and "sh" absent, "ch
    // sh".
    for (const char* w : wanted)
        if (!values.count(w)) missing += (missing.empty() ? "" : " ") + std::string(w);
    return missing;
}
} // namespace

std::optional<plat::DictionaryRejection> checkScheme(const plat::PlistValue::Dictionary& root) {
    auto it = root.find("Version");
    // Only the string "2.0" passes; a number, or "2", is refused.
    if (it == root.end() || !it->second.stringPtr() || *it->second.stringPtr() != "2.0")
        return plat::DictionaryRejection{"its \"Version\" is not \"2.0\"", "版本不是 2.0"};
    const auto initials = schemeValues(root, "Sheng");
    const auto finals = schemeValues(root, "Yun");
    // Tested before the single cases so that a file with neither table gets one message naming
    // both.
    if (!initials && !finals)
        return plat::DictionaryRejection{"it has no table of initial or final keys", "没有声母或韵母键位表"};
    if (!initials) return plat::DictionaryRejection{"it has no table of initial keys", "没有声母键位表"};
    if (!finals) return plat::DictionaryRejection{"it has no table of final keys", "没有韵母键位表"};
    const std::string noInitials = missingOf(*initials, kSchemeInitials);
    const std::string noFinals = missingOf(*finals, kSchemeFinals);
    if (!noInitials.empty() || !noFinals.empty()) {
        // With noInitials "zh" and noFinals "v", missing is "zh v".
        const std::string missing = noInitials + (noInitials.empty() || noFinals.empty() ? "" : " ") + noFinals;
        return plat::DictionaryRejection{"it gives no key to " + missing,
                                         noInitials.empty() ? "缺少韵母的键位" : noFinals.empty() ? "缺少声母的键位"
                                                                                                 : "缺少声母和韵母的键位"};
    }
    return std::nullopt;
}

plat::DictionaryFileRead loadSchemeFile(const std::filesystem::path& perUserFolder,
                                        std::optional<plat::SetAsideFile>* setAside,
                                        std::chrono::milliseconds lockWait) {
    // The read takes the configuration lock of the per-user folder, waiting up to lockWait, which
    // is zero by default.
    return plat::loadCheckedDictionaryFile(perUserFolder / kSchemeFileName, plat::configLockPath(perUserFolder),
                                           lockWait, checkScheme, setAside);
}

std::string schemeSetAsideSentence(const plat::SetAsideFile& aside) {
    using State = plat::DictionaryFileRead::State;
    // Any state besides damaged and tooLarge takes the general wording.
    const char* what = aside.state == State::damaged    ? " 已损坏（"
                       : aside.state == State::tooLarge ? " 过大，未读取（"
                                                        : " 无法使用（";
    return std::string("双拼方案文件 ") + kSchemeFileName + what + aside.userReason + "），原文件已保留为 " +
           aside.aside.filename().string();
}

} // namespace contract
