// Arbitrary text as a base document. The reader either refuses it or builds
// a base whose own document reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/QuestionBase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto base = ParseBaseDocument(text, &error);
  if (!base) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const std::string json = base->toJson();
  const auto again = ParseBaseDocument(json);
  if (!again || again->toJson() != json) std::abort();
  // What the tools and the server do with a loaded base must not fail either.
  (void)base->GetText();
  (void)base->GetImageList();
  return 0;
}
