/*
 * Tests the plist dictionary file layer: merging changes into a file under a lock, reading it with
 * a state that says what is wrong, following or refusing symbolic links, and moving damaged files
 * aside. Each case starts from a fresh folder from freshDir, lays down the starting file, link or
 * obstacle, then calls mergeIntoDictionaryFile, readDictionaryFile or loadDictionaryFile. It
 * checks both the returned outcome and what is left on disk. Merges take the file, a lock file
 * path (usually configLockPath of the folder) and a bound on how long to wait for that lock, and
 * loadDictionaryFile reports a file it moved aside through its out-parameter.
 */
#include "Platform/Foundation/DictionaryFile.h"

#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using plat::DictionaryChanges;
using plat::MergeOutcome;
using plat::PlistValue;
using State = plat::DictionaryFileRead::State;

// Builds a Dictionary straight from a brace list, so the case tables can spell out starting and
// expected contents inline.
PlistValue::Dictionary dict(std::initializer_list<std::pair<const std::string, PlistValue>> entries) {
    return PlistValue::Dictionary(entries);
}

// What a merge makes of the file on disk, case by case.
TEST(DictionaryFile, MergeAppliesOnlyTheChangesToTheFileOnDisk) {
    // Used as the third member of DictionaryChanges; in "fill what the file holds badly" the
    // file's integer 1 under "a" fails it, so the fill value false replaces it, while "b" already
    // holds true, passes, and keeps its value although the fill offers false.
    const auto keepsBools = [](const std::string&, const PlistValue& v) { return v.isBool(); };
    // Changes are given positionally: the first map sets a key or, with nullopt, removes it; the
    // second fills keys only when missing (or rejected by the predicate); the fourth, a whole map,
    // is written only when no file exists, as the last two cases show.
    const struct {
        const char* name;
        std::optional<PlistValue::Dictionary> onDisk; // none: no file
        DictionaryChanges changes;
        PlistValue::Dictionary expected;
    } cases[] = {
        {"set and remove", dict({{"a", 1}, {"b", 2}, {"other", "x"}}),
         DictionaryChanges{{{"a", PlistValue(5)}, {"b", std::nullopt}}, {}, {}, {}, {}},
         dict({{"a", 5}, {"other", "x"}})},
        {"fill only what is missing", dict({{"a", 1}}),
         DictionaryChanges{{}, {{"a", PlistValue(9)}, {"c", PlistValue(3)}}, {}, {}, {}},
         dict({{"a", 1}, {"c", 3}})},
        {"fill what the file holds badly", dict({{"a", 1}, {"b", true}}),
         DictionaryChanges{{}, {{"a", PlistValue(false)}, {"b", PlistValue(false)}}, keepsBools, {}, {}},
         dict({{"a", false}, {"b", true}})},
        {"no file: changes and fill", std::nullopt,
         DictionaryChanges{{{"a", PlistValue(1)}}, {{"b", PlistValue(2)}}, {}, {}, {}}, dict({{"a", 1}, {"b", 2}})},
        {"no file: the whole map", std::nullopt,
         DictionaryChanges{{{"a", PlistValue("1")}}, {}, {}, dict({{"a", "1"}, {"z", "26"}}), {}},
         dict({{"a", "1"}, {"z", "26"}})},
        {"file there: the whole map is not used", dict({{"q", "17"}}),
         DictionaryChanges{{{"a", PlistValue("1")}}, {}, {}, dict({{"a", "1"}, {"z", "26"}}), {}},
         dict({{"a", "1"}, {"q", "17"}})},
    };
    // Every case gets its own fresh folder, so a file written by one case never becomes the
    // starting file of the next.
    for (const auto& c : cases) {
        const fs::path folder = taviro::test::freshDir("merge");
        const fs::path file = folder / "settings.plist";
        if (c.onDisk) {
            ASSERT_TRUE(plat::writePlistFile(file, PlistValue(*c.onDisk))) << c.name;
        }
        // Both the outcome's onDisk and a separate read afterwards must equal the expected map, so
        // the reported result and the stored file cannot differ.
        const MergeOutcome out =
            plat::mergeIntoDictionaryFile(file, plat::configLockPath(folder), c.changes, std::chrono::seconds(1));
        ASSERT_TRUE(out.ok()) << c.name << ": " << out.error;
        EXPECT_EQ(out.onDisk, c.expected) << c.name;
        const auto read = plat::readDictionaryFile(file);
        ASSERT_TRUE(read.ok()) << c.name;
        EXPECT_EQ(read.dictionary, c.expected) << c.name;
    }
}

