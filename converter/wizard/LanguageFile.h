#pragma once
// The wizard's interface texts by key in Russian, Kazakh or English, from
// "langs.ini" beside the program. The file is read as UTF-8 (Kazakh letters
// have no place in a single-byte code page). A text missing from the chosen
// language comes from Russian, and one missing from the file altogether from
// the program's own Russian text, so no caption is ever left empty.
#include <QHash>
#include <QString>
#include <QStringList>

namespace lumora::converter {

class LanguageFile {
 public:
  enum Language { Russian = 0, Kazakh = 1, English = 2 };

  // Reads the file; false when it cannot be read (every text is then the
  // built-in Russian one).
  bool load(const QString& path);
  // Parses INI text: "[section]" lines, "key=value" lines; a value's
  // literal "\r\n" stands for a line break.
  void parse(const QString& text);

  void setLanguage(int index) { language_ = index; }
  int language() const { return language_; }

  QString text(const QString& key) const;

  // Items of the language list, in index order.
  static QStringList languageNames();
  // The keys the wizard reads, in relabelling order (step headers last).
  static QStringList keys();
  // The program's own Russian text of key; empty for an unknown key.
  static QString builtIn(const QString& key);

 private:
  QHash<QString, QHash<QString, QString>> sections_;
  int language_ = Russian;
};

}  // namespace lumora::converter
