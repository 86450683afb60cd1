#pragma once
// The settings of "config.plist" as the preferences window labels them, for texts
// that name a setting to the user.

#include <string_view>

namespace contract {

struct SettingLabel {
    std::string_view key;
    std::string_view label;
};

inline constexpr SettingLabel kSettingLabels[] = {
    {"ShiftToBoot", "Shift 加字母输入引导符号"},
    {"MixEnglishInput", "中英混输"},
    {"AutoBlank", "中英文之间自动空格"},
    {"S2T", "输出繁体"},
    {"SJRQXQ", "时间日期星期候选"},
    {"SuperSP", "超级简拼"},
    {"NoEmoji", "Emoji 候选"},
    {"ZRepeat", "z 键重复上屏"},
    {"ZFullSpell", "z 键全拼反查"},
    {"DisableBootButton", "停用引导符号"},
    {"CloseBootButtonSecond", "引导符号不连续输入"},
    {"ForceQwerty", "强制 QWERTY 键位"},
    {"LockUpperCase", "编码显示为大写"},
    {"ShiftSwitchMode", "Shift 切换中英文"},
    {"ControlSwitchMode", "Control 切换中英文"},
    {"StatusHint", "切换时显示状态提示"},
    {"PersistedEnMode", "全局保持输入模式"},
    {"VoiceOverWordOnly", "旁白只读候选词"},
    {"FontSize", "候选字号"},
    {"VerticalCandidates", "候选栏"},
    {"SelectNoBG", "选中样式"},
    {"S2tType", "繁体样式"},
    {"SkinColor", "候选栏外观"},
    {"BufferDisplayMode", "编码显示"},
    {"CandidateNumber", "每页候选"},
    {"VoiceOverLibVersion", "旁白解释库"},
};

// The label of `key`; the key itself when the window shows no such setting.
constexpr std::string_view settingLabel(std::string_view key) {
    for (const auto& row : kSettingLabels)
        if (row.key == key) return row.label;
    return key;
}

} // namespace contract