// A file that cannot be read, a file the caller rejects, and a lock held elsewhere:
// nothing is written.
TEST(DictionaryFile, MergeRefusesWhatItCannotReadAndWaitsBoundedForTheLock) {
    const fs::path folder = taviro::test::freshDir("merge-refused");
    const fs::path file = folder / "settings.plist";
    DictionaryChanges changes;
    changes.changed.emplace("a", PlistValue(1));

    // Bytes that are no plist: the merge must refuse rather than replace a file it could not
    // parse, and the garbage stays byte for byte.
    ASSERT_TRUE(plat::writeFileAtomically(file, "garbage"));
    auto out = plat::mergeIntoDictionaryFile(file, plat::configLockPath(folder), changes, std::chrono::seconds(1));
    EXPECT_EQ(out.status, MergeOutcome::Status::refused);
    EXPECT_EQ(plat::readWholeFile(file), "garbage");

    ASSERT_TRUE(plat::writePlistFile(file, PlistValue(dict({{"n", 2}}))));
    // The accepts predicate sees the dictionary read from disk, here {n: 2}, and rejects it
    // because it holds "n"; it is cleared afterwards so the lock case fails only for the lock.
    changes.accepts = [](const PlistValue::Dictionary& d) { return !d.contains("n"); };
    out = plat::mergeIntoDictionaryFile(file, plat::configLockPath(folder), changes, std::chrono::seconds(1));
    EXPECT_EQ(out.status, MergeOutcome::Status::refused);
    changes.accepts = {};

    // Holding the lock here makes the next merge wait its 20 ms bound and then give up with
    // lockTimeout instead of blocking.
    auto held = plat::FileLock::acquire(plat::configLockPath(folder), std::chrono::seconds(1));
    ASSERT_TRUE(held.has_value());
    out = plat::mergeIntoDictionaryFile(file, plat::configLockPath(folder), changes, std::chrono::milliseconds(20));
    EXPECT_EQ(out.status, MergeOutcome::Status::lockTimeout);
    // Released before reading, which shows that none of the three refused merges changed {n: 2}.
    held.reset();
    EXPECT_EQ(plat::readDictionaryFile(file).dictionary, dict({{"n", 2}}));
}

