// Every file the preferences application writes of the user's words, settings or tables,
// and every temporary of one, is its owner's alone from its first byte, whatever the
// umask: each writer runs over and over in a child process under umask 022 while the
// folders are watched, is killed in the middle of a write, and the next start removes
// what it left and nothing else.
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Foundation/ReplaceJournal.h"
#include "Platform/Foundation/TemporaryFiles.h"
#include "Platform/Notifications/RecordingCommandChannel.h"
#include "Settings/Cloud/QvRecord.h"
#include "Settings/CodeTable/CodeTableImporter.h"
#include "Settings/ConfigManager.h"
#include "Settings/DatabaseCopy.h"
#include "Settings/DatabaseFile.h"
#include "Settings/Functions/ModelManager.h"
#include "Settings/NotificationSender.h"
#include "Settings/Pages/UserDictionaryTransfer.h"
#include "Settings/ProgressSink.h"
#include "Settings/Tables/KeyStatisticsPage.h"
#include "ImportTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace kelvane::test;

// The parent sets both variables just before starting its child and unsets them right after, so
// only the child sees them; without both, the child test skips instead of writing.
constexpr const char* kCaseEnv = "TAVIRO_PRIVATE_WRITE_CASE";
constexpr const char* kBaseEnv = "TAVIRO_PRIVATE_WRITE_BASE";

// Every path is derived from the one base folder, so the parent and the child, given only the base
// in the environment, agree on each folder. The KeyMaps subfolder is listed on its own because an
// inotify watch on a folder does not report files created inside its subfolders.
struct Places {
    fs::path base, perUser, user, exportFolder, resources;
    explicit Places(const fs::path& b)
        : base(b), perUser(b / "TaviroMac"), user(b / "塔维输入法"), exportFolder(b / "导出"),
          resources(b / "resources") {}
    // Where the writes go, watched while they run.
    std::vector<fs::path> watched() const { return {perUser, user, user / "KeyMaps", exportFolder}; }
};

// Discards every progress report; the table rebuild takes a sink but the test shows no progress.
class QuietSink : public ProgressSink {
public:
    void setDoubleValue(double) override {}
    void setMaxValue(double) override {}
    void incrementBy(double) override {}
    void setStringValue(const std::string&) override {}
};

// One round of a writer, as the preferences application runs it.
using Round = std::function<void(const Places&, int round, plat::RunLoopDriver&)>;

// The name picks the writer in the child and names the test instance, so it must be unique and use
// only characters gtest accepts in a parameter name. Writers that change a database in place set
// temporaries to false, since no temporary of theirs ever appears to wait for.
struct Writer {
    const char* name;
    Round round;
    // False for a writer that changes its database in place, whose journals stay.
    bool temporaries = true;
};

// Lets gtest print a Writer by its name in failure messages instead of dumping the bytes of its
// std::function.
void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

void rebuildTable(const Places& p, int, plat::RunLoopDriver& driver) {
    // -1 means the rebuild has not reported yet; the callback sets 1 or 0.
    std::atomic<int> result{-1};
    // The rebuild runs on a worker while this thread drives the main queue, because its completion
    // arrives through the callback.
    std::thread worker([&] {
        CodeTableImporter::rebuildDatabase(p.resources / "codetable.database", p.user / "主码.txt",
                                           p.perUser / "mainCodeTable.database", false,
                                           std::make_shared<QuietSink>(), [&](bool ok) { result = ok ? 1 : 0; });
    });
    driver.runUntil([&] { return result >= 0; }, std::chrono::seconds(120));
    // Joining before returning keeps `result` and the captured paths alive for as long as the
    // worker can touch them.
    worker.join();
}

