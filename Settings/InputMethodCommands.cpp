#include "Settings/InputMethodCommands.h"

#include "Settings/MainThread.h"

#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Settings/ConfigManager.h"
#include "Settings/NotificationSender.h"
#include "Settings/Tables/ShuangPinPage.h"
#include "SharedLib/contract/CandidateFontSizes.h"
#include "SharedLib/contract/SchemeAgreement.h"
#include "SharedLib/contract/SchemeFile.h"
#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/Plist.h"

#include <unistd.h>

#include <algorithm>

#include <system_error>

namespace kelvane {

namespace fs = std::filesystem;
namespace cmd = plat::command;

namespace {

// Tells the window, once, that the scheme file was set aside.
void tellSetAside(ConfigManager& config, const plat::SetAsideFile& aside) {
    plat::log("Kelvane: the double-pinyin scheme file cannot be used (" + aside.reason + "): it was moved to " +
              aside.aside.string());
    config.addNoticeMessage(contract::schemeSetAsideSentence(aside) + "。");
}

// Writes the layout `source` in place of the scheme file, after setting aside what
// stands there unusable. The file is untouched when the layout cannot be read.
bool copyLayoutIntoPlace(ConfigManager& config, const fs::path& source, const fs::path& perUserFolder,
                         std::string& failure) {
    const auto layout = plat::readCheckedDictionaryFile(source, plat::kMaxDictionaryFileSize, contract::checkScheme);
    if (!layout.ok()) {
        failure = layout.state == plat::DictionaryFileRead::State::missing ? "方案文件不存在" : "方案文件" + layout.userReason;
        plat::log("Kelvane: cannot use the scheme file " + source.string() + ": " +
                  (layout.reason.empty() ? "there is none" : layout.reason));
        return false;
    }
    std::error_code ec;
    fs::create_directories(perUserFolder, ec);
    std::optional<plat::SetAsideFile> aside;
    contract::loadSchemeFile(perUserFolder, &aside);
    if (aside) tellSetAside(config, *aside);
    const fs::path target = perUserFolder / contract::kSchemeFileName;
    std::string error;
    if (!plat::writePrivateFileAtomically(target, plat::plistToXml(plat::PlistValue(layout.dictionary)), &error)) {
        plat::log("Kelvane: could not copy " + source.string() + " to " + target.string() + ": " + error);
        failure = "无法写入 " + std::string(contract::kSchemeFileName) + "（" + error + "）";
        return false;
    }
    return true;
}

// Makes the layout in use and the name in the settings agree (an earlier version could
// leave them apart). The name stays when the file in use is its layout (the user's copy
// or the shipped one); it becomes the name of another layout when the file is that one;
// a file that is no listed layout is kept in "KeyMaps" under a name of its own and the
// named layout put in place.
std::string agreeWithName(ConfigManager& config, const plat::PlistValue::Dictionary& inUse,
                          const fs::path& perUserFolder, const fs::path& userFolder, const fs::path& resourceFolder) {
    const std::string name = config.inputPlanName;
    const auto agreement = contract::compareLayoutWithName(inUse, name, userFolder, resourceFolder);
    using Kind = contract::LayoutAgreement::Kind;
    if (agreement.kind == Kind::agree || agreement.kind == Kind::unknown) return {};
    const fs::path keyMaps = userFolder / "KeyMaps";
    if (agreement.kind == Kind::otherListed) {
        const std::string& other = agreement.other;
        plat::log("Kelvane: the double-pinyin layout in use is \"" + other + "\", not \"" + name +
                  "\": the settings now name it");
        config.inputPlanName = other;
        config.save();
        config.addNoticeMessage("正在使用的双拼方案是“" + other + "”，而设置中显示的是“" + name + "”：已改为显示“" +
                                other + "”。");
        return {};
    }
    const std::optional<fs::path> named = agreement.named;
    // Kept where the lists show it, under a name no file has.
    const std::string kept = contract::freeKeptLayoutName(keyMaps);
    std::string error;
    if (kept.empty() ||
        !plat::writeFileBeneath(userFolder, fs::path("KeyMaps") / (kept + ".plist"),
                                plat::plistToXml(plat::PlistValue(inUse)), &error)) {
        plat::log("Kelvane: the double-pinyin layout in use is not \"" + name + "\" and could not be kept: " + error);
        return "正在使用的双拼方案与显示的“" + name + "”不同，且未能保存正在使用的方案，请重新选择双拼方案。";
    }
    std::string why;
    if (!copyLayoutIntoPlace(config, *named, perUserFolder, why)) {
        return "正在使用的双拼方案与显示的“" + name + "”不同，未能换上“" + name + "”：" + why + "。";
    }
    plat::log("Kelvane: the double-pinyin layout in use was not \"" + name + "\": it was kept as KeyMaps/" + kept +
              ".plist and \"" + name + "\" put in place");
    NotificationSender::post(cmd::kNeedReloadPlan);
    config.addNoticeMessage("正在使用的双拼方案与设置中显示的“" + name + "”不同：已换上“" + name +
                            "”，原来使用的方案已保存为“" + kept + "”，可在双拼方案中选用。");
    return {};
}

} // namespace

bool InputMethodCommands::selectDoublePinyinScheme(ConfigManager& config, const std::string& name,
                                                   const fs::path& perUserFolder, const fs::path& userFolder,
                                                   std::string* failure) {
    // The scheme file goes in place first: a failed copy leaves the name and the input
    // method on the scheme they have.
    std::string why;
    bool copied = false;
    const std::string file = name + ".plist";
    if (!name.empty() && plat::Paths::isSafeRelativeName(file)) {
        copied = copyLayoutIntoPlace(config, userFolder / "KeyMaps" / file, perUserFolder, why);
    } else {
        plat::log("Kelvane: refusing the scheme name \"" + name + "\"");
        why = "方案名称不可用";
    }
    if (!copied) {
        // Nothing changed: the message says which layout still types, and what to do.
        if (failure) {
            *failure = "未能换上双拼方案“" + name + "”：" + why + "。";
            const bool inUse = plat::readCheckedDictionaryFile(perUserFolder / contract::kSchemeFileName,
                                                               plat::kMaxDictionaryFileSize, contract::checkScheme)
                                   .ok();
            if (inUse && !config.inputPlanName.empty())
                *failure += "仍在使用双拼方案“" + config.inputPlanName + "”。";
            if (why.starts_with("无法写入"))
                *failure += "请确认磁盘空间与文件夹权限后再选。";
            else if (why == "方案名称不可用")
                *failure += "请选择其他方案。";
            else if (why == "方案文件不存在")
                *failure += "请选择其他方案，或把“" + file + "”放进方案文件夹后再选。";
            else
                *failure += "请选择其他方案，或在方案文件夹中改好“" + file + "”后再选。";
        }
        return false;
    }
    config.inputPlanName = name;
    config.save();
    NotificationSender::post(cmd::kNeedReloadPlan);
    return true;
}

std::string InputMethodCommands::ensureDoublePinyinScheme(ConfigManager& config, const fs::path& perUserFolder,
                                                          const fs::path& userFolder, const fs::path& resourceFolder) {
    std::optional<plat::SetAsideFile> aside;
    const auto inUse = contract::loadSchemeFile(perUserFolder, &aside);
    if (aside) tellSetAside(config, *aside);
    if (inUse.ok()) return agreeWithName(config, inUse.dictionary, perUserFolder, userFolder, resourceFolder);
    const std::string name = config.inputPlanName;
    const std::string file = name + ".plist";
    std::string why = "方案名称不可用";
    if (!name.empty() && plat::Paths::isSafeRelativeName(file)) {
        why = "方案文件不存在";
        // The user's copy of the layout, else the one the application ships.
        for (const fs::path& source : {userFolder / "KeyMaps" / file, resourceFolder / file}) {
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(source, ec))) continue;
            if (copyLayoutIntoPlace(config, source, perUserFolder, why)) {
                plat::log("Kelvane: the double-pinyin layout \"" + name + "\" was put in place");
                NotificationSender::post(cmd::kNeedReloadPlan);
                return {};
            }
        }
    }
    return "未能换上双拼方案“" + name + "”：" + why + "。双拼暂时无法按方案输入，请重新选择双拼方案。";
}

