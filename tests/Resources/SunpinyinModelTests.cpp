// The SunPinyin model generated from libime's data, through the wrapper; the
// history kept per model; the reader of libime's model file.
#include "Platform/SunPinyin/ModelHistory.h"
#include "Platform/SunPinyin/SunpinyinWrapper.h"
#include "Resources/generators/KenlmTrie.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using plat::SunpinyinWrapper;

// The folder of the generated model; GeneratedModelTest skips its tests unless the wrapper's
// default model folder is exactly this path.
const fs::path kGenerated = TAVIRO_RESOURCE_DIR;
const fs::path kLibimeModel = LIBIME_MODEL_FILE;
// Planted as the per-user history before any test runs, so the tests can tell whether it was moved
// aside or overwritten by comparing file contents with this text.
const char* const kPlantedHistory = "history written against the stock model";

// Reads the whole file as bytes, returning nullopt when it cannot be opened, so a missing file
// compares differently from an empty one.
std::optional<std::string> slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Parent folders are created first, so tests can write into nested names; an existing file is
// truncated.
void spit(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Before any wrapper loads the engine: the per-user folder holds a history the
// stock model wrote, with its note.
std::string stockIdentity()
{
    // When no identity can be computed from the stock model folder (it returns empty), a fixed
    // string of the same number-number-hex form as the other identities in this file is used, so
    // the planted note still has an identity's form.
    const std::string id = plat::sunpinyinModelIdentity(STOCK_MODEL_DIR);
    return id.empty() ? "1-1-0000000000000000" : id;
}

class PlantStockHistory : public ::testing::Environment {
public:
    // A global environment's SetUp runs once, before every test, so the planted history is in
    // place before any wrapper in these tests loads the engine.
    void SetUp() override
    {
        const fs::path dir = SunpinyinWrapper::userDataDirectory();
        spit(dir / "history", kPlantedHistory);
        spit(dir / "model", stockIdentity() + "\n");
    }
};
// Registered during static initialisation; googletest takes ownership of the environment object.
[[maybe_unused]] const auto* const kPlanted = ::testing::AddGlobalTestEnvironment(new PlantStockHistory);

class GeneratedModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (SunpinyinWrapper::defaultModelDirectory() != kGenerated)
            GTEST_SKIP() << "built against the stock model";
        ASSERT_TRUE(SunpinyinWrapper::isAvailable());
    }
};

TEST_F(GeneratedModelTest, BestSentences)
{
    struct Case {
        const char* buffer;
        const char* sentence;
    } cases[] = {
        // The stock model gives 正在到如此表 and 我已經收到你的邮件了.
        {"zhengzaidaorucibiao", "正在导入词表"},
        {"woyijingshoudaonideyoujianle", "我已经收到你的邮件了"},
        // Sentences the stock model already gets right.
        {"nihao", "你好"},
        {"jintiantianqibucuo", "今天天气不错"},
        {"woaibeijingtiananmen", "我爱北京天安门"},
        {"woxianzaizaigongsikaihui", "我现在在公司开会"},
        {"haizimenzaigongyuanliwan", "孩子们在公园里玩"},
        {"xiexienidebangzhu", "谢谢你的帮助"},
        {"zheshiwodiyicilaibeijing", "这是我第一次来北京"},
        {"duibuqiwolaiwanle", "对不起我来晚了"},
        {"woxiangqushanghailvyou", "我想去上海旅游"},
    };
    // One wrapper serves all cases; candidateWithBuffer is expected to return the best whole
    // sentence for the unsegmented pinyin buffer.
    SunpinyinWrapper wrapper;
    for (const auto& c : cases)
        EXPECT_EQ(wrapper.candidateWithBuffer(c.buffer), c.sentence) << c.buffer;
}

TEST_F(GeneratedModelTest, StockHistoryIsSetAsideNotRead)
{
    const fs::path dir = SunpinyinWrapper::userDataDirectory();
    // By now the generated model has been loaded, so the planted history must sit under
    // history-<stock identity>, no longer under history, and the note must name the generated
    // model followed by a newline.
    EXPECT_EQ(slurp(dir / ("history-" + stockIdentity())), kPlantedHistory);
    EXPECT_NE(slurp(dir / "history"), kPlantedHistory);
    EXPECT_EQ(slurp(dir / "model"), plat::sunpinyinModelIdentity(kGenerated) + "\n");
}

// --- The history note, folder by folder ---

