// Pasting into the task editor keeps list numbers as characters and
// pictures as pictures the analysis can write out; dropping a document file
// hands it to the import instead of typing its path.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include "QtPrinters.h"
#include "converter/RichText.h"
#include "converter/widgets/TaskTextEdit.h"

using lumora::converter::TaskTextEdit;

namespace {

// Encodes a solid square of the given colour as PNG bytes in memory. Red is made at 4 pixels and
// blue at 6, so each picture's bytes can be told apart in the comparisons.
QByteArray Png(QColor colour, int size = 4) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Names of the pictures in the document, in text order.
std::vector<QString> PictureNames(const QTextDocument& doc) {
  // One image character is one position in a fragment, and adjacent images with the same format
  // can share a fragment. The name is therefore pushed once per character, giving one entry per
  // picture in text order.
  std::vector<QString> names;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat())
        for (int k = 0; k < it.fragment().length(); ++k)
          names.push_back(it.fragment().charFormat().toImageFormat().name());
  return names;
}

// A block that still belongs to a QTextList means its number is drawn by Qt rather than held as
// characters in the text.
bool HasListBlocks(const QTextDocument& doc) {
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    if (b.textList()) return true;
  return false;
}

// QClipboard takes ownership of the mime data, which is why the cases allocate it with new and
// never delete it. paste() then reads it back through the editor's own paste handling.
void Paste(TaskTextEdit& edit, QMimeData* mime) {
  QGuiApplication::clipboard()->setMimeData(mime);
  edit.paste();
}

// Qt's document holds each inline image as one U+FFFC character, so the expected texts put this
// character wherever a picture should stand.
const QString kPicture = QString(QChar::ObjectReplacementCharacter);

struct PasteCase {
  const char* name;
  // Given the case's fresh temporary folder, so a case can write files there before naming them in
  // its HTML.
  std::function<QMimeData*(const QString& dir)> mime;
  QString text;                     // the editor's plain text afterwards
  std::vector<QByteArray> pictures;  // each picture's bytes, in order
};

}  // namespace

