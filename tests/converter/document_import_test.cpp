// Document import through a real headless LibreOffice. Every office
// document of these tests goes through one office run (plus the one-time
// seed of the profile); the results are then examined case by case.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTextCursor>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QTextFragment>
#include <QThread>

#include <map>
#include <memory>

#include "converter/DocumentImport.h"
#include "converter/RichText.h"
#include "converter/TaskAnalysis.h"
#include "core/QuestionBase.h"

using namespace lumora::converter;

namespace {

const QString kFixtures = QStringLiteral(LUMORA_TEST_DIR "/fixtures/");

class DocumentImport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    seed_ = new QTemporaryDir();
    OfficeSettings settings;
    settings.seedFolder = seed_->path() + "/seed";
    DocumentImporter importer(settings);
    const QStringList names{"tasks-ru.docx", "tasks-ru.odt", "tasks-ru.rtf",          "tasks-ru.doc",
                            "broken.rtf",    "poi-Numbering.docx", "poi-Lists.doc", "poi-equation.doc",
                            "poi-VariousPictures.docx", "tasks-utf8.txt", "tasks-cp1251.txt", "missing.docx",
                            "README.md", "formula/formula.odt", "formula/formula.docx"};
    QStringList files;
    for (const QString& n : names) files << kFixtures + n;
    auto results = importer.importFiles(files);
    results_ = new std::map<QString, ImportedDocument>();
    for (std::size_t k = 0; k < results.size(); ++k) (*results_)[names[static_cast<qsizetype>(k)]] = std::move(results[k]);
    runs_ = importer.officeRuns();
  }
  static void TearDownTestSuite() {
    delete results_;
    delete seed_;
  }

  static const ImportedDocument& Get(const QString& name) { return results_->at(name); }
  static QString Raw(const QString& name) {
    const auto& d = Get(name);
    return d.document ? d.document->toRawText() : QString();
  }

  static QTemporaryDir* seed_;
  static std::map<QString, ImportedDocument>* results_;
  static int runs_;
};

QTemporaryDir* DocumentImport::seed_ = nullptr;
std::map<QString, ImportedDocument>* DocumentImport::results_ = nullptr;
int DocumentImport::runs_ = 0;

// Paragraph starts of a document's raw text.
QStringList Paragraphs(const QString& raw) { return raw.split(QChar::ParagraphSeparator); }

bool HasParagraphStartingWith(const QString& raw, const QString& prefix) {
  for (const QString& p : Paragraphs(raw))
    if (p.startsWith(prefix)) return true;
  return false;
}

TEST_F(DocumentImport, OneOfficeRunForTheBatchAfterTheSeed) {
  EXPECT_EQ(runs_, 3);  // two runs lay out the seed, one converts all documents
  // The seed marks this office version as started before, so that no start
  // from it repeats the office's graphics self-tests (which write this log).
  EXPECT_TRUE(QFile::exists(seed_->path() + "/seed/user/registrymodifications.xcu"));
  EXPECT_FALSE(QFile::exists(seed_->path() + "/seed/user/GraphicsRenderTests.log"));
}