struct Folder {
    // Contents of the note file, with nullopt meaning the file is absent.
    std::optional<std::string> note;     // "model"
    std::optional<std::string> history;  // "history"
    // Any further files in the folder, as name and contents pairs.
    std::vector<std::pair<std::string, std::string>> others;
};

TEST(ModelHistoryTest, AdoptKeepsEveryHistoryOfEveryModel)
{
    // Two distinct identities of the accepted form, so every case moves from oldId to newId.
    const std::string oldId = "1-2-00000000000000ab", newId = "3-4-00000000000000cd";
    struct Case {
        const char* name;
        Folder before;
        Folder after;
    } cases[] = {
        {"fresh folder", {}, {newId + "\n", std::nullopt, {}}},
        {"same model", {newId + "\n", "mine", {}}, {newId + "\n", "mine", {}}},
        {"other model", {oldId + "\n", "theirs", {}}, {newId + "\n", std::nullopt, {{"history-" + oldId, "theirs"}}}},
        {"history without a note", {std::nullopt, "theirs", {}},
         {newId + "\n", std::nullopt, {{"history-unknown", "theirs"}}}},
        {"back to a model seen before", {oldId + "\n", "theirs", {{"history-" + newId, "mine"}}},
         {newId + "\n", "mine", {{"history-" + oldId, "theirs"}}}},
        {"set-aside name taken", {oldId + "\n", "theirs", {{"history-" + oldId, "earlier"}}},
         {newId + "\n", std::nullopt, {{"history-" + oldId, "earlier"}, {"history-" + oldId + ".1", "theirs"}}}},
        // A note of any other form names no model, and its text names no file.
        {"note of another form", {"old\n", "theirs", {}}, {newId + "\n", std::nullopt, {{"history-unknown", "theirs"}}}},
    };
    // Each case builds the before folder, adopts newId and checks the after folder; for "other
    // model" the old history is renamed history-oldId, and for "set-aside name taken" it goes to
    // history-oldId.1 because history-oldId already holds "earlier".
    for (const auto& c : cases) {
        // A fresh empty folder for each case, so no file carries over between cases.
        const fs::path dir = taviro::test::freshDir("history");
        if (c.before.note)
            spit(dir / "model", *c.before.note);
        if (c.before.history)
            spit(dir / "history", *c.before.history);
        for (const auto& [name, bytes] : c.before.others)
            spit(dir / name, bytes);

        EXPECT_TRUE(plat::adoptSunpinyinHistory(dir, newId)) << c.name;

        EXPECT_EQ(slurp(dir / "model"), c.after.note) << c.name;
        EXPECT_EQ(slurp(dir / "history"), c.after.history) << c.name;
        // Counting every entry checks that adoption neither drops nor creates files: the note
        // (always expected), history when expected, and each listed other file.
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
            ++files;
        EXPECT_EQ(files, 1 + (c.after.history ? 1 : 0) + c.after.others.size()) << c.name << ": nothing lost or added";
        for (const auto& [name, bytes] : c.after.others)
            EXPECT_EQ(slurp(dir / name), bytes) << c.name << ": " << name;
    }
    // Only an identity is one.
    EXPECT_FALSE(plat::adoptSunpinyinHistory(taviro::test::freshDir("history"), "x/../y"));
}

// A fresh folder with a copy of the generated model files.
fs::path modelCopy()
{
    const fs::path copy = taviro::test::freshDir("model-copy");
    // Only these two files are copied; the tests below show the identity depends on them, since
    // removing the dictionary yields an empty identity.
    fs::copy_file(kGenerated / "lm_sc.t3g", copy / "lm_sc.t3g");
    fs::copy_file(kGenerated / "pydict_sc.bin", copy / "pydict_sc.bin");
    return copy;
}

