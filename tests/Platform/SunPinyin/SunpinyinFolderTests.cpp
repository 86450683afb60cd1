// The engine's user-data folder with hostile files, links and notes planted
// in it: what the engine cannot use is set aside in the folder, the user is
// told once, and nothing outside the folder is read, written or removed.
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/SunPinyin/ModelHistory.h"
#include "Platform/SunPinyin/SunpinyinWrapper.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <ic_history.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using plat::SunpinyinSetAside;
using Reason = SunpinyinSetAside::Reason;

// The bytes of a regular file; nothing for anything else.
std::optional<std::string> slurp(const fs::path& p) { return plat::readWholeFile(p); }

// Writes `bytes` to `p` in binary mode and makes any missing parent folders first. An existing
// file is truncated. A failed open writes nothing and reports nothing.
void spit(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Gives the permission bits, including setuid, setgid and sticky, of `p` itself and not of a
// link's target. It gives 0 when lstat fails, so a missing path compares as mode 0.
mode_t modeOf(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every entry beneath `root`, links not followed: kind, mode, size, link
// target and a hash of the content.
std::map<std::string, std::string> listing(const fs::path& root)
{
    std::map<std::string, std::string> out;
    // The iterator's default options do not enter directory links, so a link to a folder elsewhere
    // is listed as a link and not walked.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        // The whole st_mode holds the file kind as well as its permission bits, so a file turned
        // into a link or FIFO, or a chmod, shows up as a change. A size change shows up too.
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
        // Only regular files are read for the hash. A regular file that cannot be read hashes as
        // "?", so it still compares equal to itself from run to run.
        if (S_ISLNK(st.st_mode))
            what += " -> " + fs::read_symlink(entry.path()).string();
        else if (S_ISREG(st.st_mode))
            what += " #" + std::to_string(std::hash<std::string>{}(slurp(entry.path()).value_or("?")));
        // Keys are relative to `root`, so two listings of the same tree compare entry by entry.
        out[fs::relative(entry.path(), root).string()] = what;
    }
    return out;
}

// Sets the access time of every regular file beneath `root` before its
// modification time, so that any read of it moves the access time on.
std::map<std::string, long long> ageAccessTimes(const fs::path& root)
{
    std::map<std::string, long long> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Puts the access time an hour before the modification time, in whole seconds, and leaves
        // mtime as it is with UTIME_OMIT. For example, mtime 5000 gives atime 1400. Under the
        // common relatime mount option a read moves atime only when it is older than mtime, which
        // is why it is put before mtime.
        const timespec times[2] = {{st.st_mtim.tv_sec - 3600, 0}, {0, UTIME_OMIT}};
        ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
        // Records the access time just set, under the full path, so accessTimes() can be compared
        // against it directly.
        out[entry.path().string()] = st.st_mtim.tv_sec - 3600;
    }
    return out;
}

// Reads the current access time, in seconds, of each path recorded by ageAccessTimes(). A path
// that has gone gives 0 because `st` starts zeroed, so a removal also fails the comparison.
std::map<std::string, long long> accessTimes(const std::map<std::string, long long>& files)
{
    std::map<std::string, long long> out;
    for (const auto& [path, _] : files) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        out[path] = st.st_atim.tv_sec;
    }
    return out;
}

// A home with the programs' per-user folder and, beside it, what is the
// user's own: an autostart folder, a file open to all and a folder.
struct Home {
    // The case's planted files all live under this root. `outside` holds the files that must never
    // be touched.
    fs::path root = taviro::test::freshDir("sunpinyin-home");
    // This is the data home passed to the child process. The per-user folder below it is what
    // prepareSunpinyinUserFolder() gets, and a set-aside "sunpinyin" folder lands there.
    fs::path dataHome = root / "data";
    fs::path perUser = dataHome / "TaviroMac";
    fs::path folder = perUser / "sunpinyin";
    fs::path outside = root / "outside";
    fs::path victim = outside / "victim";

    Home()
    {
        fs::create_directories(outside / ".config/autostart");
        // The victim's content has a slash in it and its mode is 0666. Cases aim links at it as a
        // note, a history or a user dictionary.
        spit(victim, "a/b\n");
        ::chmod(victim.c_str(), 0666);
        // The folder has a file named like the engine's history, so a folder link aimed here would
        // offer it to the engine.
        spit(outside / "victim-dir/history", "theirs");
        fs::create_directories(folder);
    }
};

// Watches what is outside the per-user folder while the engine starts.
class Outside {
public:
    // Members are initialised in declaration order, so the listing, which reads every file, runs
    // before the access times are pushed back. Otherwise the listing's own reads would count as
    // reads by the engine.
    explicit Outside(const fs::path& root) : root_(root), before_(listing(root)), aged_(ageAccessTimes(root)) {}
    void expectUntouched(const std::string& name)
    {
        // Access times are compared before the listing below reads the files again.
        EXPECT_EQ(accessTimes(aged_), aged_) << name << ": a file outside was read";
        EXPECT_EQ(listing(root_), before_) << name << ": something outside was made, changed or removed";
        aged_ = ageAccessTimes(root_);  // the listing read them
    }

private:
    fs::path root_;
    std::map<std::string, std::string> before_;
    std::map<std::string, long long> aged_;
};

fs::path modelDir() { return plat::SunpinyinWrapper::defaultModelDirectory(); }

