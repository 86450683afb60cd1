#pragma once
// A text-field program of the end-to-end tests (taviro-e2e-field, Qt, or
// taviro-e2e-gtk-field, GTK 3) and what it last said it holds and draws.
#include "e2e/PrivateDesktop.h"

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace taviro::e2e {

// What one field said it holds and draws.
struct FieldShows {
    std::string text, preedit;
    std::vector<std::string> passed;  // keys the field let through to its widget
    bool focused = false;
    Rect place;                       // in a window of two fields: its frame in the window

    // Takes in one of the field's lines (its name taken off).
    void read(const std::string& line) {
        if (line.rfind("TEXT ", 0) == 0) text = line.substr(5);
        else if (line.rfind("PREEDIT ", 0) == 0) preedit = line.substr(8);
        else if (line.rfind("PASSED ", 0) == 0) passed.push_back(line.substr(7));
        else if (line == "FOCUS in") focused = true;
        else if (line == "FOCUS out") focused = false;
        else if (line.rfind("PLACE ", 0) == 0) std::istringstream(line.substr(6)) >> place.x >> place.y >> place.w >> place.h;
    }
};

// The names a window of two fields (--two-fields) gives its fields, the left first.
inline const char* const kTwoFieldNames[] = {"first", "second"};

struct Field : FieldShows {
    Child process;
    std::string title;
    // A window of two fields: each by its name (the members above stay as they are).
    std::map<std::string, FieldShows> named;

    // Takes in one line of the program's: a named field's, or the one field's.
    void take(const std::string& line) {
        for (const std::string name : kTwoFieldNames)
            if (line.rfind(name + " ", 0) == 0) return named[name].read(line.substr(name.size() + 1));
        read(line);
    }

    // Reads the field's lines until `done` holds for what it then shows.
    bool waitUntil(const std::function<bool(const Field&)>& done, std::chrono::steady_clock::duration timeout = std::chrono::seconds(120)) {
        if (done(*this)) return true;
        return process
            .waitForLine(
                [&](const std::string& line) {
                    take(line);
                    return done(*this);
                },
                timeout)
            .has_value();
    }

    // Takes in what the field has said so far (for a short while).
    void catchUp() {
        waitUntil([](const Field&) { return false; }, std::chrono::milliseconds(200));
    }

    // What a field of a window of two shows (empty until it said something).
    const FieldShows& of(const std::string& name) const {
        static const FieldShows none;
        const auto it = named.find(name);
        return it == named.end() ? none : it->second;
    }

    std::string shows() const {
        std::string said;
        for (const auto& line : process.lines()) said += line + "|";
        std::string now = "text \"" + text + "\", preedit \"" + preedit + "\"";
        for (const auto& [name, f] : named) now += ", " + name + " text \"" + f.text + "\" preedit \"" + f.preedit + "\"";
        return now + " (it said: " + said + ")";
    }
};

// Which field program a parameterised test types into.
struct FieldKind {
    const char* name;
    const char* program;
};

inline void PrintTo(const FieldKind& kind, std::ostream* out) { *out << kind.name; }

} // namespace taviro::e2e
