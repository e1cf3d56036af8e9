#pragma once
// Interface texts of the converter's windows in the language the teacher
// chose. The wizard installs a lookup by key (its language file); without
// one, and for a key the lookup does not know, the Russian text written at
// the call stands, so the library and the command line need no file.
#include <QString>

#include <functional>

namespace lumora::converter {

using UiTextLookup = std::function<QString(const QString& key)>;

// Replaces the lookup (an empty one returns to the Russian texts).
void SetUiTextLookup(UiTextLookup lookup);

// The text of key in the chosen language, else russian.
QString UiText(const char* key, const QString& russian);

}  // namespace lumora::converter
