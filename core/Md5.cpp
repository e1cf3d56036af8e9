/*
 * Computes MD5 digests through OpenSSL's EVP interface and formats them as upper-case hex.
 * Md5OfText and Md5ToHex are thin wrappers over Md5OfBuffer and HexEncode.
 */
#include "core/Md5.h"

#include "core/Text.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace lumora {

Md5Digest Md5OfBuffer(const void* bytes, std::size_t length) {
  Md5Digest digest{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned int size = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes, length) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size())
    throw std::runtime_error("MD5 is not available");
  return digest;
}

Md5Digest Md5OfText(std::string_view singleByteText) {
  return Md5OfBuffer(singleByteText.data(), singleByteText.size());
}

std::string Md5ToHex(const Md5Digest& digest) {
  return HexEncode(digest.data(), digest.size(), true);
}

}  // namespace lumora
