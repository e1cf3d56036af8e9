// The wizard's pieces without its window: the language file, the proposed
// file name and the command line.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "converter/wizard/LanguageFile.h"
#include "converter/wizard/ProposedFileName.h"
#include "converter/wizard/TeachersGuide.h"
#include "converter/wizard/WizardArguments.h"

using lumora::converter::FindTeachersGuide;
using lumora::converter::LanguageFile;

namespace {

const QString kShipped = QStringLiteral(LUMORA_SOURCE_DIR "/converter/wizard/langs.ini");

TEST(LanguageFile, LooksUpWithFallbackAndLineBreaks) {
  LanguageFile lang;
  // The text starts with a UTF-8 byte order mark and uses CRLF line ends. The en entry is padded
  // with spaces, and the expected "Back" shows that keys and values are trimmed.
  lang.parse(QString::fromUtf8("\xEF\xBB\xBF[ru]\r\nlbStep0=Шаг 1\\r\\nНачало\r\nbtnPrior=Назад\r\nlbTheme=\r\n"
                               "[kz]\r\nbtnPrior=Артқа\r\n[en]\r\nbtnPrior = Back \r\n"));
  struct Case {
    int language;
    const char* key;
    const char* expected;
  } cases[] = {
      {0, "lbStep0", "Шаг 1\nНачало"},  // the literal \r\n is a line break
      {1, "btnPrior", "Артқа"},
      {2, "btnPrior", "Back"},
      {1, "lbStep0", "Шаг 1\nНачало"},  // missing in kz: Russian from the file
      {2, "btnNext", "Далее"},          // missing everywhere: the program's own text
      {0, "lbTheme", "Тема:"},          // empty value: never an empty caption
      {7, "btnPrior", "Назад"},         // unknown language: Russian
  };
  // The same object is reused across the cases; only setLanguage changes between them.
  for (const Case& c : cases) {
    lang.setLanguage(c.language);
    EXPECT_EQ(lang.text(QString::fromLatin1(c.key)), QString::fromUtf8(c.expected)) << c.language << " " << c.key;
  }
}

TEST(LanguageFile, MissingFileGivesRussianTexts) {
  LanguageFile lang;
  // load fails, but the object can still answer from its built-in Russian texts whatever language
  // is set.
  EXPECT_FALSE(lang.load(QStringLiteral("/nonexistent/langs.ini")));
  lang.setLanguage(LanguageFile::Kazakh);
  EXPECT_EQ(lang.text(QStringLiteral("lbHeaderStep0")),
            QStringLiteral("Добро пожаловать в конвертер заданий! Мастер поможет Вам создать базу с заданиями. "
                           "Заполните форму:"));
  EXPECT_EQ(lang.text(QStringLiteral("lbStep3")), QStringLiteral("Сохранение\nбазы заданий"));
}

// Every key in every section, and the translations in their own script.
TEST(LanguageFile, ShippedFileIsCompleteInAllThreeLanguages) {
  QFile file(kShipped);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  LanguageFile shipped;
  shipped.parse(text);
  const std::pair<const char*, int> sections[] = {{"ru", 0}, {"kz", 1}, {"en", 2}};
  for (const auto& [section, index] : sections) {
    // A section runs from its "[name]" line up to the next line that starts with '['. The last
    // section runs to the end of the text.
    const qsizetype start = text.indexOf(QStringLiteral("[%1]").arg(QLatin1String(section)));
    ASSERT_GE(start, 0) << section;
    const qsizetype end = text.indexOf(QStringLiteral("\n["), start);
    const QStringList lines = text.mid(start, end < 0 ? -1 : end - start).split(QLatin1Char('\n'));
    shipped.setLanguage(index);
    for (const QString& key : LanguageFile::keys()) {
      bool present = false;
      for (const QString& line : lines)
        present = present || (line.startsWith(key + QLatin1Char('=')) && line.size() > key.size() + 1);
      EXPECT_TRUE(present) << section << " lacks " << key.toStdString();
      // Kazakh and English texts must differ from the built-in Russian, so the file cannot quietly
      // fall back to Russian.
      if (index != 0) {
        EXPECT_NE(shipped.text(key), LanguageFile::builtIn(key)) << section << " " << key.toStdString();
      }
    }
  }
  shipped.setLanguage(LanguageFile::Kazakh);
  QString kazakh;
  for (const QString& key : LanguageFile::keys()) kazakh += shipped.text(key);
  int own = 0;
  // Counts how many of the eight listed letters appear at least once across all Kazakh texts. All
  // eight must appear.
  for (QChar c : QStringLiteral("әғқңөұүі")) own += kazakh.contains(c) ? 1 : 0;
  EXPECT_EQ(own, 8) << kazakh.toStdString();
  shipped.setLanguage(LanguageFile::Russian);
  // The shipped Russian header must match the built-in text word for word.
  EXPECT_EQ(shipped.text(QStringLiteral("lbHeaderStep0")), LanguageFile::builtIn(QStringLiteral("lbHeaderStep0")));
}

TEST(ProposedFileName, IsTheSubjectMadeSafe) {
  // Path separators, colons, question marks and the other characters listed become underscores.
  // Surrounding spaces and a trailing dot are dropped. A subject that is empty or made only of
  // slashes falls back to "База заданий". ".packbase" is appended in every case.
  const std::pair<const char*, const char*> cases[] = {
      {"География", "География.packbase"},
      {"Физика/Химия: 7?", "Физика_Химия_ 7_.packbase"},
      {"..\\..\\etc", "_.._etc.packbase"},
      {"  Алгебра.  ", "Алгебра.packbase"},
      {"a<b>c|d*e\"f", "a_b_c_d_e_f.packbase"},
      {"", "База заданий.packbase"},
      {"///", "База заданий.packbase"},
  };
  for (const auto& [subject, expected] : cases)
    EXPECT_EQ(lumora::converter::ProposedFileName(QString::fromUtf8(subject)), QString::fromUtf8(expected)) << subject;
}

TEST(WizardArguments, FilePasswordAndTheirSources) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile pw(dir.filePath("pw"));
  ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
  // Only the first line is expected as the password, without its CR or the lines after it.
  pw.write("из файла\r\nвторая строка\n");
  pw.close();
  struct Case {
    QStringList args;
    bool ok;
    QString file, password, programDir;
  } cases[] = {
      {{}, true, {}, {}, "/prog"},
      {{"b.packbase"}, true, "b.packbase", {}, "/prog"},
      {{"b.packbase", "секрет"}, true, "b.packbase", "секрет", "/prog"},
      {{"b.packbase", "--password-file", dir.filePath("pw")}, true, "b.packbase", "из файла", "/prog"},
      {{"b.packbase", "--password-stdin"}, true, "b.packbase", "со входа", "/prog"},
      {{"--root", "/inst", "b.packbase"}, true, "b.packbase", {}, "/inst/bin"},
      {{"b.packbase", "x", "--password-stdin"}, false, {}, {}, {}},
      {{"b.packbase", "--password-file", dir.filePath("missing")}, false, {}, {}, {}},
      {{"--password-stdin"}, false, {}, {}, {}},
      {{"a", "b", "c"}, false, {}, {}, {}},
      {{"--bogus"}, false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // A fresh input is made for each case, because reading the password consumes it.
    QByteArray input("со входа\nещё\n");
    QBuffer in(&input);
    in.open(QIODevice::ReadOnly);
    lumora::converter::WizardArguments got;
    QString error;
    // "kvxConverter" is prepended as argv[0], and "/prog" is the program folder used whenever
    // --root is absent.
    const bool ok = lumora::converter::ParseWizardArguments(QStringList{"kvxConverter"} + c.args, "/prog", in, got, error);
    const std::string label = c.args.join(' ').toStdString();
    ASSERT_EQ(ok, c.ok) << label << " " << error.toStdString();
    if (!ok) {
      EXPECT_FALSE(error.isEmpty()) << label;
      continue;
    }
    EXPECT_EQ(got.baseFile, c.file) << label;
    EXPECT_EQ(got.password, c.password) << label;
    EXPECT_EQ(got.programDir, c.programDir) << label;
  }
}

TEST(WizardArguments, CommandLineModesNeedNoWindow) {
  // Only the help, version, convert and analyse options choose the command line. A file named
  // help.packbase still opens the window.
  const std::pair<QStringList, bool> cases[] = {
      {{"--help"}, true},          {{"-version"}, true},        {{"--convert", "a.docx"}, true},
      {{"--analyse=a.docx"}, true}, {{"b.packbase"}, false},     {{"help.packbase"}, false},
      {{}, false},                 {{"--password-stdin"}, false},
  };
  for (const auto& [args, expected] : cases)
    EXPECT_EQ(lumora::converter::WantsCommandLine(QStringList{"kvxConverter"} + args), expected)
        << args.join(' ').toStdString();
}

}  // namespace

