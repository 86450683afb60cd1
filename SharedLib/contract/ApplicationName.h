#pragma once
// How the silence list ("silence.plist") names an application on the desktop.
// An application goes by several names, as desktops identify it: its program
// name (the base name of what it was started as: "gedit", "code"; for a
// program run by an interpreter, the script: "app.py"), the class of its
// window (WM_CLASS, which a desktop entry names in StartupWMClass, and which
// desktops also compare with the entry's file name). The input method
// computes the names of the focused client, the preferences application those
// of the desktop entry the user picks, and stores them as one pattern that
// matches those names and no other.

#include <string>
#include <string_view>
#include <vector>

namespace contract {

// The base name of a path or command word: "/usr/bin/gedit" -> "gedit".
std::string programName(std::string_view command);

// The words of a command line as a desktop entry's Exec value or a shell
// splits them: blanks separate; single quotes take everything literally;
// double quotes group, a backslash in them escaping the next character; a
// backslash outside quotes escapes the next character.
std::vector<std::string> commandWords(std::string_view line);

// The name of the program a command line (argv) runs: the base name of its
// first word; after "env" and its settings, the program env starts; for an
// interpreter, the script or module it runs, and for a shell's "-c" the
// program of the command. Empty when there is none, as for code given to an
// interpreter on its command line: an interpreter never names a program.
std::string programNameOfCommand(const std::vector<std::string>& argv, int depth = 0);

// The program a desktop entry's Exec value starts; empty when there is none.
std::string programNameFromExec(std::string_view exec);

// The name a desktop-file id gives its application's windows: the id without
// ".desktop" ("org.gnome.gedit.desktop" -> "org.gnome.gedit"). Empty when the
// id cannot be one: dot-separated non-empty parts of ASCII letters, digits,
// '-' and '_' (the file name comes from a folder anyone may fill).
std::string desktopIdName(std::string_view fileId);

// A window's WM_CLASS part in the form desktops compare with a desktop-file
// id when it is not the id as it stands: ASCII lower case, blanks as '-'
// ("Fedora Eclipse" -> "fedora-eclipse").
std::string windowClassAsDesktopId(std::string_view wmClass);

// Every name under which the application of a desktop entry runs, in this
// order, without repeats: the program its Exec starts (for "flatpak run",
// the command it names and the application id), its StartupWMClass, then the
// name its desktop-file id gives (desktopIdName; none when the id is not one).
std::vector<std::string> desktopEntryNames(std::string_view exec, std::string_view startupWMClass,
                                           std::string_view desktopFileId = {});

// The silence-list key for one program: a regular expression that matches
// exactly that name ("^gedit$"), so that "vim" does not also silence "gvim".
std::string silencePattern(std::string_view program);

// The key for an application of several names: one of them, whole
// ("^(code|Code)$"); empty without a name.
std::string silencePattern(const std::vector<std::string>& names);

} // namespace contract