TEST_F(DocumentImport, OwnTaskDocumentsInEveryFormatGiveTheSameFiveQuestions) {
  // RTF has no Cyrillic list type: that copy letters its variants a), b), c).
  for (const auto& [name, letter] : {std::pair{"tasks-ru.docx", "б)"}, std::pair{"tasks-ru.odt", "б)"},
                                     std::pair{"tasks-ru.doc", "б)"}, std::pair{"tasks-ru.rtf", "b)"}}) {
    SCOPED_TRACE(name);
    const ImportedDocument& d = Get(name);
    ASSERT_TRUE(d.document) << d.error.toStdString();
    // Automatic numbering arrives as text at the paragraph starts.
    const QString raw = d.document->toRawText();
    EXPECT_TRUE(HasParagraphStartingWith(raw, "1.")) << raw.toStdString();
    EXPECT_TRUE(HasParagraphStartingWith(raw, QString::fromUtf8(letter))) << raw.toStdString();
    EXPECT_TRUE(HasParagraphStartingWith(raw, "3)")) << raw.toStdString();
    EXPECT_TRUE(HasParagraphStartingWith(raw, QString::fromUtf8("Контрольная работа по географии, 21.10.2024")));

    QTemporaryDir pictures;
    QTextDocument doc;
    QTextCursor all(d.document.get());
    all.select(QTextCursor::Document);
    QTextCursor into(&doc);
    CopyRichSelection(all, into);
    TQuestionBase base;
    const AnalysisResult r = AnalyseDocument(doc, pictures.path(), base);
    ASSERT_EQ(base.QuestionsCount(), 5) << r.summaryHtml.toStdString();
    const struct {
      std::string_view kind;
      const char* key;
      int variants;
    } expected[] = {{kKindOne, "B", 3}, {kKindMany, "A, C", 3}, {kKindSequence, "1, 2, 3", 3},
                    {kKindMatch, "A=1; B=2; ?=3; ", 5}, {kKindText, "", 1}};
    for (int i = 0; i < 5; ++i) {
      const TQuestion& q = *base.FQuestions[static_cast<std::size_t>(i)];
      EXPECT_EQ(q.FQuestionType, expected[i].kind);
      EXPECT_EQ(q.KeyToText(q.FKey), expected[i].key);
      EXPECT_EQ(q.VariantsCount(), expected[i].variants);
    }
    EXPECT_EQ(base.FQuestions[0]->FQuestion, "Столица Англии?");
    // "Лондон", the right answer, is the only bold variant: the bold would
    // give it away and is not stored.
    EXPECT_EQ(base.FQuestions[0]->FVariants[1].value, "Лондон");
    EXPECT_NE(base.FQuestions[1]->FQuestion.find("x<sup>2</sup> и a<sub>i</sub>"), std::string::npos);
    EXPECT_EQ(base.FQuestions[4]->FVariants[0].value, "<i>красного</i>");
    // The picture arrived and was written as a picture file.
    const std::string picture = base.GetImageList();
    ASSERT_EQ(picture.size(), 36u);
    QFile file(pictures.path() + "/" + QString::fromStdString(picture));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QImage::fromData(file.readAll()).isNull());
  }
}

TEST_F(DocumentImport, ListLabelsOfPublicSamplesArriveAsText) {
  const QString numbering = Raw("poi-Numbering.docx");
  for (const char* label : {"a)", "i)", "1.1.", "1.1.1."})
    EXPECT_TRUE(HasParagraphStartingWith(numbering, label)) << label << "\n" << numbering.toStdString();
  const QString lists = Raw("poi-Lists.doc");
  for (const char* label : {"1. Ordered list 1", "2. OL 2", "3. OL 3", "• Unordered list 1"})
    EXPECT_TRUE(HasParagraphStartingWith(lists, QString::fromUtf8(label))) << label << "\n" << lists.toStdString();
}

// The office's HTML draws a formula as a small bitmap (about 20 px high,
// subscripts of 6 px); the import draws it from its metafile at twice the
// size the text shows it, and shows it at that size.
TEST_F(DocumentImport, FormulasAreDrawnAtTwiceTheirShownSize) {
  for (const char* name : {"formula/formula.odt", "formula/formula.docx", "poi-equation.doc"}) {
    SCOPED_TRACE(name);
    const ImportedDocument& d = Get(name);
    ASSERT_TRUE(d.document) << d.error.toStdString();
    int formulas = 0;
    for (QTextBlock b = d.document->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        if (!f.isImageFormat()) continue;
        const QTextImageFormat image = f.toImageFormat();
        ++formulas;
        EXPECT_TRUE(IsDoubleSizePicture(image.name())) << image.name().toStdString();
        const QImage pixels = QImage::fromData(PictureBytes(*d.document, image.name()));
        ASSERT_FALSE(pixels.isNull());
        // Twice a line of 12 pt text (16 px) at least.
        EXPECT_GE(pixels.height(), 32);
        EXPECT_NEAR(image.width(), pixels.width() / 2.0, 1.0);
        EXPECT_NEAR(image.height(), pixels.height() / 2.0, 1.0);
        // Drawn, not blank: some dark ink on the white.
        int dark = 0;
        for (int y = 0; y < pixels.height(); ++y)
          for (int x = 0; x < pixels.width(); ++x) dark += qGray(pixels.pixel(x, y)) < 100;
        EXPECT_GT(dark, 20);
      }
    EXPECT_EQ(formulas, 1);
  }
}

// A formula whose metafile is missing keeps the office's bitmap; other
// pictures are left alone.
TEST(DocumentImportWithoutOffice, FormulaWithoutMetafileKeepsItsPicture) {
  const QString html = QStringLiteral(
      "<p><img src=\"a.gif\" name=\"lumora-formula-1\" width=\"94\" height=\"23\"/> <img src=\"b.png\" name=\"Picture 2\"/></p>");
  EXPECT_EQ(WithSharpFormulas(html, QStringLiteral("/nonexistent/0.html")), html);
}