void InputMethodCommands::chooseCandidatePanel(ConfigManager& config, bool vertical) {
    config.verticalCandidates = vertical;
    config.save();
    NotificationSender::switchCandidatesPanel(vertical ? cmd::kVerticalPanel : cmd::kHorizontalPanel);
}

void InputMethodCommands::chooseFontSize(ConfigManager& config, int64_t size) {
    config.fontSize = size;
    config.save();
    NotificationSender::setFontSize(size);
}

void InputMethodCommands::candidateFontChanged(const ConfigManager& config) {
    NotificationSender::setFontSize(contract::nearestCandidateFontSize(config.fontSize));
}

void InputMethodCommands::restoreBackup(ConfigManager& config, const std::function<RestoreWrite()>& writeFiles) {
    NotificationSender::okToUse(false);
    NotificationSender::post(cmd::kCloseDatabase);
    const RestoreWrite written = writeFiles ? writeFiles() : RestoreWrite{};
    if (written.schemeCopied) NotificationSender::post(cmd::kNeedReloadPlan);
    // The settings object belongs to the main queue; the restored values are read there too.
    auto restored = std::make_shared<plat::PlistValue::Dictionary>();
    onMainAndWait([&config, restored, committed = written.committed] {
        // A restore that put nothing in place leaves the changes still to be written.
        if (committed) config.discardPendingChanges();
        config.loadConfig();
        *restored = config.configData;
    });
    NotificationSender::post(cmd::kNeedsReloadDBLink);
    NotificationSender::post(cmd::kConfigNeedsReload);
    NotificationSender::okToUse(true);
    const auto vertical = restored->find("VerticalCandidates");
    if (vertical != restored->end() && vertical->second.isBool())
        NotificationSender::switchCandidatesPanel(*vertical->second.getBool() ? cmd::kVerticalPanel
                                                                              : cmd::kHorizontalPanel);
    const auto size = restored->find("FontSize");
    if (size != restored->end() && size->second.isInteger())
        NotificationSender::setFontSize(contract::nearestCandidateFontSize(*size->second.getInteger()));
}

std::string InputMethodCommands::normaliseTableFileName(const fs::path& folder, const std::string& relativeName) {
    constexpr std::string_view upper = ".TXT";
    if (relativeName.find('/') != std::string::npos || relativeName.size() <= upper.size() ||
        relativeName.compare(relativeName.size() - upper.size(), upper.size(), upper) != 0 ||
        !plat::Paths::isSafeRelativeName(relativeName))
        return relativeName;
    const std::string lower = relativeName.substr(0, relativeName.size() - upper.size()) + ".txt";
    // link() refuses an existing target, so a file of the new name is never overwritten.
    const fs::path from = folder / relativeName, to = folder / lower;
    if (::link(from.c_str(), to.c_str()) != 0) return relativeName;
    ::unlink(from.c_str());
    return lower;
}

} // namespace kelvane
