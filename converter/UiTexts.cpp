#include "converter/UiTexts.h"

#include <mutex>

namespace lumora::converter {

namespace {

// Texts may be read from any thread (a document is imported off the
// window's thread).
std::mutex& LookupMutex() {
  static std::mutex m;
  return m;
}

UiTextLookup& Lookup() {
  static UiTextLookup lookup;
  return lookup;
}

}  // namespace

void SetUiTextLookup(UiTextLookup lookup) {
  std::lock_guard<std::mutex> lock(LookupMutex());
  Lookup() = std::move(lookup);
}

QString UiText(const char* key, const QString& russian) {
  std::lock_guard<std::mutex> lock(LookupMutex());
  if (!Lookup()) return russian;
  const QString text = Lookup()(QString::fromLatin1(key));
  return text.isEmpty() ? russian : text;
}

}  // namespace lumora::converter