TEST_F(DocumentImport, FormulaAndPicturesArriveAsPictures) {
  for (const auto& [name, count] : {std::pair{"poi-equation.doc", 1}, std::pair{"poi-VariousPictures.docx", 5}}) {
    SCOPED_TRACE(name);
    const ImportedDocument& d = Get(name);
    ASSERT_TRUE(d.document) << d.error.toStdString();
    int pictures = 0;
    for (QTextBlock b = d.document->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        if (!f.isImageFormat()) continue;
        ++pictures;
        EXPECT_FALSE(QImage::fromData(PictureBytes(*d.document, f.toImageFormat().name())).isNull());
      }
    EXPECT_EQ(pictures, count);
    // Every one of them can be written for the server.
    QTemporaryDir folder;
    QTextDocument copy;
    QTextCursor all(d.document.get());
    all.select(QTextCursor::Document);
    QTextCursor into(&copy);
    CopyRichSelection(all, into);
    EXPECT_EQ(ExtractPictures(copy, folder.path()), 0);
    EXPECT_FALSE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
  }
}

TEST_F(DocumentImport, FailuresGetTheirTexts) {
  const struct {
    const char* name;
    QString error;
  } cases[] = {
      {"broken.rtf", CannotLoadText(kFixtures + "broken.rtf")},
      {"missing.docx", QStringLiteral("Файл %1 не найден").arg(QDir::toNativeSeparators(kFixtures + "missing.docx"))},
      {"README.md", UnsupportedText(kFixtures + "README.md")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Get(c.name).document) << c.name;
    EXPECT_EQ(Get(c.name).error, c.error) << c.name;
  }
}

TEST_F(DocumentImport, TextFilesInUtf8AndWindows1251) {
  ASSERT_TRUE(Get("tasks-utf8.txt").document);
  ASSERT_TRUE(Get("tasks-cp1251.txt").document);
  EXPECT_EQ(Get("tasks-cp1251.txt").document->toPlainText(), Get("tasks-utf8.txt").document->toPlainText());
  EXPECT_TRUE(Get("tasks-utf8.txt").document->toPlainText().startsWith(QString::fromUtf8("1. Столица России?")));
}

// A linked picture outside the office's output folder is not read.
TEST(DocumentImportWithoutOffice, FlattenReadsOnlyPicturesBesideTheHtml) {
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/out");
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(Qt::green);
  ASSERT_TRUE(image.save(dir.path() + "/out/inside.png"));
  ASSERT_TRUE(image.save(dir.path() + "/outside.png"));
  const QString html = "<p>• <img src=\"inside.png\"> <img src=\"../outside.png\"> <img src=\"file://" +
                       dir.path() + "/outside.png\"></p><table><tr><td>1. a</td><td>A) b</td></tr></table>";
  const auto doc = FlattenHtml(html, dir.path() + "/out");
  EXPECT_EQ(doc->toRawText().count(QChar::ObjectReplacementCharacter), 1);
  // Cells of a table that lays out tasks become paragraphs of their own.
  EXPECT_TRUE(doc->toRawText().contains(QString("1. a") + QChar::ParagraphSeparator + "A) b"));
  EXPECT_FALSE(QTextCursor(doc->findBlock(doc->toRawText().indexOf("A) b"))).currentTable());
  // A table of content stays a table, with its cells.
  const auto kept = FlattenHtml("<p>1. Q</p><table><tr><td>x</td><td>y</td></tr></table><p>A) b</p>", dir.path());
  const QTextBlock cell = kept->findBlock(kept->toRawText().indexOf("y"));
  ASSERT_TRUE(QTextCursor(cell).currentTable());
  EXPECT_EQ(QTextCursor(cell).currentTable()->columns(), 2);
}

TEST(DocumentImportWithoutOffice, MissingOfficeIsReported) {
  QTemporaryDir seed;
  OfficeSettings settings;
  settings.program = "lumora-no-such-office";
  settings.seedFolder = seed.path() + "/seed";
  DocumentImporter importer(settings);
  QTextDocument doc;
  QString error;
  EXPECT_FALSE(importer.LoadWordDocument(kFixtures + "tasks-ru.docx", doc, error));
  EXPECT_EQ(error, OfficeMissingText());
  EXPECT_EQ(importer.officeRuns(), 0);
}

// Running and not a zombie waiting to be reaped.
bool Alive(const QString& pid) {
  QFile stat("/proc/" + pid + "/stat");
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  const auto close = line.lastIndexOf(')');
  return close > 0 && close + 2 < line.size() && line[close + 2] != 'Z';
}

