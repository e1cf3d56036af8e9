// Rich text routines on small documents: HTML subset, replacement, pictures
// to files and back, formatted copies between documents.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <utility>
#include <vector>

#include "converter/RichText.h"
#include "core/Md5.h"

using namespace lumora::converter;

namespace {

// Feeds the input through Qt's own HTML reader first, so each case checks what RichToHtml writes
// for whatever formatting survived that parse, not for the raw markup.
QString Html(const char* html) {
  QTextDocument doc;
  doc.setHtml(QString::fromUtf8(html));
  return RichToHtml(doc);
}

// The cases show the output keeps one tag order: u outside b, b outside i, i outside sup. Entities
// that stood for text stay escaped, while "&lt;z/&gt;" comes out as a literal "<z/>". Empty
// paragraphs and edge spaces are dropped, and adjacent equal runs are merged.
TEST(RichText, RichToHtmlTable) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Это <b>слово</b> жирное", "Это <b>слово</b> жирное"},
      {"x<sup>2</sup> + a<sub>i</sub>", "x<sup>2</sup> + a<sub>i</sub>"},
      {"<u><b>оба</b></u>", "<u><b>оба</b></u>"},
      {"<b><u>оба</u></b>", "<u><b>оба</b></u>"},
      {"<i><b>x<sup>2</sup></b></i>", "<b><i>x</i></b><b><i><sup>2</sup></i></b>"},
      {"a &lt; b &gt; c &amp; d", "a &lt; b &gt; c &amp; d"},
      {"до&lt;z/&gt;после", "до<z/>после"},
      {"<p>  первый</p><p>второй  </p><p></p>", "первый<br/>второй"},
      {"строка<br>перенос", "строка<br/>перенос"},
      {"<b>a</b><b>b</b>", "<b>ab</b>"},
      // Tables stay tables: header rows as th, merged cells with their
      // spans, a cell's paragraphs as lines, no break around the table.
      {"<p>Q</p><table><thead><tr><th>a</th><th>b</th></tr></thead><tr><td>1</td><td><b>2</b></td></tr></table>"
       "<p>после</p>",
       "Q<table><tr><th><b>a</b></th><th><b>b</b></th></tr><tr><td>1</td><td><b>2</b></td></tr></table>после"},
      {"<table><tr><td colspan=2>a</td><td rowspan=2>r</td></tr><tr><td>b</td><td>c &lt;d&gt;</td></tr></table>",
       "<table><tr><td colspan=\"2\">a</td><td rowspan=\"2\">r</td></tr><tr><td>b</td><td>c &lt;d&gt;</td></tr>"
       "</table>"},
      {"<table><tr><td><p>x</p><p>y</p></td><td></td></tr></table>", "<table><tr><td>x<br/>y</td><td></td></tr></table>"},
  };
  // Comparing std::string values prints both sides on failure, and streaming c.in names the
  // failing case.
  for (const auto& c : cases) EXPECT_EQ(Html(c.in).toStdString(), c.out) << c.in;
}

TEST(RichText, ReplaceAllRunsOnePassAndKeepsTheFirstCharactersFormat) {
  QTextDocument doc;
  doc.setPlainText("a    b");
  // Four spaces hold two non-overlapping matches. The pass does not rescan its own output, so the
  // result "a  b" still contains the searched text.
  EXPECT_EQ(ReplaceAll(doc, "  ", " "), 2);
  EXPECT_EQ(doc.toPlainText().toStdString(), "a  b");

  // A replacement that holds the searched text ends.
  doc.setPlainText("a-a");
  // Each "a" becomes "aa" and the inserted text is never searched again, so the count is 2 instead
  // of an endless loop.
  EXPECT_EQ(ReplaceAll(doc, "a", "aa"), 2);
  EXPECT_EQ(doc.toPlainText().toStdString(), "aa-aa");

  // Across paragraphs, and with the first replaced character's format.
  doc.setHtml("<p>x <b>Б)</b></p><p>Б) y</p>");
  // Only the first "Б)" is bold. Each replacement takes the format of the first character it
  // replaced, so one "B)" stays bold and the other stays plain. The paragraph break shows up as
  // <br/>.
  EXPECT_EQ(ReplaceAll(doc, QString::fromUtf8("Б)"), "B)"), 2);
  EXPECT_EQ(RichToHtml(doc).toStdString(), "x <b>B)</b><br/>B) y");
}

