#include "Platform/Foundation/PendingSettings.h"

#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Plist.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using plat::PlistValue;

plat::UnwrittenFile unwritten(const std::string& name, std::map<std::string, std::optional<PlistValue>> changed) {
    plat::UnwrittenFile file;
    file.name = name;
    file.cause = plat::UnwrittenFile::Cause::lockHeld;
    file.changed = std::move(changed);
    return file;
}

std::optional<PlistValue> stored(const fs::path& file, const std::string& key) {
    auto dict = plat::readPlistFile(file, PlistValue::Type::Dictionary);
    const PlistValue* value = dict ? dict->find(key) : nullptr;
    return value ? std::optional<PlistValue>(*value) : std::nullopt;
}

std::size_t setAside(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".pending-settings.plist.damaged-", 0) == 0) ++n;
    return n;
}

// The changes the ends of both programs kept (each its own files and keys, one key
// in both: the later end's value wins) are all written by one next start.
TEST(PendingSettings, WhatBothProgramsKeptIsWrittenByOneStart) {
    const fs::path folder = taviro::test::freshDir("pending-both");
    ASSERT_TRUE(plat::keepPendingSettings(
        folder, {unwritten("config.plist", {{"S2T", PlistValue(true)}, {"fontSize", PlistValue(18)}})}));
    ASSERT_TRUE(plat::keepPendingSettings(
        folder, {unwritten("config.plist", {{"fontSize", PlistValue(24)}}),
                 unwritten("silence.plist", {{"org.example.app", PlistValue("App")}})}));
    const auto outcome = plat::finishPendingSettings(folder);
    EXPECT_TRUE(outcome.lost.empty());
    EXPECT_TRUE(outcome.text.empty()) << outcome.text;
    EXPECT_EQ(stored(folder / "config.plist", "S2T"), PlistValue(true));
    EXPECT_EQ(stored(folder / "config.plist", "fontSize"), PlistValue(24));
    EXPECT_EQ(stored(folder / "silence.plist", "org.example.app"), PlistValue("App"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / plat::kPendingSettingsName)));
    // Done: a second start has nothing to do.
    EXPECT_TRUE(plat::finishPendingSettings(folder).written.empty());
}

// Something else in the kept file's place (planted, or left by a tool) is set aside
// unread and told once; nothing it leads to is read or changed, and config.plist is
// left as it is.
TEST(PendingSettings, SomethingElseInTheKeptFilesPlaceIsSetAsideUnread) {
    const struct {
        const char* name;
        std::function<void(const fs::path& place, const fs::path& outside)> plant;
    } cases[] = {
        {"a link to a kept file elsewhere", [](const fs::path& place, const fs::path& outside) { fs::create_symlink(outside, place); }},
        {"a hard link", [](const fs::path& place, const fs::path& outside) { fs::create_hard_link(outside, place); }},
        {"a folder", [](const fs::path& place, const fs::path&) { fs::create_directory(place); }},
        {"a FIFO", [](const fs::path& place, const fs::path&) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }},
        {"a damaged file", [](const fs::path& place, const fs::path&) { ASSERT_TRUE(plat::writeFileAtomically(place, "<plist")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = taviro::test::freshDir("pending-place");
        const fs::path outsideFolder = taviro::test::freshDir("pending-outside");
        // A well-formed kept file outside the folder, asking for S2T.
        ASSERT_TRUE(plat::keepPendingSettings(outsideFolder, {unwritten("config.plist", {{"S2T", PlistValue(true)}})}));
        const fs::path outside = outsideFolder / plat::kPendingSettingsName;
        const auto before = plat::readWholeFile(outside);
        ASSERT_TRUE(before.has_value());
        c.plant(folder / plat::kPendingSettingsName, outside);

        const auto outcome = plat::finishPendingSettings(folder);
        EXPECT_NE(outcome.text.find("已移开"), std::string::npos) << outcome.text;
        EXPECT_EQ(setAside(folder), 1u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / plat::kPendingSettingsName)));
        EXPECT_FALSE(fs::exists(folder / "config.plist"));
        EXPECT_EQ(plat::readWholeFile(outside), before);
        EXPECT_TRUE(plat::finishPendingSettings(folder).text.empty());
    }
}

// The kept file is its owner's alone, whatever the umask.
TEST(PendingSettings, TheKeptFileIsPrivate) {
    const fs::path folder = taviro::test::freshDir("pending-mode");
    const mode_t old = ::umask(0);
    const bool kept = plat::keepPendingSettings(folder, {unwritten("config.plist", {{"S2T", PlistValue(true)}})});
    ::umask(old);
    ASSERT_TRUE(kept);
    struct stat st {};
    ASSERT_EQ(::lstat((folder / plat::kPendingSettingsName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
