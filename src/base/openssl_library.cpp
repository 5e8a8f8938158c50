// The OpenSSL functions the engine calls, its own calls and those of Boost's
// TLS streams, defined here and forwarded to libcrypto and libssl, which are
// opened on the first call instead of when the program starts (see
// base/lazy_library.hpp). Calling code includes OpenSSL's headers as usual
// and is unaware of the indirection.
//
// - libcrypto's functions open libcrypto alone; libssl's open libssl, which
//   brings libcrypto with it.
// - When a library cannot be loaded, every call of its functions throws
//   AppError "internal" with the loader's reason. Every caller is C++ (ours,
//   and Boost's compiled in), and a call that is not the first of its kind
//   works on something an earlier call created, so it meets a loaded library.
// - A function missing from these lists is a link error of the program, not a
//   library loaded at start.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/lazy_library.hpp"

#if !defined(VELKIN_LIBSSL_SONAME) || !defined(VELKIN_LIBCRYPTO_SONAME)
#error "VELKIN_LIBSSL_SONAME and VELKIN_LIBCRYPTO_SONAME must name the OpenSSL the build was made against"
#endif

// X(return type, name, parameters, arguments)
// clang-format off
#define VELKIN_LIBCRYPTO_FUNCTIONS(X) \
  X(long, BIO_ctrl, (BIO *a0, int a1, long a2, void *a3), (a0, a1, a2, a3)) \
  X(size_t, BIO_ctrl_pending, (BIO *a0), (a0)) \
  X(int, BIO_free, (BIO *a0), (a0)) \
  X(int, BIO_new_bio_pair, (BIO **a0, size_t a1, BIO **a2, size_t a3), (a0, a1, a2, a3)) \
  X(BIO *, BIO_new_mem_buf, (const void *a0, int a1), (a0, a1)) \
  X(int, BIO_read, (BIO *a0, void *a1, int a2), (a0, a1, a2)) \
  X(int, BIO_write, (BIO *a0, const void *a1, int a2), (a0, a1, a2)) \
  X(void, ERR_clear_error, (), ()) \
  X(void, ERR_error_string_n, (unsigned long a0, char *a1, size_t a2), (a0, a1, a2)) \
  X(unsigned long, ERR_get_error, (), ()) \
  X(unsigned long, ERR_peek_last_error, (), ()) \
  X(const char *, ERR_reason_error_string, (unsigned long a0), (a0)) \
  X(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX *a0, int a1, int a2, void *a3), (a0, a1, a2, a3)) \
  X(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX *a0), (a0)) \
  X(EVP_CIPHER_CTX *, EVP_CIPHER_CTX_new, (), ()) \
  X(EVP_CIPHER *, EVP_CIPHER_fetch, (OSSL_LIB_CTX *a0, const char *a1, const char *a2), (a0, a1, a2)) \
  X(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX *a0, unsigned char *a1, int *a2), (a0, a1, a2)) \
  X(int, EVP_DecryptInit_ex, (EVP_CIPHER_CTX *a0, const EVP_CIPHER *a1, ENGINE *a2, const unsigned char *a3, const unsigned char *a4), (a0, a1, a2, a3, a4)) \
  X(int, EVP_DecryptUpdate, (EVP_CIPHER_CTX *a0, unsigned char *a1, int *a2, const unsigned char *a3, int a4), (a0, a1, a2, a3, a4)) \
  X(int, EVP_DigestFinal_ex, (EVP_MD_CTX *a0, unsigned char *a1, unsigned int *a2), (a0, a1, a2)) \
  X(int, EVP_DigestInit_ex, (EVP_MD_CTX *a0, const EVP_MD *a1, ENGINE *a2), (a0, a1, a2)) \
  X(int, EVP_DigestUpdate, (EVP_MD_CTX *a0, const void *a1, size_t a2), (a0, a1, a2)) \
  X(int, EVP_DigestVerify, (EVP_MD_CTX *a0, const unsigned char *a1, size_t a2, const unsigned char *a3, size_t a4), (a0, a1, a2, a3, a4)) \
  X(int, EVP_DigestVerifyInit, (EVP_MD_CTX *a0, EVP_PKEY_CTX **a1, const EVP_MD *a2, ENGINE *a3, EVP_PKEY *a4), (a0, a1, a2, a3, a4)) \
  X(int, EVP_EncodeBlock, (unsigned char *a0, const unsigned char *a1, int a2), (a0, a1, a2)) \
  X(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX *a0, unsigned char *a1, int *a2), (a0, a1, a2)) \
  X(int, EVP_EncryptInit_ex, (EVP_CIPHER_CTX *a0, const EVP_CIPHER *a1, ENGINE *a2, const unsigned char *a3, const unsigned char *a4), (a0, a1, a2, a3, a4)) \
  X(int, EVP_EncryptUpdate, (EVP_CIPHER_CTX *a0, unsigned char *a1, int *a2, const unsigned char *a3, int a4), (a0, a1, a2, a3, a4)) \
  X(void, EVP_MD_CTX_free, (EVP_MD_CTX *a0), (a0)) \
  X(EVP_MD_CTX *, EVP_MD_CTX_new, (), ()) \
  X(void, EVP_PKEY_free, (EVP_PKEY *a0), (a0)) \
  X(EVP_PKEY *, EVP_PKEY_new_raw_public_key, (int a0, ENGINE *a1, const unsigned char *a2, size_t a3), (a0, a1, a2, a3)) \
  X(const EVP_MD *, EVP_blake2b512, (), ()) \
  X(X509 *, PEM_read_bio_X509, (BIO *a0, X509 **a1, pem_password_cb *a2, void *a3), (a0, a1, a2, a3)) \
  X(unsigned char *, SHA1, (const unsigned char *a0, size_t a1, unsigned char *a2), (a0, a1, a2)) \
  X(int, X509_VERIFY_PARAM_set1_host, (X509_VERIFY_PARAM *a0, const char *a1, size_t a2), (a0, a1, a2)) \
  X(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM *a0, const char *a1), (a0, a1)) \
  X(void, X509_VERIFY_PARAM_set_hostflags, (X509_VERIFY_PARAM *a0, unsigned int a1), (a0, a1)) \
  X(void, X509_free, (X509 *a0), (a0)) \
  X(const char *, X509_get_default_cert_file, (), ()) \
  X(const char *, X509_verify_cert_error_string, (long a0), (a0))