// An office that never finishes (as one waiting on an invisible dialog) is
// killed with everything it started, and the import reports the time-out.
TEST(DocumentImportWithoutOffice, HangingOfficeIsKilledAtTheTimeOut) {
  QTemporaryDir dir;
  const QString marker = dir.path() + "/child.pid";
  const QString script = dir.path() + "/office";
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Lays out a profile as the office would, then hangs in a child.
    f.write(QString("#!/bin/sh\n"
                    "for a in \"$@\"; do case \"$a\" in -env:UserInstallation=file://*)"
                    " p=\"${a#-env:UserInstallation=file://}\"; mkdir -p \"$p/user/basic/Standard\";"
                    " touch \"$p/user/basic/Standard/script.xlb\";; esac; done\n"
                    "case \"$*\" in *terminate_after_init*) exit 0;; *job.txt*) [ -d \"$p/../out\" ] || exit 0;; esac\n"
                    "sleep 300 & echo $! > '%1'\nwait\n")
                .arg(marker)
                .toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
  }
  OfficeSettings settings;
  settings.program = script;
  settings.seedFolder = dir.path() + "/seed";
  settings.startTimeoutMs = 500;
  settings.documentTimeoutMs = 500;
  // A seed left half made by an earlier process that died is replaced.
  ASSERT_TRUE(QDir().mkpath(settings.seedFolder + "/user"));
  DocumentImporter importer(settings);
  QElapsedTimer timer;
  timer.start();
  QTextDocument doc;
  QString error;
  EXPECT_FALSE(importer.LoadWordDocument(kFixtures + "tasks-ru.docx", doc, error));
  EXPECT_EQ(error, TimeoutText(kFixtures + "tasks-ru.docx", 1));
  EXPECT_LT(timer.elapsed(), 30000);
  EXPECT_TRUE(QFile::exists(settings.seedFolder + "/.lumora-seed"));
  // The hanging child is gone too.
  QFile pid(marker);
  ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
  const QString child = QString::fromLatin1(pid.readAll()).trimmed();
  ASSERT_FALSE(child.isEmpty());
  for (int i = 0; i < 50 && Alive(child); ++i) QThread::msleep(100);
  EXPECT_FALSE(Alive(child));
}

// In a batch, the office that hangs on the second document is killed one
// allowance after the first was done; the first is kept, the second gets
// the time-out text, and the third runs again in a new office run.
TEST(DocumentImportWithoutOffice, BatchGoesOnAfterAHangingDocument) {
  QTemporaryDir dir;
  const QString script = dir.path() + "/office";
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Lays out a profile; converts the first document of its job file and
    // hangs on the next one, if any.
    f.write("#!/bin/sh\n"
            "for a in \"$@\"; do case \"$a\" in -env:UserInstallation=file://*)"
            " p=\"${a#-env:UserInstallation=file://}\"; mkdir -p \"$p/user/basic/Standard\";"
            " touch \"$p/user/basic/Standard/script.xlb\";;"
            " macro:*) job=$(echo \"$a\" | sed 's/.*file:\\/\\/\\(.*\\)\")/\\1/');; esac; done\n"
            "[ -n \"$job\" ] && [ -s \"$job\" ] || exit 0\n"
            "out=$(sed -n 2p \"$job\"); printf '<p>1. Вопрос</p><p>RIG_ANS: да</p>' > \"${out#file://}\"\n"
            "[ -z \"$(sed -n 3p \"$job\")\" ] && exit 0\n"
            "sleep 300 & wait\n");
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
  }
  for (const char* name : {"a.docx", "b.docx", "c.docx"}) {
    QFile f(dir.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PK\x03\x04");  // the start of a zip package, as a .docx is
  }
  OfficeSettings settings;
  settings.program = script;
  settings.seedFolder = dir.path() + "/seed";
  settings.startTimeoutMs = 5000;
  settings.documentTimeoutMs = 1000;
  DocumentImporter importer(settings);
  const auto result = importer.importFiles({dir.path() + "/a.docx", dir.path() + "/b.docx", dir.path() + "/c.docx"});
  ASSERT_EQ(result.size(), 3u);
  ASSERT_TRUE(result[0].document) << result[0].error.toStdString();
  EXPECT_TRUE(result[0].document->toPlainText().startsWith("1. Вопрос"));
  EXPECT_EQ(result[1].error, TimeoutText(dir.path() + "/b.docx", 1));
  ASSERT_TRUE(result[2].document) << result[2].error.toStdString();
  EXPECT_EQ(importer.officeRuns(), 4);  // two for the seed, the batch, the rest again
}

}  // namespace
