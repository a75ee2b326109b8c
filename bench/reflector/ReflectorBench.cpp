// Two figures of the relay over loopback:
// - uploads per second: frames the size of a 320x240 JPEG posted the way the station posts
//   them, one fresh connection each;
// - command latency: from a viewer's command being sent until the posting helper's held poll
//   has its answer (median, 90th percentile and worst of COMMANDS).
//
// reflector_bench [UPLOADS [COMMANDS]]   (defaults 500 and 1000, each at most 100000)

#include "app/Relay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFrameBytes = 16 * 1024; // a typical 320x240 frame at quality 75
// The station key the benchmark's camera is registered with, sent as the station sends it.
constexpr const char* kKeyLine =
    "Authorization: Bearer B3nch-K3y_of-the-station_0123456789abcdefgh\r\n";

std::string exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to the relay");
    }
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

std::string uploadRequest(int port, const std::string& frame) {
    const std::string b = "Bx7Kq2Lm9Np4Rs6Tu8Vw1Xy3Za5Cd0Ef";
    const std::string body =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nbench\r\n" + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\nwebcams\r\n" + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"frame\"; filename=\"Ab3dEf7h.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n" +
        frame + "\r\n--" + b + "--\r\n";
    return "POST /webcams/Reflector HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" + b +
           "\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: Close\r\nCache-Control: no-cache\r\n" + kKeyLine + "\r\n" + body;
}

// Microseconds from queueing a command until a held poll has it, `commands` times; empty when
// a poll came back without its command.
std::vector<double> commandLatencies(reflector::Relay& relay, int port, long commands) {
    const std::string poll =
        std::string("GET /webcams/MoveRouterProxy?id=bench&wait=25 HTTP/1.1\r\n"
                    "Host: 127.0.0.1\r\nConnection: Close\r\n") +
        kKeyLine + "\r\n";
    const std::string form = "id=bench&cmd=pan_left";
    const std::string command = "POST /webcams/command HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(form.size()) + "\r\nConnection: Close\r\n\r\n" +
                                form;
    std::vector<double> micros;
    for (long i = 0; i < commands; ++i) {
        std::string answer;
        std::chrono::steady_clock::time_point answered;
        std::atomic<bool> back{false};
        std::thread helper([&] {
            answer = exchange(port, poll);
            answered = std::chrono::steady_clock::now();
            back = true;
        });
        // A poll the relay does not hold (refused, or answered at once) ends the measurement.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (relay.heldRequests() == 0 && !back && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        }
        if (relay.heldRequests() == 0) {
            helper.join();
            return {};
        }
        const auto sent = std::chrono::steady_clock::now();
        exchange(port, command);
        helper.join();
        if (answer.find("\r\n\r\npan_left\r\n") == std::string::npos) {
            return {};
        }
        micros.push_back(std::chrono::duration<double, std::micro>(answered - sent).count());
    }
    return micros;
}

} // namespace

int main(int argc, char** argv) {
    const long uploads = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 500;
    const long commands = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000;
    if (uploads < 1 || uploads > 100000 || commands < 1 || commands > 100000) {
        std::fprintf(stderr,
                     "usage: reflector_bench [UPLOADS [COMMANDS]], each from 1 to 100000\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    char folder[] = "/tmp/reflector-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    int status = 0;
    {
        reflector::RelayConfig config;
        config.dataDir = folder;
        // Every command comes from this one address: the limit per viewer would turn them away.
        config.commandBurst = static_cast<double>(commands);
        config.commandsPerSecond = static_cast<double>(commands);
        reflector::Relay relay(config);
        const int port = relay.bind("127.0.0.1", 0);
        std::thread server([&relay] { relay.run(); });
        relay.waitUntilReady();

        std::mt19937 random(1);
        std::string frame(kFrameBytes, '\0');
        for (char& c : frame) {
            c = static_cast<char>(random());
        }
        frame[0] = '\xFF';
        frame[1] = '\xD8';
        frame[kFrameBytes - 2] = '\xFF';
        frame[kFrameBytes - 1] = '\xD9';
        const std::string request = uploadRequest(port, frame);

        exchange(port,
                 std::string("GET /webcams/Register?id=bench&path=webcams&ptz=true HTTP/1.1\r\n"
                             "Host: 127.0.0.1\r\nConnection: Close\r\n") +
                     kKeyLine + "\r\n");
        long accepted = 0;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < uploads; ++i) {
            if (exchange(port, request).find("Reflector: true") != std::string::npos) {
                ++accepted;
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::vector<double> latencies = commandLatencies(relay, port, commands);
        relay.stop();
        server.join();

        if (accepted != uploads) {
            std::fprintf(stderr, "only %ld of %ld uploads were accepted\n", accepted, uploads);
            status = 1;
        }
        std::printf("reflector: %ld uploads of %zu-byte frames over fresh connections in %.3f s: "
                    "%.0f uploads per second\n",
                    uploads, kFrameBytes, took.count(),
                    static_cast<double>(uploads) / took.count());
        if (latencies.size() != static_cast<std::size_t>(commands)) {
            std::fprintf(stderr, "a held poll came back without its command\n");
            status = 1;
        } else {
            std::sort(latencies.begin(), latencies.end());
            std::printf(
                "reflector: command to held poll over loopback, %ld commands: median %.0f us, "
                "90th percentile %.0f us, worst %.0f us\n",
                commands, latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10],
                latencies.back());
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
