/*
 * Presents the system settings tab. Its check boxes come from fixed tables whose entries hold a
 * pointer to a ConfigManager bool, so reading, toggling and saving all go through the same lookup.
 * The user dictionary is exported or imported through UserDictionaryTransfer. An import takes two
 * calls: the prepared import waits in import_ between the question and the answer. Uninstall runs
 * the bundled script through a caller-supplied Runner, first as a dry run to learn where backups
 * stay, then under pkexec, and turns the script's output into alert texts held in a shared
 * UninstallState.
 */
#include "Settings/Pages/TabThreeController.h"

#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Settings/Cloud/CloudStore.h"
#include "Settings/ConfigManager.h"
#include "Settings/Pages/ResetFiles.h"
#include "Settings/Pages/UserDictionaryTransfer.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>

namespace kelvane {

namespace fs = std::filesystem;
using Box = TabThreeController::Box;

const std::string TabThreeController::kUploadCrashLogHelp =
    "勾选后，塔维输入法崩溃时会把崩溃信息写入本机的崩溃日志 crash.log（在数据文件夹中，通常是 "
    "~/.local/share/TaviroMac/），你可以查看它或把它交给开发者分析出错原因；日志只留在本机，不会上传到任何地方。\n"
    "取消勾选则不再记录，输入法下次启动时生效。";
const std::string TabThreeController::kKeyLoggerHelp =
    "开启后塔维输入法会记录你的按键数量和上屏文字数量，这些数据都会存储在本地硬盘当中。\n"
    "值得一提的是这个记录并不会保证 100% 精确记录，我们也【不会】记录具体的键入内容。";

const TabThreeController::Alert TabThreeController::kCleanUserDictAlert = {
    "注意", "清空你的用户词数据，这包括你的自造词和词频记录，此操作无法撤销！是否继续？", "继续", "取消", false};
const TabThreeController::Alert TabThreeController::kUninstallAlert = {
    "注意", "彻底卸载塔维输入法，请确定你备份了你的词库等必要配置，这些都会被删除且无法撤销。", "卸载", "取消", true};

// Built once on first call. Each entry pairs a Box with its outlet, title and a pointer to a
// ConfigManager member, so checked and toggle both reach the setting through config_.*(field).
const std::array<TabThreeController::BoxInfo, 5>& TabThreeController::boxes() {
    static const std::array<BoxInfo, 5> kBoxes = {{
        {Box::silence, "silenceBox", "静默应用列表", &ConfigManager::silence},
        {Box::extended, "extendedBox", "扩展词库", &ConfigManager::extendedDict},
        {Box::keyCount, "keyCount", "按键统计", &ConfigManager::keyLogger},
        {Box::userDict, "userDict", "用户词库（自动调频和造词）", &ConfigManager::userDict},
        {Box::uploadCrashLog, "uploadCrashLog", "上传崩溃日志", &ConfigManager::uploadCrashLog},
    }};
    return kBoxes;
}

// Tags 1-4 are the keys that pageKeyChecked and switchPage search by. A tag not in the table
// matches nothing, so it reads false and saves nothing.
const std::array<TabThreeController::PageKeyInfo, 4>& TabThreeController::pageKeys() {
    static const std::array<PageKeyInfo, 4> kKeys = {{
        {1, "dj", ". , 翻页", &ConfigManager::djPage},
        {2, "jd", "= - 翻页", &ConfigManager::jdPage},
        {3, "kh", "[ ] 翻页", &ConfigManager::khPage},
        {4, "tab", "Tab 翻页", &ConfigManager::tabPage},
    }};
    return kKeys;
}

// Lookups compare the whole title, so "z = zh" finds z2zh while "z=zh" finds no pair.
const std::array<TabThreeController::FuzzyInfo, 9>& TabThreeController::fuzzyPairs() {
    static const std::array<FuzzyInfo, 9> kPairs = {{
        {"an2ang", "an = ang", &ConfigManager::an2ang},
        {"en2eng", "en = eng", &ConfigManager::en2eng},
        {"in2ing", "in = ing", &ConfigManager::in2ing},
        {"z2zh", "z = zh", &ConfigManager::z2zh},
        {"c2ch", "c = ch", &ConfigManager::c2ch},
        {"s2sh", "s = sh", &ConfigManager::s2sh},
        {"r2l", "r = l", &ConfigManager::r2l},
        {"f2h", "f = h", &ConfigManager::f2h},
        {"l2n", "l = n", &ConfigManager::l2n},
    }};
    return kPairs;
}

// The route is what editorEnabled searches for. Buttons with no followsBox are always enabled; for
// example "keyLogger" is enabled only while the keyCount box, that is ConfigManager::keyLogger, is
// on.
const std::array<TabThreeController::EditorButton, 6>& TabThreeController::editorButtons() {
    static const std::array<EditorButton, 6> kButtons = {{
        {"silenceButton", "编辑…", "silence", Box::silence},
        {"extendedButton", "管理…", "extended", Box::extended},
        {"keyCountButton", "查看…", "keyLogger", Box::keyCount},
        {"customButton", "自定义短语…", "customCodetable", std::nullopt},
        {"bootButtonButton", "引导符号…", "bootButton", std::nullopt},
        {"puncMapButton", "标点映射…", "puncMap", std::nullopt},
    }};
    return kButtons;
}

// Both folders are read once here and used by export, import and clearing. uninstallCommand asks
// Paths again instead.
TabThreeController::TabThreeController(ConfigManager& config)
    : perUserFolder(plat::Paths::perUserFolder()), userFolder(plat::Paths::userFolder()), config_(config) {}

// Reads the setting at every call rather than caching it, so changes made elsewhere show. A Box
// missing from the table reads false.
bool TabThreeController::checked(Box box) const {
    for (const auto& info : boxes())
        if (info.box == box) return config_.*(info.field);
    return false;
}

bool TabThreeController::pageKeyChecked(int tag) const {
    for (const auto& key : pageKeys())
        if (key.tag == tag) return config_.*(key.field);
    return false;
}

bool TabThreeController::fuzzyChecked(std::string_view title) const {
    for (const auto& pair : fuzzyPairs())
        if (pair.title == title) return config_.*(pair.field);
    return false;
}

// A route not in the table gives false.
bool TabThreeController::editorEnabled(std::string_view route) const {
    for (const auto& button : editorButtons())
        if (button.route == route) return !button.followsBox || checked(*button.followsBox);
    return false;
}

// Saves once per matching entry, so a Box that matches nothing neither changes nor saves anything.
void TabThreeController::toggle(Box box, bool on) {
    for (const auto& info : boxes())
        if (info.box == box) {
            config_.*(info.field) = on;
            config_.save();
        }
}

void TabThreeController::switchPage(int tag, bool on) {
    for (const auto& key : pageKeys())
        if (key.tag == tag) {
            config_.*(key.field) = on;
            config_.save();
        }
}

void TabThreeController::switchFuzzy(std::string_view title, bool on) {
    for (const auto& pair : fuzzyPairs())
        if (pair.title == title) {
            config_.*(pair.field) = on;
            config_.save();
            return;
        }
}

// A cancel returns ok=false with cancelled=true and no error, which lets the caller tell it apart
// from a failed export.
TabThreeController::Result TabThreeController::exportUserDictionary(const std::optional<fs::path>& target) {
    if (!target) return Result{false, {}, true, {}};
    const auto result = UserDictionaryTransfer::exportTo(*target, perUserFolder);
    return Result{result.ok, result.error, false, {}};
}

TabThreeController::~TabThreeController() = default;

TabThreeController::ImportStep
TabThreeController::chooseImportUserDictionary(const std::optional<fs::path>& chosen) {
    // Any import still waiting for its answer is dropped first, so a cancelled or refused second
    // choice leaves nothing to commit.
    import_.reset();
    if (!chosen) return {std::nullopt, Result{false, {}, true, {}}};
    auto prepared = std::make_unique<UserDictionaryTransfer::PreparedImport>();
    const auto transfer = UserDictionaryTransfer::prepareImport(*chosen, perUserFolder, *prepared);
    if (!transfer.ok) return {std::nullopt, Result{false, transfer.error, false, {}}};
    // A negative count means the current user.db could not be read; the text then says the count
    // is unknown instead of printing the number.
    const std::int64_t now = UserDictionaryTransfer::wordsLearnt(perUserFolder);
    // The name of the kept copy is chosen here, shown in the question and passed again to
    // commitImport, so the file the user is told about is the one written.
    importKeepAs_ = UserDictionaryTransfer::keptCopyName(userFolder, std::chrono::system_clock::now());
    importMessage_ = "要用所选文件替换现有的用户词库吗？";
    importText_ = (now < 0 ? std::string("现有的用户词库无法读取，学到的词数不明")
                           : "现在的用户词库有 " + std::to_string(now) + " 个学到的词") +
                  "，所选文件“" + chosen->filename().string() + "”有 " + std::to_string(prepared->wordsInFile) +
                  " 个。\n导入后只有所选文件中的词。替换前，现在的用户词库会另存为：\n" + importKeepAs_.string() +
                  "\n以后可以用“导入用户词库”选它找回（这样的副本只保留最近 " +
                  std::to_string(UserDictionaryTransfer::kKeptCopies) + " 份）。";
    // import_ is set only once preparation has succeeded, and it lives until
    // answerImportUserDictionary takes it.
    import_ = std::move(prepared);
    // Alert holds string_views, so its texts point into importMessage_ and importText_ and stay
    // valid only until the next import rewrites them.
    return {Alert{importMessage_, importText_, "导入", "取消", false}, Result{true, {}, false, {}}};
}

TabThreeController::Result TabThreeController::answerImportUserDictionary(bool confirmed) {
    // Moving import_ out makes each prepared import answerable once. A second answer finds it null
    // and returns cancelled.
    auto prepared = std::move(import_);
    if (!prepared) return Result{false, {}, true, {}};
    if (!confirmed) return Result{false, {}, true, {}};
    const auto transfer = UserDictionaryTransfer::commitImport(*prepared, perUserFolder, userFolder, importKeepAs_);
    return Result{transfer.ok, transfer.error, false, transfer.kept};
}

TabThreeController::Result
TabThreeController::importUserDictionary(const std::function<std::optional<fs::path>()>& choose) {
    // A null `choose` counts as a cancel. When a question comes back it is answered as confirmed;
    // otherwise the first step's cancel or refusal is returned.
    const auto step = chooseImportUserDictionary(choose ? choose() : std::nullopt);
    return step.question ? answerImportUserDictionary(true) : step.result;
}

std::string TabThreeController::cleanUserDictionary(bool confirmed) {
    // Not confirmed yields an empty string, the same as a successful clear.
    return confirmed ? ResetFiles::clearUserDictionary(perUserFolder) : std::string();
}

namespace {

// The store of the backups, as configured: the script keeps it wherever it is. A refused
// setting goes as it is set, for the script to refuse too: backups an earlier version
// saved there may be in a folder it removes.
fs::path configuredStore() {
    // Reads config.plist from disk rather than from config_. A missing or non-dictionary file
    // gives CloudStoreSettings an empty dictionary.
    const auto settings = plat::readPlistFile(plat::Paths::perUserFolder() / "config.plist",
                                              plat::PlistValue::Type::Dictionary);
    const auto store = CloudStoreSettings::from(settings ? *settings->asDictionary() : plat::PlistValue::Dictionary{});
    return store.refusedFolder ? fs::path(*store.refusedFolder) : store.folder;
}

// What the script says about the backups: the places it names ("backups stay in <place>",
// "backups kept in <place>"); its other lines are its complaints.
struct ScriptWords {
    std::vector<std::string> places;
    std::string complaint; // the last other line
};

// Splits on '\n', and a last line with no newline is still read. For example "backups stay in
// /a\noops\nno backups in /b" gives places {"/a"} and complaint "oops". A later unnamed line
// replaces an earlier complaint.
ScriptWords readScriptWords(const std::string& output) {
    static constexpr std::string_view kSayings[] = {"backups stay in ", "backups kept in "};
    ScriptWords words;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string_view line(output.data() + start, end - start);
        start = end + 1;
        if (line.empty() || line.starts_with("no backups in ")) continue;
        bool named = false;
        for (const auto saying : kSayings)
            if (line.starts_with(saying)) {
                words.places.emplace_back(line.substr(saying.size()));
                named = true;
            }
        if (!named) words.complaint = line;
    }
    return words;
}

// What pkexec said of its own (its own failure, before or instead of running the
// script): the first such line, or empty.
std::string pkexecLine(const std::string& output) {
    // Matches by line prefix only, so the bare "pkexec" entry catches any line starting with that
    // word. The first matching line is returned.
    static constexpr std::string_view kOwn[] = {"Error executing command as another user", "pkexec",
                                                "Refusing to render service", "Cannot run program",
                                                "Error getting authority", "Error checking for authorization"};
    for (size_t start = 0; start < output.size();) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string_view line(output.data() + start, end - start);
        start = end + 1;
        for (const auto own : kOwn)
            if (line.starts_with(own)) return std::string(line);
    }
    return {};
}

