#include "host/net/tls.h"

#include <cstdio>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "host/net/server.h"

namespace corvel::host {

namespace fs = std::filesystem;
namespace ssl = boost::asio::ssl;

namespace {

[[noreturn]] void unusable(const char* what, const fs::path& file, const std::string& why, const char* need) {
    throw TlsError(file, "the TLS " + std::string(what) + " " + file.string() + " cannot be used: " + why +
                             "; " + need);
}

constexpr const char* certificateNeed =
    "give a certificate in PEM form as tls.certificate in host/station.json (docs/host.md tells how to make one)";
constexpr const char* keyNeed =
    "give the certificate's private key in PEM form, without a passphrase, as tls.key in host/station.json";

void requireFile(const char* what, const fs::path& file, const char* need) {
    std::error_code ec;
    if (!fs::exists(file, ec)) unusable(what, file, "there is no such file", need);
    if (!fs::is_regular_file(file, ec)) unusable(what, file, "it is not a file", need);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) unusable(what, file, "it cannot be read by this user", need);
    std::fclose(f);
}

// The certificate's validity period against the clock, or "" when it is valid now.
std::string validityProblem(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return "";
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) return "";
    std::string problem;
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0)
        problem = "the TLS certificate " + file.string() + " has expired: browsers refuse it; make a new one";
    else if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0)
        problem = "the TLS certificate " + file.string() + " is not valid yet: check the station's clock";
    X509_free(cert);
    return problem;
}

}  // namespace

std::optional<TlsFiles> tlsFiles(const StationSettings& settings, const fs::path& projectRoot) {
    if (settings.tlsCertificate.empty()) return std::nullopt;
    return TlsFiles{inProject(projectRoot, settings.tlsCertificate), inProject(projectRoot, settings.tlsKey)};
}

std::shared_ptr<ssl::context> tlsContext(const TlsFiles& files) {
    requireFile("certificate", files.certificate, certificateNeed);
    requireFile("key", files.key, keyNeed);
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    // Nobody is there to type a passphrase: an encrypted key fails instead of asking.
    ctx->set_password_callback([](std::size_t, ssl::context::password_purpose) { return std::string(); });
    boost::system::error_code ec;
    ctx->use_certificate_chain_file(files.certificate.string(), ec);
    if (ec) unusable("certificate", files.certificate, ec.message() + " (not a PEM certificate)", certificateNeed);
    ctx->use_private_key_file(files.key.string(), ssl::context::pem, ec);
    const bool otherKey = ec ? ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH
                             : SSL_CTX_check_private_key(ctx->native_handle()) != 1;
    if (otherKey)
        unusable("key", files.key, "it is not the key of the certificate " + files.certificate.string(),
                 "give the key the certificate was made with");
    if (ec) unusable("key", files.key, ec.message() + " (not a PEM private key, or one with a passphrase)", keyNeed);
    return ctx;
}

std::vector<TlsWarning> tlsWarnings(const TlsFiles& files, bool groupToo) {
    std::vector<TlsWarning> out;
    std::error_code ec;
    fs::perms p = fs::status(files.key, ec).permissions();
    if (!ec && (p & fs::perms::others_read) != fs::perms::none)
        out.push_back({files.key, "the TLS key " + files.key.string() +
                                      " can be read by every user of this machine: chmod 600 it (640 for the "
                                      "station's group)"});
    else if (!ec && groupToo && (p & fs::perms::group_read) != fs::perms::none)
        out.push_back({files.key, "the TLS key " + files.key.string() +
                                      " can be read by its group: make sure only the station's users are in it, "
                                      "or chmod 600 it"});
    if (std::string v = validityProblem(files.certificate); !v.empty()) out.push_back({files.certificate, v});
    return out;
}

ListenDecision listenDecision(const std::string& address, bool tls, bool insecureHttp) {
    if (isLoopback(address)) return {};
    std::string reach = "listening on " + address + ", which is not loopback: every station on that network can "
                        "operate this screen";
    if (tls) return {"", reach};
    if (!insecureHttp)
        return {"the station does not serve plain HTTP on " + address +
                    ", which is not loopback: every machine on that network could read the PINs typed at the "
                    "displays. Set tls.certificate and tls.key in host/station.json (docs/host.md), or start "
                    "with --insecure-http to serve plain HTTP anyway",
                ""};
    return {"", reach + ", over plain HTTP (--insecure-http): PINs and plans cross it unencrypted"};
}

// Here rather than beside the server, which builds in a library of its own: the
// listen decision above needs it without the server.
bool isLoopback(const std::string& address) {
    if (address == "localhost") return true;
    boost::system::error_code ec;
    auto ip = boost::asio::ip::make_address(address, ec);
    return !ec && ip.is_loopback();
}

}  // namespace corvel::host