// A user dictionary of the engine's form holding one word, 0644.
void makeWordDatabase(const fs::path& file)
{
    // ASSERT_EQ in a void helper returns only from the helper on failure. The caller goes on and
    // may then fail its own checks.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Builds the six id columns i0 to i5, then f0 to f5 and t0 to t5, each an INTEGER, which is
    // eighteen columns before utf8str.
    std::string columns;
    for (const char* c : {"i", "f", "t"})
        for (int i = 0; i < 6; ++i)
            columns += std::string(c) + std::to_string(i) + " INTEGER, ";
    // Inserts one row of length two with ids and f values in its first two places. This gives the
    // dictionary a real entry for the engine to open.
    const std::string sql = "CREATE TABLE dict(id INTEGER PRIMARY KEY, len INTEGER, " + columns +
                            "utf8str TEXT, UNIQUE (i0, i1, i2, i3, i4, i5, utf8str));"
                            "INSERT INTO dict(len, i0, f0, i1, f1, utf8str) VALUES (2, 1, 2, 3, 4, '我的词');";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    ::chmod(file.c_str(), 0644);
}

// What identifies a file's content on disk: inode, size, change and modification times.
std::string stamp(const fs::path& file)
{
    struct stat st {};
    // A path that cannot be lstat'ed stamps as "missing", so a removal or a recreation compares
    // unequal.
    if (::lstat(file.c_str(), &st) != 0)
        return "missing";
    // ctime moves on any write, chmod, chown or link change. Equal stamps therefore mean the inode
    // was not replaced or touched, not merely that the bytes match.
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

// `bytes` random bytes, the same ones every run for one seed.
std::string randomBytes(std::size_t bytes, unsigned seed)
{
    // All bytes start as zero, and each one is then drawn from the next generator state.
    std::string out(bytes, '\0');
    for (auto& c : out) {
        // This is a linear congruential step with the classic C rand constants. The arithmetic is
        // unsigned, so it wraps without undefined behaviour.
        seed = seed * 1103515245u + 12345u;
        // The byte keeps the low eight bits of `seed >> 16`, because the cast to char truncates.
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

// A history as the library writes it, of real word ids and its separators.
std::string libraryHistory(const fs::path& dir)
{
    CBigramHistory history;
    // The ids include the library's separator DCWID, so the written bytes contain the separator as
    // the library encodes it.
    std::uint32_t ids[] = {3, 120000, 57, CICHistory::DCWID, 16777215, 9};
    history.memorize(std::begin(ids), std::end(ids));
    const fs::path file = dir / "written-history";
    // The history is saved to a scratch file, and its bytes are the history "the library wrote"
    // that must not be set aside.
    history.saveToFile(file.c_str());
    // A missing file gives an empty string, which the test rejects with
    // ASSERT_FALSE(written.empty()).
    return slurp(file).value_or("");
}

// The first half of a user dictionary of many words.
std::string halfADictionary(const fs::path& dir)
{
    const fs::path file = dir / "whole-userdict";
    makeWordDatabase(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // The recursive query inserts 2000 rows, word1 to word2000, so the database spans many pages
    // and half of it loses whole pages past an intact header.
    sqlite3_exec(db,
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                 "INSERT INTO dict(len, i0, utf8str) SELECT 1, i, 'word' || i FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const std::string whole = slurp(file).value_or("");
    // Keeps the first half of the bytes, including the header, and drops the rest.
    return whole.substr(0, whole.size() / 2);
}

std::size_t noticesIn(const std::string& out)
{
    std::size_t notices = 0;
    // The search restarts one past each hit, so every occurrence of "notice: " in the output is
    // counted.
    for (std::size_t at = out.find("notice: "); at != std::string::npos; at = out.find("notice: ", at + 1))
        ++notices;
    return notices;
}

class SunpinyinFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The model data is checked first. Without it there is no identity to write into notes, so
        // every case is skipped.
        if (!fs::exists(modelDir() / "lm_sc.t3g"))
            GTEST_SKIP() << "no SunPinyin model in " << modelDir();
        // This identity is what a valid "model" note holds, followed by a newline. Cases plant it
        // when only the history or dictionary should be at issue.
        identity_ = plat::sunpinyinModelIdentity(modelDir());
        ASSERT_TRUE(plat::isSunpinyinModelIdentity(identity_)) << identity_;
        // A fixed umask makes the modes of planted files predictable: ofstream creates them as
        // 0644. TearDown puts the old mask back.
        oldMask_ = ::umask(022);
    }
    void TearDown() override { ::umask(oldMask_); }

    std::string identity_;
    mode_t oldMask_ = 022;
};

// Pairs a name with a reason, as the engine tells them, in a form that compares against the
// expected list of a case.
struct Told {
    std::string name;
    Reason reason;
    bool operator==(const Told&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Told& t)
{
    // The reason is printed as its integer, so a failed comparison shows which enum value came
    // out.
    return out << t.name << " (" << static_cast<int>(t.reason) << ")";
}

TEST_F(SunpinyinFolderTest, WhatTheEngineCannotUseIsSetAsideAndNothingOutsideIsTouched)
{
    // This is a model identity other than the installed one. Written into the note, it makes the
    // plain history belong to another model.
    const std::string other = "1-2-0123456789abcdef";
    struct Case {
        const char* name;
        std::function<void(const Home&, const std::string& identity)> plant;
        std::vector<Told> told;
        std::function<void(const Home&, const std::string& identity)> check;
    } cases[] = {
        {"a note that names a path out of the folder",
         [](const Home& h, const std::string&) {
             // The note's text climbs out of the folder toward the autostart folder. The
             // expectation is that the history is kept as history-unknown, and Outside checks that
             // nothing appears outside.
             spit(h.folder / "model", "x/../../../../outside/.config/autostart/evil.desktop\n");
             fs::create_directories(h.folder / "history-x");
             spit(h.folder / "history", "mine");
         },
         {{"history", Reason::unknownNote}},
         [](const Home& h, const std::string&) {
             EXPECT_EQ(slurp(h.folder / "history-unknown"), "mine");
             EXPECT_FALSE(fs::exists(h.folder / "history"));
         }},
        {"a note that is a link to a file with a slash",
         [](const Home& h, const std::string&) {
             // The note is a link to the victim, whose content holds a slash. It is told as a link
             // and is not followed, so the history's model is unknown.
             fs::create_symlink(h.victim, h.folder / "model");
             spit(h.folder / "history", "mine");
         },
         {{"model", Reason::link}, {"history", Reason::unknownNote}},
         [](const Home& h, const std::string&) { EXPECT_EQ(slurp(h.folder / "history-unknown"), "mine"); }},
        {"a note of 210 MB",
         [](const Home& h, const std::string&) {
             spit(h.folder / "model", "");
             // `210 << 20` is 220,200,960 bytes, reached by extending an empty file.
             fs::resize_file(h.folder / "model", std::uintmax_t{210} << 20);
             spit(h.folder / "history", "mine");
         },
         {{"model", Reason::tooLarge}, {"history", Reason::unknownNote}},
         [](const Home& h, const std::string&) { EXPECT_EQ(slurp(h.folder / "history-unknown"), "mine"); }},
        {"a note that is a FIFO",
         [](const Home& h, const std::string&) { ::mkfifo((h.folder / "model").c_str(), 0600); },
         {{"model", Reason::notAFile}},
         nullptr},
        {"a history that is a FIFO",
         [](const Home& h, const std::string& id) {
             // A read of a FIFO with no writer would wait, so reaching the checks at all shows the
             // history was not opened as a file.
             spit(h.folder / "model", id + "\n");
             ::mkfifo((h.folder / "history").c_str(), 0600);
         },
         {{"history", Reason::notAFile}},
         nullptr},
        {"a history that is a link",
         [](const Home& h, const std::string& id) {
             spit(h.folder / "model", id + "\n");
             fs::create_symlink(h.victim, h.folder / "history");
         },
         {{"history", Reason::link}},
         nullptr},
        {"a history of 2 MiB",
         [](const Home& h, const std::string& id) {
             spit(h.folder / "model", id + "\n");
             spit(h.folder / "history", "");
             // `2 << 20` is 2,097,152 bytes, told as too large.
             fs::resize_file(h.folder / "history", std::uintmax_t{2} << 20);
         },
         {{"history", Reason::tooLarge}},
         nullptr},
        {"the kept history of this model is a FIFO",
         [other](const Home& h, const std::string& id) {
             // The note names the other model, so the plain history is kept as history-<other>. A
             // FIFO sits where this model's own kept history would be taken from.
             spit(h.folder / "model", other + "\n");
             spit(h.folder / "history", "theirs");
             ::mkfifo((h.folder / ("history-" + id)).c_str(), 0600);
         },
         {{"history-" + std::string("<identity>"), Reason::notAFile}},
         [other](const Home& h, const std::string&) {
             // The old history is kept under the other model's name, and no plain history is left
             // behind.
             EXPECT_EQ(slurp(h.folder / ("history-" + other)), "theirs");
             EXPECT_FALSE(fs::exists(h.folder / "history"));
         }},
        {"a user dictionary that is a link",
         [](const Home& h, const std::string& id) {
             spit(h.folder / "model", id + "\n");
             fs::create_symlink(h.victim, h.folder / "userdict");
         },
         {{"userdict", Reason::link}},
         nullptr},
        {"the folder is a link to another folder",
         [](const Home& h, const std::string&) {
             fs::remove_all(h.folder);
             // The folder becomes a link to a folder outside. The link is set aside in the
             // per-user folder, and a real folder of mode 0700 takes its place.
             fs::create_directory_symlink(h.outside / "victim-dir", h.folder);
         },
         {{"sunpinyin", Reason::link}},
         [](const Home& h, const std::string&) {
             EXPECT_TRUE(fs::is_directory(fs::symlink_status(h.folder)));
             EXPECT_EQ(modeOf(h.folder), 0700u);
         }},
        {"the folder is a file",
         [](const Home& h, const std::string&) {
             fs::remove_all(h.folder);
             spit(h.folder, "not a folder");
         },
         {{"sunpinyin", Reason::notAFolder}},
         [](const Home& h, const std::string&) { EXPECT_TRUE(fs::is_directory(fs::symlink_status(h.folder))); }},
        {"the model stamp is a link to a file open to all",
         [](const Home& h, const std::string& id) {
             spit(h.folder / "model", id + "\n");
             // The stamp is a link to a file open to all. It is expected to be replaced by a
             // private regular file without being told, and Outside checks that the victim is
             // unchanged.
             fs::create_symlink(h.victim, h.folder / "model-stamp");
         },
         {},
         [](const Home& h, const std::string&) {
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(h.folder / "model-stamp")));
             EXPECT_EQ(modeOf(h.folder / "model-stamp"), 0600u);
         }},
        {"a user dictionary that is another name of a file outside",
         [](const Home& h, const std::string& id) {
             spit(h.folder / "model", id + "\n");
             // A hard link gives the user dictionary a second name outside, so writing it would
             // change the victim. It is told as hardLink.
             fs::create_hard_link(h.victim, h.folder / "userdict");
         },
         {{"userdict", Reason::hardLink}},
         nullptr},
        {"a user dictionary that is a link to nowhere outside",
         [](const Home& h, const std::string& id) {
             spit(h.folder / "model", id + "\n");
             // The link points at nothing yet. Following it to create a database would make a file
             // outside.
             fs::create_symlink(h.outside / "made-by-the-engine.db", h.folder / "userdict");
         },
         {{"userdict", Reason::link}},
         nullptr},
        {"a history that is another name of a file outside",
         [](const Home& h, const std::string& id) {
             spit(h.folder / "model", id + "\n");
             fs::create_hard_link(h.victim, h.folder / "history");
         },
         {{"history", Reason::hardLink}},
         nullptr},
        {"a user dictionary an earlier version left open to others",
         [](const Home& h, const std::string& id) {
             spit(h.folder / "model", id + "\n");
             // No notice is expected, but the general check below still requires the mode to end
             // up 0600.
             spit(h.folder / "userdict", "");
             ::chmod((h.folder / "userdict").c_str(), 0644);
         },
         {},
         nullptr},
    };
    for (const auto& c : cases) {
        // Each case gets its own Home, so nothing a case plants or the engine leaves carries into
        // the next one.
        const Home home;
        c.plant(home, identity_);
        // Outside is built after planting, so only what the start itself does outside is measured.
        Outside outside(home.outside);
        plat::LogCapture log;

        // The per-user folder is passed, not the sunpinyin folder, because the folder itself may
        // be what is set aside.
        const auto folder = plat::prepareSunpinyinUserFolder(home.perUser, modelDir());

        EXPECT_EQ(folder.engineDir.empty(), false) << c.name;
        std::vector<Told> told;
        for (const auto& moved : folder.setAside) {
            // Entries whose tell() is false are moved without a notice and are left out of the
            // expected list.
            if (!moved.file.tell())
                continue;
            // This model's identity is replaced by a fixed placeholder, so the expected names can
            // be written before the identity is known.
            const std::string name = moved.file.name == "history-" + identity_ ? "history-<identity>" : moved.file.name;
            told.push_back({name, moved.file.reason});
            // A set-aside "sunpinyin" folder lands in the per-user folder, and every other file
            // lands inside the folder.
            EXPECT_EQ(moved.folder, moved.file.name == "sunpinyin" ? home.perUser : home.folder) << c.name;
            const fs::path aside = moved.folder / moved.file.aside;
            EXPECT_TRUE(fs::exists(fs::symlink_status(aside))) << c.name << ": " << aside;
            const auto lines = log.lines();
            // The log must name each aside path exactly once, not zero or two times.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.find(aside.string()) != std::string::npos; }),
                      1)
                << c.name << ": the log says once where " << moved.file.name << " is";
        }
        // The comparison is by order as well as content, so the engine's order of telling is part
        // of what is checked.
        EXPECT_EQ(told, c.told) << c.name;
        outside.expectUntouched(c.name);
        if (c.check)
            c.check(home, identity_);
        // What the engine reads is a regular file of its own, private where it holds the user's words.
        EXPECT_EQ(slurp(home.folder / "model"), identity_ + "\n") << c.name;
        // modeOf() gives 0 for a missing file, so this also requires a user dictionary to exist
        // after the start.
        EXPECT_EQ(modeOf(home.folder / "userdict"), 0600u) << c.name;
        // Each of these names is either absent or a regular file, never a link, FIFO or folder.
        for (const char* name : {"history", "model", "model-stamp", "userdict"}) {
            const auto status = fs::symlink_status(home.folder / name);
            EXPECT_TRUE(!fs::exists(status) || fs::is_regular_file(status)) << c.name << ": " << name;
        }

        // The next start finds nothing more to set aside.
        log.clear();
        // A second start on the same folder finds what the first one left and should set nothing
        // aside.
        const auto again = plat::prepareSunpinyinUserFolder(home.perUser, modelDir());
        EXPECT_TRUE(std::none_of(again.setAside.begin(), again.setAside.end(),
                                 [](const auto& moved) { return moved.file.tell(); }))
            << c.name;
        EXPECT_FALSE(log.contains("set aside")) << c.name;
        outside.expectUntouched(c.name);
    }
}

// A history or user dictionary whose contents are damaged is set aside as
// "<name>.corrupt-<time>"; what the engine writes, and a dictionary another
// process is writing, stay.
TEST_F(SunpinyinFolderTest, DamagedHistoryAndUserDictionaryAreSetAside)
{
    const fs::path scratch = taviro::test::freshDir("sunpinyin-made");
    // The bytes the library wrote serve both as a history that must stay and as the source of the
    // truncated case.
    const std::string written = libraryHistory(scratch);
    ASSERT_FALSE(written.empty());
    // Pins the separator's value, since the ids written above include it.
    ASSERT_EQ(CICHistory::DCWID, 0xffffffffu);
    // Half a dictionary is made once in scratch and reused by the cases that need it.
    const std::string halfDict = halfADictionary(scratch);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::vector<std::string> damaged;  // what is set aside
    } cases[] = {
        {"random bytes in the history", [](const fs::path& d) { spit(d / "history", randomBytes(4096, 1)); }, {"history"}},
        {"a history cut in the middle of a word id",
         [&](const fs::path& d) { spit(d / "history", written.substr(0, written.size() - 2)); }, {"history"}},
        {"a history the library wrote", [&](const fs::path& d) { spit(d / "history", written); }, {}},
        {"an empty history", [](const fs::path& d) { spit(d / "history", ""); }, {}},
        {"random bytes in the user dictionary", [](const fs::path& d) { spit(d / "userdict", randomBytes(8192, 2)); },
         {"userdict"}},
        {"half a user dictionary", [&](const fs::path& d) { spit(d / "userdict", halfDict); }, {"userdict"}},
        {"a user dictionary cut inside its header",
         [&](const fs::path& d) { spit(d / "userdict", halfDict.substr(0, 60)); }, {"userdict"}},
        {"a user dictionary and its journal, both damaged",
         [](const fs::path& d) {
             // The journal follows SQLite's "-journal" naming, so it is taken as the dictionary's
             // journal. It must go along with, or be dropped with, the dictionary.
             spit(d / "userdict", randomBytes(4096, 3));
             spit(d / "userdict-journal", randomBytes(512, 4));
         },
         {"userdict"}},
        {"a whole user dictionary", [](const fs::path& d) { makeWordDatabase(d / "userdict"); }, {}},
        {"an empty user dictionary", [](const fs::path& d) { spit(d / "userdict", ""); }, {}},
        {"both damaged",
         [](const fs::path& d) {
             spit(d / "history", randomBytes(6, 5));
             spit(d / "userdict", randomBytes(1024, 6));
         },
         {"history", "userdict"}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh folder with no model note. The function is given the folder
        // directly and checks only contents.
        const fs::path dir = taviro::test::freshDir("sunpinyin-damage");
        c.plant(dir);
        std::map<std::string, std::string> before;
        // slurp() gives nothing for a missing file, so only the planted files are recorded.
        for (const char* name : {"history", "userdict", "userdict-journal"})
            if (auto bytes = slurp(dir / name))
                before[name] = *bytes;

        std::vector<SunpinyinSetAside> moved;
        plat::setAsideDamagedSunpinyinData(dir, &moved);

        std::vector<std::string> names;
        for (const auto& m : moved) {
            names.push_back(m.name);
            EXPECT_EQ(m.reason, Reason::damaged) << c.name;
            EXPECT_TRUE(m.tell()) << c.name;
            // `rfind(prefix, 0) == 0` holds only when the aside name starts with
            // "<name>.corrupt-".
            EXPECT_EQ(m.aside.rfind(m.name + ".corrupt-", 0), 0u) << c.name << ": " << m.aside;
            // Kept as it was, for the user to look at.
            EXPECT_EQ(slurp(dir / m.aside), before[m.name]) << c.name;
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / m.name))) << c.name;
            // A journal goes with it (or was found to be no journal of it and dropped).
            if (m.name == "userdict") {
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "userdict-journal"))) << c.name;
            }
        }
        EXPECT_EQ(names, c.damaged) << c.name;
        // Every file not listed as damaged must keep its bytes. The journal is excluded because it
        // may be dropped with a damaged dictionary.
        for (const auto& [name, bytes] : before) {
            if (std::find(c.damaged.begin(), c.damaged.end(), name) == c.damaged.end() && name != "userdict-journal") {
                EXPECT_EQ(slurp(dir / name), bytes) << c.name << ": " << name << " stays";
            }
        }
    }

    // A dictionary another process is writing is busy, not damaged.
    const fs::path dir = taviro::test::freshDir("sunpinyin-busy");
    makeWordDatabase(dir / "userdict");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "userdict").c_str(), &writer), SQLITE_OK);
    // The exclusive transaction holds the database's lock and leaves the insert uncommitted while
    // the check runs.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO dict(len, utf8str) VALUES (1, 'x');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    std::vector<SunpinyinSetAside> moved;
    plat::setAsideDamagedSunpinyinData(dir, &moved);
    // A locked database is not moved, even though it cannot be opened for the check.
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(fs::is_regular_file(dir / "userdict"));
    // The transaction is rolled back only after the checks, so the lock is held throughout them.
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