// pkexec's words when the administrator's authorisation was not given (it then exits 126
// for a dismissed request, 127 for a refusal or its own failure) and the script did not
// run, or pkexec could not be started: what the user is told instead, pkexec's own
// English line after it. Empty for anything else.
std::string refusedAuthorisation(int status, const std::string& output) {
    // -1 is the Runner's status for a program that could not start.
    if (status == -1) return "无法启动管理员授权程序 pkexec，什么也没有删除。";
    const std::string said = pkexecLine(output);
    // Only status 126 or 127 together with a pkexec line counts as a refusal. A script exiting
    // with those codes in its own words gets an empty result, so its own complaint is used.
    if ((status != 126 && status != 127) || said.empty()) return {};
    if (said.find("Not authorized") != std::string::npos) return "管理员授权被拒绝，什么也没有删除。";
    if (said.find("Request dismissed") != std::string::npos) return "管理员授权已取消，什么也没有删除。";
    // Any other pkexec line falls back to a general pkexec error, with pkexec's line quoted after
    // it.
    const std::string why = said.find("No authentication agent") != std::string::npos
                                ? "没有可以询问管理员密码的授权窗口"
                                : "管理员授权程序 pkexec 出错";
    return why + "，什么也没有删除。\n（pkexec：" + said + "）";
}

