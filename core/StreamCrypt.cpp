#include "core/StreamCrypt.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "core/FileUtils.h"
#include "core/Random.h"

namespace {

// Reads the whole stream from its start; false when the stream fails.
bool readAll(std::istream& source, std::string& bytes) {
  source.clear();
  source.seekg(0, std::ios::beg);
  if (!source) return false;
  bytes.assign(std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>());
  return !source.bad();
}

// XORs bytes[from..] with the pad repeated; a pad-sized run at a time keeps
// a division out of the per-byte loop.
void xorWithPad(std::string& bytes, std::size_t from, std::string_view pad) {
  const std::size_t padLength = pad.size();
  for (std::size_t start = from; start < bytes.size(); start += padLength) {
    const std::size_t run = std::min(padLength, bytes.size() - start);
    char* out = bytes.data() + start;
    for (std::size_t j = 0; j < run; ++j) out[j] = static_cast<char>(out[j] ^ pad[j]);
  }
}

}  // namespace

bool EncryptStream(std::string_view source, std::string& destination) {
  destination.clear();
  int a = 0;
  int b = 0;
  // A draw giving B = 0 would leave no pad to scramble with; draw again.
  while (b == 0) {
    const int n = lumora::Random(3000) + 1000;
    a = lumora::Random(200) + 5;
    b = (n / a) & 0xFF;
  }
  const std::size_t padLength = static_cast<std::size_t>(a) * static_cast<std::size_t>(b);
  destination.reserve(2 + padLength + source.size());
  destination += static_cast<char>(a);
  destination += static_cast<char>(b);
  for (std::size_t i = 0; i < padLength; ++i) destination += static_cast<char>(lumora::Random(256));
  destination.append(source);
  const std::string pad = destination.substr(2, padLength);
  xorWithPad(destination, 2 + padLength, pad);
  return true;
}

bool EncryptStream(std::istream& source, std::ostream& destination) {
  std::string plain;
  if (!readAll(source, plain)) throw std::runtime_error("cannot read the stream to scramble");
  std::string scrambled;
  EncryptStream(plain, scrambled);
  destination.write(scrambled.data(), static_cast<std::streamsize>(scrambled.size()));
  if (!destination) throw std::runtime_error("cannot write the scrambled stream");
  return true;
}

bool DecryptStream(std::string_view source, std::string& destination) {
  if (source.size() < 2) return false;
  const auto a = static_cast<unsigned char>(source[0]);
  const auto b = static_cast<unsigned char>(source[1]);
  const std::size_t padLength = static_cast<std::size_t>(a) * b;
  // The file's last byte is not payload, so header + pad + 1 is the least a
  // readable file holds.
  if (source.size() < 2 + padLength + 1) return false;
  const std::size_t payloadLength = source.size() - 2 - padLength - 1;
  if (payloadLength > 0 && padLength == 0) return false;
  const std::string_view pad = source.substr(2, padLength);
  const std::string_view payload = source.substr(2 + padLength, payloadLength);
  std::string plain(payload);
  xorWithPad(plain, 0, pad);
  destination = std::move(plain);
  return true;
}

bool DecryptStream(std::istream& source, std::string& destination) {
  std::string bytes;
  if (!readAll(source, bytes)) return false;
  return DecryptStream(bytes, destination);
}

void EncryptToFile(std::string_view source, const std::string& fileName) {
  std::string scrambled;
  EncryptStream(source, scrambled);
  // Personal tests are saved through here: never leave half a file behind.
  if (!lumora::WriteFileAtomic(fileName, scrambled))
    throw std::runtime_error("cannot write " + fileName);
}