// The whole start of the engine in a process of its own, as the input method
// and the console client start it.
TEST_F(SunpinyinFolderTest, TheEngineStartsPastHostileFilesAndTellsOnce)
{
    struct Case {
        const char* name;
        std::function<void(const Home&)> plant;
        std::string aside;  // what the notice names, in the folder
        // An empty `says` is always found, since find("") is 0, so cases without one skip this
        // check.
        std::string says = {};  // and why, when it matters
    } cases[] = {
        {"a note that names the autostart folder",
         [](const Home& h) {
             spit(h.folder / "model", "x/../../../../outside/.config/autostart/evil.desktop\n");
             fs::create_directories(h.folder / "history-x");
             // The history's bytes are a desktop entry. The autostart folder must still be empty
             // after the start.
             spit(h.folder / "history", "[Desktop Entry]\nExec=evil\n");
         },
         "history-unknown"},
        {"a history that is a FIFO",
         [this](const Home& h) {
             // Captures `this` to reach the fixture's identity, so the note is valid and only the
             // FIFO is at issue.
             spit(h.folder / "model", identity_ + "\n");
             ::mkfifo((h.folder / "history").c_str(), 0600);
         },
         "history.unusable-"},
        {"a user dictionary that is another name of a database outside",
         [this](const Home& h) {
             spit(h.folder / "model", identity_ + "\n");
             makeWordDatabase(h.outside / "words.db");
             // A real database outside has a second name in the folder. The notice must give the
             // hard-link reason.
             fs::create_hard_link(h.outside / "words.db", h.folder / "userdict");
         },
         "userdict.unusable-", "另有硬链接"},
        {"a user dictionary that is a link to a database outside",
         [this](const Home& h) {
             spit(h.folder / "model", identity_ + "\n");
             makeWordDatabase(h.outside / "words.db");
             fs::create_symlink(h.outside / "words.db", h.folder / "userdict");
         },
         "userdict.unusable-"},
        {"a history of random bytes",
         [this](const Home& h) {
             spit(h.folder / "model", identity_ + "\n");
             spit(h.folder / "history", randomBytes(2048, 7));
         },
         "history.corrupt-", "输入记录"},
        {"a user dictionary cut in half",
         [this](const Home& h) {
             spit(h.folder / "model", identity_ + "\n");
             // The scratch database is made in the home's root, beside the outside folder and not
             // in it, so Outside does not see it.
             spit(h.folder / "userdict", halfADictionary(h.outside.parent_path()));
         },
         "userdict.corrupt-", "用户词库"},
        {"a user dictionary that is a link to nowhere outside",
         [this](const Home& h) {
             spit(h.folder / "model", identity_ + "\n");
             fs::create_symlink(h.outside / "words.db", h.folder / "userdict");
         },
         "userdict.unusable-"},
    };
    for (const auto& c : cases) {
        const Home home;
        c.plant(home);
        Outside outside(home.outside);

        // The helper program is started with the data home as its argument.
        taviro::test::ChildProcess child(SUNPINYIN_FOLDER_CHILD, {home.dataHome.string()});
        ASSERT_TRUE(child.started()) << c.name;
        // The helper prints "done" when it has finished. A start that hangs fails here with its
        // output so far.
        ASSERT_TRUE(child.waitFor("done\n")) << c.name << ": the start waits: " << child.output();
        EXPECT_EQ(child.wait(), 0) << c.name;

        // The line shows the engine converted keys to a sentence after the hostile files were
        // dealt with.
        EXPECT_NE(child.output().find("sentence: 你好\n"), std::string::npos) << c.name << ": " << child.output();
        const std::string out = child.output();
        EXPECT_EQ(noticesIn(out), 1u) << c.name << ": " << out;
        // The aside path is matched as a prefix, since a suffix follows it.
        EXPECT_NE(out.find((home.folder / c.aside).string()), std::string::npos) << c.name << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
        EXPECT_TRUE(fs::is_empty(home.outside / ".config/autostart")) << c.name;
        outside.expectUntouched(c.name);
        // The engine's own words are in a file of its own, private.
        struct stat st {};
        ASSERT_EQ(::lstat((home.folder / "userdict").c_str(), &st), 0) << c.name;
        // The user dictionary must be a regular file with one link and mode 0600, and so not the
        // planted link or hard link.
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 07777) == 0600) << c.name;

        // A second start has nothing more to say.
        taviro::test::ChildProcess second(SUNPINYIN_FOLDER_CHILD, {home.dataHome.string()});
        // A second start in the same home must print no notice at all.
        ASSERT_TRUE(second.waitFor("done\n")) << c.name;
        EXPECT_EQ(second.output().find("notice: "), std::string::npos) << c.name << ": " << second.output();
        outside.expectUntouched(c.name);
    }
}

