/*
 * Builds the TLS context that the server accepts connections with. NewServerTlsContext reads the
 * certificate and key files, sets the protocol floor and options, loads both files from memory,
 * checks that they match and installs the ALPN callback. NegotiatedProtocol then reports what that
 * callback chose on a given connection.
 */
#include "server/tlscontext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ardvel::server::detail {
namespace {

// The server's protocols in ALPN wire form, most preferred first.
constexpr unsigned char kServerProtocols[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

Result<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::string cause = std::strerror(errno);
        // strerror text begins with a capital, so lowering it gives messages such as "open x: no
        // such file or directory".
        if (!cause.empty()) cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
        return MakeError("open " + path + ": " + cause);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// When the two lists share nothing, NOACK lets the handshake continue without ALPN instead of
// failing it.
int selectProtocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                   unsigned int inlen, void*) {
    unsigned char* chosen = nullptr;
    unsigned char chosenLen = 0;
    // The server's order decides: h2 whenever the client offers it.
    if (SSL_select_next_proto(&chosen, &chosenLen, kServerProtocols, sizeof kServerProtocols, in, inlen) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    *outlen = chosenLen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Result<std::unique_ptr<boost::asio::ssl::context>> NewServerTlsContext(const std::string& certFile,
                                                                       const std::string& keyFile) {
    namespace ssl = boost::asio::ssl;
    // Both files are read before the context is built, so an unreadable file is reported before
    // any PEM error.
    auto cert = readFile(certFile);
    if (!cert) return MakeError(cert.error());
    auto key = readFile(keyFile);
    if (!key) return MakeError(key.error());

    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = ctx->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native,
                        SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    boost::system::error_code ec;
    ctx->use_certificate_chain(boost::asio::buffer(*cert), ec);
    // The detailed error code is dropped, and each failure maps to a fixed message.
    if (ec) return MakeError("tls: failed to find any PEM data in certificate input");
    ctx->use_private_key(boost::asio::buffer(*key), ssl::context::pem, ec);
    if (ec) return MakeError("tls: failed to find any PEM data in key input");
    // ERR_clear_error drops the error the failed check queued, so it cannot surface in a later
    // OpenSSL call on this thread.
    if (SSL_CTX_check_private_key(native) != 1) {
        ERR_clear_error();
        return MakeError("tls: private key does not match public key");
    }
    SSL_CTX_set_alpn_select_cb(native, selectProtocol, nullptr);
    return ctx;
}

std::string_view NegotiatedProtocol(SSL* ssl) {
    const unsigned char* proto = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(ssl, &proto, &len);
    // A null pointer means no protocol was chosen. Otherwise the view points into memory that the
    // SSL object owns, so it is valid only while that connection lives.
    if (proto == nullptr) return {};
    return {reinterpret_cast<const char*>(proto), len};
}

}  // namespace ardvel::server::detail
