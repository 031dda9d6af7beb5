// One AES-256-CBC cipher context without padding, freed on every exit path.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace VCE {

class OaesWrapper {
public:
    static constexpr size_t kKeySize = 32;
    static constexpr size_t kBlockSize = 16;

    OaesWrapper();
    ~OaesWrapper();
    OaesWrapper(const OaesWrapper&) = delete;
    OaesWrapper& operator=(const OaesWrapper&) = delete;

    // Runs the whole input through the cipher; the input must be a multiple of the block size and
    // out must hold at least inLen bytes. Answers 0 on success, else the library's error code
    // (or -1 when there is none).
    int encrypt(const uint8_t key[kKeySize], const uint8_t iv[kBlockSize], const uint8_t* in, size_t inLen,
                uint8_t* out, size_t& outLen);
    int decrypt(const uint8_t key[kKeySize], const uint8_t iv[kBlockSize], const uint8_t* in, size_t inLen,
                uint8_t* out, size_t& outLen);

private:
    int run(bool encrypting, const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t inLen,
            uint8_t* out, size_t& outLen);

    EVP_CIPHER_CTX* m_ctx;
};

}  // namespace VCE