// Builds a solid square of size by size pixels as PNG bytes in memory. Different colours give
// different bytes, so the pictures get different digest names.
QByteArray Png(QColor color, int size = 3) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Bytes that start like an EMF header; the rest is filler.
QByteArray FakeEmf(int size, char fill) {
  QByteArray bytes(size, fill);
  const char header[4] = {1, 0, 0, 0};
  bytes.replace(0, 4, QByteArray(header, 4));
  bytes.replace(40, 4, " EMF");
  return bytes;
}

// Registers the bytes as an image resource under name, then puts an image character at position.
// Callers insert from the highest position down, so earlier positions in the text stay valid.
void InsertPicture(QTextDocument& doc, int position, const QString& name, const QByteArray& bytes) {
  doc.addResource(QTextDocument::ImageResource, QUrl(name), bytes);
  QTextCursor c(&doc);
  c.setPosition(position);
  QTextImageFormat f;
  f.setName(name);
  c.insertImage(f);
}

// Computes the name a stored picture is expected to get: the hex MD5 of all its bytes plus ".emf".
// The tests expect that suffix for PNG content too.
QString Md5Name(const QByteArray& bytes) {
  return QString::fromStdString(lumora::Md5ToHex(
             lumora::Md5OfBuffer(bytes.constData(), static_cast<std::size_t>(bytes.size())))) +
         ".emf";
}

// Returns an empty array when the file cannot be opened, so a comparison fails instead of
// aborting.
QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(RichText, ExtractPicturesNamesByDigestOfTheWholeFile) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/pics/";
  // Two EMF files equal in every second byte: a digest of a sample of the
  // bytes would give them one name and lose one picture.
  QByteArray emf1 = FakeEmf(5000, 'x');
  QByteArray emf2 = emf1;
  // The two copies differ in this single byte only.
  emf2[4000] = 'y';
  const QByteArray png = Png(Qt::blue);

  QTextDocument doc;
  doc.setPlainText("ab");
  // "ab" with inserts at 2, 1, 1, 0 ends as e1, a, first.png, e2, b, second.png. The second insert
  // at 1 lands before e2.
  InsertPicture(doc, 2, "second.png", png);
  InsertPicture(doc, 1, "e2.emf", emf2);
  InsertPicture(doc, 1, "first.png", png);
  InsertPicture(doc, 0, "e1.emf", emf1);
  EXPECT_EQ(ExtractPictures(doc, folder), 0);

  const QString text = doc.toPlainText();
  EXPECT_EQ(text, "[img]" + Md5Name(emf1) + "[/img]a[img]" + Md5Name(png) + "[/img][img]" + Md5Name(emf2) +
                      "[/img]b[img]" + Md5Name(png) + "[/img]");
  EXPECT_NE(Md5Name(emf1), Md5Name(emf2));
  // The two PNG references share one file through their equal digest, so three files hold four
  // pictures.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);
  EXPECT_EQ(ReadFile(folder + Md5Name(emf2)), emf2);  // EMF kept as it is
  EXPECT_EQ(ReadFile(folder + Md5Name(png)), png);    // bitmaps too
}

TEST(RichText, ExtractPicturesNeverWritesMetafilesTheServerCannotRead) {
  QTemporaryDir dir;
  QByteArray wmf(200, '\0');
  wmf.replace(0, 4, QByteArray("\xD7\xCD\xC6\x9A", 4));
  QTextDocument doc;
  doc.setPlainText("x");
  InsertPicture(doc, 1, "old.wmf", wmf);
  QString error;
  // The return value counts pictures that could not be written, and error receives the failing
  // resource name.
  EXPECT_EQ(ExtractPictures(doc, dir.path(), &error), 1);
  EXPECT_EQ(error.toStdString(), "old.wmf");
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
  // The unwritten picture stays as an object character rather than becoming an [img] reference.
  EXPECT_EQ(doc.toRawText(), QString("x") + QChar::ObjectReplacementCharacter);
}

