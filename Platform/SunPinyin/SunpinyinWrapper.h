#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Handle on the process-wide SunPinyin engine (full pinyin, simplified Chinese).
//
// The library keeps one language model and one set of fuzzy and correction
// options per process and is not thread-safe, so every call of every wrapper
// runs under one process-wide lock. Each wrapper keeps its own options: the
// setters only store a value, `updateFuzzConfig` and `updateAutoCorrection`
// commit what was stored, and a query runs with the options its wrapper has
// committed, whatever other wrappers committed meanwhile. Each wrapper keeps
// its own searches too, one for each set of options it asks with (the last
// two): whatever other wrappers ask in between, a buffer that extends the
// wrapper's last one under the same options only searches the new keys.
//
// Queries never throw. When the engine could not be loaded, or the buffer is
// empty, longer than `kMaxKeys` or holds a key outside "a"-"z" and "'",
// `pyStringFrom` answers an empty list and `candidateWithBuffer` "".
class SunpinyinWrapper {
public:
    // The library crashes on 512 keys or more; longer buffers are refused.
    static constexpr std::size_t kMaxKeys = 500;

    // Loads the engine on first use (model files from modelDirectory(), user
    // data under the per-user folder). All options start off.
    SunpinyinWrapper();
    ~SunpinyinWrapper();
    SunpinyinWrapper(const SunpinyinWrapper&) = delete;
    SunpinyinWrapper& operator=(const SunpinyinWrapper&) = delete;

    // Whether the process-wide engine loaded its model.
    static bool isAvailable();

    // Fuzzy pairs; committed by updateFuzzConfig.
    void setAn2ang(bool on);
    void setIn2ing(bool on);
    void setEn2eng(bool on);
    void setC2ch(bool on);
    void setZ2zh(bool on);
    void setS2sh(bool on);
    void setF2h(bool on);
    void setR2l(bool on);
    void setL2n(bool on);
    // Full pinyin: the sentence weighs every way the keys cut into syllables
    // ("fangan" fan'gan and fang'an), not only the library's own cut, and a
    // syllable split in two where the second part begins with a or e ("kuan"
    // as ku'an in 仓库安装, "xian" as xi'an), at a lower weight.
    void setEveryCut(bool on);
    void updateFuzzConfig();

    // Spelling corrections; committed by updateAutoCorrection.
    void setMg2ng(bool on);
    void setGn2ng(bool on);
    void setUei2ui(bool on);
    void setUen2un(bool on);
    void setIou2iu(bool on);
    void updateAutoCorrection();

    // The syllables the buffer splits into, in typed order ("xi'an" -> xi, an),
    // spelt as the pinyin model spells them (lüe and nüe as "lue" and "nue").
    // Where the keys cut more than one way ("fangan"), the cut of the best
    // sentence; an apostrophe fixes the cut.
    std::vector<std::string> pyStringFrom(std::string_view buffer) const;

    // The ways the buffer cuts into syllables (whatever setEveryCut says), as
    // pyStringFrom spells them: the cut of the best sentence first (with its
    // split syllables: "nianzhuang" -> ni'an'zhuang), then the library's own
    // cut, then the others of at most one syllable more ("fangan" -> fang'an,
    // fan'gan; "xian" -> xian, xi'an), at most `most` of them.
    std::vector<std::vector<std::string>> readingsOf(std::string_view buffer, std::size_t most) const;

    // The best sentence for the whole buffer, "" when there is none. With
    // every cut weighed, the one search of the keys weighs every cut and split
    // (西安交通大学 for "xianjiaotongdaxue", 仓库安装 for "cangkuanzhuang");
    // typing on extends the search, it never starts it again.
    std::string candidateWithBuffer(std::string_view buffer) const;

    // The best sentence of the keys with no syllable split in two, when a
    // split made the best one (先交通大学 beside 西安交通大学); "" otherwise.
    // That sentence comes from a second search, started when a split first
    // makes the best sentence; a call brings it at most `kCatchUpKeys` keys
    // on, so that on a long buffer it is "" for the first keys after that
    // (one more key for each 23 keys of the buffer) rather than one key
    // searching them all.
    std::string sentenceAsTyped(std::string_view buffer) const;
    static constexpr std::size_t kCatchUpKeys = 24;

    // The keys every search of the process was given so far, each key pushed
    // onto a search counted once: what the queries cost the engine, for tests
    // and benchmarks.
    static std::size_t keysSearched();

    // Where the model files (lm_sc.t3g, pydict_sc.bin) are read from: the
    // bundle resources, or Debian's stock model in a build configured with
    // TAVIRO_SUNPINYIN_STOCK_MODEL.
    static std::filesystem::path defaultModelDirectory();
    // Reads the model from `dir` instead; only before the engine's first load
    // (false afterwards: the library cannot load a second model).
    static bool useModelDirectory(const std::filesystem::path& dir);

    // Where the engine keeps its user data: "sunpinyin" in the per-user folder.
    // The engine reads no file there that is not a regular file of a size it
    // writes, and follows no link; what it cannot use is set aside in place.
    static std::string userDataDirectory();

    // Receives the engine's messages for the user (a file of its folder set
    // aside, and where), each once; those from before the call come at once.
    // Called from the engine's threads, with its lock held: it must not call
    // back into a wrapper nor destroy one. Empty: messages wait again.
    using NoticeSink = std::function<void(const std::string& title, const std::string& text)>;
    static void setUserNotice(NoticeSink sink);

    // The options of one wrapper, in setter order, and the cut.
    struct Options {
        bool an2ang = false, in2ing = false, en2eng = false, c2ch = false, z2zh = false,
             s2sh = false, f2h = false, r2l = false, l2n = false;
        bool mg2ng = false, gn2ng = false, uei2ui = false, uen2un = false, iou2iu = false;
        bool everyCut = false;
        bool operator==(const Options&) const = default;
    };

private:
    struct Searches;

    // The best sentence, or with `asTyped` that of the keys with no syllable
    // split when a split made the best one ("" else).
    std::string sentenceOf(std::string_view buffer, bool asTyped) const;
    // The wrapper's searches under `o`, the library's options set to `o`; those
    // of the options asked with before the last are made over for `o`. Null when
    // the library could make no search. Under the engine's lock.
    Searches* searchesFor(const Options& o) const;

    Options pending_;
    Options committed_;
    // Used under the engine's lock.
    mutable std::unique_ptr<Searches> searches_[2];
    mutable std::size_t lastUsed_ = 0;
};

} // namespace plat
