#pragma once
// MD5 digests (RFC 1321) and their text form: 32 upper-case hex digits.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

using Md5Digest = std::array<unsigned char, 16>;

Md5Digest Md5OfBuffer(const void* bytes, std::size_t length);
// Digest of a single-byte text's bytes, as they are.
Md5Digest Md5OfText(std::string_view singleByteText);
std::string Md5ToHex(const Md5Digest& digest);

}  // namespace lumora