// The lead comes first, then each place on its own line. With no places, a fixed "nothing found"
// text replaces the lead.
std::string placesText(const std::vector<std::string>& places, const char* lead) {
    if (places.empty()) return "没有找到需要保留的备份。";
    std::string text = lead;
    for (const auto& place : places) text += "\n" + place;
    return text;
}

} // namespace

// Owned through shared_ptr while the Runner callbacks hold only weak_ptr, so output arriving after
// the tab or the state is gone is dropped.
struct TabThreeController::UninstallState {
    std::string confirmation; // kUninstallAlert's text and where the backups stay
    std::string resultMessage, resultText;
    bool succeeded = false;
};

std::optional<std::vector<std::string>> TabThreeController::uninstallCommand() {
    // With no script among the resources the result is nullopt; the callers then report that
    // nothing was deleted.
    const auto script = plat::Paths::resourcePath(plat::Bundle::Kelvane, "uninstall", "sh");
    if (!script) return std::nullopt;
    // Resources live in <prefix>/share/Kelvane.
    const fs::path prefix = fs::weakly_canonical(plat::Paths::resourceFolder(plat::Bundle::Kelvane) / ".." / "..");
    std::string user;
    // If getpwuid fails, user stays empty but is still passed, which keeps the later arguments in
    // their positions.
    if (const passwd* pw = ::getpwuid(::getuid())) user = pw->pw_name;
    // The script reads these by position. The store folder is last, and uninstall reads it back
    // with command->back().
    return std::vector<std::string>{"pkexec",
                                    "/bin/sh",
                                    fs::weakly_canonical(*script).string(),
                                    prefix.string(),
                                    user,
                                    plat::Paths::perUserFolder().string(),
                                    plat::Paths::userFolder().string(),
                                    configuredStore().string()};
}

