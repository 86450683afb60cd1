#pragma once
// Reading what the console client prints with --trace.
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace taviro::test {

// The words of the candidate page on one --trace line ("1.你好", "[2.你]" ...).
inline std::vector<std::string> traceLinePage(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream page(line.substr(line.rfind('\t') + 1));
    for (std::string cell; page >> cell;) {
        if (!cell.empty() && cell.front() == '[') cell.erase(0, 1);
        if (!cell.empty() && cell.back() == ']') cell.pop_back();
        words.push_back(cell.substr(cell.find('.') + 1));
    }
    return words;
}

// The words of a candidate page as one --trace field prints it: numbered cells
// only ("1.你好", "[2.你]"); a cell without a number (a page mark) is not a word.
inline std::vector<std::string> tracePageField(const std::string& field) {
    std::vector<std::string> words;
    std::istringstream page(field);
    for (std::string cell; page >> cell;) {
        if (cell.size() >= 2 && cell.front() == '[' && cell.back() == ']') cell = cell.substr(1, cell.size() - 2);
        const auto dot = cell.find('.');
        if (dot != std::string::npos) words.push_back(cell.substr(dot + 1));
    }
    return words;
}

// The page shown after the last key of each script (letters only, one step a
// key) in the output of a --trace run of the scripts.
inline std::vector<std::vector<std::string>> lastTracePages(const std::vector<std::string>& output,
                                                            const std::vector<std::string>& scripts) {
    std::vector<std::vector<std::string>> pages;
    std::size_t at = 0;
    for (const auto& script : scripts) {
        at += script.size();
        if (script.empty() || at > output.size()) break;
        pages.push_back(traceLinePage(output[at - 1]));
        ++at;  // the committed line
    }
    return pages;
}

// The page shown after the last step of each script, escapes ({BS}) and all,
// in the output of a --trace run: the step line before each committed line.
inline std::vector<std::vector<std::string>> finalTracePages(const std::vector<std::string>& output) {
    std::vector<std::vector<std::string>> pages;
    const std::string* last = nullptr;
    for (const auto& line : output) {
        if (line.find('\t') != std::string::npos) {
            last = &line;
        } else if (last) {
            pages.push_back(tracePageField(last->substr(last->rfind('\t') + 1)));
            last = nullptr;
        }
    }
    return pages;
}

} // namespace taviro::test
