/*
 * Checks the naming of temporary files and the clean-up at start. parseTemporaryName must give
 * back the kind and target for each name that temporaryFileName makes, and must reject names users
 * might choose. An inotify watcher collects every name each writer creates beside its target, so
 * the test can check that each one is a marked temporary of that target. Other tests check that
 * TemporaryFile creates private files whatever the umask and never reuses a name that exists. A
 * last test runs recoverAtStart in a forked child, as an ordinary user, and checks which marked
 * names it removes and which it leaves.
 */
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/ReplaceJournal.h"
#include "Platform/Foundation/TemporaryFile.h"
#include "Platform/Foundation/TemporaryFiles.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plat {
namespace {

namespace fs = std::filesystem;

// The uid and gid the forked child switches to when the tests run as root, per the comment on
// asOrdinaryUser.
constexpr uid_t kNobody = 65534;

// Gives "<missing>" for a file that cannot be read, so a failed comparison shows that the file was
// absent rather than empty.
std::string read(const fs::path& p) { return readWholeFile(p).value_or("<missing>"); }

// The default suffixes have six letters or digits, a length the parser accepts, as the cases below
// show.
std::string atomicTemp(std::string_view target, std::string_view suffix = "Ab12cd") {
    return temporaryFileName(target, TemporaryKind::AtomicWrite, suffix);
}
std::string rebuildTemp(std::string_view target, std::string_view suffix = "x9Y8z7") {
    return temporaryFileName(target, TemporaryKind::Rebuild, suffix);
}

// A suffix of six, ten or sixteen letters or digits is accepted; three or seventeen is not. The
// one leading dot is removed to give the target, so "..custom.db…-wal" is a Rebuild of
// ".custom.db" with its companion ending dropped. In a staged-database rebuild the last marker
// decides the kind, and the inner atomic-write name stays in the target.
TEST(TemporaryFiles, NamesOfTemporaries) {
    struct Case {
        std::string name;
        std::optional<TemporaryKind> kind;
        const char* target;
    };
    const Case cases[] = {
        {".config.plist~taviro-tmp~Ab12cd", TemporaryKind::AtomicWrite, "config.plist"},
        {".PunctuationMapping.plist~taviro-tmp~0123456789abcdef", TemporaryKind::AtomicWrite,
         "PunctuationMapping.plist"},
        {".custom.db~taviro-tmp~abcdefghij-journal", TemporaryKind::AtomicWrite, "custom.db"},
        {".custom.db~taviro-new~123456", TemporaryKind::Rebuild, "custom.db"},
        {"..custom.db~taviro-new~abcdef-wal", TemporaryKind::Rebuild, ".custom.db"},
        {".mainCodeTable.database~taviro-new~ABCDEF-shm", TemporaryKind::Rebuild, "mainCodeTable.database"},
        // A rebuild of a staged database.
        {"..assist.database~taviro-tmp~abcdef~taviro-new~ghijkl", TemporaryKind::Rebuild,
         ".assist.database~taviro-tmp~abcdef"},
        {atomicTemp("小鹤.plist", "XXXXXX"), TemporaryKind::AtomicWrite, "小鹤.plist"},
        {"config.plist", std::nullopt, ""},
        {".config.plist~taviro-tmp~abc", std::nullopt, ""},                // too short a suffix
        {".config.plist~taviro-tmp~0123456789abcdefg", std::nullopt, ""},  // too long
        {".config.plist~taviro-tmp~ab-cdef", std::nullopt, ""},            // not letters or digits
        {".~taviro-tmp~abcdef", std::nullopt, ""},                         // no target
        {"config.plist~taviro-tmp~abcdef", std::nullopt, ""},              // no leading dot
        // Users' own names, and what earlier versions wrote: nothing tells them apart.
        {"notes.new-2024-06", std::nullopt, ""},
        {"mytable.new-20240601-1", std::nullopt, ""},
        {"photo.jpg.new-1-2", std::nullopt, ""},
        {".draft.txt.tmp.backup1", std::nullopt, ""},
        {".plan.txt.tmp.version2", std::nullopt, ""},
        {".config.plist.tmp.Ab12cd", std::nullopt, ""},
        {"custom.db.new-12-3-wal", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = parseTemporaryName(c.name);
        // Both sides must agree on whether the name is a temporary before the kind and target are
        // compared.
        ASSERT_EQ(t.has_value(), c.kind.has_value());
        if (!t) continue;
        EXPECT_EQ(t->kind, *c.kind);
        EXPECT_EQ(t->target, c.target);
    }
}

// The names each writer creates beside its target, seen as they appear in the folder.
class CreatedNames {
public:
    // Watches IN_MOVED_TO as well as IN_CREATE because writers rename a temporary into place, so
    // the target's own name arrives as a move. Non-blocking, so take() returns once the queue is
    // empty.
    explicit CreatedNames(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~CreatedNames() { ::close(fd_); }
    // Reads until read() fails, which on this non-blocking descriptor means nothing is queued.
    // Each event is a fixed header followed by len bytes of name with padding. Events with len
    // zero are about the watched folder itself and are skipped.
    std::set<std::string> take() {
        std::set<std::string> out;
        // Aligned so that the cast to inotify_event at each event's start is valid.
        alignas(inotify_event) char buf[1 << 16];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len) out.insert(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        return out;
    }

private:
    int fd_;
};

TEST(TemporaryFiles, EveryWriterMarksItsTemporaries) {
    const fs::path dir = taviro::test::freshDir("writers");
    CreatedNames seen(dir);
    // Every name created since the last take, other than the target, must be an atomic-write
    // temporary of that target. The names are returned so the caller can count them.
    auto temporariesOf = [&](const std::string& target) {
        std::set<std::string> temps;
        for (const auto& name : seen.take()) {
            if (name == target) continue;
            const auto t = parseTemporaryName(name);
            EXPECT_TRUE(t && t->target == target && t->kind == TemporaryKind::AtomicWrite) << name;
            temps.insert(name);
        }
        return temps;
    };

    ASSERT_TRUE(writeFileAtomically(dir / "config.plist", "x"));
    // Exactly one temporary per write: a writer that made a second one, for example on a retry,
    // would fail here.
    EXPECT_EQ(temporariesOf("config.plist").size(), 1u);

    ASSERT_TRUE(FileManager::copyItem(dir / "config.plist", dir / "silence.plist", true));
    EXPECT_EQ(temporariesOf("silence.plist").size(), 1u);

    auto j = ReplaceJournal::begin(dir, dir);
    ASSERT_TRUE(j);
    // Throws away the names made while starting the journal, so only the names made by stage are
    // checked.
    seen.take();
    ASSERT_TRUE(j->stage(dir / "spScheme.plist", "y"));
    // The staged file and the journal's own temporary.
    std::set<std::string> targets;
    // A name that does not parse can only be the journal itself, renamed into place.
    for (const auto& name : seen.take())
        if (const auto t = parseTemporaryName(name)) targets.insert(t->target);
        else EXPECT_EQ(name, ReplaceJournal::journalPath(dir).filename()) << name;
    // Staging writes two temporaries: one for the staged file and one for the journal it updates.
    EXPECT_EQ(targets, (std::set<std::string>{"spScheme.plist", ".replace-journal.plist"}));
    ASSERT_TRUE(j->commit());
    EXPECT_EQ(read(dir / "spScheme.plist"), "y");
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A temporary, and what a restore stages, is its owner's alone from the moment it is
// made, whatever the umask; the mode asked for at the end is what the file gets.
TEST(TemporaryFiles, ATemporaryIsPrivateFromItsFirstByteWhateverTheUmask) {
    // With mask 0 a file created as 0666 would be open to everyone, so 0600 must come from the
    // creation itself, not from the umask.
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        const fs::path dir = taviro::test::freshDir("private-temp");
        // The umask applies to the whole process; it is put back after the commit.
        const mode_t before = ::umask(mask);
        {
            auto t = TemporaryFile::beside(dir / "config.plist");
            ASSERT_TRUE(t);
            // Checked before anything is written, so the file is private from its first byte.
            EXPECT_EQ(modeOf(t->path()), 0600u);
            EXPECT_TRUE(parseTemporaryName(t->name()));
            ASSERT_TRUE(t->write("x"));
            // 0640 is kept even under mask 077, so the final mode is set explicitly and not taken
            // from the creation mode.
            ASSERT_TRUE(t->replace("config.plist", 0640));
            EXPECT_EQ(modeOf(dir / "config.plist"), 0640u);
        }
        {
            // Given up: nothing is left.
            auto t = TemporaryFile::beside(dir / "silence.plist");
            // Leaving the scope without replace must remove the file; the directory scan and the
            // silence.plist check below confirm this.
            ASSERT_TRUE(t);
        }
        ASSERT_TRUE(writeFileAtomically(dir / "PunctuationMapping.plist", "p"));
        // With no mode given, writeFileAtomically gives 0600 under every mask, 0 included.
        EXPECT_EQ(modeOf(dir / "PunctuationMapping.plist"), 0600u);
        auto j = ReplaceJournal::begin(dir, dir);
        ASSERT_TRUE(j);
        const auto staged = j->stage(dir / "spScheme.plist", "y");
        ASSERT_TRUE(staged);
        EXPECT_EQ(modeOf(*staged), 0600u);
        EXPECT_EQ(modeOf(ReplaceJournal::journalPath(dir)), 0600u);
        ASSERT_TRUE(j->commit());
        ::umask(before);
        // The committed file keeps the 0600 mode it was staged with.
        EXPECT_EQ(modeOf(dir / "spScheme.plist"), 0600u);
        // After the commit and the abandoned temporary, no marked name is left in the folder.
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_FALSE(parseTemporaryName(e.path().filename().string())) << e.path();
        EXPECT_FALSE(fs::exists(dir / "silence.plist"));
    }
}

// A name that is taken, by a link or anything else, is never written through.
TEST(TemporaryFiles, ATemporaryNeverTakesANameThatStands) {
    // The suffix option fixes the temporary's name so a symlink can be placed there first. beside
    // must fail with an error rather than open through the link.
    const fs::path dir = taviro::test::freshDir("taken-temp");
    std::ofstream(dir / "elsewhere") << "theirs";
    TemporaryFile::Options options;
    options.suffix = "Taken1";
    const fs::path link = dir / temporaryFileName("user.db", TemporaryKind::AtomicWrite, "Taken1");
    fs::create_symlink(dir / "elsewhere", link);
    std::string error;
    EXPECT_FALSE(TemporaryFile::beside(dir / "user.db", &error, options));
    EXPECT_FALSE(error.empty());
    // The link is still there and its target is unchanged: it was neither removed nor written
    // through.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(dir / "elsewhere"), "theirs");
}

// Runs `body` in a child process in `folder` as an ordinary user: as "nobody" when the
// tests run as root (root opens every file), else as is. Returns the child's exit status.
int asOrdinaryUser(const fs::path& folder, const std::function<void()>& body) {
    // The child changes directory first and then drops groups, gid and uid, in that order; after
    // setuid the other two calls would fail. Exit codes 91 and 90 tell those failures apart from a
    // test failure, which exits with 1.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(91);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(90);
        // EXPECT failures inside body are recorded only in the child's copy of the test;
        // HasFailure passes them back to the parent through the exit status.
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
}

// Both programs' clean-up at start: only the programs' own abandoned temporaries go.
TEST(TemporaryFiles, TheCleanUpAtStartTakesOnlyAbandonedTemporariesOfThePrograms) {
    const fs::path home = taviro::test::freshDir("cleanup");
    const fs::path perUser = home / "TaviroMac", user = home / "塔维输入法";
    // As root, the tree is given to nobody and the clean-up runs as nobody. A file root then
    // creates stands for another account's file.
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? kNobody : ::geteuid();
    for (const fs::path& f : {perUser, user, user / "AssistCodes", user / "BootButtons", user / "KeyMaps"})
        fs::create_directories(f);
    // Every file except the "young1" one is back-dated an hour, so only that one counts as a
    // writer still at work.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);

    enum What { Stays, Goes };
    struct Case {
        fs::path path;
        What what;
        const char* why;
    };
    std::vector<Case> cases;
    // Ordinary names and names in earlier versions' styles, placed in every folder; none of them
    // parse as temporaries.
    auto userFiles = [&](const fs::path& f) {
        for (const char* name : {"notes.new-2024-06", "mytable.new-20240601-1", "photo.jpg.new-1-2",
                                 ".draft.txt.tmp.backup1", ".plan.txt.tmp.version2", "wubi.txt", "notes.md"})
            cases.push_back({f / name, Stays, "the user's own file"});
    };
    for (const fs::path& f : {perUser, user, user / "AssistCodes", user / "BootButtons", user / "KeyMaps"})
        userFiles(f);
    cases.insert(cases.end(), {
        {perUser / ".config.plist.tmp.Ab12cd", Stays, "an earlier version's name"},
        {perUser / "custom.db.new-1-2", Stays, "an earlier version's name"},
        {perUser / atomicTemp("notes.md"), Stays, "marked, but the programs write no such file there"},
        {user / atomicTemp("config.plist"), Stays, "marked, but for a file of another folder"},
        {perUser / atomicTemp("spScheme.plist", "young1"), Stays, "a writer at work"},
        {perUser / atomicTemp("silence.plist", "HeLd01"), Stays, "held by another process"},
        {perUser / atomicTemp("config.plist"), Goes, "an abandoned atomic write"},
        {perUser / atomicTemp("UserDefaults.plist", "0123456789abcdef"), Goes, "an abandoned atomic write"},
        {perUser / atomicTemp("mainCodeTable.database", "StAgEd"), Goes, "an abandoned staged file"},
        {perUser / (atomicTemp("mainCodeTable.database", "StAgEd") + "-journal"), Goes, "its companion"},
        {perUser / rebuildTemp("custom.db"), Goes, "an abandoned rebuild"},
        {perUser / (rebuildTemp("custom.db") + "-wal"), Goes, "its companion"},
        {perUser / (rebuildTemp("user.db", "ghost1") + "-shm"), Goes, "a companion whose temporary is gone"},
        {user / atomicTemp("wubi.txt"), Goes, "an abandoned copy of a table"},
        {user / atomicTemp("wubi.txt.bak"), Goes, "an abandoned copy of a table"},
        {user / atomicTemp(".builtin-files.plist"), Goes, "an abandoned record of the shipped files"},
        {user / atomicTemp(".downloaded-tables.plist"), Goes, "an abandoned record of the downloads"},
        {user / "AssistCodes" / atomicTemp("形码.txt"), Goes, "an abandoned assist table"},
        {user / "BootButtons" / atomicTemp("BootButtons.plist"), Goes, "an abandoned guide-button table"},
        {user / "KeyMaps" / atomicTemp("小鹤.plist"), Goes, "an abandoned scheme"},
    });
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFileAtomically(c.path, "x"));
        if (c.path.filename().string().find("young1") == std::string::npos) fs::last_write_time(c.path, old);
    }

    // Named as an abandoned temporary, yet not a file to remove.
    const fs::path precious = home / "precious.txt";
    // precious is the target of both the symlink and the hard link. Removing or writing through
    // either of them would change precious or its link count.
    ASSERT_TRUE(writeFileAtomically(precious, "keep"));
    const fs::path linked = perUser / atomicTemp("user.db", "link01");
    fs::create_symlink(precious, linked);
    // A folder named like a temporary must stay, along with everything inside it.
    const fs::path folder = user / "KeyMaps" / atomicTemp("自然码.plist", "folder");
    fs::create_directories(folder / "inside");
    const fs::path twoNames = user / atomicTemp("x.txt", "hard01");
    fs::create_hard_link(precious, twoNames);
    // With no permissions, the non-root child cannot open this file to try its lock, so the file
    // must stay.
    const fs::path unreadable = perUser / atomicTemp("keys.db", "NoRead");
    ASSERT_TRUE(writeFileAtomically(unreadable, "x"));
    fs::last_write_time(unreadable, old);
    fs::permissions(unreadable, fs::perms::none);
    // A socket cannot be opened at all.
    const fs::path socketPath = perUser / atomicTemp("think.db", "sOcKet");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path has a fixed size; a longer path could not be bound.
    ASSERT_LT(socketPath.string().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socketPath.c_str());
    // bind leaves a socket file at the path, and it stays after the descriptor is closed.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);
    cases.insert(cases.end(), {{linked, Stays, "a link"},
                               {folder, Stays, "a folder"},
                               {twoNames, Stays, "a file with another name too"},
                               {unreadable, Stays, "a file that cannot be opened"},
                               {socketPath, Stays, "a socket"}});
    // The files are the user's; when the tests run as root, one of them is root's: another
    // account's file in a shared folder.
    fs::path othersFile;
    // lchown changes symlinks themselves rather than what they point to.
    ASSERT_EQ(::lchown(home.c_str(), owner, owner), 0);
    for (const auto& e : fs::recursive_directory_iterator(home)) ASSERT_EQ(::lchown(e.path().c_str(), owner, owner), 0);
    // Created after the chown, so root owns it while the clean-up runs as nobody.
    if (root) {
        othersFile = perUser / atomicTemp("extended.db", "Others");
        ASSERT_TRUE(writeFileAtomically(othersFile, "x"));
        fs::last_write_time(othersFile, old);
        cases.push_back({othersFile, Stays, "another account's file"});
    }

    // Held by a writer at work in another process.
    const fs::path held = perUser / atomicTemp("silence.plist", "HeLd01");
    // The holder writes one byte only after it holds the flock, so the clean-up starts only once
    // the lock is in place.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The exclusive flock is held on the holder's own open file until the holder is killed, so
        // the clean-up cannot take it.
        const int fd = ::open(held.c_str(), O_RDONLY);
        ::flock(fd, LOCK_EX);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    // This read blocks until the holder says it has the lock.
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    // The test home is reached through folders of the account that runs the tests.
    const int status = asOrdinaryUser(home, [&] { recoverAtStart("TaviroMac", "塔维输入法"); });
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Exit 0 means the chdir and the privilege drop worked and no expectation failed inside
    // recoverAtStart's child.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // symlink_status, so a symlink counts as present by itself, not through its target.
    for (const auto& k : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(k.path)), k.what == Stays) << k.path << ": " << k.why;
    EXPECT_EQ(read(precious), "keep");
    EXPECT_TRUE(fs::exists(folder / "inside"));
}

} // namespace
} // namespace plat