std::optional<std::vector<std::string>> TabThreeController::uninstallPreviewCommand() {
    auto command = uninstallCommand();
    if (!command) return std::nullopt;
    // Dropping "pkexec" runs the dry run without rights. "--dry-run" then goes right after the
    // script: /bin/sh <script> --dry-run <prefix> ...
    command->erase(command->begin());
    command->insert(command->begin() + 2, "--dry-run");
    return command;
}

void TabThreeController::prepareUninstall(const Runner& run, std::function<void()> ready) {
    // A fresh state expires the weak_ptr held by an earlier preview, so a late callback cannot
    // write into the new confirmation.
    uninstall_ = std::make_shared<UninstallState>();
    uninstall_->confirmation = std::string(kUninstallAlert.informativeText);
    const auto command = uninstallPreviewCommand();
    // Without a command or a runner, `ready` is still called, and the confirmation is just
    // kUninstallAlert's text.
    if (!command || !run) {
        if (ready) ready();
        return;
    }
    // The first element is the program; the rest go as its arguments.
    const std::vector<std::string> arguments(command->begin() + 1, command->end());
    std::weak_ptr<UninstallState> state = uninstall_;
    run(command->front(), arguments, [state, ready = std::move(ready)](int status, const std::string& output) {
        const auto s = state.lock();
        if (!s) return;
        const ScriptWords words = readScriptWords(output);
        s->confirmation += "\n\n";
        // Exit 0 lists the places. Any other status says the place is unknown, with the script's
        // last complaint in parentheses when there is one.
        if (status == 0)
            s->confirmation += placesText(words.places, "你的备份不会被删除，卸载后保留在：");
        else
            s->confirmation += "无法确定卸载后备份的位置" +
                               (words.complaint.empty() ? std::string() : "（" + words.complaint + "）") + "。";
        if (ready) ready();
    });
}

