// The note of an import under way, as the next start finds it.
#include "Settings/ImportMarker.h"

#include "Platform/Foundation/Paths.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>
#include <memory>

namespace {

namespace fs = std::filesystem;
using kelvane::ImportMarker;

// An import cut short leaves the note naming it; the next start says so once, naming
// each import, and removes the note. Anything else in the note's place is set aside.
TEST(ImportMarkerTest, AnImportCutShortIsToldOnceAtTheNextStart) {
    const fs::path folder = plat::Paths::perUserFolder();
    fs::create_directories(folder);
    const fs::path note = folder / ImportMarker::kFileName;
    const fs::path kept = folder / "kept-note";
    {
        const ImportMarker phrases("自定义短语", "phrases.txt");
        const ImportMarker table("码表", "wubi.txt");
        ASSERT_TRUE(fs::exists(note));
        // What the file holds when the program ends in the middle.
        fs::copy_file(note, kept, fs::copy_options::overwrite_existing);
    }
    EXPECT_FALSE(fs::exists(note)) << "the note outlived the imports";
    fs::rename(kept, note);

    ImportMarker::checkAtStart(folder);
    const std::string told = ImportMarker::takeUnfinishedMessage();
    EXPECT_NE(told.find("自定义短语“phrases.txt”"), std::string::npos) << told;
    EXPECT_NE(told.find("码表“wubi.txt”"), std::string::npos) << told;
    EXPECT_FALSE(fs::exists(fs::symlink_status(note)));
    EXPECT_EQ(ImportMarker::takeUnfinishedMessage(), "");
    ImportMarker::checkAtStart(folder);
    EXPECT_EQ(ImportMarker::takeUnfinishedMessage(), "");

    // A folder in its place: set aside unread, and the cut-short import still told.
    fs::create_directories(note / "inside");
    ImportMarker::checkAtStart(folder);
    EXPECT_NE(ImportMarker::takeUnfinishedMessage().find("上次的导入没有完成"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(note)));
    bool setAside = false;
    for (const auto& entry : fs::directory_iterator(folder))
        setAside |= entry.path().filename().string().starts_with(std::string(ImportMarker::kFileName) + ".unusable-") &&
                    fs::exists(entry.path() / "inside");
    EXPECT_TRUE(setAside);
}


// A damaged note, or another account's, is set aside as it is, not deleted; the
// cut-short import is still told. One committed import's note goes at its commit.
TEST(ImportMarkerTest, ADamagedNoteIsSetAsideAndACommittedImportLeavesNone) {
    const fs::path folder = plat::Paths::perUserFolder();
    fs::create_directories(folder);
    const fs::path note = folder / ImportMarker::kFileName;
    for (const bool otherAccount : {false, true}) {
        SCOPED_TRACE(otherAccount ? "another account's" : "damaged");
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(ImportMarker::kFileName)) fs::remove_all(entry.path());
        {
            std::ofstream out(note);
            out << (otherAccount ? "<plist version=\"1.0\"><dict/></plist>" : "<plist");
        }
        if (otherAccount) ASSERT_EQ(::chown(note.c_str(), 12345, 12345), 0);
        ImportMarker::checkAtStart(folder);
        EXPECT_NE(ImportMarker::takeUnfinishedMessage().find("上次的导入没有完成"), std::string::npos);
        EXPECT_FALSE(fs::exists(fs::symlink_status(note)));
        std::string asideBytes;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(std::string(ImportMarker::kFileName) + ".")) {
                std::ifstream in(entry.path());
                asideBytes.assign(std::istreambuf_iterator<char>(in), {});
            }
        EXPECT_EQ(asideBytes.rfind("<plist", 0), 0u) << "not kept as it was";
    }

    ImportMarker marker("扩展词库", "words");
    ASSERT_TRUE(fs::exists(note));
    marker.committed();
    EXPECT_FALSE(fs::exists(note));
}
} // namespace