#define VELKIN_LIBSSL_FUNCTIONS(X) \
  X(long, SSL_CTX_ctrl, (SSL_CTX *a0, int a1, long a2, void *a3), (a0, a1, a2, a3)) \
  X(void, SSL_CTX_free, (SSL_CTX *a0), (a0)) \
  X(void *, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX *a0), (a0)) \
  X(void *, SSL_CTX_get_ex_data, (const SSL_CTX *a0, int a1), (a0, a1)) \
  X(SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX *a0), (a0)) \
  X(SSL_CTX *, SSL_CTX_new, (const SSL_METHOD *a0), (a0)) \
  X(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX *a0, void *a1), (a0, a1)) \
  X(int, SSL_CTX_set_default_verify_paths, (SSL_CTX *a0), (a0)) \
  X(int, SSL_CTX_set_ex_data, (SSL_CTX *a0, int a1, void *a2), (a0, a1, a2)) \
  X(uint64_t, SSL_CTX_set_options, (SSL_CTX *a0, uint64_t a1), (a0, a1)) \
  X(void, SSL_CTX_set_verify, (SSL_CTX *a0, int a1, SSL_verify_cb a2), (a0, a1, a2)) \
  X(int, SSL_accept, (SSL *a0), (a0)) \
  X(int, SSL_connect, (SSL *a0), (a0)) \
  X(long, SSL_ctrl, (SSL *a0, int a1, long a2, void *a3), (a0, a1, a2, a3)) \
  X(void, SSL_free, (SSL *a0), (a0)) \
  X(X509_VERIFY_PARAM *, SSL_get0_param, (SSL *a0), (a0)) \
  X(int, SSL_get_error, (const SSL *a0, int a1), (a0, a1)) \
  X(void *, SSL_get_ex_data, (const SSL *a0, int a1), (a0, a1)) \
  X(int, SSL_get_shutdown, (const SSL *a0), (a0)) \
  X(long, SSL_get_verify_result, (const SSL *a0), (a0)) \
  X(SSL *, SSL_new, (SSL_CTX *a0), (a0)) \
  X(int, SSL_read, (SSL *a0, void *a1, int a2), (a0, a1, a2)) \
  X(void, SSL_set_bio, (SSL *a0, BIO *a1, BIO *a2), (a0, a1, a2)) \
  X(int, SSL_set_ex_data, (SSL *a0, int a1, void *a2), (a0, a1, a2)) \
  X(int, SSL_shutdown, (SSL *a0), (a0)) \
  X(int, SSL_write, (SSL *a0, const void *a1, int a2), (a0, a1, a2)) \
  X(const SSL_METHOD *, TLS_client_method, (), ()) \
  X(const SSL_METHOD *, TLS_method, (), ()) \
  X(const SSL_METHOD *, TLS_server_method, (), ())
// clang-format on

namespace velkin {
namespace {

VELKIN_LAZY_FUNCTIONS(CryptoApi, crypto, crypto_library, VELKIN_LIBCRYPTO_FUNCTIONS, "libcrypto",
                      VELKIN_LIBCRYPTO_SONAME)
VELKIN_LAZY_FUNCTIONS(SslApi, ssl, ssl_library, VELKIN_LIBSSL_FUNCTIONS, "libssl", VELKIN_LIBSSL_SONAME)

}  // namespace
}  // namespace velkin

extern "C" {

#define VELKIN_CRYPTO_DEFINE(ret, name, params, args) \
  ret name params { return velkin::crypto().name args; }
#define VELKIN_SSL_DEFINE(ret, name, params, args) \
  ret name params { return velkin::ssl().name args; }
VELKIN_LIBCRYPTO_FUNCTIONS(VELKIN_CRYPTO_DEFINE)
VELKIN_LIBSSL_FUNCTIONS(VELKIN_SSL_DEFINE)
#undef VELKIN_CRYPTO_DEFINE
#undef VELKIN_SSL_DEFINE

}  // extern "C"
