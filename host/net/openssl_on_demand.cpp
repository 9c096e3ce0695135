// OpenSSL as the station loads it: with the first call that needs it (a TLS
// handshake, a PIN checked, a row of the audit trail), not at its start. Linked
// as usual, the two libraries are mapped and relocated before main, some 1.7 MB
// of pages a station without TLS and without a login may never need.
//
// Each function the station calls is defined here and hands the call to the
// library's own, found the first time. The definitions must match OpenSSL's
// declarations, which the compiler checks; a function the station starts to use
// and that is missing here makes the link add the library at start again.
#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

enum class Library { Crypto, Ssl };

// A station without the library cannot go on, and says why.
void* opened(const char* stem) {
    const std::string name = std::string(stem) + ".so." + std::to_string(OPENSSL_VERSION_MAJOR);
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "corvel-hmi: cannot load %s: %s\n", name.c_str(), dlerror());
        std::abort();
    }
    return handle;
}

// Each opened once, with its first function called.
void* library(Library which) {
    if (which == Library::Crypto) {
        static void* const crypto = opened("libcrypto");
        return crypto;
    }
    static void* const ssl = opened("libssl");
    return ssl;
}

template <class Function>
Function* symbol(Library which, const char* name) {
    void* found = dlsym(library(which), name);
    if (!found) {
        std::fprintf(stderr, "corvel-hmi: OpenSSL has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Function*>(found);
}

}  // namespace

// The library's function of that name, called with the arguments.
#define CORVEL_OPENSSL(lib, name, ...) \
    static auto* const real = symbol<decltype(::name)>(Library::lib, #name); \
    return real(__VA_ARGS__)

extern "C" {

// ---- libcrypto ----------------------------------------------------------------------
long BIO_ctrl(BIO* bp, int cmd, long larg, void* parg) { CORVEL_OPENSSL(Crypto, BIO_ctrl, bp, cmd, larg, parg); }
size_t BIO_ctrl_pending(BIO* b) { CORVEL_OPENSSL(Crypto, BIO_ctrl_pending, b); }
int BIO_free(BIO* a) { CORVEL_OPENSSL(Crypto, BIO_free, a); }
int BIO_new_bio_pair(BIO** bio1, size_t writebuf1, BIO** bio2, size_t writebuf2) {
    CORVEL_OPENSSL(Crypto, BIO_new_bio_pair, bio1, writebuf1, bio2, writebuf2);
}
int BIO_read(BIO* b, void* data, int dlen) { CORVEL_OPENSSL(Crypto, BIO_read, b, data, dlen); }
int BIO_write(BIO* b, const void* data, int dlen) { CORVEL_OPENSSL(Crypto, BIO_write, b, data, dlen); }
int CRYPTO_memcmp(const void* in_a, const void* in_b, size_t len) {
    CORVEL_OPENSSL(Crypto, CRYPTO_memcmp, in_a, in_b, len);
}
void ERR_clear_error(void) { CORVEL_OPENSSL(Crypto, ERR_clear_error); }
unsigned long ERR_get_error(void) { CORVEL_OPENSSL(Crypto, ERR_get_error); }
const char* ERR_reason_error_string(unsigned long e) { CORVEL_OPENSSL(Crypto, ERR_reason_error_string, e); }
int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE* impl) {
    CORVEL_OPENSSL(Crypto, EVP_Digest, data, count, md, size, type, impl);
}
const EVP_MD* EVP_sha256(void) { CORVEL_OPENSSL(Crypto, EVP_sha256); }
X509* PEM_read_X509(FILE* fp, X509** x, pem_password_cb* cb, void* u) {
    CORVEL_OPENSSL(Crypto, PEM_read_X509, fp, x, cb, u);
}
int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter,
                      const EVP_MD* digest, int keylen, unsigned char* out) {
    CORVEL_OPENSSL(Crypto, PKCS5_PBKDF2_HMAC, pass, passlen, salt, saltlen, iter, digest, keylen, out);
}
int X509_cmp_current_time(const ASN1_TIME* s) { CORVEL_OPENSSL(Crypto, X509_cmp_current_time, s); }
void X509_free(X509* a) { CORVEL_OPENSSL(Crypto, X509_free, a); }
const ASN1_TIME* X509_get0_notAfter(const X509* x) { CORVEL_OPENSSL(Crypto, X509_get0_notAfter, x); }
const ASN1_TIME* X509_get0_notBefore(const X509* x) { CORVEL_OPENSSL(Crypto, X509_get0_notBefore, x); }

// ---- libssl -----------------------------------------------------------------------------
int SSL_CTX_check_private_key(const SSL_CTX* ctx) { CORVEL_OPENSSL(Ssl, SSL_CTX_check_private_key, ctx); }
long SSL_CTX_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg) {
    CORVEL_OPENSSL(Ssl, SSL_CTX_ctrl, ctx, cmd, larg, parg);
}
void SSL_CTX_free(SSL_CTX* ctx) { CORVEL_OPENSSL(Ssl, SSL_CTX_free, ctx); }
void* SSL_CTX_get_default_passwd_cb_userdata(SSL_CTX* ctx) {
    CORVEL_OPENSSL(Ssl, SSL_CTX_get_default_passwd_cb_userdata, ctx);
}
void* SSL_CTX_get_ex_data(const SSL_CTX* ssl, int idx) { CORVEL_OPENSSL(Ssl, SSL_CTX_get_ex_data, ssl, idx); }
SSL_CTX* SSL_CTX_new(const SSL_METHOD* meth) { CORVEL_OPENSSL(Ssl, SSL_CTX_new, meth); }
void SSL_CTX_set_default_passwd_cb(SSL_CTX* ctx, pem_password_cb* cb) {
    CORVEL_OPENSSL(Ssl, SSL_CTX_set_default_passwd_cb, ctx, cb);
}
void SSL_CTX_set_default_passwd_cb_userdata(SSL_CTX* ctx, void* u) {
    CORVEL_OPENSSL(Ssl, SSL_CTX_set_default_passwd_cb_userdata, ctx, u);
}
int SSL_CTX_set_ex_data(SSL_CTX* ssl, int idx, void* data) { CORVEL_OPENSSL(Ssl, SSL_CTX_set_ex_data, ssl, idx, data); }
uint64_t SSL_CTX_set_options(SSL_CTX* ctx, uint64_t op) { CORVEL_OPENSSL(Ssl, SSL_CTX_set_options, ctx, op); }
int SSL_CTX_use_PrivateKey_file(SSL_CTX* ctx, const char* file, int type) {
    CORVEL_OPENSSL(Ssl, SSL_CTX_use_PrivateKey_file, ctx, file, type);
}
int SSL_CTX_use_certificate_chain_file(SSL_CTX* ctx, const char* file) {
    CORVEL_OPENSSL(Ssl, SSL_CTX_use_certificate_chain_file, ctx, file);
}
int SSL_accept(SSL* ssl) { CORVEL_OPENSSL(Ssl, SSL_accept, ssl); }
int SSL_connect(SSL* ssl) { CORVEL_OPENSSL(Ssl, SSL_connect, ssl); }
long SSL_ctrl(SSL* ssl, int cmd, long larg, void* parg) { CORVEL_OPENSSL(Ssl, SSL_ctrl, ssl, cmd, larg, parg); }
void SSL_free(SSL* ssl) { CORVEL_OPENSSL(Ssl, SSL_free, ssl); }
int SSL_get_error(const SSL* s, int ret_code) { CORVEL_OPENSSL(Ssl, SSL_get_error, s, ret_code); }
void* SSL_get_ex_data(const SSL* ssl, int idx) { CORVEL_OPENSSL(Ssl, SSL_get_ex_data, ssl, idx); }
int SSL_get_shutdown(const SSL* ssl) { CORVEL_OPENSSL(Ssl, SSL_get_shutdown, ssl); }
SSL* SSL_new(SSL_CTX* ctx) { CORVEL_OPENSSL(Ssl, SSL_new, ctx); }
int SSL_read(SSL* ssl, void* buf, int num) { CORVEL_OPENSSL(Ssl, SSL_read, ssl, buf, num); }
void SSL_set_bio(SSL* s, BIO* rbio, BIO* wbio) { CORVEL_OPENSSL(Ssl, SSL_set_bio, s, rbio, wbio); }
int SSL_set_ex_data(SSL* ssl, int idx, void* data) { CORVEL_OPENSSL(Ssl, SSL_set_ex_data, ssl, idx, data); }
int SSL_shutdown(SSL* s) { CORVEL_OPENSSL(Ssl, SSL_shutdown, s); }
int SSL_write(SSL* ssl, const void* buf, int num) { CORVEL_OPENSSL(Ssl, SSL_write, ssl, buf, num); }
const SSL_METHOD* TLS_client_method(void) { CORVEL_OPENSSL(Ssl, TLS_client_method); }
const SSL_METHOD* TLS_method(void) { CORVEL_OPENSSL(Ssl, TLS_method); }
const SSL_METHOD* TLS_server_method(void) { CORVEL_OPENSSL(Ssl, TLS_server_method); }

}  // extern "C"
