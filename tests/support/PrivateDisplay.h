#pragma once
// A private X server for a test: how it is started and when it is ready.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace taviro::test {

// How long a server may take to start, or to answer, on a busy machine.
inline constexpr std::chrono::seconds kDisplayStartWait{120};

// The command that starts Xvfb on the first free display and writes its number to
// descriptor `fd`. -noreset: without it the server resets when its last client
// leaves, and a program connecting at that moment fails.
inline std::vector<std::string> xvfbCommand(int fd, const std::string& screen = "1280x800x24") {
    return {"Xvfb", "-displayfd", std::to_string(fd), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
}

// Reads the line a server writes to `fd` once it is ready (its display number, its
// address), up to the line's end or the end of the pipe, waiting at most
// kDisplayStartWait; "" when none came.
inline std::string readReadyLine(int fd) {
    std::string number;
    const auto until = std::chrono::steady_clock::now() + kDisplayStartWait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char c;
        if (::read(fd, &c, 1) != 1 || c == '\n') break;
        if (c != ' ') number += c;
    }
    return number;
}

// Whether the X server of display `number` answers a connection setup (an X11
// handshake with no authorization) within kDisplayStartWait.
inline bool displayAnswers(const std::string& number) {
    const std::string path = "/tmp/.X11-unix/X" + number;
    const auto until = std::chrono::steady_clock::now() + kDisplayStartWait;
    while (std::chrono::steady_clock::now() < until) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bool answered = false;
        if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // Little-endian, protocol 11.0, no authorization.
            const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            unsigned char reply = 0xff;
            pollfd p{s, POLLIN, 0};
            answered = ::write(s, setup, sizeof setup) == static_cast<ssize_t>(sizeof setup) &&
                       ::poll(&p, 1, 10000) == 1 && ::read(s, &reply, 1) == 1 && reply == 1;
        }
        ::close(s);
        if (answered) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace taviro::test
