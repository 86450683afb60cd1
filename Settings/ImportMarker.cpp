/*
 * Tracks the imports under way in a process-wide registry and mirrors it in a marker file in the
 * per-user folder, so a later start can tell that the program ended mid-import. Each ImportMarker
 * adds its entry and rewrites the file on construction, then removes the entry on committed() or
 * destruction; the file is deleted once no import is left. At start, checkAtStart turns a leftover
 * file into a log line and a message for the user, which takeUnfinishedMessage hands out once.
 */
#include "Settings/ImportMarker.h"

#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace kelvane {
namespace fs = std::filesystem;

namespace {

struct Running {
    std::string what, file;
};

// All state sits behind one mutex. Ids start at 1 and are never reused, and the map keeps them
// ordered, so the file lists imports in the order they began.
struct Registry {
    std::mutex mutex;
    std::uint64_t next = 1;
    std::map<std::uint64_t, Running> running;
    std::string unfinishedMessage;
};

Registry& registry() {
    // Allocated and never freed, so markers that end during static destruction still find it.
    static Registry* r = new Registry;
    return *r;
}

// Under the registry's mutex: the file says what runs now, or is gone.
void writeMarker(const Registry& r) {
    const fs::path folder = plat::Paths::perUserFolder();
    const fs::path path = folder / ImportMarker::kFileName;
    // With nothing running, the file goes away. A missing file (ENOENT) already is the wanted
    // state, so it is not logged.
    if (r.running.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            plat::log("Kelvane: cannot remove " + path.string() + ": " + std::strerror(errno));
        return;
    }
    plat::PlistValue::Array imports;
    for (const auto& [id, run] : r.running)
        imports.emplace_back(plat::PlistValue::Dictionary{{"What", plat::PlistValue(run.what)},
                                                         {"File", plat::PlistValue(run.file)}});
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string error;
    const plat::PlistValue root(plat::PlistValue::Dictionary{{"Imports", plat::PlistValue(std::move(imports))}});
    // Written whole through the atomic helper, so a start that reads it finds either the earlier
    // list or the new one.
    if (!plat::writePrivateFileAtomically(path, plat::plistToXml(root), &error))
        plat::log("Kelvane: cannot note the import under way in " + path.string() + ": " + error);
}

} // namespace

ImportMarker::ImportMarker(std::string what, std::string file) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    id_ = r.next++;
    r.running.emplace(id_, Running{std::move(what), std::move(file)});
    writeMarker(r);
}

ImportMarker::~ImportMarker() { committed(); }

void ImportMarker::committed() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // erase yields 1 only the first time, so committed() followed by the destructor rewrites the
    // file once.
    if (r.running.erase(id_)) writeMarker(r);
}

void ImportMarker::checkAtStart(const fs::path& perUserFolder) {
    const fs::path path = perUserFolder / kFileName;
    struct stat st {};
    // No file (lstat does not follow a link) means the last run ended with no import open.
    if (::lstat(path.c_str(), &st) != 0) return;
    std::string described;
    // Our own file only: anything else in its place is set aside unread, and a
    // damaged one set aside as it is.
    const plat::UnfitOwnFile unfit = plat::unfitOwnFile(st, true);
    plat::DictionaryFileRead read;
    if (!unfit) read = plat::readDictionaryFile(path, 64 * 1024);
    if (!unfit && read.ok()) {
        const plat::PlistValue root(read.dictionary);
        if (const plat::PlistValue* imports = root.find("Imports"))
            if (const auto* list = imports->asArray())
                for (const auto& entry : *list) {
                    const plat::PlistValue* what = entry.find("What");
                    const plat::PlistValue* file = entry.find("File");
                    // Entries without a string "What" are skipped. Two entries, A with file f and
                    // B without, give A“f”、B.
                    if (!what || !what->stringPtr()) continue;
                    std::string one = *what->stringPtr();
                    if (file && file->stringPtr() && !file->stringPtr()->empty())
                        one += "“" + *file->stringPtr() + "”";
                    described += (described.empty() ? "" : "、") + one;
                }
        // Removed after reading, so one leftover is reported only once.
        if (::unlink(path.c_str()) != 0) plat::log("Kelvane: cannot remove " + path.string() + ": " + std::strerror(errno));
    } else {
        const std::string why = unfit ? std::string("it ") + unfit.reason : read.reason;
        const fs::path aside = plat::asideName(path, unfit ? "unusable" : "damaged", std::chrono::system_clock::now());
        if (::rename(path.c_str(), aside.c_str()) == 0)
            plat::log("Kelvane: " + path.string() + " cannot be used (" + why + "): moved to " + aside.string());
        else
            plat::log("Kelvane: " + path.string() + " cannot be used (" + why + ") nor moved: " + std::strerror(errno));
    }
    // Any leftover file counts as an unfinished import, even one that was set aside unread.
    plat::log("Kelvane: an import did not finish when the program last ended" +
              (described.empty() ? std::string() : " (" + described + ")") + "; nothing of it was kept");
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.unfinishedMessage = "上次的导入没有完成" + (described.empty() ? std::string() : "（" + described + "）") +
                          "：程序在导入中途结束，这次导入的内容一条也没有保存，词库仍是导入前的样子。请重新导入。";
}

std::string ImportMarker::takeUnfinishedMessage() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Emptied as it is returned, so a second call yields an empty string.
    return std::exchange(r.unfinishedMessage, {});
}

} // namespace kelvane
