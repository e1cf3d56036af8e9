/*
 * Holds the interface texts parsed from an INI file, one key/value table per section, and answers
 * lookups through a fallback chain: the chosen language's section, then the "ru" section, then the
 * compiled-in table. load reads the file as UTF-8 and hands it to parse, which fills the tables
 * that text reads. keys and builtIn both walk the compiled-in array, so that array's order is the
 * order keys returns.
 */
#include "converter/wizard/LanguageFile.h"

#include <QFile>

#include <utility>

namespace lumora::converter {

namespace {

// The fallback texts, and through keys() the list of keys callers relabel with, so entry order
// matters.
const std::pair<const char*, const char*> kBuiltIn[] = {
    {"lbStep0", "Начало\nработы"},
    {"lbStep1", "Реквизиты\nбазы"},
    {"lbStep2", "Анализ и обработка"},
    {"lbStep3", "Сохранение\nбазы заданий"},
    {"btnNext", "Далее"},
    {"btnPrior", "Назад"},
    {"lbSubject", "Предмет:"},
    {"lbTheme", "Тема:"},
    {"lbPassword", "Пароль:"},
    {"lbLang", "Язык:"},
    {"btnCreate", "Создать новую базу"},
    {"btnOpen", "Открыть базу из файла"},
    {"lbAuthor", "Автор/источник:"},
    {"lbPassword2", "Повторите пароль:"},
    {"lbNotSame", "Пароли не совпадают"},
    {"btnOpenDocument", "Открыть документ..."},
    {"btnCancelImport", "Отмена"},
    {"btnInBrowser", "Открыть в браузере"},
    {"lbHeaderStep0",
     "Добро пожаловать в конвертер заданий! Мастер поможет Вам создать базу с заданиями. Заполните форму:"},
    {"lbHeaderStep1", "Укажите предмет, тему, автора и пароль базы заданий."},
    {"lbHeaderStep2",
     "Введите, вставьте или откройте из документа текст с заданиями и нажмите \"Далее\" для анализа."},
    {"lbHeaderStep3", "Проверьте распознанные задания и сохраните базу."},
};

// Indexed by Language value: Russian 0 gives "ru", Kazakh 1 "kz", English 2 "en"; text checks the
// range before indexing.
const char* const kSections[] = {"ru", "kz", "en"};

}  // namespace

bool LanguageFile::load(const QString& path) {
  // Cleared before the open, so a failed load leaves no texts from an earlier file and every
  // lookup falls to the built-in table.
  sections_.clear();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  parse(QString::fromUtf8(file.readAll()));
  return true;
}

void LanguageFile::parse(const QString& text) {
  sections_.clear();
  QString section;
  for (QString line : text.split(QLatin1Char('\n'))) {
    // A byte-order mark is stripped before trimming so it cannot spoil a first "[ru]" header.
    if (line.startsWith(QChar(0xFEFF))) line.remove(0, 1);
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      section = line.mid(1, line.size() - 2).trimmed();
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // eq <= 0 drops lines with no "=" or an empty key, and key lines before any section header are
    // ignored.
    if (eq <= 0 || section.isEmpty()) continue;
    QString value = line.mid(eq + 1).trimmed();
    // Only the four-character sequence backslash-r-backslash-n becomes a break: "A\r\nB" gives two
    // lines, while a lone "\n" stays as typed.
    value.replace(QLatin1String("\\r\\n"), QLatin1String("\n"));
    // A repeated key in the same section overwrites the earlier value.
    sections_[section][line.left(eq).trimmed()] = value;
  }
}

QString LanguageFile::text(const QString& key) const {
  // An out-of-range language skips both file lookups and goes straight to the built-in text.
  if (language_ >= Russian && language_ <= English) {
    const auto chosen = sections_.constFind(QString::fromLatin1(kSections[language_]));
    if (chosen != sections_.constEnd()) {
      const QString value = chosen->value(key);
      // An empty value counts as missing: "lbTheme=" under [kz] falls through to [ru], then the
      // built-in text.
      if (!value.isEmpty()) return value;
    }
    const auto russian = sections_.constFind(QStringLiteral("ru"));
    if (russian != sections_.constEnd()) {
      const QString value = russian->value(key);
      if (!value.isEmpty()) return value;
    }
  }
  // An unknown key yields an empty string.
  return builtIn(key);
}

QStringList LanguageFile::languageNames() {
  return {QStringLiteral("Русский RU"), QStringLiteral("Казахский KZ"), QStringLiteral("Английский EN")};
}

QStringList LanguageFile::keys() {
  QStringList all;
  for (const auto& [key, text] : kBuiltIn) all << QString::fromLatin1(key);
  return all;
}

QString LanguageFile::builtIn(const QString& key) {
  for (const auto& [k, text] : kBuiltIn)
    if (key == QLatin1String(k)) return QString::fromUtf8(text);
  return {};
}

}  // namespace lumora::converter