// A run that learns nothing leaves the user dictionary as it found it: not
// written back at exit, no journal beside it.
TEST_F(SunpinyinFolderTest, ARunThatLearnsNothingLeavesTheUserDictionaryAsItWas)
{
    const Home home;
    spit(home.folder / "model", identity_ + "\n");
    makeWordDatabase(home.folder / "userdict");
    ::chmod((home.folder / "userdict").c_str(), 0600);
    // Two runs: the second starts from what the first left at exit.
    for (int run = 0; run < 2; ++run) {
        // The stamp is taken before each run, and the dictionary was made 0600 beforehand. A chmod
        // by the engine would move ctime and fail the comparison.
        const std::string before = stamp(home.folder / "userdict");
        const auto bytes = slurp(home.folder / "userdict");
        taviro::test::ChildProcess child(SUNPINYIN_FOLDER_CHILD, {home.dataHome.string()});
        ASSERT_TRUE(child.waitFor("done\n")) << child.output();
        ASSERT_EQ(child.wait(), 0);
        EXPECT_NE(child.output().find("sentence: 你好\n"), std::string::npos) << child.output();
        EXPECT_EQ(stamp(home.folder / "userdict"), before) << "run " << run;
        EXPECT_EQ(slurp(home.folder / "userdict"), bytes) << "run " << run;
        // A journal left behind would show the database was opened for writing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(home.folder / "userdict-journal"))) << "run " << run;
    }
}

