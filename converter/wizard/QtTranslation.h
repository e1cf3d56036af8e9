#pragma once
// Qt's own texts (the buttons and labels of standard dialogs) in the
// wizard's language, from Qt's translations (Debian: qt6-translations-l10n).
// Qt has no Kazakh translation; Kazakh gets the Russian one, which every
// Kazakh school reads, rather than English.
#include <QString>

namespace lumora::converter {

// Replaces the application's Qt translation by that of language (a
// LanguageFile::Language). false when the translation is not installed
// (the dialogs then stay in English).
bool InstallQtTranslation(int language);

// The language the teacher chose last time (LanguageFile::Russian when
// none), and remembering a choice.
int RememberedLanguage();
void RememberLanguage(int language);

}  // namespace lumora::converter
