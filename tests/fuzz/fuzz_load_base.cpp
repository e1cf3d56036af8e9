// Arbitrary bytes as a base file: scrambled bytes in memory, and the same
// bytes on disk as ".jsc" and as ".packbase". Loading must fail cleanly or
// give a base whose document reads back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/QuestionBase.h"

namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("lumora_fuzz_load_" + std::to_string(::getpid()));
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

void checkRoundTrip(const TQuestionBase& base) {
  const std::string json = base.toJson();
  const auto again = ParseBaseDocument(json);
  if (!again || again->toJson() != json) std::abort();
}

void loadFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const fs::path file = folder() / name;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::unique_ptr<TQuestionBase> base;
  if (LoadBase(base, file.string())) checkRoundTrip(*base);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<TQuestionBase> base;
  if (LoadBaseFromScrambled(base, std::string_view(reinterpret_cast<const char*>(data), size)))
    checkRoundTrip(*base);
  loadFile("base.jsc", data, size);
  loadFile("base.packbase", data, size);
  return 0;
}
