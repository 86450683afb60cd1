#include "Platform/Foundation/PendingSettings.h"

#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Plist.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>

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


// Processes keeping at once (two programs ending together) each add their own: no
// keep drops what another kept.
TEST(PendingSettings, ProcessesKeepingAtOnceLoseNothing) {
    for (int round = 0; round < 10; ++round) {
        const fs::path folder = taviro::test::freshDir("pending-at-once");
        const fs::path go = folder / "go";
        constexpr int kProcesses = 4;
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!fs::exists(go) && std::chrono::steady_clock::now() < deadline) {}
                const bool kept = plat::keepPendingSettings(
                    folder, {unwritten("config.plist", {{"Key" + std::to_string(i), PlistValue(true)}})});
                ::_exit(kept ? 0 : 1);
            }
            ASSERT_GT(pid, 0);
            children.push_back(pid);
        }
        ASSERT_TRUE(plat::writeFileAtomically(go, "go"));
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const auto outcome = plat::finishPendingSettings(folder);
        for (int i = 0; i < kProcesses; ++i)
            EXPECT_EQ(stored(folder / "config.plist", "Key" + std::to_string(i)), PlistValue(true)) << "round " << round;
    }
}

// Another account's kept file is not applied: it is set aside and told once.
TEST(PendingSettings, AnotherAccountsKeptFileIsSetAside) {
    const fs::path folder = taviro::test::freshDir("pending-owner");
    ASSERT_TRUE(plat::keepPendingSettings(folder, {unwritten("config.plist", {{"S2T", PlistValue(true)}})}));
    ASSERT_EQ(::chown((folder / plat::kPendingSettingsName).c_str(), 12345, 12345), 0);
    const auto outcome = plat::finishPendingSettings(folder);
    EXPECT_NE(outcome.text.find("已移开"), std::string::npos) << outcome.text;
    EXPECT_EQ(setAside(folder), 1u);
    EXPECT_FALSE(fs::exists(folder / "config.plist"));
    EXPECT_TRUE(plat::finishPendingSettings(folder).text.empty());
}

// A file kept by the earlier version (each key with what the file held then) is
// still read: a key is written where the file still holds that, else given up.
TEST(PendingSettings, AFileKeptByTheEarlierVersionIsStillRead) {
    const fs::path folder = taviro::test::freshDir("pending-earlier");
    ASSERT_TRUE(plat::writePlistFile(folder / "config.plist",
                                     PlistValue(PlistValue::Dictionary{{"S2T", PlistValue(false)},
                                                                       {"FontSize", PlistValue(20)},
                                                                       {"ZRepeat", PlistValue(true)}})));
    ASSERT_TRUE(plat::writeFileAtomically(folder / plat::kPendingSettingsName, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>config.plist</key><dict><key>Changes</key><array>
<dict><key>Key</key><string>S2T</string><key>Value</key><true/><key>Was</key><false/></dict>
<dict><key>Key</key><string>FontSize</string><key>Value</key><integer>18</integer><key>Was</key><integer>16</integer></dict>
<dict><key>Key</key><string>ZRepeat</string><key>Value</key><false/></dict>
</array></dict></dict></plist>)"));
    const auto outcome = plat::finishPendingSettings(folder);
    EXPECT_EQ(stored(folder / "config.plist", "S2T"), PlistValue(true));
    EXPECT_EQ(stored(folder / "config.plist", "FontSize"), PlistValue(20));
    EXPECT_EQ(stored(folder / "config.plist", "ZRepeat"), PlistValue(true));
    EXPECT_NE(outcome.text.find("候选字号"), std::string::npos) << outcome.text;
    EXPECT_NE(outcome.text.find("z 键重复上屏"), std::string::npos) << outcome.text;
    EXPECT_FALSE(fs::exists(folder / plat::kPendingSettingsName));
}

// A settings file made unusable during the session is set aside first (and told as
// such); the kept change then goes in a new file, not dropped as changed since.
TEST(PendingSettings, AnUnusableSettingsFileIsSetAsideBeforeTheKeptChangeIsWritten) {
    for (const char* damage : {"<plist", "folder"}) {
        SCOPED_TRACE(damage);
        const fs::path folder = taviro::test::freshDir("pending-unusable");
        ASSERT_TRUE(plat::keepPendingSettings(folder, {unwritten("config.plist", {{"S2T", PlistValue(true)}})}));
        if (std::string(damage) == "folder") fs::create_directory(folder / "config.plist");
        else ASSERT_TRUE(plat::writeFileAtomically(folder / "config.plist", damage));
        const auto outcome = plat::finishPendingSettings(folder);
        ASSERT_EQ(outcome.setAside.size(), 1u);
        EXPECT_EQ(outcome.setAside[0].first, folder / "config.plist");
        EXPECT_TRUE(outcome.lost.empty());
        EXPECT_TRUE(outcome.text.empty()) << outcome.text;
        EXPECT_EQ(stored(folder / "config.plist", "S2T"), PlistValue(true));
    }
}
} // namespace
