#include "Platform/SunPinyin/SunpinyinWrapper.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/SunPinyin/AllCutsSegmentor.h"
#include "Platform/SunPinyin/LatticeSegments.h"
#include "Platform/SunPinyin/LibraryInternals.h"
#include "Platform/SunPinyin/ModelHistory.h"
#include "Platform/SunPinyin/Utf8.h"

// The library's headers define a global ::wstring; they stay in this target's files.
#include <sunpinyin.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace plat {

namespace {

namespace fs = std::filesystem;

using Options = SunpinyinWrapper::Options;

// Messages for the user, kept until someone takes them.
struct UserNotices {
    std::mutex mutex;
    SunpinyinWrapper::NoticeSink sink;
    std::vector<std::pair<std::string, std::string>> untold;

    static UserNotices& shared()
    {
        static UserNotices* notices = new UserNotices;
        return *notices;
    }

    void post(const std::string& title, const std::string& text)
    {
        SunpinyinWrapper::NoticeSink to;
        {
            std::lock_guard lock(mutex);
            if (!sink) {
                untold.emplace_back(title, text);
                return;
            }
            to = sink;
        }
        to(title, text);
    }

    void setSink(SunpinyinWrapper::NoticeSink next)
    {
        std::vector<std::pair<std::string, std::string>> pending;
        {
            std::lock_guard lock(mutex);
            sink = next;
            if (sink)
                pending.swap(untold);
        }
        for (const auto& [title, text] : pending)
            next(title, text);
    }
};

std::string noticeText(const SunpinyinUserFolder::Moved& moved)
{
    using Reason = SunpinyinSetAside::Reason;
    std::string why;
    switch (moved.file.reason) {
    case Reason::unknownNote:
        why = "所属模型无法识别";
        break;
    case Reason::link:
        why = "是一个链接";
        break;
    case Reason::notAFile:
        why = "不是普通文件";
        break;
    case Reason::tooLarge:
        why = "文件过大";
        break;
    case Reason::notAFolder:
        why = "不是文件夹";
        break;
    case Reason::unreadable:
        why = "无法打开";
        break;
    case Reason::hardLink:
        why = "另有硬链接";
        break;
    case Reason::otherModel:
    case Reason::noNote:
        why = "属于另一个模型";
        break;
    case Reason::damaged: {
        const std::string what = moved.file.name == "userdict" ? "用户词库" : "输入记录";
        return "整句输入的" + what + "“" + (moved.folder / moved.file.name).string() + "”已损坏，原文件已保留为 " +
               (moved.folder / moved.file.aside).string() + "，并新建了空的" + what + "。";
    }
    }
    return "“" + (moved.folder / moved.file.name).string() + "”" + why + "，未读取，已保留为 " +
           (moved.folder / moved.file.aside).string();
}

// The keys pushed onto every search so far; under the engine's lock.
std::size_t keysPushed = 0;

// One search of the library: a segmentor and a context over the same keys.
// Made, used and destroyed under the engine's lock.
struct Session {
    std::unique_ptr<IPySegmentor> ownSegmentor;   // the library's cut of the keys
    std::unique_ptr<AllCutsSegmentor> segmentor;  // every cut; feeds `context`
    CIMIContext* context = nullptr;
    // The keys `segmentor` and `context` hold, valid while `valid`: a buffer
    // that extends them only needs its new keys.
    std::string keys;
    bool valid = false;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    bool create(CSimplifiedChinesePolicy& lang)
    {
        ownSegmentor.reset(AQuanpinSchemePolicy::instance().createPySegmentor());
        if (ownSegmentor)
            segmentor = std::make_unique<AllCutsSegmentor>(ownSegmentor.get());
        context = lang.createContext();
        return segmentor && context;
    }

    // The segmentor's share of a set of options; the keys are searched afresh.
    void configure(const Options& o, const string_pairs& corrections, bool splits)
    {
        segmentor->setCorrections({corrections.begin(), corrections.end()});
        segmentor->setEveryCut(o.everyCut);
        segmentor->setSplits(splits);
        valid = false;
    }

