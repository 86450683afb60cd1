#pragma once
// How a Qt 6 program on X11 scales its windows, from what it read at its
// start: its environment and the X server's Xft.dpi. Qt's IBus module tells
// the caret in the program's own scaled points; this ratio turns them into
// the X server's pixels.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

struct QtScaling {
    bool platformDpi = true;  // QT_ENABLE_HIGHDPI_SCALING not 0: the screen's DPI counts
    double factor = 1.0;      // QT_SCALE_FACTOR
    // QT_SCREEN_SCALE_FACTORS in its order: "name=factor" or a bare factor
    // (name "") for the screen at that position.
    std::vector<std::pair<std::string, double>> screenFactors;
    int fontDpi = 0;           // QT_FONT_DPI; 0: not set
    bool physicalDpi = false;  // QT_USE_PHYSICAL_DPI
    std::string rounding;      // QT_SCALE_FACTOR_ROUNDING_POLICY; "": pass-through
    int serverDpi = 0;         // the X server's Xft.dpi; 0: none
    bool operator==(const QtScaling&) const = default;
};

// A screen as the X server has it.
struct ScreenFacts {
    std::string name;      // the output's name ("HDMI-1")
    std::size_t position;  // among the screens, in Qt's order
    double widthPixels = 0, heightPixels = 0;
    double widthMillimetres = 0, heightMillimetres = 0;
};

// From "NAME=value" entries; values Qt would not take are left at their defaults.
QtScaling qtScalingFromEnvironment(const std::vector<std::string>& environment);

// The scaling of a running process of this machine from its environment
// (/proc/<pid>/environ); none when it cannot be read.
std::optional<QtScaling> qtScalingOfProcess(long pid);

// Xft.dpi of an X resource string (RESOURCE_MANAGER); 0 when absent.
int xftDpiFromResources(const std::string& resources);

// The device pixels a point of that program's windows covers on the screen.
double qtDevicePixelRatio(const QtScaling& scaling, const ScreenFacts& screen);

// Time since the machine booted, the clock process start times are told in.
using BootClock = std::chrono::duration<double>;
BootClock bootClockNow();
// When a running process of this machine started at the latest
// (/proc/<pid>/stat, to the end of the clock tick it gives); none when it is
// gone or cannot be read.
std::optional<BootClock> processStartTime(long pid);

// The X server's Xft.dpi as seen over time. Qt reads it once, as a program
// starts, and keeps that scale when it changes later: a program's caret is
// converted with the value read last before the program started (a program
// older than the first reading: the first value).
class ServerDpiHistory {
public:
    // A reading of the server's value (0: none set); true when it differs from the last.
    bool observe(int dpi, BootClock at);
    // The Xft.dpi a program started at `start` read; 0 before any reading.
    int atStart(BootClock start) const;

private:
    struct Reading {
        BootClock since;  // the first reading that saw this value
        int dpi;
    };
    std::vector<Reading> readings_;
};

} // namespace plat
