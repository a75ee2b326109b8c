#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace reflector {

// A URL that cannot be used; its message never holds the URL's password.
class UrlError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Where a Redis URL points: redis://[[user]:password@]host[:port][/db], the user and the
// password percent-decoded. The port defaults to 6379 and the database to 0.
struct RedisAddress {
    std::string host;
    int port = 6379;
    std::string user;
    std::string password;
    int db = 0;

    // The URL as logs and messages show it: without the password.
    std::string shown() const;
};

// Throws UrlError for anything but that form (rediss:// included: no TLS).
RedisAddress parseRedisUrl(const std::string& url);

// A PostgreSQL connection URL (postgresql://user:pass@host:port/db?...) or keyword string
// (host=... password=...) as logs and messages show it: without its password.
std::string postgresUrlShown(const std::string& url);
// The passwords such a URL holds, as they are written in it (before any decoding).
std::vector<std::string> postgresUrlSecrets(const std::string& url);

// `text` with every occurrence of `secret` (and of its percent-encoded form) replaced by "***";
// `text` itself when the secret is empty.
std::string withoutSecret(std::string text, const std::string& secret);

} // namespace reflector
