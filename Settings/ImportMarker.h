#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvane {

// While an import runs, ".import-unfinished.plist" in the per-user folder (a private
// file, written atomically) names it; the file goes when the last import ends, however
// it ends. A program that ends in the middle of an import (the session's end, a kill)
// leaves it, and the next start says that the import did not finish: an import is
// all-or-nothing, so nothing of it was kept.
class ImportMarker {
public:
    // `what` names the kind of import for the user ("自定义短语"), `file` what is imported.
    ImportMarker(std::string what, std::string file);
    ~ImportMarker();
    ImportMarker(const ImportMarker&) = delete;
    ImportMarker& operator=(const ImportMarker&) = delete;

    // The import is committed: what follows (a clean-up) keeps it whatever happens,
    // so the marker goes now.
    void committed();

    // At start, before any import: reads and removes what an earlier run left, logs it
    // and keeps the sentence for the user (see takeUnfinishedMessage).
    static void checkAtStart(const std::filesystem::path& perUserFolder);
    // The sentence about imports an earlier run left unfinished; empty for none.
    // Cleared by the call.
    static std::string takeUnfinishedMessage();

    static constexpr const char* kFileName = ".import-unfinished.plist";

private:
    std::uint64_t id_ = 0;
};

} // namespace kelvane
