// What full pinyin typed after "z" in double pinyin costs the SunPinyin engine.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "InputMethod/Core/Double2Pinyin.h"
#include "InputMethod/Core/Engine/SunpyInputStrategy.h"
#include "Platform/SunPinyin/SunpinyinWrapper.h"
#include "StrategyFixture.h"
#include "support/SearchedKeys.h"

namespace taviro::test {
namespace {

class FullSpellingSearchTest : public StrategyTest {
protected:
    void SetUp() override {
        StrategyTest::SetUp();
        if (IsSkipped()) return;
        if (!plat::SunpinyinWrapper::isAvailable()) GTEST_SKIP() << "SunPinyin data missing";
    }

    // The layout's scheme file in place of the fixture's (小鹤双拼 when empty).
    void useLayout(const std::string& layout) {
        if (layout.empty()) return;
        const auto file = std::filesystem::path(KELVANE_RESOURCE_DIR) / (layout + ".plist");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        std::filesystem::copy_file(file, loc_.userFolder / "spScheme.plist",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    std::shared_ptr<const Settings> snapshot() {
        std::lock_guard lk(settings_->m);
        return std::make_shared<const Settings>(settings_->value);
    }
};

// The strategy asks SunPinyin at every key of a "z" line for the sentence of
// the keys' double-pinyin reading and for the readings and the sentence of
// the full spelling. Each of the two searches goes on from its own keys of
// the key before, whatever the other asked in between, so that each key is
// searched once by each, not the whole buffer again at every key (typing on,
// and after Backspace): in every layout, beside a code table and without,
// with the fuzzy sounds off, l=n alone and all on.
TEST_F(FullSpellingSearchTest, EachKeyOfAFullSpellingExtendsTheSearches) {
    const std::string line = "zfanganjinepinganlianaiwananxianjiaotong";
    // Backspace to "lianai", then on.
    const std::string edited = "zfanganjinepinganlianaidangankuanzhuang";
    const std::size_t kept = 23;
    struct Fuzzy {
        const char* name;
        void (*set)(Settings&);
    };
    const Fuzzy fuzzies[] = {
        {"no fuzzy sound", [](Settings&) {}},
        {"l=n", [](Settings& s) { s.l2n = true; }},
        {"every fuzzy sound",
         [](Settings& s) {
             s.an2ang = s.in2ing = s.en2eng = s.c2ch = s.z2zh = s.s2sh = s.f2h = s.r2l = s.l2n = true;
         }},
    };
    for (const std::string layout : {"", "自然码", "智能ABC", "微软双拼2003", "小浪双拼"})
        for (const bool table : {false, true})
            for (const auto& fuzzy : fuzzies) {
                SCOPED_TRACE((layout.empty() ? std::string("小鹤双拼") : layout) + (table ? ", a code table" : "") +
                             ", " + fuzzy.name);
                useLayout(layout);
                set([&](Settings& s) {
                    s = Settings{};
                    s.quanPin = false;
                    s.fourCode = 0;
                    s.superSP = false;
                    s.zFullSpell = true;
                    s.noEmoji = true;
                    s.mixEnglishInput = false;
                    fuzzy.set(s);
                });
                if (table) useMainTable({{"ab", "学", 0}, {"a", "工", 0}});
                auto strategy = std::make_unique<SunpyInputStrategy>(open());
                strategy->waitForSetUp();
                std::vector<std::string> typed;
                for (std::size_t n = 1; n <= line.size(); ++n) typed.push_back(line.substr(0, n));
                for (std::size_t n = line.size(); n-- > kept;) typed.push_back(line.substr(0, n));
                for (std::size_t n = kept + 1; n <= edited.size(); ++n) typed.push_back(edited.substr(0, n));
                const std::size_t before = plat::SunpinyinWrapper::keysSearched();
                for (const auto& buffer : typed) strategy->candidates(buffer);
                const std::size_t searched = plat::SunpinyinWrapper::keysSearched() - before;
                // At most: the full spelling's keys, and those of the double-pinyin
                // reading of every buffer (the sentence is asked from three keys on).
                std::vector<std::string> spelt, reading;
                for (const auto& buffer : typed) {
                    spelt.push_back(buffer.substr(1));
                    if (buffer.size() >= 3) reading.push_back(strategy->d2f()->joinedPinyinRange(buffer, *snapshot()));
                }
                EXPECT_LE(searched, keysPushedFor(spelt) + keysPushedFor(reading)) << typed.size() << " keys typed";
                if (store_) store_->closeAll();
            }
}

} // namespace
} // namespace taviro::test