// A home in the temporary folder that another account can reach, owned by
// `owner`, removed at the end.
struct ReachableHome {
    fs::path root;
    fs::path dataHome, perUser, folder;
    uid_t owner;

    explicit ReachableHome(uid_t owner) : owner(owner)
    {
        // The home is in the system temporary folder and not under the test's own home, so another
        // account can reach it once ownership is handed over.
        std::string tmpl = (fs::temp_directory_path() / "sunpinyin-account-XXXXXX").string();
        // On failure `root` stays empty and the paths below become relative.
        if (::mkdtemp(tmpl.data()))
            root = tmpl;
        dataHome = root / "data";
        perUser = dataHome / "TaviroMac";
        folder = perUser / "sunpinyin";
        fs::create_directories(folder);
        ::chmod(root.c_str(), 0755);
    }
    ~ReachableHome()
    {
        std::error_code ec;
        // Folders are made 0700 first, so remove_all can enter the folders that cases set to 0 or
        // 0500. The error_code overloads keep the destructor from throwing.
        for (const auto& e : fs::recursive_directory_iterator(root, ec))
            if (e.is_directory(ec) && !e.is_symlink(ec))
                ::chmod(e.path().c_str(), 0700);
        fs::remove_all(root, ec);
    }
    // Everything made so far becomes the account's.
    void handOver() const
    {
        // lchown changes the links themselves and not their targets. A failed ASSERT returns only
        // from handOver().
        ASSERT_EQ(::lchown(root.c_str(), owner, owner), 0);
        for (const auto& e : fs::recursive_directory_iterator(root))
            ASSERT_EQ(::lchown(e.path().c_str(), owner, owner), 0);
    }
};