TEST(TaskTextEditPaste, KeepsListNumbersAsTextAndPicturesAsPictures) {
  const QByteArray red = Png(Qt::red);
  const QByteArray blue = Png(Qt::blue, 6);
  // Each case lists the plain text expected after the paste and the exact bytes expected for each
  // remaining picture. An empty list means no picture may remain.
  const std::vector<PasteCase> cases = {
      {"numbered list",
       [](const QString&) {
         auto* m = new QMimeData;
         m->setHtml(QStringLiteral("<ol><li>Столица Англии?</li><li>Столица Франции?</li></ol>"));
         return m;
       },
       QStringLiteral("1. Столица Англии?\n2. Столица Франции?"),
       {}},
      {"a word processor's list whose numbers are text already",
       [](const QString&) {
         auto* m = new QMimeData;
         // Here the list numbers are already text inside spans marked mso-list:Ignore. The
         // expected text keeps them together with their spacing, since toPlainText turns each
         // non-breaking space into a plain space: four non-breaking spaces and a space after "1."
         // give five spaces.
         m->setHtml(QStringLiteral(
             "<html><body><!--StartFragment--><p class=MsoListParagraphCxSpFirst style='mso-list:l0 level1 lfo1'>"
             "<![if !supportLists]><span style='mso-list:Ignore'>1.<span>&nbsp;&nbsp;&nbsp;&nbsp; </span></span>"
             "<![endif]>Вопрос один<o:p></o:p></p><p class=MsoListParagraphCxSpLast style='mso-list:l0 level1 lfo1'>"
             "<![if !supportLists]><span style='mso-list:Ignore'>2.<span>&nbsp;</span></span><![endif]>Вопрос два</p>"
             "<!--EndFragment--></body></html>"));
         return m;
       },
       QStringLiteral("1.     Вопрос один\n2. Вопрос два"),
       {}},
      {"numbered list starting at 3, and a bulleted one",
       [](const QString&) {
         auto* m = new QMimeData;
         // Numbering continues from the start attribute, giving 3 and 4. The bulleted item keeps a
         // "•" character as its text.
         m->setHtml(QStringLiteral("<ol start=\"3\"><li>Три</li><li>Четыре</li></ol><ul><li>точка</li></ul>"));
         return m;
       },
       QStringLiteral("3. Три\n4. Четыре\n• точка"),
       {}},
      {"picture inline as data",
       [red](const QString&) {
         auto* m = new QMimeData;
         // The PNG is embedded as a base64 data URL. The expected result is one picture whose
         // bytes are unchanged.
         m->setHtml(QStringLiteral("<p>1. Что на рисунке? <img src=\"data:image/png;base64,%1\"></p>")
                        .arg(QString::fromLatin1(red.toBase64())));
         return m;
       },
       QStringLiteral("1. Что на рисунке? ") + kPicture,
       {red}},
      {"picture as a local file named by the HTML",
       [blue](const QString& dir) {
         // The picture file is written into the case's folder first, so the file URL in the HTML
         // points at something real.
         QFile f(dir + QStringLiteral("/pic.png"));
         f.open(QIODevice::WriteOnly);
         f.write(blue);
         f.close();
         auto* m = new QMimeData;
         m->setHtml(QStringLiteral("<ol><li>Рисунок <img src=\"%1\"></li></ol>")
                        .arg(QUrl::fromLocalFile(dir + QStringLiteral("/pic.png")).toString()));
         return m;
       },
       QStringLiteral("1. Рисунок ") + kPicture,
       {blue}},
      {"image data alone",
       [red](const QString&) {
         auto* m = new QMimeData;
         m->setData(QStringLiteral("image/png"), red);
         return m;
       },
       kPicture,
       {red}},
      {"web picture: the address is not fetched, the image offered with it is used",
       [blue](const QString&) {
         auto* m = new QMimeData;
         // The host under .invalid cannot be reached, so the only source for the picture is the
         // image/png data offered alongside the HTML.
         m->setHtml(QStringLiteral("<img src=\"http://example.invalid/p.png\">"));
         m->setData(QStringLiteral("image/png"), blue);
         return m;
       },
       kPicture,
       {blue}},
      {"a picture that cannot be had, and a local file that is no picture, are left out",
       [](const QString& dir) {
         // A file that exists but holds text, next to an unreachable web image. Both are expected
         // to disappear, leaving the spaces that surrounded them: "A)  B) ".
         QFile f(dir + QStringLiteral("/secret.txt"));
         f.open(QIODevice::WriteOnly);
         f.write("not a picture");
         f.close();
         auto* m = new QMimeData;
         m->setHtml(QStringLiteral("<p>A) <img src=\"http://example.invalid/p.png\"> B) <img src=\"%1\"></p>")
                        .arg(QUrl::fromLocalFile(dir + QStringLiteral("/secret.txt")).toString()));
         return m;
       },
       QStringLiteral("A)  B) "),
       {}},
  };
  // Each case gets its own editor and folder, so pictures and files from one case cannot carry
  // into the next.
  for (const PasteCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TaskTextEdit edit;
    Paste(edit, c.mime(dir.path()));
    QTextDocument& doc = *edit.document();
    EXPECT_EQ(doc.toPlainText(), c.text);
    EXPECT_FALSE(HasListBlocks(doc));
    const std::vector<QString> names = PictureNames(doc);
    ASSERT_EQ(names.size(), c.pictures.size());
    for (std::size_t k = 0; k < names.size(); ++k)
      EXPECT_EQ(lumora::converter::PictureBytes(doc, names[k]), c.pictures[k]);
  }
}

// What the analysis does with a pasted picture: it is written out as a file
// of the picture folder and its tag takes its place.
TEST(TaskTextEditPaste, PastedPictureReachesThePictureFolder) {
  const QByteArray red = Png(Qt::red);
  TaskTextEdit edit;
  edit.setPlainText(QStringLiteral("1. Рисунок: "));
  // The caret is moved to the end so the picture is appended after the text, which the final text
  // check depends on.
  edit.moveCursor(QTextCursor::End);
  auto* m = new QMimeData;
  m->setHtml(QStringLiteral("<img src=\"data:image/png;base64,%1\">").arg(QString::fromLatin1(red.toBase64())));
  Paste(edit, m);
  QTemporaryDir dir;
  // The test expects a return of 0 and exactly one new file holding the pasted bytes.
  ASSERT_EQ(lumora::converter::ExtractPictures(*edit.document(), dir.path()), 0);
  const QStringList files = QDir(dir.path()).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1);
  QFile f(dir.path() + QLatin1Char('/') + files.front());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), red);
  // The image character is expected to be replaced in place by [img]name[/img], using the written
  // file's name.
  EXPECT_EQ(edit.toPlainText(), QStringLiteral("1. Рисунок: [img]") + files.front() + QStringLiteral("[/img]"));
}

