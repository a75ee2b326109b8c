#pragma once

#include "TestFiles.h"
#include "app/OpenStorage.h"
#include "app/Relay.h"
#include "core/Http.h"
#include "reflector_shared/TestServers.h"
#include "routes/Service.h"
#include "stores/Storage.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace reflector::test {

// A wall clock that moves only when told to; safe to read from any thread.
class ManualClock {
  public:
    TimeSource source() {
        return [this] { return WallClock::time_point(std::chrono::milliseconds(millis_.load())); };
    }
    void advance(std::chrono::milliseconds by) { millis_ += by.count(); }

  private:
    std::atomic<long long> millis_{1796601600000}; // 2026-12-07T00:00:00Z
};

// The station key the request helpers below send ("Authorization: Bearer ..."), the key "cam"
// of Handlers is bound to. Cameras a test registers through them are bound to it too.
constexpr const char* kStationKey = "T3st-K3y_of-the-station_0123456789abcdefghi";
constexpr const char* kKeyLine =
    "Authorization: Bearer T3st-K3y_of-the-station_0123456789abcdefghi";

// A relay configuration on `dataDir` that reads its time from `clock`.
RelayConfig configWithClock(const std::filesystem::path& dataDir, ManualClock& clock);

// The relay's service, as relay.example.org:8080, over the storage the configuration asks for
// on a fresh data folder with a clock the test moves, the camera "cam" registered; `adjust` may
// change the configuration first.
struct Handlers {
    explicit Handlers(const std::function<void(RelayConfig&)>& adjust = {});
    // The answer, waited for when the handler holds the request (see settle()).
    HttpAnswer operator()(const HttpRequest& request) { return settle(service->handle(request)); }

    TempDir dir;
    ManualClock clock;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Service> service;
};

// Requests as handlers see them, carrying the station key.
HttpRequest getRequest(const std::string& target, const std::string& client = "127.0.0.1");
HttpRequest formPost(const std::string& path, const std::string& body,
                     const std::string& client = "127.0.0.1");
HttpRequest framePost(const std::string& path, const std::string& id, const std::string& frame);

// The multipart body the station writes for a frame upload; a field given as nullptr is left
// out.
std::string uploadBody(const char* id, const char* path, const std::string* frame,
                       const std::string& boundary);

// A relay serving on 127.0.0.1 on a free port from a thread of the test, ready on return of
// the constructor; stopped and joined by stop() or the destructor.
class RunningRelay {
  public:
    explicit RunningRelay(const std::filesystem::path& dataDir);
    explicit RunningRelay(RelayConfig config);
    ~RunningRelay();
    RunningRelay(const RunningRelay&) = delete;
    RunningRelay& operator=(const RunningRelay&) = delete;

    int port() const { return port_; }
    std::size_t heldRequests() const { return relay_->heldRequests(); }
    std::size_t openStreams() const { return relay_->openStreams(); }
    std::size_t connections() const { return relay_->connections(); }
    // Stops the relay and returns what run() returned.
    bool stop();

  private:
    std::unique_ptr<Relay> relay_;
    std::thread thread_;
    int port_ = -1;
    bool result_ = false;
};

// What came back on one connection.
struct RawAnswer {
    std::string bytes;    // everything received
    bool closed = false;  // the relay closed the connection (end of file seen)
    std::size_t sent = 0; // bytes of the request the relay let through
};

// Connects to 127.0.0.1:port, sends `request` as it is and reads until the relay closes the
// connection. A guard of 30 s keeps a broken relay from hanging the test; `closed` then is
// false.
RawAnswer rawExchange(int port, const std::string& request);

// An answer split like the station splits it: at the first empty line.
struct WireAnswer {
    int status = 0;
    std::string head; // status line and header lines
    std::string body;
    // The value of a header (name compared without regard to case), empty when absent.
    std::string header(const std::string& name) const;
};
WireAnswer parse(const std::string& bytes);

// One client connection to 127.0.0.1:port from a loopback address of the test's choosing
// (127.0.0.2 and so on are other client addresses to the relay). Every wait is bounded.
class Client {
  public:
    explicit Client(int port, const std::string& from = "127.0.0.1");
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends all of `bytes`; false when the relay has closed the connection.
    bool send(const std::string& bytes);
    // Reads until `marker` has arrived and returns everything up to and including it; throws
    // when the connection ends or `limit` passes first. Bytes after it stay for the next read.
    std::string readUntil(const std::string& marker,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::string readExactly(std::size_t count,
                            std::chrono::milliseconds limit = std::chrono::seconds(10));
    // One answer with a Content-Length (or none, for 304), body included.
    WireAnswer readAnswer(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True when the relay closes the connection within `limit` (what it sends meanwhile is
    // kept for later reads).
    bool closedWithin(std::chrono::milliseconds limit);
    int fd() const { return fd_; }

  private:
    // Receives once, waiting until `end`; false at the end of the connection or of the time.
    bool receive(std::chrono::steady_clock::time_point end);

    int fd_ = -1;
    std::string pending_;
    bool ended_ = false;
};

// A viewer's GET on a kept connection.
std::string viewerGet(const std::string& uri, const Fields& headers = {});

// The GET request the station writes for the directory, folder check and registration.
std::string stationGet(const std::string& uri, const std::string& host = "127.0.0.1");

// The multipart upload the station writes; a field given as nullptr is left out.
std::string stationUpload(const char* id, const char* path, const std::string* frame, int port,
                          const std::string& boundary = "Qm8xT3zV9kL2pR7sW4nY6bC1dF5gH0jA");

// The archive upload the station writes (the live upload's request to another address).
std::string stationArchive(const std::string& id, const std::string& frame, int port);

// Shorthands for station exchanges on a running relay.
WireAnswer get(int port, const std::string& uri);
WireAnswer postForm(int port, const std::string& path, const std::string& body);
WireAnswer upload(int port, const std::string& id, const std::string& frame);
WireAnswer registerCamera(int port, const std::string& id, bool ptz = false);

} // namespace reflector::test