// What an ordinary account meets in its own folder after a careless chmod or
// a restore: the engine starts all the same, from a folder it can use, says
// once what it set aside, and the next start finds nothing to say. Run as
// such an account (tests that run as root drop to "nobody" in the child).
TEST_F(SunpinyinFolderTest, FilesAndFoldersThisAccountCannotUseAreSetAsideOnceAndSentencesWork)
{
    // 65534 is the account the comment calls "nobody". Root ignores permission bits, so the child
    // must run as such an account for the modes to matter.
    const uid_t nobody = 65534;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const ReachableHome&, const std::string& identity)> plant;
        std::string told;  // what the one notice of the first start names, in the per-user folder
        std::string says;  // and why
        std::function<void(const ReachableHome&)> check;
    } cases[] = {
        {"the folder cannot be opened", [](const ReachableHome& h, const std::string&) { ::chmod(h.folder.c_str(), 0); },
         "sunpinyin.unusable-", "无法打开",
         [](const ReachableHome& h) { EXPECT_EQ(modeOf(h.folder), 0700u); }},
        {"the folder can be read but not written",
         [](const ReachableHome& h, const std::string& id) {
             spit(h.folder / "model", id + "\n");
             ::chmod(h.folder.c_str(), 0500);
         },
         "sunpinyin.unusable-", "无法打开", nullptr},
        {"the folder is a file",
         [](const ReachableHome& h, const std::string&) {
             fs::remove_all(h.folder);
             spit(h.folder, "not a folder");
         },
         "sunpinyin.unusable-", "不是文件夹", nullptr},
        {"the model note cannot be opened",
         [](const ReachableHome& h, const std::string& id) {
             spit(h.folder / "model", id + "\n");
             ::chmod((h.folder / "model").c_str(), 0);
             spit(h.folder / "history", "mine");
         },
         "sunpinyin/history-unknown", "所属模型无法识别",
         [](const ReachableHome& h) {
             EXPECT_EQ(modeOf(h.folder / "model"), 0600u);
             EXPECT_EQ(slurp(h.folder / "history-unknown"), "mine");
         }},
        {"the model stamp cannot be opened",
         [](const ReachableHome& h, const std::string& id) {
             spit(h.folder / "model", id + "\n");
             // An unreadable stamp is rewritten as 0600 without a notice, which is why `told` and
             // `says` are empty.
             spit(h.folder / "model-stamp", "");
             ::chmod((h.folder / "model-stamp").c_str(), 0);
         },
         "", "", [](const ReachableHome& h) { EXPECT_EQ(modeOf(h.folder / "model-stamp"), 0600u); }},
        {"the user dictionary cannot be opened",
         [](const ReachableHome& h, const std::string& id) {
             spit(h.folder / "model", id + "\n");
             makeWordDatabase(h.folder / "userdict");
             ::chmod((h.folder / "userdict").c_str(), 0);
         },
         "sunpinyin/userdict.unusable-", "无法打开",
         [](const ReachableHome& h) { EXPECT_EQ(modeOf(h.folder / "userdict"), 0600u); }},
    };
    for (const auto& c : cases) {
        // When the tests run as root, the home goes to nobody, and otherwise to the account
        // running them.
        const ReachableHome home(root ? nobody : ::geteuid());
        c.plant(home, identity_);
        // Ownership is handed over after planting, so every planted file and folder belongs to the
        // account.
        home.handOver();
        std::vector<std::string> args{home.dataHome.string(), "women"};
        // Only as root does the child get the uid to drop to.
        if (root)
            args.push_back(std::to_string(nobody));

        taviro::test::ChildProcess first(SUNPINYIN_FOLDER_CHILD, args);
        ASSERT_TRUE(first.waitFor("done\n")) << c.name << ": " << first.output();
        EXPECT_EQ(first.wait(), 0) << c.name;
        const std::string out = first.output();
        EXPECT_NE(out.find("sentence: 我们\n"), std::string::npos) << c.name << ": " << out;
        // A case with no `told` expects no notice. Every other case expects exactly one.
        EXPECT_EQ(noticesIn(out), c.told.empty() ? 0u : 1u) << c.name << ": " << out;
        if (!c.told.empty()) {
            EXPECT_NE(out.find((home.perUser / c.told).string()), std::string::npos) << c.name << ": " << out;
            EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
        }
        if (c.check)
            c.check(home);
        // The stamp is taken after the first start, so the second start is measured against what
        // the first one wrote.
        const std::string stampBefore = stamp(home.folder / "model-stamp");

        // The next start finds a folder it can use and nothing to say, and
        // takes the model's identity from the stamp without writing it again.
        taviro::test::ChildProcess second(SUNPINYIN_FOLDER_CHILD, args);
        ASSERT_TRUE(second.waitFor("done\n")) << c.name << ": " << second.output();
        EXPECT_NE(second.output().find("sentence: 我们\n"), std::string::npos) << c.name << ": " << second.output();
        EXPECT_EQ(noticesIn(second.output()), 0u) << c.name << ": " << second.output();
        // An unchanged inode, size and times show the second start read the identity from the
        // stamp without rewriting it.
        EXPECT_EQ(stamp(home.folder / "model-stamp"), stampBefore) << c.name;
    }
}