const std::vector<Writer>& writers() {
    // Built once and shared: the parent instantiates one test per entry, and the child walks the
    // same list to find the entry whose name it was given.
    static const std::vector<Writer> all{
        {"ImportUserDictionaryKeepingACopy",
         [](const Places& p, int, plat::RunLoopDriver&) {
             UserDictionaryTransfer::importFrom(p.base / "导入的词库.db", p.perUser, p.user);
         }},
        {"ExportUserDictionary",
         [](const Places& p, int, plat::RunLoopDriver&) {
             UserDictionaryTransfer::exportTo(p.exportFolder / "我的词库.db", p.perUser);
         }},
        {"KeyStatisticsCopyBeforeEmptying",
         [](const Places& p, int, plat::RunLoopDriver&) {
             ModelManager store(p.perUser);
             KeyStatisticsPage page(store);
             page.reset();
         }},
        {"BackupCopyOfThePhrases",
         [](const Places& p, int, plat::RunLoopDriver&) {
             std::string why;
             databaseSnapshot(p.perUser / "custom.db", p.perUser / "custom.db", &why, CopySource::Own);
         }},
        {"BackupRestoreStaging",
         [](const Places& p, int round, plat::RunLoopDriver&) {
             auto journal = plat::ReplaceJournal::begin(p.perUser, p.user);
             if (!journal) return;
             // A missing import file stages an empty user.db rather than skipping the stage.
             const auto words = plat::readWholeFile(p.base / "导入的词库.db");
             journal->stage(p.perUser / "user.db", words.value_or(""));
             journal->stage(p.perUser / "silence.plist", "<plist><array><string>r" + std::to_string(round) +
                                                           "</string></array></plist>");
             // A 200000-byte map is staged so that each round's temporaries exist long enough for
             // the parent to stop the child among them.
             journal->stage(p.user / "KeyMaps" / "小鹤.plist", std::string(200000, 'k'));
             journal->commit();
         }},
        {"TableDownload",
         [](const Places& p, int round, plat::RunLoopDriver&) {
             std::string text;
             for (int i = 0; i < 20000; ++i) text += "词" + std::to_string(i + round) + "\tc" + std::to_string(i) + "\n";
             placeDownload(p.user / "主码-ann.txt", text, p.user);
         }},
        {"TableRebuild", rebuildTable},
        {"SettingsSave",
         [](const Places& p, int round, plat::RunLoopDriver& driver) {
             ConfigManager config(p.perUser);
             // Odd rounds save 18 and even rounds 24, and each round adds a new silenceDict key,
             // so every save writes changed content.
             config.fontSize = round % 2 ? 18 : 24;
             config.silenceDict["com.example.app" + std::to_string(round)] = "app";
             config.save();
             // The predicate is never true, so this just serves the main queue for 5 ms and lets
             // queued work from the save run before the next round.
             driver.runUntil([] { return false; }, std::chrono::milliseconds(5));
         }},
        {"CustomPhraseImport",
         [](const Places& p, int round, plat::RunLoopDriver&) {
             ModelManager store(p.perUser);
             std::vector<CodeTable> rows;
             for (int i = 0; i < 2000; ++i) {
                 CodeTable row;
                 // Codes carry the round, e.g. round 3 row 7 is "r3c7", so no round repeats rows
                 // already in the table.
                 row.code = "r" + std::to_string(round) + "c" + std::to_string(i);
                 row.table = "短语" + std::to_string(i);
                 rows.push_back(row);
             }
             store.insertCodeTable(rows);
         },
         false},
    };
    return all;
}

// The child: one writer, round after round, until it is killed.
TEST(PrivateWritesChild, Run) {
    const char* name = std::getenv(kCaseEnv);
    const char* base = std::getenv(kBaseEnv);
    // Run directly, this test does nothing; it only acts when the parent has started this binary
    // with both variables set.
    if (!name || !base) GTEST_SKIP() << "runs only as the child of PrivateWritesTest";
    ::umask(022);
    NotificationSender::setChannel(std::make_shared<plat::RecordingCommandChannel>());
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    const Places places{fs::path(base)};
    for (const auto& w : writers()) {
        if (std::string(w.name) != name) continue;
        // The loop has no exit: the child ends only when the parent kills it. std::endl flushes
        // each line, so the parent's waitFor sees the round count promptly.
        for (int round = 1;; ++round) {
            w.round(places, round, driver);
            std::cout << "ROUND-DONE " << round << std::endl;
        }
    }
}

// Device and inode identify a file whatever its name; the defaulted comparison gives the ordering
// std::set needs.
struct Identity {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const Identity&) const = default;
};

// What stands in the folders and is not the writer's: the user's own files, the other
// program's, and a link under a temporary's name. Each keeps its content.
struct Others {
    std::map<fs::path, std::string> files;
    std::set<Identity> identities;
};

void plant(Others& others, const fs::path& path, const std::string& bytes) {
    writeFile(path, bytes);
    // Planted files are deliberately 0644; look() passes over them by identity, so they never
    // count as files the writer left open.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    struct stat st {};
    // lstat, so a planted path's own identity is recorded even if it is a link.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    others.files[path] = bytes;
    others.identities.insert({st.st_dev, st.st_ino});
}

// A user dictionary of `words` words, as the input method writes it.
void makeDictionary(const fs::path& path, int words) {
    // The recursive CTE counts x from 1 up to `words`, so with words = 3 the table holds (py1, 词1,
    // 1, 0) through (py3, 词3, 3, 0).
    exec(path, "CREATE TABLE \"QuanPin\" (Py TEXT, Word TEXT, Weight INTEGER, New INTEGER);"
               "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                   std::to_string(words) +
                   ") INSERT INTO \"QuanPin\" SELECT 'py' || x, '词' || x, x, 0 FROM n;");
}

