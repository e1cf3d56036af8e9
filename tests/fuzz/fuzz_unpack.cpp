// Arbitrary bytes as a container. Reading blocks never goes past the data,
// and unpacking writes only below its target folder, or nothing at all.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "core/PackData.h"

namespace fs = std::filesystem;

namespace {

const fs::path& sandbox() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("lumora_fuzz_unpack_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  static const bool cleanup = [] { return std::atexit([] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }) == 0; }();
  (void)cleanup;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (std::int32_t block = 0; block < 4; ++block) {
    std::stringstream stream(bytes, std::ios::in | std::ios::out | std::ios::binary);
    TPackData pack;
    pack.setStream(&stream);
    std::string text, blob;
    if (pack.seek(block)) {
      if (block % 2 == 0 && block > 0) {
        if (pack.getStream(blob) && blob.size() > size) std::abort();
      } else if (pack.getString(text) && text.size() > 3 * size) {
        std::abort();
      }
    }
  }

  // Everything unpacked must land inside target/; the sandbox holds nothing else.
  const fs::path target = sandbox() / "target";
  fs::create_directories(target);
  std::stringstream stream(bytes, std::ios::in | std::ios::out | std::ios::binary);
  TPackData pack;
  pack.setStream(&stream);
  const bool ok = pack.unpack(target.string() + "/");
  for (const auto& entry : fs::directory_iterator(sandbox()))
    if (entry.path() != target) std::abort();
  // A refused container writes nothing.
  if (!ok && !fs::is_empty(target)) std::abort();
  fs::remove_all(target);
  return 0;
}