#ifdef TAVIRO_TYPE_PATH
// Runs the console client in `home` as `account` (when the tests run as
// root) and gives back all it wrote, both streams; bounded by timeout(1).
std::string typeAs(uid_t account, const fs::path& home, const std::string& keys)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    // The child writes both its streams into the pipe. The parent reads until every writer has
    // closed its end.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        // Supplementary groups and the gid are dropped before the uid, since after setuid the
        // process may no longer change them. The account's number is used as its gid too. Exit
        // code 90 marks a failed drop.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0))
            ::_exit(90);
        ::prctl(PR_SET_DUMPABLE, 1);
        // A change of uid clears the dumpable flag, and the prctl call above sets it again. The
        // home and every XDG folder are then pointed into the test home, and timeout(1) bounds the
        // client at 120 seconds. Exit code 91 marks a failed exec.
        const std::string h = home.string();
        ::setenv("HOME", h.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (h + "/run").c_str(), 1);
        ::execlp("timeout", "timeout", "120", TAVIRO_TYPE_PATH, keys.c_str(), static_cast<char*>(nullptr));
        ::_exit(91);
    }
    ::close(out[1]);
    // The parent has closed its write end, so the read below sees end of file once the child's
    // output is done.
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    // The exit status is collected only to reap the child. Only the output is checked.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search restarts one past each hit, so overlapping occurrences are counted too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The console client of an account whose SunPinyin folder it cannot open
// types sentences, and says once where the folder went.
TEST_F(SunpinyinFolderTest, TheConsoleClientTypesSentencesPastAFolderItCannotOpen)
{
    const uid_t account = ::geteuid() == 0 ? 65534 : ::geteuid();
    const ReachableHome home(account);
    ::chmod(home.folder.c_str(), 0);
    home.handOver();

    // The trailing space commits the conversion of "women".
    const std::string first = typeAs(account, home.root, "women ");
    EXPECT_EQ(count(first, "我们\n"), 1u) << first;
    // The log line must name both the folder and where it was moved, once.
    EXPECT_EQ(count(first, home.folder.string() + " set aside as " + home.folder.string() + ".unusable-"), 1u) << first;
    // A fresh, usable folder of mode 0700 must take the old one's place.
    EXPECT_EQ(modeOf(home.folder), 0700u);
    // The console shows the user's notice too, once.
    EXPECT_EQ(count(first, "taviro-type: 整句输入的数据文件已移开"), 1u) << first;

    const std::string second = typeAs(account, home.root, "women ");
    EXPECT_EQ(count(second, "我们\n"), 1u) << second;
    // A second run in the same home must print neither the user's notice nor the log's.
    EXPECT_EQ(count(second, "整句输入"), 0u) << second;
    EXPECT_EQ(count(second, "set aside"), 0u) << second;
}

