/*
 * Makes `folder` absolute and normalized, then hands it to `open`; when no launcher is given or it
 * reports failure, the path is logged and returned inside a user message.
 */
#include "Settings/Tables/FolderOpening.h"

#include "Platform/Foundation/Log.h"

namespace kelvane {

namespace fs = std::filesystem;

std::optional<std::string> openFolder(const fs::path& folder, const std::function<bool(const fs::path&)>& open) {
    std::error_code ec;
    fs::path full = fs::absolute(folder, ec);
    if (ec) full = folder;
    full = full.lexically_normal();
    if (open && open(full)) return std::nullopt;
    plat::log("openFolder: nothing opened " + full.string());
    return "无法打开文件夹，请在文件管理器中前往：\n" + full.string();
}

} // namespace kelvane
