/*
 * Works out the names under which the silence list knows an application, from a desktop entry's
 * Exec value or a command's argv, and turns them into one anchored regular expression.
 * commandWords splits a line into words as a shell would. programNameOfCommand walks those words
 * past env, interpreter options and shell "-c" strings, calling programNameOfShellCommand and
 * itself with a depth that stops the recursion. desktopEntryNames gathers the program name, the
 * flatpak command and id, the window class and the checked desktop-file id without repeats, and
 * silencePattern escapes and joins them.
 */
#include "SharedLib/contract/ApplicationName.h"

#include <cstddef>
#include <initializer_list>

namespace contract {


// Trailing slashes go first so that a directory path still yields its last part: "/usr/bin/" gives
// "bin", and a string of slashes only gives empty.
std::string programName(std::string_view command) {
    while (!command.empty() && command.back() == '/') command.remove_suffix(1);
    const auto slash = command.rfind('/');
    if (slash != std::string_view::npos) command.remove_prefix(slash + 1);
    return std::string(command);
}

// A state machine over the characters: quote holds the open quote (0 outside), and inWord records
// that a word has begun, so an empty pair of quotes still yields an empty word. `a "b c" 'd\e'`
// gives a, b c and d\e. An unclosed quote runs to the end of the line, and a backslash as the last
// character stays literal.
std::vector<std::string> commandWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else word += c;
        } else if (quote == '"') {
            if (c == '\\' && i + 1 < line.size()) word += line[++i];
            else if (c == '"') quote = 0;
            else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            // A word is pushed only once a character or quote began it, so runs of blanks yield no
            // empty words.
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

namespace {

template <typename List>
bool oneOf(std::string_view word, const List& list) {
    for (std::string_view w : list)
        if (w == word) return true;
    return false;
}
// Lets callers pass a braced list of literals, which the template alone cannot deduce.
bool oneOf(std::string_view word, std::initializer_list<std::string_view> list) {
    return oneOf<std::initializer_list<std::string_view>>(word, list);
}

// "NAME=value", as env and a shell take a setting.
bool isAssignment(std::string_view word) {
    const auto eq = word.find('=');
    // The name before '=' must be non-empty and start with a letter or '_', with digits allowed
    // after that: "A1=x" counts, "1A=x" and "=x" do not.
    if (eq == std::string_view::npos || eq == 0) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        const char c = word[i];
        const bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// Programs that run a script named on their command line. For each: the
// options followed by a value, the options whose value is what runs (a
// script or module), and the options that give code to run instead.
struct Interpreter {
    std::string_view family;
    std::vector<std::string_view> valueOptions, runOptions, codeOptions;
};

// Reduces the program name to a family and returns its row of a static table, so the pointer stays
// valid for the whole run; nullptr for a program that is no listed interpreter.
const Interpreter* interpreterOf(std::string_view program) {
    // "python3.11", "perl5.36", "lua5.4": the family without its version.
    while (!program.empty() && ((program.back() >= '0' && program.back() <= '9') || program.back() == '.' ||
                                program.back() == '-'))
        program.remove_suffix(1);
    static const Interpreter table[] = {
        {"sh", {"-o", "+o", "-O", "+O", "--rcfile", "--init-file"}, {}, {"-c", "--command"}},
        {"python", {"-W", "-X", "--check-hash-based-pycs"}, {"-m"}, {"-c"}},
        {"perl", {"-I"}, {}, {"-e", "-E"}},
        {"ruby", {"-I", "-r", "-C", "-E"}, {}, {"-e"}},
        {"node", {"-r", "--require", "--import", "--loader", "--input-type"}, {}, {"-e", "--eval", "-p", "--print"}},
        {"lua", {"-l"}, {}, {"-e"}},
        {"php", {"-c", "-d", "-z"}, {"-f"}, {"-r", "-R", "-B", "-E"}},
        {"tcl", {"-encoding"}, {}, {}},
        {"gjs", {"-I", "--include-path"}, {"-m", "--module"}, {"-c", "--command"}},
        {"mono", {}, {}, {}},
        {"java",
         {"-cp", "-classpath", "--class-path", "-p", "--module-path", "--add-modules", "--add-opens",
          "--add-exports", "--add-reads", "--upgrade-module-path", "--limit-modules"},
         {"-jar", "-m", "--module"},
         {}},
    };
    // Aliases share one row: every listed shell takes the sh row, and "pypy3" strips to "pypy" and
    // so to python. A name of digits only strips to empty and matches no row.
    std::string_view family = program;
    if (oneOf(program, {"sh", "bash", "dash", "zsh", "ksh", "mksh", "fish", "csh", "tcsh"})) family = "sh";
    else if (oneOf(program, {"python", "pypy"})) family = "python";
    else if (program == "nodejs") family = "node";
    else if (program == "luajit") family = "lua";
    else if (oneOf(program, {"tclsh", "wish"})) family = "tcl";
    for (const auto& i : table)
        if (i.family == family) return &i;
    return nullptr;
}

// The program a shell command runs: that of its first command that is not a
// shell built-in, after "exec" and the command's settings.
std::string programNameOfShellCommand(std::string_view command, int depth) {
    std::vector<std::string> words;
    // Judges the words gathered since the last operator: it skips settings and "exec", gives empty
    // for a built-in or an empty group, and otherwise asks programNameOfCommand one level deeper.
    auto finish = [&]() -> std::string {
        std::size_t i = 0;
        while (i < words.size() && (isAssignment(words[i]) || words[i] == "exec")) ++i;
        if (i >= words.size() ||
            oneOf(words[i], {"cd", "export", "set", "unset", "umask", "ulimit", ":", "true", "trap", "source", ".",
                             "shift", "wait"}))
            return {};
        return programNameOfCommand(std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(i), words.end()),
                                    depth + 1);
    };
    // Groups end at ; && || | & standing alone or at a word ending in ';'. The first group naming
    // a program wins: "cd /opt && FOO=1 exec ./run.sh" gives empty for the cd group, then
    // "run.sh".
    for (std::string word : commandWords(command)) {
        const bool operatorWord = oneOf(word, {";", "&&", "||", "|", "&"});
        const bool ends = !operatorWord && !word.empty() && word.back() == ';';
        if (ends) word.pop_back();
        if (!operatorWord && !word.empty()) words.push_back(std::move(word));
        if (operatorWord || ends) {
            if (std::string name = finish(); !name.empty()) return name;
            words.clear();
        }
    }
    return finish();
}

} // namespace

std::string programNameOfCommand(const std::vector<std::string>& argv, int depth) {
    // The depth limit stops recursion through nested env -S strings and shell -c commands; a first
    // word starting with '%' is a desktop-entry field code such as %U, not a program.
    if (argv.empty() || depth > 4) return {};
    const std::string program = programName(argv[0]);
    if (program.empty() || program[0] == '%') return {};
    // env's options are skipped: -u and -C take the next word, other dash words and settings one.
    // -S or --split-string, joined or separate, splits its value into words, and the words after
    // it follow them. ["env","-S","FOO=1 python3 -m http.server"] leads to "http.server".
    if (program == "env") {
        std::vector<std::string> rest;
        std::size_t i = 1;
        while (i < argv.size()) {
            const std::string& w = argv[i];
            if (w == "-S" || w == "--split-string") {
                if (i + 1 < argv.size()) rest = commandWords(argv[i + 1]);
                i += 2;
                break;
            }
            if (w.rfind("-S", 0) == 0 && w.size() > 2 && w[1] == 'S') {
                rest = commandWords(std::string_view(w).substr(2));
                ++i;
                break;
            }
            if (w.rfind("--split-string=", 0) == 0) {
                rest = commandWords(std::string_view(w).substr(15));
                ++i;
                break;
            }
            if (w == "-u" || w == "-C" || w == "--unset" || w == "--chdir") i += 2;  // the value follows
            else if ((w.size() > 1 && w[0] == '-') || isAssignment(w)) ++i;
            else break;
        }
        for (; i < argv.size(); ++i) rest.push_back(argv[i]);
        std::size_t start = 0;
        while (start < rest.size() && isAssignment(rest[start])) ++start;
        return programNameOfCommand(std::vector<std::string>(rest.begin() + static_cast<std::ptrdiff_t>(start), rest.end()),
                                    depth + 1);
    }
    const Interpreter* interpreter = interpreterOf(program);
    // Any other program names itself.
    if (!interpreter) return program;
    const bool shell = interpreter->family == "sh";
    std::size_t i = 1;
    while (i < argv.size()) {
        const std::string& w = argv[i];
        if (w == "--") {
            ++i;
            break;
        }
        // The first word that is not an option (or a '+' option of a shell) is the script.
        if (w.size() < 2 || (w[0] != '-' && !(shell && w[0] == '+'))) break;
        // A shell's single-dash word is a cluster of letters, so "-ec" counts as -c and "-is" as
        // reading standard input.
        const bool shortShellFlags = shell && w[0] == '-' && w[1] != '-';
        if (oneOf(w, interpreter->codeOptions) || (shortShellFlags && w.find('c') != std::string::npos)) {
            // The code runs in the interpreter: a shell's command names the
            // program it starts; other code names nothing.
            if (!shell) return {};
            // Flags after -c are skipped to reach the command string: ["sh","-c","exec gedit
            // \"$@\"","sh"] gives "gedit". The depth passes unchanged because finish adds one.
            std::size_t j = i + 1;
            while (j < argv.size() && argv[j].size() > 1 && (argv[j][0] == '-' || argv[j][0] == '+')) ++j;
            return j < argv.size() ? programNameOfShellCommand(argv[j], depth) : std::string();
        }
        // ["java","-jar","/opt/app.jar"] gives "app.jar"; empty when nothing follows the option.
        if (oneOf(w, interpreter->runOptions))
            return i + 1 < argv.size() ? programName(argv[i + 1]) : std::string();
        if (shortShellFlags && w.find('s') != std::string::npos) return {};  // commands from standard input
        // Value options consume the next word: ["python3","-W","ignore","app.py"] reaches app.py.
        i += oneOf(w, interpreter->valueOptions) ? 2 : 1;
    }
    // "-" (standard input), an empty word or a field code names nothing.
    if (i >= argv.size() || argv[i] == "-" || argv[i].empty() || argv[i][0] == '%') return {};
    return programName(argv[i]);
}

std::string programNameFromExec(std::string_view exec) { return programNameOfCommand(commandWords(exec)); }

std::string desktopIdName(std::string_view fileId) {
    constexpr std::string_view suffix = ".desktop";
    if (fileId.size() <= suffix.size() || fileId.substr(fileId.size() - suffix.size()) != suffix) return {};
    fileId.remove_suffix(suffix.size());
    // last starts as '.', so a leading dot fails, a dot after a dot fails, and a trailing dot is
    // caught after the loop. "a..b.desktop" and "x..desktop" give empty.
    char last = '.';
    for (const char c : fileId) {
        const bool part = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!part && !(c == '.' && last != '.')) return {};
        last = c;
    }
    return last == '.' ? std::string() : std::string(fileId);
}