// The help button's guide: the installed copy beside the programs first,
// the source tree's in a build, nothing when neither is there.
TEST(TeachersGuide, InstalledCopyFirstThenTheSourceTree) {
  const QString source = QStringLiteral(LUMORA_SOURCE_DIR "/docs/guide/README.md");
  // The build folder holds no installed guide, so the source tree's copy is returned as an
  // absolute path.
  const QString inBuild = FindTeachersGuide(QStringLiteral(KVXCONVERTER_DIR), source);
  EXPECT_EQ(inBuild, QFileInfo(source).absoluteFilePath());
  EXPECT_TRUE(QFileInfo(inBuild).isFile());

  QTemporaryDir root;
  // Builds a bin folder beside docs/converter. Before a README.md exists there, an empty or
  // missing source path gives an empty result.
  ASSERT_TRUE(QDir().mkpath(root.filePath("bin")) && QDir().mkpath(root.filePath("docs/converter")));
  EXPECT_EQ(FindTeachersGuide(root.filePath("bin"), QString()), QString());
  EXPECT_EQ(FindTeachersGuide(root.filePath("bin"), root.filePath("nowhere/README.md")), QString());
  QFile guide(root.filePath("docs/converter/README.md"));
  ASSERT_TRUE(guide.open(QIODevice::WriteOnly));
  guide.close();
  // Once docs/converter/README.md exists beside bin, it wins even though the source tree's guide
  // is also present.
  EXPECT_EQ(FindTeachersGuide(root.filePath("bin"), source), QFileInfo(guide.fileName()).absoluteFilePath());
}