    // Brings the session to the keys, building the lattice after every key (a
    // lattice built once at the end keeps stale frames), then searches from the
    // first frame that changed. The keys the session holds past what the two
    // have in common are taken back and the new ones pushed on top; keys with
    // nothing in common start afresh.
    void feed(std::string_view next)
    {
        const std::size_t common = commonWith(next);
        if (common == 0) {
            segmentor->clear();
            context->clear();
            keys.clear();
        }
        unsigned firstChanged = UINT_MAX;
        auto built = [&] {
            firstChanged = std::min(firstChanged, segmentor->updatedFrom());
            buildLattice(*context, *segmentor, segmentor->updatedFrom() + 1);
        };
        for (std::size_t i = keys.size(); i > common; --i) {
            segmentor->pop();
            built();
        }
        for (std::size_t i = common; i < next.size(); ++i) {
            segmentor->push(static_cast<unsigned char>(next[i]));
            built();
        }
        keysPushed += next.size() - common;
        if (firstChanged != UINT_MAX)
            context->searchFrom(firstChanged + 1);
        keys.assign(next);
        valid = true;
    }

    // The keys the session holds that `next` begins with.
    std::size_t commonWith(std::string_view next) const
    {
        std::size_t common = 0;
        if (valid)
            while (common < keys.size() && common < next.size() && keys[common] == next[common])
                ++common;
        return common;
    }

    // Brings the session at most `most` keys past what it holds in common
    // with `next`; whether it got to `next`.
    bool feedAtMost(std::string_view next, std::size_t most)
    {
        const std::size_t common = commonWith(next);
        const bool all = next.size() - common <= most;
        feed(all ? next : next.substr(0, common + most));
        return all;
    }
};

// Whether the library's user dictionary holds a word.
bool dictHasWords(sqlite3* db)
{
    if (!db)
        return false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM dict LIMIT 1", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    const bool any = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return any;
}

// The spelling corrections a set of options turns on, as the library takes them.
string_pairs correctionPairs(const Options& o)
{
    string_pairs corrections;
    if (o.mg2ng) corrections.emplace_back("mg", "ng");
    if (o.gn2ng) corrections.emplace_back("gn", "ng");
    if (o.uei2ui) corrections.emplace_back("uei", "ui");
    if (o.uen2un) corrections.emplace_back("uen", "un");
    if (o.iou2iu) corrections.emplace_back("iou", "iu");
    return corrections;
}

// The one engine of the process. Every member is used under `mutex` only.
struct Engine {
    std::mutex mutex;
    bool loaded = false;
    bool loadFailed = false;
    bool exiting = false;  // the library may be gone: its contexts are left to it
    fs::path modelDir;  // chosen before the first load
    bool reportedMissingData = false;
    bool reportedNoSession = false;
    SunpinyinUserFolder userFolder;  // held open while the engine lives
    // The library's process-wide options as last set.
    bool haveApplied = false;
    Options applied;
    // Whether the library's user dictionary holds no word: then it is left out
    // of every search.
    bool userDictEmpty = false;
    // Changes of the user dictionary's connection when it was loaded.
    int dictChangesAtLoad = 0;

    static Engine& shared()
    {
        static Engine* engine = new Engine;  // never destroyed: the library's singletons outlive it
        return *engine;
    }

    bool ensureLoaded()
    {
        if (loaded)
            return true;
        if (loadFailed)
            return false;
        const fs::path dataDir = modelDir.empty() ? SunpinyinWrapper::defaultModelDirectory() : modelDir;
        std::error_code ec;
        // A failed load cannot be retried in this process: check the files before trying.
        if (!fs::is_regular_file(dataDir / "lm_sc.t3g", ec) || !fs::is_regular_file(dataDir / "pydict_sc.bin", ec)) {
            if (!reportedMissingData)
                plat::log("SunPinyin data not found in " + dataDir.string());
            reportedMissingData = true;
            return false;
        }
        // The history is kept per model; what the engine must not read is set aside.
        SunpinyinUserFolder prepared = prepareSunpinyinUserFolder(Paths::perUserFolder(), dataDir);
        for (const auto& moved : prepared.setAside) {
            if (moved.file.tell())
                UserNotices::shared().post(moved.file.reason == SunpinyinSetAside::Reason::damaged
                                               ? "整句输入的数据已损坏"
                                               : "整句输入的数据文件已移开",
                                           noticeText(moved));
        }
        if (prepared.engineDir.empty()) {
            plat::log("SunPinyin not loaded: it has no folder for its user data");
            loadFailed = true;
            return false;
        }
        userFolder = std::move(prepared);

        auto& lang = ASimplifiedChinesePolicy::instance();
        lang.setDataDir(dataDir.string());
        lang.setUserDataDir(userFolder.engineDir.string());
        const bool resources = lang.loadResources();
        // The user dictionary is loaded even when the model is not.
        if (sqlite3* db = userDictConnection(lang.m_userDict))
            dictChangesAtLoad = sqlite3_total_changes(db);
        // Runs before the library's own clean-up, which was set up when the
        // policy was first reached above.
        std::atexit([] { Engine::shared().beforeExit(); });
        if (!resources) {
            plat::log("SunPinyin failed to load its resources");
            loadFailed = true;
            return false;
        }
        if (!Session().create(lang)) {
            plat::log("SunPinyin failed to create a session");
            loadFailed = true;
            return false;
        }
        // The library looks each syllable run up in its own user dictionary,
        // a statement prepared per look-up; nothing here adds words to it, so
        // an empty one is left out of the search.
        userDictEmpty = !dictHasWords(userDictConnection(lang.m_userDict));
        loaded = true;
        return true;
    }

