#include "stores/shared/ConnectionUrl.h"

#include <cctype>
#include <regex>
#include <vector>

namespace reflector {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Percent-decodes a user or password; throws UrlError naming `what` (never the value).
std::string percentDecoded(const std::string& text, const char* what) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            throw UrlError(std::string("the Redis URL's ") + what + " has a bad %-escape");
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string percentEncoded(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// A whole decimal number from `low` to `high`, or -1.
long number(const std::string& text, long low, long high) {
    if (text.empty() || text.size() > 9) {
        return -1;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return -1;
        }
    }
    const long value = std::stol(text);
    return value >= low && value <= high ? value : -1;
}

} // namespace

std::string RedisAddress::shown() const {
    std::string url = "redis://";
    if (!user.empty()) {
        url += percentEncoded(user) + "@";
    }
    url += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    url += ":" + std::to_string(port);
    if (db != 0) {
        url += "/" + std::to_string(db);
    }
    return url;
}

RedisAddress parseRedisUrl(const std::string& url) {
    const std::string scheme = "redis://";
    if (url.rfind("rediss://", 0) == 0) {
        throw UrlError("the Redis URL asks for TLS (rediss://), which the relay does not speak");
    }
    if (url.rfind(scheme, 0) != 0) {
        throw UrlError("a Redis URL begins with redis://");
    }
    RedisAddress address;
    std::string rest = url.substr(scheme.size());
    // The password may hold '/', '?' or '@': the host part follows the last '@'.
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string userinfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const std::size_t colon = userinfo.find(':');
        if (colon == std::string::npos) {
            throw UrlError(
                "the Redis URL names a user without a password (redis://user:password@...)");
        }
        address.user = percentDecoded(userinfo.substr(0, colon), "user");
        address.password = percentDecoded(userinfo.substr(colon + 1), "password");
    }
    if (rest.find('?') != std::string::npos) {
        throw UrlError("the Redis URL " + address.shown() +
                       " has a query, which the relay does not read");
    }
    const std::size_t slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    if (slash != std::string::npos) {
        const std::string db = rest.substr(slash + 1);
        const long value = db.empty() ? 0 : number(db, 0, 1000000);
        if (value < 0) {
            throw UrlError("the Redis URL's database is not a number: " + db);
        }
        address.db = static_cast<int>(value);
    }
    std::string port;
    bool portGiven = false;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string::npos) {
            throw UrlError("the Redis URL's host has an unclosed '['");
        }
        address.host = hostPort.substr(1, close - 1);
        const std::string after = hostPort.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            throw UrlError("the Redis URL has text after its host: " + after);
        }
        portGiven = !after.empty();
        port = portGiven ? after.substr(1) : "";
    } else {
        const std::size_t colon = hostPort.find(':');
        address.host = hostPort.substr(0, colon);
        portGiven = colon != std::string::npos;
        port = portGiven ? hostPort.substr(colon + 1) : "";
    }
    if (address.host.empty()) {
        throw UrlError("the Redis URL names no host");
    }
    if (portGiven) {
        const long value = number(port, 1, 65535);
        if (value < 0) {
            throw UrlError("the Redis URL's port is not a number from 1 to 65535: " + port);
        }
        address.port = static_cast<int>(value);
    }
    return address;
}

namespace {

// The URL without its passwords, and the passwords as they are written in it.
std::string postgresUrlSplit(const std::string& url, std::vector<std::string>* secrets) {
    const bool isUrl = url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
    if (!isUrl) {
        // A keyword string: password=value, the value perhaps quoted.
        static const std::regex password(R"(password\s*=\s*('(?:[^'\\]|\\.)*'|\S*))");
        for (auto it = std::sregex_iterator(url.begin(), url.end(), password);
             it != std::sregex_iterator(); ++it) {
            secrets->push_back((*it)[1].str());
        }
        return std::regex_replace(url, password, "password=***");
    }
    // The user information ends at the last '@' before the query: a password written without
    // its %-escapes ('/', '@') is still found whole.
    const std::size_t start = url.find("://") + 3;
    const std::size_t query = url.find('?', start);
    std::size_t end = query == std::string::npos ? url.size() : query;
    std::string authority;
    const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start) {
        std::string userinfo = url.substr(start, at - start);
        const std::size_t colon = userinfo.find(':');
        if (colon != std::string::npos) {
            secrets->push_back(userinfo.substr(colon + 1));
            userinfo.erase(colon);
        }
        authority = userinfo + "@";
        const std::size_t slash = url.find('/', at);
        end = std::min(end, slash == std::string::npos ? url.size() : slash);
        authority += url.substr(at + 1, end - at - 1);
    } else {
        end = std::min(end, url.find('/', start));
        authority = url.substr(start, end - start);
    }
    std::string tail = url.substr(end);
    if (const std::size_t mark = tail.find('?'); mark != std::string::npos) {
        std::string kept;
        for (std::size_t from = mark + 1; from <= tail.size();) {
            std::size_t amp = tail.find('&', from);
            if (amp == std::string::npos) {
                amp = tail.size();
            }
            const std::string pair = tail.substr(from, amp - from);
            if (pair.rfind("password=", 0) == 0) {
                secrets->push_back(pair.substr(9));
            } else if (!pair.empty()) {
                kept += (kept.empty() ? "" : "&") + pair;
            }
            from = amp + 1;
        }
        tail = tail.substr(0, mark) + (kept.empty() ? "" : "?" + kept);
    }
    return url.substr(0, start) + authority + tail;
}

} // namespace

std::string postgresUrlShown(const std::string& url) {
    std::vector<std::string> secrets;
    return postgresUrlSplit(url, &secrets);
}

std::vector<std::string> postgresUrlSecrets(const std::string& url) {
    std::vector<std::string> secrets;
    postgresUrlSplit(url, &secrets);
    return secrets;
}

std::string withoutSecret(std::string text, const std::string& secret) {
    if (secret.empty()) {
        return text;
    }
    for (const std::string& form : {secret, percentEncoded(secret)}) {
        for (std::size_t at = text.find(form); at != std::string::npos;
             at = text.find(form, at + 3)) {
            text.replace(at, form.size(), "***");
        }
    }
    return text;
}

} // namespace reflector