// A merge that writes nothing says why, as the exit lines tell it: the lock held by
// another program, or the file's place or the lock file unusable. A file that exists
// while there is nothing to write is no failure, whatever stands there.
TEST(DictionaryFile, AnUnwrittenFileSaysWhetherTheLockWasHeldOrThePlaceUnusable) {
    using Cause = plat::UnwrittenFile::Cause;
    // Each case's block sets up its obstacle and returns a lock to keep held through the merge, or
    // an empty optional when there is none; an empty cause means the merge must succeed.
    const struct {
        const char* name;
        std::function<std::optional<plat::FileLock>(const fs::path& file, const fs::path& lockFile)> block;
        bool changes;
        std::optional<Cause> cause; // none: written
    } cases[] = {
        {"the lock held elsewhere",
         [](const fs::path&, const fs::path& lock) { return plat::FileLock::acquire(lock, std::chrono::seconds(1)); },
         true, Cause::lockHeld},
        {"the lock's folder taken by a file",
         [](const fs::path&, const fs::path& lock) {
             // A regular file standing where the lock's folder was makes the lock file impossible
             // to create, which must count as unusable rather than as held.
             fs::remove(lock.parent_path());
             plat::writeFileAtomically(lock.parent_path(), "not a folder");
             return std::optional<plat::FileLock>();
         },
         true, Cause::unusable},
        {"a folder in the file's place",
         [](const fs::path& file, const fs::path&) {
             // A folder at the settings file's path with a change to write: the write cannot
             // happen, so the cause is unusable.
             fs::create_directory(file);
             return std::optional<plat::FileLock>();
         },
         true, Cause::unusable},
        {"a folder in the file's place, nothing to write",
         [](const fs::path& file, const fs::path&) {
             // The same folder with nothing to write: the merge succeeds and the folder is left
             // standing, as the check after it confirms.
             fs::create_directory(file);
             return std::optional<plat::FileLock>();
         },
         false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = taviro::test::freshDir("unwritten");
        const fs::path file = folder / "silence.plist";
        // The lock in a folder of its own beside the file, so that a case can take its place.
        const fs::path lockFile = folder / "locks" / ".config.plist.lock";
        // Created first, so that a case's block has a lock folder to remove and replace.
        fs::create_directory(lockFile.parent_path());
        const auto held = c.block(file, lockFile);
        DictionaryChanges changes;
        if (c.changes) changes.changed.emplace("a", PlistValue("A"));
        const auto out = plat::mergeIntoDictionaryFile(file, lockFile, changes, std::chrono::milliseconds(20));
        // ok() must be exactly the opposite of having an expected cause, so a refusal can never
        // pass as written.
        ASSERT_EQ(out.ok(), !c.cause) << out.error;
        if (!c.cause) {
            EXPECT_TRUE(fs::is_directory(file));
            continue;
        }
        const auto unwritten = plat::unwrittenFile(file, out);
        EXPECT_EQ(unwritten.name, "silence.plist");
        EXPECT_EQ(unwritten.cause, *c.cause);
        // Two entries joined into one line: the first must start the line as "config.plist: ", the
        // second follows after "; " with the wording chosen by its cause.
        const std::string line = plat::describeUnwritten({plat::unwrittenFile(folder / "config.plist", out), unwritten});
        EXPECT_TRUE(line.starts_with("config.plist: ")) << line;
        EXPECT_NE(line.find("; silence.plist: " + std::string(*c.cause == Cause::lockHeld ? "locked by another program"
                                                                                         : "cannot be used")),
                  std::string::npos)
            << line;
    }
}

TEST(DictionaryFile, ReadTellsWhatIsWrong) {
    const fs::path folder = taviro::test::freshDir("read");
    const struct {
        const char* name;
        std::optional<std::string> bytes; // none: a folder in its place
        // When nonzero, the written file is resized to this many bytes, one past
        // kMaxDictionaryFileSize, so it is too large without writing that much data.
        std::uintmax_t sparseSize;
        State state;
    } cases[] = {
        {"good", std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>"), 0, State::readable},
        {"empty", std::string(), 0, State::damaged},
        {"garbage", std::string("\x01\x02zz"), 0, State::damaged},
        {"Latin-1", std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>"
                                "<string>caf\xE9</string></dict></plist>"),
         0, State::damaged},
        {"string root", std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>"), 0,
         State::damaged},
        {"too large", std::string(), plat::kMaxDictionaryFileSize + 1, State::tooLarge},
        {"a folder", std::nullopt, 0, State::notAFile},
    };
    // An empty file and a root that is no dictionary are damaged, not missing; a folder in the
    // file's place is notAFile.
    for (const auto& c : cases) {
        const fs::path file = folder / c.name;
        if (c.bytes) {
            ASSERT_TRUE(plat::writeFileAtomically(file, *c.bytes)) << c.name;
            if (c.sparseSize) fs::resize_file(file, c.sparseSize);
        } else {
            fs::create_directories(file);
        }
        EXPECT_EQ(plat::readDictionaryFile(file).state, c.state) << c.name;
    }
    // A path with nothing at it is the only case read as missing.
    EXPECT_EQ(plat::readDictionaryFile(folder / "absent").state, State::missing);
    // Not even a link to a good file is followed here (the replacement journal is read so).
    fs::create_symlink(folder / "good", folder / "a link");
    // Even a link leading to the good file reads as notAFile: readDictionaryFile never follows
    // links.
    EXPECT_EQ(plat::readDictionaryFile(folder / "a link").state, State::notAFile);
}

// Sorted, so folder contents compare equal whatever order the directory listing returns.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A settings file kept elsewhere (a dotfiles folder) and linked in: read through the
// link, and written by a rename beside its target, so that the link stays, the
// target keeps its mode and nothing is left behind in either folder.
TEST(DictionaryFile, ASettingsFileLinkedToAFileOfOursIsReadAndWrittenThere) {
    // The relative link is resolved from the link's own folder: "../dotfiles/config.plist" from
    // home/TaviroMac reaches home/dotfiles/config.plist, the same target as the absolute form.
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "relative link" : "absolute link");
        const fs::path home = taviro::test::freshDir("linked");
        const fs::path folder = home / "TaviroMac", dotfiles = home / "dotfiles";
        fs::create_directories(folder);
        fs::create_directories(dotfiles);
        const fs::path target = dotfiles / "config.plist", file = folder / "config.plist";
        ASSERT_TRUE(plat::writePlistFile(target, PlistValue(dict({{"a", 1}, {"theirs", "x"}}))));
        // Owner read-write, group read: a mode the write must keep on the target.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        fs::create_symlink(relative ? fs::path("../dotfiles/config.plist") : target, file);

        std::optional<plat::SetAsideFile> aside;
        // A link to a regular file of ours loads through the link, with nothing set aside.
        const auto read = plat::loadDictionaryFile(file, plat::configLockPath(folder), std::chrono::seconds(1), &aside);
        ASSERT_TRUE(read.ok()) << read.reason;
        EXPECT_FALSE(aside.has_value());
        EXPECT_EQ(read.dictionary, dict({{"a", 1}, {"theirs", "x"}}));

        DictionaryChanges changes;
        changes.changed.emplace("a", PlistValue(2));
        const auto out = plat::mergeIntoDictionaryFile(file, plat::configLockPath(folder), changes, std::chrono::seconds(1));
        ASSERT_TRUE(out.ok()) << out.error;
        // The merge reports a replacement, yet the link itself must still be a link, with the new
        // value written at its target.
        EXPECT_TRUE(out.replaced);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
        EXPECT_EQ(plat::readDictionaryFile(target).dictionary, dict({{"a", 2}, {"theirs", "x"}}));
        EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // Exactly one name in each folder, plus the lock file beside the link, so no temporary
        // file from the rename is left behind.
        EXPECT_EQ(namesIn(dotfiles), std::vector<std::string>{"config.plist"});
        EXPECT_EQ(namesIn(folder), (std::vector<std::string>{".config.plist.lock", "config.plist"}));
    }
}