    // A new session of the loaded engine; null when the library made none.
    std::unique_ptr<Session> newSession()
    {
        auto session = std::make_unique<Session>();
        if (!session->create(ASimplifiedChinesePolicy::instance())) {
            if (!reportedNoSession)
                plat::log("SunPinyin failed to create a session");
            reportedNoSession = true;
            return nullptr;
        }
        if (userDictEmpty)
            session->context->setUserDict(nullptr);
        return session;
    }

    // The library writes its user dictionary back at exit: only a changed one
    // is written, and only into a regular file of the folder's own.
    void beforeExit()
    {
        std::lock_guard lock(mutex);
        exiting = true;
        CUserDict& dict = ASimplifiedChinesePolicy::instance().m_userDict;
        sqlite3* db = userDictConnection(dict);
        char*& file = userDictFileName(dict);
        if (!db || !file)
            return;
        if (sqlite3_total_changes(db) != dictChangesAtLoad) {
            std::vector<SunpinyinSetAside> moved;
            if (readySunpinyinUserDict(userFolder.engineDir, &moved)) {
                for (const auto& m : moved)
                    plat::log("SunPinyin: " + m.name + " set aside as " + m.aside + " before its words were written");
                return;
            }
            plat::log("SunPinyin: its user dictionary could not be written: no file of its own for it in " +
                      userFolder.engineDir.string());
        }
        // Without a file name the library only closes the dictionary.
        std::free(file);
        file = nullptr;
    }

    // Makes the library's process-wide options those of one wrapper; the
    // searches of other options keep what they built under theirs.
    void apply(const Options& o)
    {
        if (haveApplied && applied == o)
            return;
        auto& scheme = AQuanpinSchemePolicy::instance();
        // The library keeps one partner per sound, the first one given: l-n goes
        // before r-l so that the commoner pair wins when both are on.
        string_pairs fuzzy;
        if (o.an2ang) fuzzy.emplace_back("an", "ang");
        if (o.in2ing) fuzzy.emplace_back("in", "ing");
        if (o.en2eng) fuzzy.emplace_back("en", "eng");
        if (o.c2ch) fuzzy.emplace_back("c", "ch");
        if (o.z2zh) fuzzy.emplace_back("z", "zh");
        if (o.s2sh) fuzzy.emplace_back("s", "sh");
        if (o.f2h) fuzzy.emplace_back("f", "h");
        if (o.l2n) fuzzy.emplace_back("l", "n");
        if (o.r2l) fuzzy.emplace_back("r", "l");
        scheme.clearFuzzyPinyinPairs();
        scheme.setFuzzyPinyinPairs(fuzzy, true);
        scheme.setFuzzyForwarding(!fuzzy.empty(), false);

        const string_pairs corrections = correctionPairs(o);
        scheme.setAutoCorrectionPairs(corrections);
        scheme.setAutoCorrecting(!corrections.empty());
        applied = o;
        haveApplied = true;
    }

};

Session::~Session()
{
    if (context && !Engine::shared().exiting)
        ASimplifiedChinesePolicy::instance().destroyContext(context);
}

using Reading = std::vector<std::string>;
using Segments = IPySegmentor::TSegmentVec;

// Segment indices by the key they start at.
std::vector<std::vector<std::size_t>> segmentsByStart(const Segments& segments, std::size_t keys)
{
    std::vector<std::vector<std::size_t>> from(keys + 1);
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i].m_len > 0 && segments[i].m_start + segments[i].m_len <= keys)
            from[segments[i].m_start].push_back(i);
    return from;
}