std::string windowClassAsDesktopId(std::string_view wmClass) {
    std::string out(wmClass);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (c == ' ') c = '-';
    }
    return out;
}

std::vector<std::string> desktopEntryNames(std::string_view exec, std::string_view startupWMClass,
                                           std::string_view desktopFileId) {
    std::vector<std::string> names;
    // Drops empty names and repeats, keeping the order of first appearance.
    auto add = [&](std::string name) {
        if (name.empty()) return;
        for (const auto& n : names)
            if (n == name) return;
        names.push_back(std::move(name));
    };
    const auto words = commandWords(exec);
    // For "flatpak run", options are skipped and --command recorded; the first other word is the
    // application id, added after the command's base name. "flatpak run --command=code
    // com.visualstudio.code %F" with class "Code" and id "com.visualstudio.code.desktop" gives
    // code, com.visualstudio.code, Code; the id's name repeats and is dropped.
    if (words.size() > 1 && programName(words[0]) == "flatpak" && words[1] == "run") {
        std::string command;
        for (std::size_t i = 2; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w.rfind("--command=", 0) == 0) command = w.substr(10);
            else if (w == "--command" && i + 1 < words.size()) command = words[++i];
            else if (w.rfind('-', 0) == 0) continue;
            else {
                add(programName(command));
                add(w);
                break;
            }
        }
    } else {
        add(programNameOfCommand(words));
    }
    add(std::string(startupWMClass));
    add(desktopIdName(desktopFileId));
    return names;
}

namespace {
std::string escapedForPattern(std::string_view name) {
    std::string out;
    for (char c : name) {
        // Each regular-expression metacharacter gets a backslash, so "app.py" becomes "app\.py"
        // and the dot matches only itself.
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}
} // namespace

std::string silencePattern(std::string_view program) { return "^" + escapedForPattern(program) + "$"; }

std::string silencePattern(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    // A single name needs no group: ["gedit"] gives "^gedit$", ["code","Code"] gives
    // "^(code|Code)$".
    if (names.size() == 1) return silencePattern(names.front());
    std::string out = "^(";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "|" : "") + escapedForPattern(names[i]);
    return out + ")$";
}

} // namespace contract
