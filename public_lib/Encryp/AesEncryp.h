#pragma once
// AES-128 of the encryption facade through OpenSSL's EVP. Stateless: any thread.

#include <cstdint>

namespace korvaEncrypt {

// AES-128 ECB or CBC (zero IV) through EVP over ceil(n/16) blocks, the last one
// completed by zero bytes, so exactly the reported n rounded up to 16 is
// read and written.
class CAesEncryp {
public:
    int Crypt(const std::uint8_t* key, bool cbc, bool enc, const std::uint8_t* in, int n, std::uint8_t* out,
              int* out_len);
};

} // namespace korvaEncrypt
