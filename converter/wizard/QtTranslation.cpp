/*
 * Keeps the one Qt translator the application has installed in a function-local static and swaps
 * it on each language change. The chosen language is stored in QSettings under fixed organisation
 * and application names.
 */
#include "converter/wizard/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

#include "converter/wizard/LanguageFile.h"

namespace lumora::converter {

namespace {

QTranslator*& Current() {
  // The translator now installed; null when there is none, as with English.
  static QTranslator* translator = nullptr;
  return translator;
}

QSettings Settings() { return QSettings(QStringLiteral("Lumora"), QStringLiteral("kvxConverter")); }

}  // namespace

bool InstallQtTranslation(int language) {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  // The old translator goes first, so even a failed load below leaves Qt's texts in English rather
  // than in the earlier language.
  if (Current()) {
    QCoreApplication::removeTranslator(Current());
    delete Current();
    Current() = nullptr;
  }
  // English is Qt's own language.
  if (language == LanguageFile::English) return true;
  auto* translator = new QTranslator(app);
  // Russian and Kazakh alike load qtbase_ru from Qt's translations folder.
  if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  Current() = translator;
  return true;
}

int RememberedLanguage() {
  const int language = Settings().value(QStringLiteral("language"), int(LanguageFile::Russian)).toInt();
  // A stored value outside 0 to 2 falls back to Russian, and so does a non-numeric one, since
  // toInt then gives 0.
  return language >= LanguageFile::Russian && language <= LanguageFile::English ? language : LanguageFile::Russian;
}

void RememberLanguage(int language) { Settings().setValue(QStringLiteral("language"), language); }

}  // namespace lumora::converter
