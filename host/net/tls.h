// HTTPS and WSS: the station's certificate and key from its settings, and the
// decision whether it may serve plain HTTP where it is told to listen. Shared
// by the start of the station and corvel-hmi --check.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/project/project.h"

namespace boost::asio::ssl {
class context;
}

namespace corvel::host {

struct TlsFiles {
    std::filesystem::path certificate, key;
};

// The PEM files the settings name (tls.certificate, tls.key), relative ones
// taken in the project folder; none when the station serves plain HTTP.
std::optional<TlsFiles> tlsFiles(const StationSettings& settings, const std::filesystem::path& projectRoot);

// A certificate or key that cannot be used: the message says which, why, and what to do.
class TlsError : public std::runtime_error {
public:
    TlsError(std::filesystem::path file, const std::string& message)
        : std::runtime_error(message), file_(std::move(file)) {}
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

// A server context with the certificate (chain) and its key; throws TlsError.
std::shared_ptr<boost::asio::ssl::context> tlsContext(const TlsFiles& files);

// What should be looked at although the station can serve with the files: a key
// that other users may read (groupToo: its group as well), a certificate outside
// its validity period.
struct TlsWarning {
    std::filesystem::path file;
    std::string text;
};
std::vector<TlsWarning> tlsWarnings(const TlsFiles& files, bool groupToo = true);

// Whether the station may listen at `address`: plain HTTP beyond loopback lets
// every machine on that network read the PINs typed at the displays, so it is
// refused unless asked for (--insecure-http), and then warned about.
struct ListenDecision {
    std::string refusal;  // why it must not start, "" when it may
    std::string warning;  // what to log when it does, "" for nothing
};
ListenDecision listenDecision(const std::string& address, bool tls, bool insecureHttp);

// The value of the Strict-Transport-Security header of every answer over TLS.
inline constexpr const char* hstsValue = "max-age=31536000";

}  // namespace corvel::host