// The cut of the keys that the best sentence takes, as segment indices; empty
// when the search left no path that the segments make.
std::vector<std::size_t> bestCut(const Segments& segments, const std::vector<unsigned>& bounds, std::size_t keys)
{
    const auto from = segmentsByStart(segments, keys);
    std::vector<char> sepAt(keys + 1, 0);
    for (const auto& s : segments)
        if (s.m_type == IPySegmentor::SYLLABLE_SEP && s.m_start < keys)
            sepAt[s.m_start] = 1;
    std::vector<std::size_t> path;
    std::size_t at = 0, next = 1;
    while (at < keys) {
        while (next < bounds.size() && bounds[next] <= at)
            ++next;
        if (next >= bounds.size())
            return {};
        const std::size_t to = bounds[next];
        std::size_t step = segments.size();
        for (std::size_t i : from[at]) {
            const auto& s = segments[i];
            const std::size_t end = s.m_start + s.m_len;
            // A separator after a syllable belongs to the same step of the path.
            if (end == to || (end < keys && sepAt[end] && end + 1 == to) || s.m_type == IPySegmentor::SYLLABLE_SEP) {
                step = i;
                break;
            }
        }
        if (step == segments.size())
            return {};
        path.push_back(step);
        at = segments[step].m_start + segments[step].m_len;
    }
    return path;
}

// Cuts through the segments from the first key to the last, of at most
// `longest` syllables (separators not counted), longer syllables tried
// first; at most `most` of them and after a bounded search.
void allCuts(const Segments& segments, std::size_t keys, std::size_t most, std::size_t longest,
             std::vector<std::vector<std::size_t>>& out)
{
    auto from = segmentsByStart(segments, keys);
    for (auto& list : from)
        std::stable_sort(list.begin(), list.end(),
                         [&](std::size_t a, std::size_t b) { return segments[a].m_len > segments[b].m_len; });
    std::vector<std::size_t> path;
    std::size_t steps = 0, syllables = 0;
    std::function<void(std::size_t)> walk = [&](std::size_t at) {
        if (out.size() >= most || ++steps > 256)
            return;
        if (at == keys) {
            out.push_back(path);
            return;
        }
        for (std::size_t i : from[at]) {
            const bool syllable = segments[i].m_type != IPySegmentor::SYLLABLE_SEP;
            if (syllable && syllables + 1 > longest)
                continue;
            syllables += syllable;
            path.push_back(i);
            walk(at + segments[i].m_len);
            path.pop_back();
            syllables -= syllable;
        }
    };
    walk(0);
}

// The keys handed to the engine: the buffer without apostrophes at its ends
// (they separate nothing, and the engine reads a leading one as a quote mark),
// or nothing when the buffer holds another key or is too long for the engine.
std::string_view engineKeys(std::string_view buffer)
{
    if (buffer.size() > SunpinyinWrapper::kMaxKeys)
        return {};
    for (char c : buffer) {
        if (!((c >= 'a' && c <= 'z') || c == '\''))
            return {};
    }
    while (!buffer.empty() && buffer.front() == '\'')
        buffer.remove_prefix(1);
    while (!buffer.empty() && buffer.back() == '\'')
        buffer.remove_suffix(1);
    return buffer;
}

// The engine spells lüe and nüe "lve" and "nve"; the pinyin model and
// everything above this wrapper spell them "lue" and "nue".
std::string modelSpelling(std::string_view syllable)
{
    if (syllable == "lve")
        return "lue";
    if (syllable == "nve")
        return "nue";
    return std::string(syllable);
}

// The syllables of a run of segments; separators and stray keys give none.
Reading readingOf(const Segments& segments, const std::vector<std::size_t>& path)
{
    Reading syllables;
    for (std::size_t i : path) {
        const auto& segment = segments[i];
        const unsigned syllable = syllableIn(segment);
        if (segment.m_type != IPySegmentor::SYLLABLE || !syllable)
            continue;
        const char* text = CPinyinData::decodeSyllable(syllable);
        if (text && *text)
            syllables.emplace_back(modelSpelling(text));
    }
    return syllables;
}

// The cut of the keys that the session's best sentence takes.
Reading bestReading(Session& session)
{
    const Segments& all = session.segmentor->getSegments(true);
    return readingOf(all, bestCut(all, session.context->getBestSegPath(), session.keys.size()));
}

// Whether the session's best sentence splits a syllable in two.
bool bestSplits(Session& session)
{
    const Segments& all = session.segmentor->getSegments(true);
    const auto cut = bestCut(all, session.context->getBestSegPath(), session.keys.size());
    return std::any_of(cut.begin(), cut.end(), [&](std::size_t i) { return isSplitPart(all[i]); });
}