class PrivateWritesTest : public ::testing::TestWithParam<Writer> {
protected:
    void SetUp() override {
        base_ = taviro::test::freshDir("private");
        const Places& p = places();
        for (const auto& f : p.watched()) fs::create_directories(f);
        fs::create_directories(p.resources);
        // The profile as the programs left it: their files private.
        makeDictionary(p.perUser / "user.db", 40000);
        makeDictionary(p.base / "导入的词库.db", 40000);
        {
            ModelManager store(p.perUser);
            store.totalCount(KeyLoggerType::key);
            std::vector<CodeTable> rows(500);
            // The comma operator sets both fields of each row in one statement.
            for (size_t i = 0; i < rows.size(); ++i) rows[i].code = "a" + std::to_string(i), rows[i].table = "甲";
            store.insertCodeTable(rows);
        }
        exec(p.perUser / "keys.db",
             "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000) "
             "INSERT INTO Key SELECT 2024, 1 + x % 12, 1 + x % 28, x FROM n;");
        makeMainTemplate(p.resources / "codetable.database");
        std::string text;
        for (int i = 0; i < 20000; ++i) text += "词" + std::to_string(i) + "\tc" + std::to_string(i) + "\n";
        writeFile(p.user / "主码.txt", text);
        // Everything made so far is set to 0600, so the profile starts with no open files and any
        // open file found later is the writer's.
        for (const auto& folder : p.watched())
            for (const auto& e : fs::directory_iterator(folder)) ::chmod(e.path().c_str(), 0600);
        // What is not the writer's.
        plant(others_, p.perUser / "我的备注.txt", "mine");
        plant(others_, p.user / "我的表.txt", "我\two\n");
        plant(others_, p.user / "KeyMaps" / "自己的.plist", "<plist/>");
        plant(others_, p.exportFolder / "别的.db", "not a database");
        plant(others_, p.perUser / "TaviroMac2.log", "the other program's");
        // A link named the way a temporary is named, pointing at the user's note: recovery must
        // neither remove it nor reach through it, and look() skips it because it is not a regular
        // file.
        link_ = p.perUser / ".user.db~taviro-new~LinkLink1";
        ASSERT_EQ(::symlink("我的备注.txt", link_.c_str()), 0);
    }

    Places places() const { return Places(base_); }

    // Every file in the folders that is not one of the others and not private.
    void look(std::set<std::string>& open, std::set<fs::path>& temporaries) const {
        for (const auto& folder : places().watched()) {
            DIR* dir = ::opendir(folder.c_str());
            if (!dir) continue;
            // Entries other than regular files, such as ".", "..", folders and links, are skipped.
            // `open` collects entries like "TaviroMac/user.db 0644"; both sets accumulate across
            // calls.
            while (const dirent* e = ::readdir(dir)) {
                const fs::path path = folder / e->d_name;
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                if (others_.identities.count({st.st_dev, st.st_ino})) continue;
                // 077 covers every group and other permission bit.
                if ((st.st_mode & 077) != 0) {
                    char mode[8];
                    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
                    open.insert(path.lexically_relative(base_).string() + " " + mode);
                }
                if (plat::parseTemporaryName(e->d_name)) temporaries.insert(path);
            }
            ::closedir(dir);
        }
    }

    fs::path base_;
    Others others_;
    fs::path link_;
};

