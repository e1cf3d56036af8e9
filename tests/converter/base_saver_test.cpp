// Saving a base made by the analysis: the container holds the base file and
// its pictures, view.html is UTF-8, a failed save loses nothing.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <filesystem>
#include <memory>

#include "converter/BaseSaver.h"
#include "converter/TaskAnalysis.h"
#include "core/QuestionBase.h"

using namespace lumora::converter;

namespace {

// A file that cannot be opened reads as empty.
QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A base of every kind with one picture, analysed into work's base folder.
std::unique_ptr<TQuestionBase> AnalysedBase(const WorkFolder& work) {
  auto base = std::make_unique<TQuestionBase>();
  // The plain password is given here; the packbase test expects only its PasswordHash digest after
  // loading.
  base->SetInfo("Физика", "Механика", "секрет", 0);
  QTextDocument doc;
  doc.setPlainText(
      "1. Скорость & путь?\nA) м\nB)* м/с\n2. Чётные\nA)* 2\nB) 3\nC)* 4\n3. Порядок\n1) раз\n2) два\n"
      "4. Пары\nA) а\nB) б\n1) один\n2) два\n5. Рисунок: \nRIG_ANS: красный");
  QImage image(5, 5, QImage::Format_RGB32);
  image.fill(Qt::red);
  doc.addResource(QTextDocument::ImageResource, QUrl("red.png"), image);
  QTextCursor c(&doc);
  // "Рисунок: " is 9 characters long (7 letters, a colon and a space), so the picture lands right
  // after the space, before the answer line.
  c.setPosition(static_cast<int>(doc.toRawText().indexOf("Рисунок: ")) + 9);
  QTextImageFormat f;
  f.setName("red.png");
  c.insertImage(f);
  // The analysis writes its pictures into the base folder of work; the five numbered tasks must
  // all be added.
  const AnalysisResult r = AnalyseDocument(doc, work.baseFolder(*base), *base);
  EXPECT_EQ(r.added, 5);
  return base;
}

TEST(BaseSaver, PackbaseHoldsTheBaseAndItsPictures) {
  WorkFolder work;
  ASSERT_TRUE(work.isValid());
  auto base = AnalysedBase(work);
  const std::string picture = base->GetImageList();
  // The document holds a single picture, so the list is one name.
  ASSERT_EQ(picture.size(), 36u);

  QTemporaryDir out;
  const QString packbase = out.path() + "/Физика.packbase";
  QString error;
  ASSERT_TRUE(SaveBase(*base, work, packbase, &error)) << error.toStdString();
  // Hidden files are counted as well, so a temporary left beside the packbase would raise the
  // count to 2.
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left

  std::unique_ptr<TQuestionBase> loaded;
  ASSERT_TRUE(LoadBase(loaded, QFile::encodeName(packbase).toStdString()));
  EXPECT_EQ(loaded->toJson(), base->toJson());
  EXPECT_EQ(loaded->FInfo.password, PasswordHash("секрет"));

  QTemporaryDir unpacked;
  std::string jsc;
  // The container unpacks into a folder named after the base id, holding the picture under its
  // listed name.
  ASSERT_TRUE(UnpackFirst(QFile::encodeName(packbase).toStdString(), unpacked.path().toStdString() + "/", jsc));
  const QString pictureFile = unpacked.path() + "/" + QString::number(base->FInfo.id) + "/" +
                              QString::fromStdString(picture);
  // The packed picture must be byte for byte the one the analysis wrote into the work folder.
  EXPECT_EQ(ReadFile(pictureFile), ReadFile(work.baseFolder(*base) + QString::fromStdString(picture)));
  EXPECT_FALSE(QImage::fromData(ReadFile(pictureFile)).isNull());
}

TEST(BaseSaver, ViewHtmlIsDeclaredUtf8) {
  WorkFolder work;
  auto base = AnalysedBase(work);
  const QString view = WriteViewHtml(*base, work);
  ASSERT_EQ(view, work.baseFolder(*base) + "view.html");
  const QByteArray page = ReadFile(view);
  EXPECT_TRUE(page.contains("<meta charset=\"utf-8\">"));
  EXPECT_TRUE(page.contains(QString("Количество заданий: 5").toUtf8()));
  // The & from the task text must reach the page escaped.
  EXPECT_TRUE(page.contains("Скорость &amp; путь?"));
  // Pictures are shown from the folder the page sits in.
  EXPECT_TRUE(page.contains(QString("<img src=\"%1\"").arg(QString::fromStdString(base->GetImageList())).toUtf8()));
}

TEST(BaseSaver, FailedSaveKeepsTheOldFileAndTheVersion) {
  WorkFolder work;
  auto base = AnalysedBase(work);
  QTemporaryDir out;
  const QString packbase = out.path() + "/old.packbase";
  {
    QFile old(packbase);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the teacher's earlier file");
  }
  // The base file cannot be written: a folder stands in its place.
  ASSERT_TRUE(QDir().mkpath(work.jscFile(*base)));
  QString error;
  // The failed save must leave the version at 0, begin its error with kSaveFailedMessage and leave
  // the earlier packbase untouched.
  EXPECT_FALSE(SaveOpenedBase(*base, work, packbase, &error));
  EXPECT_TRUE(error.startsWith(kSaveFailedMessage));
  EXPECT_EQ(base->FInfo.version, 0);
  EXPECT_EQ(ReadFile(packbase), "the teacher's earlier file");

  // A target folder that does not exist.
  ASSERT_TRUE(QDir().rmdir(work.jscFile(*base)));
  EXPECT_FALSE(SaveOpenedBase(*base, work, out.path() + "/missing/x.packbase", &error));
  EXPECT_EQ(base->FInfo.version, 0);

  // Only a successful save raises the version from 0 to 1, and the written file carries the new
  // value.
  ASSERT_TRUE(SaveOpenedBase(*base, work, packbase, &error));
  EXPECT_EQ(base->FInfo.version, 1);
  std::unique_ptr<TQuestionBase> loaded;
  ASSERT_TRUE(LoadBase(loaded, QFile::encodeName(packbase).toStdString()));
  EXPECT_EQ(loaded->FInfo.version, 1);
}

TEST(BaseSaver, WorkFolderIsPrivateToItsProcessAndRemoved) {
  QString first;
  {
    WorkFolder a, b;
    ASSERT_TRUE(a.isValid() && b.isValid());
    // Two folders made by the same process still get different paths.
    EXPECT_NE(a.path(), b.path());
    first = a.path();
    const auto perms = std::filesystem::status(first.toStdString()).permissions();
    // Masking with perms::all keeps only the permission bits, so the folder must be readable,
    // writable and searchable by its owner and by nobody else.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    QFile f(a.path() + "x");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Both folders are gone once they leave scope, even though a file had been created through a.
  EXPECT_FALSE(QFileInfo::exists(first));
}

}  // namespace