// Any other link in a settings file's place is something other than a file: never
// read nor written through; the load renames the link itself aside (what it leads to
// stays untouched, the user is told why in Chinese), and the next merge writes a
// regular file in its place.
TEST(DictionaryFile, AnyOtherLinkInASettingsFilesPlaceIsSetAsideItself) {
    // A readable plist used by the hard-link and other-account cases, so those links lead to a
    // good file and are refused for what they are, not for bad contents.
    const std::string good = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer>"
                             "</dict></plist>";
    const struct {
        const char* name;
        // Makes what the link leads to in `dotfiles`; returns the link's target.
        std::function<fs::path(const fs::path& dotfiles)> make;
        // A fragment that must appear in the user-facing reason given for setting the link aside.
        const char* userReason;
    } cases[] = {
        {"dangling", [](const fs::path& d) { return d / "absent.plist"; }, "指向的文件不存在"},
        {"a loop", [](const fs::path& d) { fs::create_symlink(d / "loop-b", d / "loop-a");
                                             fs::create_symlink(d / "loop-a", d / "loop-b");
                                             return d / "loop-a"; }, "指向的文件不存在"},
        {"to a folder", [](const fs::path& d) { fs::create_directory(d / "sub"); return d / "sub"; }, "文件夹"},
        {"to a FIFO", [](const fs::path& d) { ::mkfifo((d / "fifo").c_str(), 0600); return d / "fifo"; },
         "不是普通文件"},
        {"to a file with another hard link",
         [&](const fs::path& d) {
             EXPECT_TRUE(plat::writeFileAtomically(d / "one.plist", good));
             fs::create_hard_link(d / "one.plist", d / "two.plist");
             return d / "one.plist";
         },
         "硬链接"},
        {"to another account's file",
         [&](const fs::path& d) {
             EXPECT_TRUE(plat::writeFileAtomically(d / "theirs.plist", good));
             // Only root can give a file away; others meet root's files everywhere.
             if (::geteuid() == 0) {
                 // Running as root, the file is handed to other ids so it belongs to another
                 // account.
                 EXPECT_EQ(::chown((d / "theirs.plist").c_str(), 65534, 65534), 0);
             }
             return ::geteuid() == 0 ? d / "theirs.plist" : fs::path("/etc/hostname");
         },
         "另一个账户"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = taviro::test::freshDir("bad-link");
        const fs::path folder = home / "TaviroMac", dotfiles = home / "dotfiles";
        fs::create_directories(folder);
        fs::create_directories(dotfiles);
        const fs::path target = c.make(dotfiles), file = folder / "config.plist";
        fs::create_symlink(target, file);
        // Taken before the merge and load, to prove afterwards that nothing was created, renamed
        // or removed where the link points.
        const auto before = namesIn(dotfiles);
        std::error_code ec;
        std::optional<std::string> bytes;
        // Kept only when the target is a regular file, so the end can check its bytes are
        // unchanged; the error_code overload keeps a looping link from throwing.
        if (fs::is_regular_file(target, ec)) bytes = plat::readWholeFile(target);

        DictionaryChanges changes;
        changes.changed.emplace("a", PlistValue(2));
        // A merge alone never writes through such a link; it refuses.
        auto out = plat::mergeIntoDictionaryFile(file, plat::configLockPath(folder), changes, std::chrono::seconds(1));
        EXPECT_EQ(out.status, MergeOutcome::Status::refused);

        std::optional<plat::SetAsideFile> aside;
        // The load renames the link itself: the settings path reads as missing, the aside name is
        // a link still pointing at the same target, and its state is notAFile.
        const auto read = plat::loadDictionaryFile(file, plat::configLockPath(folder), std::chrono::seconds(1), &aside);
        EXPECT_EQ(read.state, State::missing);
        ASSERT_TRUE(aside.has_value());
        EXPECT_EQ(aside->state, State::notAFile);
        EXPECT_NE(aside->userReason.find(c.userReason), std::string::npos) << aside->userReason;
        EXPECT_TRUE(aside->aside.filename().string().starts_with("config.plist.damaged-"));
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(aside->aside)));
        EXPECT_EQ(fs::read_symlink(aside->aside), target);
        const std::string sentence = plat::setAsideSentence(file, *aside);
        EXPECT_NE(sentence.find(aside->aside.filename().string()), std::string::npos) << sentence;
        // The sentence for the user names the aside file but does not carry the technical reason
        // text.
        EXPECT_EQ(sentence.find(aside->reason), std::string::npos) << sentence;

        // With the link moved away, the next merge writes a regular file holding only the change.
        out = plat::mergeIntoDictionaryFile(file, plat::configLockPath(folder), changes, std::chrono::seconds(1));
        ASSERT_TRUE(out.ok()) << out.error;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(plat::readDictionaryFile(file).dictionary, dict({{"a", 2}}));
        EXPECT_EQ(namesIn(dotfiles), before);
        if (bytes) {
            EXPECT_EQ(plat::readWholeFile(target), bytes);
        }
    }
}