TEST(TaskTextEditPaste, CopyWithinTheEditorKeepsItsPictures) {
  const QByteArray red = Png(Qt::red);
  TaskTextEdit edit;
  auto* m = new QMimeData;
  m->setData(QStringLiteral("image/png"), red);
  Paste(edit, m);
  // Copying everything and pasting it at the end should leave two pictures. Each of their names
  // must still resolve to the red bytes, so the copy carries the picture data and not only a name.
  edit.selectAll();
  edit.copy();
  edit.moveCursor(QTextCursor::End);
  edit.paste();
  const std::vector<QString> names = PictureNames(*edit.document());
  ASSERT_EQ(names.size(), 2u);
  for (const QString& name : names) EXPECT_EQ(lumora::converter::PictureBytes(*edit.document(), name), red);
}

namespace {

struct DropCase {
  const char* name;
  QList<QUrl> urls;
  QString text;     // text/plain of the drop
  QString dropped;  // expected signal argument; empty: none
  QString after;    // editor text afterwards
};

}  // namespace

// Extensions are matched regardless of case. A document is found even when it is not the first
// URL. Text files and web addresses drop as ordinary text, appended after "1. Текст".
TEST(TaskTextEditDrop, DocumentFilesGoToTheImportOtherDropsAsUsual) {
  const std::vector<DropCase> cases = {
      {"docx", {QUrl::fromLocalFile(QStringLiteral("/tmp/tasks.docx"))}, QStringLiteral("file:///tmp/tasks.docx"),
       QStringLiteral("/tmp/tasks.docx"), QStringLiteral("1. Текст")},
      {"DOC in capitals", {QUrl::fromLocalFile(QStringLiteral("/tmp/ТЕСТ.DOC"))}, {}, QStringLiteral("/tmp/ТЕСТ.DOC"),
       QStringLiteral("1. Текст")},
      {"odt", {QUrl::fromLocalFile(QStringLiteral("/tmp/a.odt"))}, {}, QStringLiteral("/tmp/a.odt"),
       QStringLiteral("1. Текст")},
      {"rtf after a picture file",
       {QUrl::fromLocalFile(QStringLiteral("/tmp/p.png")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.rtf"))},
       {}, QStringLiteral("/tmp/b.rtf"), QStringLiteral("1. Текст")},
      {"text file: its text as usual", {QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))},
       QStringLiteral("/tmp/notes.txt"), {}, QStringLiteral("1. Текст/tmp/notes.txt")},
      {"a document on the web is no local file", {QUrl(QStringLiteral("http://example.invalid/a.docx"))},
       QStringLiteral("http://example.invalid/a.docx"), {}, QStringLiteral("1. Текстhttp://example.invalid/a.docx")},
      {"plain text", {}, QStringLiteral(" Вопрос"), {}, QStringLiteral("1. Текст Вопрос")},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    TaskTextEdit edit;
    edit.resize(400, 300);
    edit.setPlainText(QStringLiteral("1. Текст"));
    edit.show();
    // Lets the show complete before events are sent to the viewport.
    QCoreApplication::processEvents();
    QSignalSpy spy(&edit, &TaskTextEdit::documentDropped);
    QMimeData mime;
    if (!c.urls.isEmpty()) mime.setUrls(c.urls);
    if (!c.text.isEmpty()) mime.setText(c.text);
    // Dropped past the end of the text: the caret goes to the end.
    const QPointF at(390, 290);
    // (390,290) lies past the single line of a 400x300 editor, which is why the expected texts end
    // with the dropped text. The same mime object serves both the enter event and the drop.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &enter);
    // The drag has to be accepted for every case, document or not.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &drop);
    if (c.dropped.isEmpty()) {
      EXPECT_EQ(spy.count(), 0);
    } else {
      ASSERT_EQ(spy.count(), 1);
      // The signal's single argument is the local path, not the file URL.
      EXPECT_EQ(spy.front().front().toString(), c.dropped);
    }
    EXPECT_EQ(edit.toPlainText(), c.after);
  }
}