TEST_P(PrivateWritesTest, EveryFileIsPrivateWhileWrittenAndTheNextStartRemovesWhatAKillLeft) {
    const Writer& writer = GetParam();
    const Places p = places();
    ::setenv(kCaseEnv, writer.name, 1);
    ::setenv(kBaseEnv, base_.c_str(), 1);
    // The child is this same test binary, filtered down to the child test.
    taviro::test::ChildProcess child(fs::read_symlink("/proc/self/exe").string(),
                                     {"--gtest_filter=PrivateWritesChild.Run"});
    ::unsetenv(kCaseEnv);
    ::unsetenv(kBaseEnv);
    ASSERT_TRUE(child.started());

    // The child is stopped at each file it makes and the folders looked at while it stands
    // still; after a few whole rounds it is killed where it stands with a temporary made.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    for (const auto& folder : p.watched()) ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
    std::set<std::string> open;
    std::set<fs::path> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    bool rounds = false, killed = false;
    while (!killed && std::chrono::steady_clock::now() < deadline) {
        // `rounds` stays true once the child has reported its third round; each pass waits at most
        // 5 ms for that line.
        rounds = rounds || child.waitFor("ROUND-DONE 3", std::chrono::milliseconds(5));
        pollfd pfd{watch, POLLIN, 0};
        const bool made = ::poll(&pfd, 1, 5) > 0;
        alignas(inotify_event) char events[16384];
        // Reading drains the queued events, so the next poll reports only files created after this
        // one; a failed read skips the pass.
        if (made && ::read(watch, events, sizeof events) < 0) continue;
        // A writer that makes no new file is killed anywhere once its rounds are done.
        if (!made && !(rounds && !writer.temporaries)) continue;
        // waitpid with WUNTRACED confirms the child has really stopped before the folders are
        // read, so nothing changes while they are looked at.
        ASSERT_EQ(::kill(child.pid(), SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child.pid(), &status, WUNTRACED), child.pid());
        ASSERT_TRUE(WIFSTOPPED(status));
        std::set<fs::path> now;
        look(open, now);
        seen.insert(now.begin(), now.end());
        // The kill waits for three whole rounds and a temporary standing at this stop; in-place
        // writers need no temporary. Otherwise SIGCONT lets the child go on.
        killed = rounds && (!now.empty() || !writer.temporaries);
        ::kill(child.pid(), killed ? SIGKILL : SIGCONT);
    }
    ::close(watch);
    // Fails if neither condition was met within the three-minute deadline; the child's output is
    // shown to help tell which.
    ASSERT_TRUE(killed) << "rounds done: " << rounds << "; " << child.output();
    child.killNow();
    // The child must have died by the signal, not by exiting on its own.
    ASSERT_TRUE(WIFSIGNALED(child.wait()));
    if (writer.temporaries) EXPECT_FALSE(seen.empty()) << "no temporary was ever seen";
    std::set<fs::path> left;
    // Whatever the kill left is looked at once more, and its open files join those seen at every
    // stop.
    look(open, left);
    EXPECT_TRUE(open.empty()) << "readable by others: " << ::testing::PrintToString(open);

    // The next start, once the leftovers are old enough to be taken as abandoned.
    const timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    // AT_SYMLINK_NOFOLLOW ages the link itself rather than the note it points at.
    for (const auto& t : left) ::utimensat(AT_FDCWD, t.c_str(), old, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, link_.c_str(), old, AT_SYMLINK_NOFOLLOW);
    plat::recoverAtStart(p.perUser, p.user);
    std::set<fs::path> after;
    std::set<std::string> unused;
    look(unused, after);
    // An export's folder is the user's choice, which no start looks at.
    std::erase_if(after, [&](const fs::path& t) { return t.parent_path() == p.exportFolder; });
    EXPECT_TRUE(after.empty()) << "left after the next start: " << ::testing::PrintToString(after);
    // The planted files keep their bytes, the decoy link survives, and user.db still passes its
    // check after recovery.
    for (const auto& [path, bytes] : others_.files) EXPECT_EQ(readFile(path), bytes) << path;
    EXPECT_TRUE(fs::is_symlink(link_));
    EXPECT_TRUE(DatabaseFile::check(p.perUser / "user.db"));
}

// The user's folders may be reached through links (a Documents folder on another disk):
// an export there, an import from there and the kept copy all go through, private.
TEST(PrivateWritesThroughLinks, AnExportAndAnImportInLinkedFoldersArePrivate) {
    NotificationSender::setChannel(std::make_shared<plat::RecordingCommandChannel>());
    const fs::path base = taviro::test::freshDir("linked");
    fs::create_directories(base / "elsewhere" / "profile");
    fs::create_directories(base / "elsewhere" / "documents");
    fs::create_directory_symlink(base / "elsewhere" / "profile", base / "TaviroMac");
    fs::create_directory_symlink(base / "elsewhere" / "documents", base / "文稿");
    makeDictionary(base / "TaviroMac" / "user.db", 100);
    // The previous umask is restored after the two transfers so later tests in this process keep
    // theirs.
    const mode_t before = ::umask(022);
    const auto exported = UserDictionaryTransfer::exportTo(base / "文稿" / "词库.db", base / "TaviroMac");
    const auto imported =
        UserDictionaryTransfer::importFrom(base / "文稿" / "词库.db", base / "TaviroMac", base / "文稿" / "塔维输入法");
    ::umask(before);
    ASSERT_TRUE(exported.ok) << exported.error;
    ASSERT_TRUE(imported.ok) << imported.error;
    // Each of the three files, reached through the linked folders, must be owner-only 0600 and
    // still pass the database check.
    for (const fs::path& file : {base / "文稿" / "词库.db", base / "TaviroMac" / "user.db", imported.kept}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
        EXPECT_TRUE(DatabaseFile::check(file)) << file;
    }
}

// Each instance is named after its writer, e.g.
// Writers/PrivateWritesTest.EveryFileIsPrivate…/SettingsSave.
INSTANTIATE_TEST_SUITE_P(Writers, PrivateWritesTest, ::testing::ValuesIn(writers()),
                         [](const ::testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvane
