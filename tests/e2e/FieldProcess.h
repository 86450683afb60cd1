#pragma once
// A text-field program of the end-to-end tests (taviro-e2e-field, Qt, or
// taviro-e2e-gtk-field, GTK 3) and what it last said it holds and draws.
#include "e2e/PrivateDesktop.h"

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace taviro::e2e {

struct Field {
    Child process;
    std::string title;
    std::string text, preedit;
    std::vector<std::string> passed;  // keys the field let through to its widget
    bool focused = false;

    // Reads the field's lines until `done` holds for what it then shows.
    bool waitUntil(const std::function<bool(const Field&)>& done, std::chrono::steady_clock::duration timeout = std::chrono::seconds(120)) {
        if (done(*this)) return true;
        return process
            .waitForLine(
                [&](const std::string& line) {
                    if (line.rfind("TEXT ", 0) == 0) text = line.substr(5);
                    else if (line.rfind("PREEDIT ", 0) == 0) preedit = line.substr(8);
                    else if (line.rfind("PASSED ", 0) == 0) passed.push_back(line.substr(7));
                    else if (line == "FOCUS in") focused = true;
                    else if (line == "FOCUS out") focused = false;
                    return done(*this);
                },
                timeout)
            .has_value();
    }

    // Takes in what the field has said so far (for a short while).
    void catchUp() {
        waitUntil([](const Field&) { return false; }, std::chrono::milliseconds(200));
    }

    std::string shows() const {
        std::string said;
        for (const auto& line : process.lines()) said += line + "|";
        return "text \"" + text + "\", preedit \"" + preedit + "\" (it said: " + said + ")";
    }
};

// Which field program a parameterised test types into.
struct FieldKind {
    const char* name;
    const char* program;
};

inline void PrintTo(const FieldKind& kind, std::ostream* out) { *out << kind.name; }

} // namespace taviro::e2e