// The readings of the keys the session holds: the best sentence's, then the
// library's own cut, then the other cuts of at most one syllable more than
// the first; each once, at most `most`.
std::vector<Reading> sessionReadings(Session& session, std::size_t most)
{
    std::vector<Reading> readings;
    auto add = [&](Reading r) {
        if (!r.empty() && readings.size() < most && std::find(readings.begin(), readings.end(), r) == readings.end())
            readings.push_back(std::move(r));
    };
    add(bestReading(session));
    if (readings.size() >= most)
        return readings;
    const Segments& own = session.segmentor->getSegments(false);
    std::vector<std::size_t> ownPath(own.size());
    for (std::size_t i = 0; i < own.size(); ++i)
        ownPath[i] = i;
    add(readingOf(own, ownPath));
    if (readings.size() < most && !readings.empty()) {
        std::vector<std::vector<std::size_t>> cuts;
        const Segments& every = session.segmentor->everyCut();
        allCuts(every, session.keys.size(), most * 4, readings.front().size() + 1, cuts);
        for (const auto& cut : cuts)
            add(readingOf(every, cut));
    }
    return readings;
}

std::string bestSentence(Session& session)
{
    ::wstring sentence;
    session.context->getBestSentence(sentence, 0);
    return utf8FromUcs4(sentence.data(), sentence.size());
}

} // namespace

// The searches of one wrapper under one set of options: the keys with every
// cut and split weighed; and the keys with no syllable split, made when a
// split first makes the sentence (先交通大学 beside 西安交通大学) and brought
// to the keys a bounded number of keys a call. Used under the engine's lock.
struct SunpinyinWrapper::Searches {
    Options options;
    std::unique_ptr<Session> search;
    std::unique_ptr<Session> unsplit;
    bool catchingUp = false;  // `unsplit` is behind the keys it was last asked for
};

SunpinyinWrapper::Searches* SunpinyinWrapper::searchesFor(const Options& o) const
{
    Engine& engine = Engine::shared();
    engine.apply(o);
    std::size_t slot = 0;
    while (slot < std::size(searches_) &&
           !(searches_[slot] && searches_[slot]->search && searches_[slot]->options == o))
        ++slot;
    if (slot == std::size(searches_)) {
        // The searches of the other options asked last stay as they are.
        slot = 1 - lastUsed_;
        if (!searches_[slot])
            searches_[slot] = std::make_unique<Searches>();
        Searches& s = *searches_[slot];
        if (!s.search && !(s.search = engine.newSession()))
            return nullptr;
        s.options = o;
        s.search->configure(o, correctionPairs(o), o.everyCut);
        if (s.unsplit)
            s.unsplit->configure(o, correctionPairs(o), false);
        s.catchingUp = false;
    }
    lastUsed_ = slot;
    return searches_[slot].get();
}

SunpinyinWrapper::SunpinyinWrapper()
{
    Engine& engine = Engine::shared();
    std::lock_guard lock(engine.mutex);
    engine.ensureLoaded();
}

SunpinyinWrapper::~SunpinyinWrapper()
{
    std::lock_guard lock(Engine::shared().mutex);
    for (auto& searches : searches_)
        searches.reset();
}

bool SunpinyinWrapper::isAvailable()
{
    Engine& engine = Engine::shared();
    std::lock_guard lock(engine.mutex);
    return engine.ensureLoaded();
}

std::filesystem::path SunpinyinWrapper::defaultModelDirectory()
{
#ifdef TAVIRO_SUNPINYIN_STOCK_DATA_DIR
    return TAVIRO_SUNPINYIN_STOCK_DATA_DIR;
#else
    return Paths::resourceFolder(Bundle::TaviroMac2);
#endif
}

bool SunpinyinWrapper::useModelDirectory(const std::filesystem::path& dir)
{
    Engine& engine = Engine::shared();
    std::lock_guard lock(engine.mutex);
    if (engine.loaded || engine.loadFailed)
        return false;
    engine.modelDir = dir;
    return true;
}

std::size_t SunpinyinWrapper::keysSearched()
{
    std::lock_guard lock(Engine::shared().mutex);
    return keysPushed;
}

void SunpinyinWrapper::setUserNotice(NoticeSink sink)
{
    UserNotices::shared().setSink(std::move(sink));
}

std::string SunpinyinWrapper::userDataDirectory()
{
    return (Paths::perUserFolder() / "sunpinyin").string();
}