TEST(ModelHistoryTest, IdentityFollowsTheFiles)
{
    const fs::path copy = modelCopy();
    const std::string generated = plat::sunpinyinModelIdentity(kGenerated);
    EXPECT_FALSE(generated.empty());
    // A copy at another path gets the same identity, so the identity follows the file contents
    // rather than the folder.
    EXPECT_EQ(plat::sunpinyinModelIdentity(copy), generated);

    // One changed byte of the dictionary (the words by id) makes another model.
    std::fstream dict(copy / "pydict_sc.bin", std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites a single byte three bytes before the end of the dictionary, leaving its size
    // unchanged.
    dict.seekp(-3, std::ios::end);
    dict.put('\x7f');
    // Closing flushes the changed byte to disk before the identity is computed again.
    dict.close();
    EXPECT_NE(plat::sunpinyinModelIdentity(copy), generated);

    fs::remove(copy / "pydict_sc.bin");
    // With a model file missing, the identity is the empty string.
    EXPECT_EQ(plat::sunpinyinModelIdentity(copy), "");
    // The stock comparison runs only where a stock model is installed.
    if (fs::exists(fs::path(STOCK_MODEL_DIR) / "lm_sc.t3g")) {
        EXPECT_NE(plat::sunpinyinModelIdentity(STOCK_MODEL_DIR), generated);
    }
}

// The remembered identity is the hashed one, and a changed file is hashed again.
TEST(ModelHistoryTest, RememberedIdentityFollowsTheFiles)
{
    const fs::path copy = modelCopy();
    const fs::path user = taviro::test::freshDir("model-user");
    const std::string generated = plat::sunpinyinModelIdentity(kGenerated);
    // The first call computes the identity and leaves a model-stamp file in the user folder; the
    // second call must give the same answer.
    EXPECT_EQ(plat::cachedSunpinyinModelIdentity(copy, user), generated);
    EXPECT_TRUE(fs::exists(user / "model-stamp"));
    EXPECT_EQ(plat::cachedSunpinyinModelIdentity(copy, user), generated);

    // The dictionary replaced by another one (a new file, as an update writes it).
    {
        // The changed bytes are written to a new file and renamed over the dictionary, so the path
        // now names a different file rather than one edited in place.
        std::string bytes = slurp(copy / "pydict_sc.bin").value_or("");
        ASSERT_GT(bytes.size(), 3u);
        bytes[bytes.size() - 3] = '\x7f';
        std::ofstream(copy / "pydict.new", std::ios::binary) << bytes;
        fs::rename(copy / "pydict.new", copy / "pydict_sc.bin");
    }
    const std::string changed = plat::sunpinyinModelIdentity(copy);
    EXPECT_NE(changed, generated);
    EXPECT_EQ(plat::cachedSunpinyinModelIdentity(copy, user), changed);

    // A stamp file of another form is no answer.
    std::ofstream(user / "model-stamp") << "junk\n0-0-0\n";
    EXPECT_EQ(plat::cachedSunpinyinModelIdentity(copy, user), changed);
    fs::remove(copy / "pydict_sc.bin");
    // With the dictionary gone, the cached lookup also yields empty despite the stamp left from
    // earlier calls.
    EXPECT_EQ(plat::cachedSunpinyinModelIdentity(copy, user), "");
}

// A model rewritten in place, its size and modification time kept (cp -p, touch -r, tar
// and rsync set the time at will), is hashed again.
TEST(ModelHistoryTest, AModelRewrittenWithItsTimeKeptIsHashedAgain)
{
    const fs::path copy = modelCopy();
    const fs::path user = taviro::test::freshDir("model-user");
    const std::string generated = plat::sunpinyinModelIdentity(kGenerated);
    ASSERT_EQ(plat::cachedSunpinyinModelIdentity(copy, user), generated);

    const fs::path dictPath = copy / "pydict_sc.bin";
    // The modification time is saved before the edit and restored after it, so size and time both
    // match what the stamp recorded and only the contents differ.
    const auto mtime = fs::last_write_time(dictPath);
    // Waiting ensures the write would otherwise leave a visibly different time, so restoring it
    // really hides the change.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's tick
    {
        std::fstream dict(dictPath, std::ios::in | std::ios::out | std::ios::binary);
        dict.seekp(-3, std::ios::end);
        dict.put('\x7f');
    }
    fs::last_write_time(dictPath, mtime);
    const std::string changed = plat::sunpinyinModelIdentity(copy);
    ASSERT_NE(changed, generated);
    EXPECT_EQ(plat::cachedSunpinyinModelIdentity(copy, user), changed);
}

// A "model-stamp" of hundreds of megabytes is no stamp: it is not read into memory. The
// child has far less memory than the file's size.
TEST(ModelHistoryTest, AHugeStampIsNotRead)
{
#if defined(TAVIRO_UNDER_ADDRESS_SANITIZER)
    GTEST_SKIP() << "a limited address space does not suit the sanitizer";
#endif
    const fs::path copy = modelCopy();
    const fs::path user = taviro::test::freshDir("model-user");
    const std::string generated = plat::sunpinyinModelIdentity(kGenerated);
    // The comma expression first creates an empty file through a temporary ofstream, then yields
    // the path, which is resized to 300 MiB (300 << 20 bytes).
    fs::resize_file((std::ofstream(user / "model-stamp"), user / "model-stamp"), std::uintmax_t{300} << 20);

    // The memory limit is applied in a forked child, so the test process itself keeps its normal
    // address space.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Reads the child's current virtual size in kB from the VmSize line; stoul skips the
        // spaces after the prefix and stops at " kB".
        std::size_t vmKb = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                vmKb = std::stoul(line.substr(7));
        // Soft and hard limits are the current size plus 128 MiB; for a current size of 100000 kB
        // that is 102400000 + 134217728 bytes, far below the stamp's 300 MiB.
        const rlimit limit{(vmKb << 10) + (std::size_t{128} << 20), (vmKb << 10) + (std::size_t{128} << 20)};
        // Exit code 90 marks a child that could not set up the limit, apart from a wrong identity
        // (exit 1).
        if (vmKb == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(90);
        ::_exit(plat::cachedSunpinyinModelIdentity(copy, user) == generated ? 0 : 1);
    }
    int status = -1;
    // The test passes only if the child exited normally with 0, not when it was killed or failed
    // an allocation.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // After the lookup the huge stamp has been replaced by one under a page in size.
    EXPECT_LT(fs::file_size(user / "model-stamp"), 4096u);
}

// --- libime's model file ---

TEST(KenlmTrieTest, ReadsEveryNgramOfLibimesModel)
{
    std::string error;
    // The reader returns an empty result on failure and describes the reason in error.
    const auto trie = taviro::resgen::readKenlmTrie(kLibimeModel, error);
    ASSERT_TRUE(trie) << error;
    // The header counts per order must match the number of unigrams, bigrams and trigrams actually
    // read.
    EXPECT_EQ(trie->words.size(), trie->counts[0]);
    EXPECT_EQ(trie->bigrams.size(), trie->counts[1]);
    EXPECT_EQ(trie->trigrams.size(), trie->counts[2]);
    EXPECT_EQ(trie->words[0], "<unk>");
    auto id = [&](const std::string& w) {
        // A word's id is its index in words; a missing word gives words.size(), which the
        // ASSERT_LT below rejects.
        return static_cast<std::uint32_t>(std::find(trie->words.begin(), trie->words.end(), w) - trie->words.begin());
    };
    const std::uint32_t china = id("中华"), people = id("人民"), republic = id("共和国");
    ASSERT_LT(std::max({china, people, republic}), trie->words.size());
    // N-grams are stored as arrays of word ids, so a plain linear search checks membership.
    auto hasBigram = [&](std::uint32_t u, std::uint32_t v) {
        return std::find(trie->bigrams.begin(), trie->bigrams.end(), std::array<std::uint32_t, 2>{u, v}) !=
               trie->bigrams.end();
    };
    auto hasTrigram = [&](std::uint32_t x, std::uint32_t u, std::uint32_t v) {
        return std::find(trie->trigrams.begin(), trie->trigrams.end(), std::array<std::uint32_t, 3>{x, u, v}) !=
               trie->trigrams.end();
    };
    EXPECT_TRUE(hasBigram(china, people));
    EXPECT_TRUE(hasBigram(people, republic));
    EXPECT_TRUE(hasTrigram(china, people, republic));
    // The reversed trigram must be absent, showing the ids keep their order.
    EXPECT_FALSE(hasTrigram(republic, people, china));
}

TEST(KenlmTrieTest, DamagedFilesAreRefused)
{
    const auto original = slurp(kLibimeModel);
    ASSERT_TRUE(original);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header only", original->substr(0, 200)},
        {"cut in the bigrams", original->substr(0, original->size() / 2)},
        {"cut in the strings", original->substr(0, original->size() - 100)},
        {"another format", "ARPA\n" + original->substr(5)},
    };
    // Each damaged variant (empty, header only, truncated at two points, or with the first five
    // bytes replaced by "ARPA\n") must be refused with a non-empty error.
    for (const auto& c : cases) {
        const fs::path file = taviro::test::freshDir("kenlm") / "model.lm";
        spit(file, c.bytes);
        std::string error;
        EXPECT_FALSE(taviro::resgen::readKenlmTrie(file, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    std::string error;
    // A file that does not exist is refused as well.
    EXPECT_FALSE(taviro::resgen::readKenlmTrie(taviro::test::freshDir("kenlm") / "missing.lm", error));
}

} // namespace