TEST(RichText, ApplyTagFormatAndLoadPicturesReverseTheStoredForm) {
  QTemporaryDir dir;
  const QByteArray png = Png(Qt::green);
  const QString name = Md5Name(png);
  QFile f(dir.path() + "/" + name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(png);
  f.close();

  QTextDocument doc;
  doc.setPlainText("<u><b>оба</b></u> x<sup>2</sup> <i>к</i><sub>1</sub> [img]" + name +
                   "[/img] [img]MISSING.emf[/img] [img]../x.emf[/img]");
  // Turns each literal tag pair into character formatting, one tag per call.
  for (const char* tag : {"u", "b", "i", "sup", "sub"}) ApplyTagFormat(doc, tag);
  // Two references fail here: a file that does not exist and a path that leaves the folder. The
  // checks below show both are marked "[***img]" and left as text.
  EXPECT_EQ(LoadPictures(doc, dir.path()), 2);
  const QString raw = doc.toRawText();
  EXPECT_EQ(raw.count(QChar::ObjectReplacementCharacter), 1);
  EXPECT_TRUE(raw.contains("[***img]MISSING.emf[/img]"));
  EXPECT_TRUE(raw.contains("[***img]../x.emf[/img]"));
  EXPECT_EQ(PictureBytes(doc, name), png);

  // Back to the stored form: the same tags and the same picture name.
  QTemporaryDir out;
  EXPECT_EQ(ExtractPictures(doc, out.path()), 0);
  // The marked references come back unchanged, and the loaded picture gets the same digest name as
  // before.
  EXPECT_EQ(RichToHtml(doc), "<u><b>оба</b></u> x<sup>2</sup> <i>к</i><sub>1</sub> [img]" + name +
                                 "[/img] [***img]MISSING.emf[/img] [***img]../x.emf[/img]");
}

// A formula drawn at twice its size keeps "-2x" in its stored name, and is
// shown at half its pixels when the base is opened again.
TEST(RichText, DoubleSizePicturesKeepTheirMarkThroughSaveAndLoad) {
  QTemporaryDir dir;
  const QByteArray png = Png(Qt::black, 40);
  QTextDocument doc;
  doc.setPlainText("ab");
  // The "-2x" ending is the double-size mark that has to reach the stored name.
  InsertPicture(doc, 1, "imported-1-2x", png);
  InsertPicture(doc, 0, "imported-2", Png(Qt::red, 40));
  ASSERT_EQ(ExtractPictures(doc, dir.path()), 0);
  const QString stored = doc.toPlainText();
  // Expected stored name: digest, then "-2x", then ".emf".
  const QString doubled = Md5Name(png).replace(".emf", "-2x.emf");
  EXPECT_TRUE(stored.contains("a[img]" + doubled + "[/img]b")) << stored.toStdString();

  QTextDocument again;
  again.setPlainText(stored);
  ASSERT_EQ(LoadPictures(again, dir.path()), 0);
  std::vector<std::pair<QString, double>> widths;
  for (QTextBlock b = again.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) {
        const QTextImageFormat f = it.fragment().charFormat().toImageFormat();
        widths.emplace_back(f.name(), f.width());
      }
  ASSERT_EQ(widths.size(), 2u);
  // A width of zero means no width was set, so the picture shows at its pixel size.
  EXPECT_EQ(widths[0].second, 0.0) << "an ordinary picture keeps its own size";
  // 40 pixels shown at 20: half of the drawn size.
  EXPECT_EQ(widths[1], std::make_pair(doubled, 20.0));

  for (const char* name : {"f-2x", "ab-2x.emf", "0.html-formula-1-2x.png"}) EXPECT_TRUE(IsDoubleSizePicture(name)) << name;
  // The mark only counts as the last part of the name before any extension. "x-2xl.emf" and
  // "a-2x-b.png" have more text after it.
  for (const char* name : {"f", "ab.emf", "x-2xl.emf", "a-2x-b.png"}) EXPECT_FALSE(IsDoubleSizePicture(name)) << name;
}

TEST(RichText, CopyRichSelectionCarriesFormatAndPicturesToAnotherDocument) {
  QTextDocument source;
  source.setHtml("<p>до <b>жирный</b> после</p>");
  const QByteArray png = Png(Qt::red);
  // The picture goes in just before "после", after the space.
  InsertPicture(source, static_cast<int>(source.toRawText().indexOf("после")), "pic.png", png);

  QTextCursor from(&source);
  // "до " is three characters, so the selection starts at "жирный" and runs to the end.
  from.setPosition(3);
  from.setPosition(static_cast<int>(source.toRawText().size()), QTextCursor::KeepAnchor);
  QTextDocument target;
  QTextCursor to(&target);
  CopyRichSelection(from, to);
  // The copy carries the object character and also its image resource in the target document.
  EXPECT_EQ(target.toRawText(), QString("жирный ") + QChar::ObjectReplacementCharacter + "после");
  EXPECT_EQ(PictureBytes(target, "pic.png"), png);

  QTemporaryDir dir;
  EXPECT_EQ(ExtractPictures(target, dir.path()), 0);
  // Bold survives the copy, and the copied picture is written under its digest name.
  EXPECT_EQ(RichToHtml(target), "<b>жирный</b> [img]" + Md5Name(png) + "[/img]после");
}

}  // namespace