// The console client of an account whose history and user dictionary were
// damaged (a crash, a full disk) types sentences with fresh ones, and says
// once for each what was damaged and where it was kept.
TEST_F(SunpinyinFolderTest, TheConsoleClientTypesPastADamagedHistoryAndUserDictionary)
{
    const uid_t account = ::geteuid() == 0 ? 65534 : ::geteuid();
    const ReachableHome home(account);
    spit(home.folder / "model", identity_ + "\n");
    spit(home.folder / "history", randomBytes(4096, 8));
    // The half dictionary is made in a scratch folder of its own and only its bytes are planted.
    spit(home.folder / "userdict", halfADictionary(taviro::test::freshDir("sunpinyin-made")));
    home.handOver();

    const std::string first = typeAs(account, home.root, "women ");
    EXPECT_EQ(count(first, "我们\n"), 1u) << first;
    // One damaged-data notice per file: the history and the user dictionary.
    EXPECT_EQ(count(first, "taviro-type: 整句输入的数据已损坏"), 2u) << first;
    for (const char* name : {"history", "userdict"}) {
        // Each notice must name the damaged file and where its bytes were kept.
        const std::string told = (home.folder / name).string() + "”已损坏，原文件已保留为 " +
                                 (home.folder / name).string() + ".corrupt-";
        EXPECT_EQ(count(first, told), 1u) << name << ": " << first;
    }
    std::size_t kept = 0;
    for (const auto& e : fs::directory_iterator(home.folder))
        kept += e.path().filename().string().find(".corrupt-") != std::string::npos;
    EXPECT_EQ(kept, 2u);
    struct stat st {};
    ASSERT_EQ(::lstat((home.folder / "userdict").c_str(), &st), 0);
    // The fresh user dictionary is a regular file of mode 0600.
    EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600);

    const std::string second = typeAs(account, home.root, "women ");
    EXPECT_EQ(count(second, "我们\n"), 1u) << second;
    EXPECT_EQ(count(second, "整句输入"), 0u) << second;
    // The second run finds nothing damaged and says nothing about it.
    EXPECT_EQ(count(second, "damaged"), 0u) << second;
}
#endif

} // namespace
