/*
 * Works out the device pixel ratio a Qt program on X11 draws at. qtScalingOfProcess reads the QT_
 * entries of /proc/<pid>/environ, and qtScalingFromEnvironment parses them into a QtScaling,
 * leaving serverDpi at 0. qtDevicePixelRatio then combines that with a screen's size, falling back
 * to 96 DPI while no Xft.dpi is filled in. ServerDpiHistory keeps the Xft.dpi changes on the boot
 * clock, so that processStartTime can pick the value a program read when it started.
 */
#include "Platform/InputMethodKit/QtClientScale.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <time.h>
#include <unistd.h>

namespace plat {
namespace {

std::string trimmed(const std::string& s) {
    // Only blanks and tabs are trimmed; text made only of them gives "".
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::optional<double> realValue(const std::string& text) {
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The whole trimmed text must parse: "1.5x" is rejected, and so are "inf" and "nan", by the
    // finiteness test.
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<long> intValue(const std::string& text) {
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    // Base 0 also accepts "0x10" as 16 and "010" as octal 8.
    const long v = std::strtol(t.c_str(), &end, 0);
    if (end != t.c_str() + t.size()) return std::nullopt;
    return v;
}

// A factor a window can be drawn at.
bool usable(double factor) { return factor > 0.0 && factor <= 64.0; }

bool sameWord(const std::string& a, const char* b) {
    const std::string w(b);
    return a.size() == w.size() && std::equal(a.begin(), a.end(), w.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

double rounded(double raw, const std::string& policy) {
    double r = raw;
    // The policy is compared case-insensitively. A known policy is floored at 1: "Round" turns 0.4
    // into 1. For RoundPreferFloor, 1.7 gives 1 because its fraction 0.7 is below 0.75, and 1.75
    // gives 2.
    if (sameWord(policy, "Round")) r = std::round(raw);
    else if (sameWord(policy, "Ceil")) r = std::ceil(raw);
    else if (sameWord(policy, "Floor")) r = std::floor(raw);
    else if (sameWord(policy, "RoundPreferFloor")) r = raw - std::floor(raw) < 0.75 ? std::floor(raw) : std::ceil(raw);
    else return raw;  // pass-through, Qt 6's own default
    return std::max(r, 1.0);
}

} // namespace

QtScaling qtScalingFromEnvironment(const std::vector<std::string>& environment) {
    QtScaling s;
    for (const auto& entry : environment) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
        if (name == "QT_ENABLE_HIGHDPI_SCALING") {
            // Any positive integer turns it on and 0 or a negative turns it off; unparsable text
            // keeps the default, true.
            if (auto v = intValue(value)) s.platformDpi = *v > 0;
        } else if (name == "QT_SCALE_FACTOR") {
            if (auto v = realValue(value); v && usable(*v)) s.factor = *v;
        } else if (name == "QT_SCREEN_SCALE_FACTORS") {
            // A later entry replaces an earlier list. "HDMI-1=2;;x" gives ("HDMI-1",2) and ("",0):
            // the empty item takes no position, and an unusable factor is stored as 0 so the later
            // bare entries keep their positions.
            s.screenFactors.clear();
            std::size_t from = 0;
            // The loop ends once from passes the end, one past the last separator, so a final item
            // without ";" is still read.
            while (from <= value.size()) {
                const auto to = std::min(value.find(';', from), value.size());
                const std::string item = value.substr(from, to - from);
                from = to + 1;
                if (trimmed(item).empty()) continue;
                const auto at = item.find('=');
                const std::string screen = at == std::string::npos ? std::string() : item.substr(0, at);
                const auto v = realValue(at == std::string::npos ? item : item.substr(at + 1));
                s.screenFactors.emplace_back(screen, v && usable(*v) ? *v : 0.0);
            }
        } else if (name == "QT_FONT_DPI") {
            // A DPI outside 1 to 9999 is ignored.
            if (auto v = intValue(value); v && *v > 0 && *v < 10000) s.fontDpi = static_cast<int>(*v);
        } else if (name == "QT_USE_PHYSICAL_DPI") {
            if (auto v = intValue(value)) s.physicalDpi = *v > 0;
        } else if (name == "QT_SCALE_FACTOR_ROUNDING_POLICY") {
            // The policy is stored as given; rounded() decides what it means, and an unknown word
            // passes the ratio through.
            s.rounding = trimmed(value);
        }
    }
    return s;
}

std::optional<QtScaling> qtScalingOfProcess(long pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> environment;
    std::string entry;
    // Bounded: an environment is a few kilobytes.
    std::size_t read = 0;
    // At most 1 MiB is read. Only entries ended by a NUL and starting with QT_ are kept.
    for (char c; read < (1u << 20) && in.get(c); ++read) {
        if (c != '\0') {
            entry += c;
            continue;
        }
        if (entry.rfind("QT_", 0) == 0) environment.push_back(entry);
        entry.clear();
    }
    // An empty or unreadable file gives none, while a readable environment with no QT_ entries
    // gives the defaults.
    if (read == 0) return std::nullopt;
    return qtScalingFromEnvironment(environment);
}

int xftDpiFromResources(const std::string& resources) {
    std::size_t from = 0;
    while (from < resources.size()) {
        const auto to = std::min(resources.find('\n', from), resources.size());
        const std::string line = resources.substr(from, to - from);
        from = to + 1;
        const auto colon = line.find(':');
        // Names are trimmed and matched exactly, and the first parsable value wins.
        // "Xft.dpi:\t144.6" gives 145, and an unusable value lets the search go on.
        if (colon == std::string::npos || trimmed(line.substr(0, colon)) != "Xft.dpi") continue;
        if (auto v = realValue(line.substr(colon + 1)); v && *v > 0 && *v < 10000)
            return static_cast<int>(std::lround(*v));
    }
    return 0;
}

double qtDevicePixelRatio(const QtScaling& s, const ScreenFacts& screen) {
    // A factor of QT_SCREEN_SCALE_FACTORS stands in for the one of the screen's DPI.
    std::optional<double> own;
    for (std::size_t i = 0; i < s.screenFactors.size(); ++i) {
        const auto& [name, factor] = s.screenFactors[i];
        // A named entry matches the output's name and a bare one matches its own index. When
        // several match, the last one wins.
        if (factor > 0 && (name.empty() ? i == screen.position : name == screen.name)) own = factor;
    }
    double screenFactor = 1.0;
    if (own) {
        screenFactor = *own;
    } else if (s.platformDpi) {
        // The order of choice is QT_FONT_DPI, then the server's Xft.dpi, then 96. With serverDpi
        // 144 this gives 1.5 when passed through, or 2 under "Round".
        double dpi = s.fontDpi > 0 ? s.fontDpi : s.serverDpi > 0 ? s.serverDpi : 96.0;
        // This is the mean of horizontal and vertical pixels per inch: 3840 px on 600 mm and 2160
        // px on 340 mm give 162, so the ratio is 1.6875 before rounding.
        if (s.physicalDpi && screen.widthMillimetres > 0 && screen.heightMillimetres > 0)
            dpi = std::round((screen.widthPixels / screen.widthMillimetres +
                              screen.heightPixels / screen.heightMillimetres) * 25.4 * 0.5);
        screenFactor = rounded(dpi / 96.0, s.rounding);
    }
    const double ratio = s.factor * screenFactor;
    // A product outside (0, 64] falls back to 1: a factor of 2 times a screen factor of 40 gives
    // 80, hence 1.
    return usable(ratio) ? ratio : 1.0;
}

BootClock bootClockNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    // Boot time counts from boot, the same origin as the start time in /proc/<pid>/stat, so the
    // two can be compared.
    return BootClock(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

std::optional<BootClock> processStartTime(long pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) return std::nullopt;
    // The command name may hold blanks and parentheses: fields count from the last ")".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // After the name: state is field 3, starttime field 22.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    const auto ticks = intValue(field);
    // Field now holds the start time in clock ticks. With 12345 ticks at 100 per second this gives
    // 123.46 s.
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticks || *ticks < 0 || perSecond <= 0) return std::nullopt;
    // The kernel counts whole ticks: the end of the tick is the latest the
    // process can have started, and a program reads the server's resources
    // later still, as it sets up. A change seen within that tick is one it saw.
    return BootClock(static_cast<double>(*ticks + 1) / static_cast<double>(perSecond));
}

bool ServerDpiHistory::observe(int dpi, BootClock at) {
    // Repeating the current value records nothing, so the readings hold only changes.
    if (!readings_.empty() && readings_.back().dpi == dpi) return false;
    readings_.push_back({at, dpi});
    // A desktop's scale changes a few times a session: past a bound the oldest
    // changes go (the first reading stays, for programs older than it).
    constexpr std::size_t kKept = 64;
    // This erases the second reading, not the first, so a program older than every kept change
    // still gets the first value.
    if (readings_.size() > kKept) readings_.erase(readings_.begin() + 1);
    return true;
}

int ServerDpiHistory::atStart(BootClock start) const {
    if (readings_.empty()) return 0;
    // The value of the last reading no later than the start.
    for (auto it = readings_.rbegin(); it != readings_.rend(); ++it)
        if (it->since <= start) return it->dpi;
    // With readings (10 s, 96) and (50 s, 192), a start at 30 s gives 96 and a start at 60 s gives
    // 192. A start at 5 s comes before every reading and falls back to the first, 96.
    return readings_.front().dpi;
}

} // namespace plat