TabThreeController::Alert TabThreeController::uninstallAlert() const {
    Alert alert = kUninstallAlert;
    // informativeText then views uninstall_->confirmation, so it is valid while this state is
    // kept.
    if (uninstall_) alert.informativeText = uninstall_->confirmation;
    return alert;
}

void TabThreeController::uninstall(bool confirmed, const Runner& run, std::function<void()> finished) {
    if (!confirmed) return;
    // An uninstall without an earlier prepareUninstall still gets a state to hold its result.
    if (!uninstall_) uninstall_ = std::make_shared<UninstallState>();
    const auto command = uninstallCommand();
    if (!command || !run) {
        // Prints the same "failure!" a failed script run would, so stdout reports every confirmed
        // attempt.
        std::puts("failure!");
        std::fflush(stdout);
        uninstall_->succeeded = false;
        uninstall_->resultMessage = "卸载没有完成";
        uninstall_->resultText = "找不到卸载脚本，什么也没有删除。";
        if (finished) finished();
        return;
    }
    const std::vector<std::string> arguments(command->begin() + 1, command->end());
    std::weak_ptr<UninstallState> state = uninstall_;
    // Copied out while `command` is alive. On failure it names where the backups are when the
    // script named no place.
    const std::string store = command->back();
    run(command->front(), arguments,
        [state, store, finished = std::move(finished)](int status, const std::string& output) {
            // The output and status are printed before the lock, so they appear even when the
            // state is gone.
            std::fputs(output.c_str(), stdout);
            std::puts(status == 0 ? "success!" : "failure!");
            std::fflush(stdout);
            const auto s = state.lock();
            if (!s) return;
            ScriptWords words = readScriptWords(output);
            s->succeeded = status == 0;
            if (s->succeeded) {
                s->resultMessage = "塔维输入法已卸载";
                s->resultText = placesText(words.places, "你的备份保留在：");
            } else {
                // Nothing was moved unless the script says so: the backups are where they were.
                if (words.places.empty()) words.places.push_back(store);
                // pkexec's refusal is preferred; the script's last complaint is used only when
                // there was none.
                std::string complaint = refusedAuthorisation(status, output);
                if (complaint.empty()) complaint = words.complaint;
                s->resultMessage = "卸载没有完成";
                s->resultText = (complaint.empty() ? std::string() : complaint + "\n\n") +
                                placesText(words.places, "你的备份在：");
            }
            if (finished) finished();
        });
}

// False before any uninstall has run.
bool TabThreeController::uninstallSucceeded() const { return uninstall_ && uninstall_->succeeded; }

TabThreeController::Alert TabThreeController::uninstallResultAlert() const {
    // Before any uninstall the alert has empty texts. Afterwards it is critical only when the
    // uninstall failed.
    if (!uninstall_) return Alert{"", "", "好", "", false};
    return Alert{uninstall_->resultMessage, uninstall_->resultText, "好", "", !uninstall_->succeeded};
}

} // namespace kelvane