#define TAVIRO_SETTER(Name, field)                              \
    void SunpinyinWrapper::Name(bool on)                        \
    {                                                           \
        std::lock_guard lock(Engine::shared().mutex);           \
        pending_.field = on;                                    \
    }

TAVIRO_SETTER(setAn2ang, an2ang)
TAVIRO_SETTER(setIn2ing, in2ing)
TAVIRO_SETTER(setEn2eng, en2eng)
TAVIRO_SETTER(setC2ch, c2ch)
TAVIRO_SETTER(setZ2zh, z2zh)
TAVIRO_SETTER(setS2sh, s2sh)
TAVIRO_SETTER(setF2h, f2h)
TAVIRO_SETTER(setR2l, r2l)
TAVIRO_SETTER(setL2n, l2n)
TAVIRO_SETTER(setMg2ng, mg2ng)
TAVIRO_SETTER(setGn2ng, gn2ng)
TAVIRO_SETTER(setUei2ui, uei2ui)
TAVIRO_SETTER(setUen2un, uen2un)
TAVIRO_SETTER(setIou2iu, iou2iu)

TAVIRO_SETTER(setEveryCut, everyCut)

#undef TAVIRO_SETTER

void SunpinyinWrapper::updateFuzzConfig()
{
    std::lock_guard lock(Engine::shared().mutex);
    committed_.an2ang = pending_.an2ang;
    committed_.in2ing = pending_.in2ing;
    committed_.en2eng = pending_.en2eng;
    committed_.c2ch = pending_.c2ch;
    committed_.z2zh = pending_.z2zh;
    committed_.s2sh = pending_.s2sh;
    committed_.f2h = pending_.f2h;
    committed_.r2l = pending_.r2l;
    committed_.l2n = pending_.l2n;
    committed_.everyCut = pending_.everyCut;
}

void SunpinyinWrapper::updateAutoCorrection()
{
    std::lock_guard lock(Engine::shared().mutex);
    committed_.mg2ng = pending_.mg2ng;
    committed_.gn2ng = pending_.gn2ng;
    committed_.uei2ui = pending_.uei2ui;
    committed_.uen2un = pending_.uen2un;
    committed_.iou2iu = pending_.iou2iu;
}

std::vector<std::string> SunpinyinWrapper::pyStringFrom(std::string_view buffer) const
{
    auto readings = readingsOf(buffer, 1);
    return readings.empty() ? std::vector<std::string>{} : std::move(readings.front());
}

std::vector<std::vector<std::string>> SunpinyinWrapper::readingsOf(std::string_view buffer, std::size_t most) const
{
    const std::string_view keys = engineKeys(buffer);
    if (keys.empty() || most == 0)
        return {};
    Engine& engine = Engine::shared();
    std::lock_guard lock(engine.mutex);
    if (!engine.ensureLoaded())
        return {};
    Options everyCut = committed_;
    everyCut.everyCut = true;
    Searches* searches = searchesFor(everyCut);
    if (!searches)
        return {};
    searches->search->feed(keys);
    return sessionReadings(*searches->search, most);
}

std::string SunpinyinWrapper::candidateWithBuffer(std::string_view buffer) const
{
    return sentenceOf(buffer, false);
}

std::string SunpinyinWrapper::sentenceAsTyped(std::string_view buffer) const
{
    return sentenceOf(buffer, true);
}

std::string SunpinyinWrapper::sentenceOf(std::string_view buffer, bool asTyped) const
{
    const std::string_view keys = engineKeys(buffer);
    if (keys.empty())
        return {};
    Engine& engine = Engine::shared();
    std::lock_guard lock(engine.mutex);
    if (!engine.ensureLoaded())
        return {};
    Searches* searches = searchesFor(committed_);
    if (!searches)
        return {};
    Session& search = *searches->search;
    search.feed(keys);
    if (!asTyped)
        return bestSentence(search);
    if (!committed_.everyCut)
        return {};
    // Once started, the search of the keys as typed catches up at every call
    // until it has them all, whether the best sentence splits or not.
    const bool splits = bestSplits(search);
    if (!splits && !searches->catchingUp)
        return {};
    if (!searches->unsplit) {
        if (!(searches->unsplit = engine.newSession()))
            return {};
        searches->unsplit->configure(committed_, correctionPairs(committed_), false);
    }
    searches->catchingUp = !searches->unsplit->feedAtMost(keys, kCatchUpKeys);
    if (!splits || searches->catchingUp)
        return {};
    std::string whole = bestSentence(*searches->unsplit);
    return whole == bestSentence(search) ? std::string() : whole;
}

} // namespace plat
