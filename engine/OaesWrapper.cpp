#include "engine/OaesWrapper.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>

namespace VCE {

namespace {
int lastError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return code == 0 ? -1 : static_cast<int>(ERR_GET_REASON(code));
}
}  // namespace

OaesWrapper::OaesWrapper() : m_ctx(EVP_CIPHER_CTX_new()) {}

OaesWrapper::~OaesWrapper() {
    EVP_CIPHER_CTX_free(m_ctx);
}

int OaesWrapper::encrypt(const uint8_t key[kKeySize], const uint8_t iv[kBlockSize], const uint8_t* in,
                         size_t inLen, uint8_t* out, size_t& outLen) {
    return run(true, key, iv, in, inLen, out, outLen);
}

int OaesWrapper::decrypt(const uint8_t key[kKeySize], const uint8_t iv[kBlockSize], const uint8_t* in,
                         size_t inLen, uint8_t* out, size_t& outLen) {
    return run(false, key, iv, in, inLen, out, outLen);
}

int OaesWrapper::run(bool encrypting, const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t inLen,
                     uint8_t* out, size_t& outLen) {
    outLen = 0;
    if (!m_ctx) {
        return -1;
    }
    if (inLen % kBlockSize != 0 || inLen > static_cast<size_t>(INT_MAX)) {
        return -1;
    }
    if (EVP_CipherInit_ex(m_ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypting ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(m_ctx, 0) != 1) {
        return lastError();
    }
    int n = 0;
    if (EVP_CipherUpdate(m_ctx, out, &n, in, static_cast<int>(inLen)) != 1) {
        return lastError();
    }
    int tail = 0;
    if (EVP_CipherFinal_ex(m_ctx, out + n, &tail) != 1) {
        return lastError();
    }
    outLen = static_cast<size_t>(n) + static_cast<size_t>(tail);
    return 0;
}

}  // namespace VCE