// The first load moves a damaged file aside with a time stamp; a second one (the
// other program) finds nothing left to move; a name already taken gets a number.
TEST(DictionaryFile, LoadSetsADamagedFileAsideOnce) {
    const fs::path folder = taviro::test::freshDir("aside");
    const fs::path file = folder / "config.plist";
    // One time stamp for every load, so round 1's aside name collides with round 0's and must get
    // the "-2" suffix.
    const auto when = std::chrono::system_clock::now();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(plat::writeFileAtomically(file, "broken " + std::to_string(round)));
        std::optional<plat::SetAsideFile> first, second;
        const auto a = plat::loadDictionaryFile(file, plat::configLockPath(folder), std::chrono::seconds(1), &first, when);
        // The second load, like another program arriving later, finds no file and moves nothing:
        // missing, with no set-aside reported.
        const auto b = plat::loadDictionaryFile(file, plat::configLockPath(folder), std::chrono::seconds(1), &second, when);
        EXPECT_EQ(a.state, State::missing);
        EXPECT_EQ(b.state, State::missing);
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(second.has_value());
        EXPECT_EQ(plat::readWholeFile(first->aside), "broken " + std::to_string(round));
        EXPECT_TRUE(first->aside.filename().string().starts_with("config.plist.damaged-"));
        if (round == 1) {
            EXPECT_TRUE(first->aside.filename().string().ends_with("-2"));
        }
    }
}

} // namespace
