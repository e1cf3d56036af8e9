// The preview shows what the pupil's browser shows: the allow-list of the
// browser client passes, every other piece of markup shows as text, the
// question's pictures come from the picture folder, and the expected answer
// of a free-text question stays hidden.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextCursor>
#include <QTextTable>

#include <cstdint>
#include <memory>
#include <vector>

#include "QtPrinters.h"
#include "converter/widgets/PupilMarkup.h"
#include "converter/widgets/QuestionPreview.h"
#include "core/QuestionBase.h"

using namespace lumora::converter;

namespace {

// Formatting of the visible characters: "b", "i", "u", "^" (sup), "_"
// (sub), one letter per formatted character, "." for plain, "#" for a
// picture.
struct Shown {
  // The document's plain text, with line separators as newlines.
  QString text;
  // One mark per character plus "\n" between blocks, so it lines up character by character with
  // text. "B" is bold and italic together.
  QString styles;
  // Image names in document order.
  std::vector<QString> pictures;
  bool anchors = false;
  // Whether the HTML written back by the document contains a table.
  bool tables = false;
};

Shown Show(const QString& html) {
  QTextDocument doc;
  doc.setHtml(html);
  Shown s;
  s.text = doc.toPlainText();
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    // The newline between blocks matches toPlainText, keeping styles aligned with text.
    if (b != doc.begin()) s.styles += QLatin1Char('\n');
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const QTextCharFormat c = f.charFormat();
      s.anchors = s.anchors || c.isAnchor();
      QChar mark = QLatin1Char('.');
      // One mark per fragment, checked in this order: a bold superscript shows as "^", and
      // underline shows only when the fragment is neither bold nor italic.
      if (c.isImageFormat()) {
        mark = QLatin1Char('#');
        s.pictures.push_back(c.toImageFormat().name());
      } else if (c.verticalAlignment() == QTextCharFormat::AlignSuperScript) mark = QLatin1Char('^');
      else if (c.verticalAlignment() == QTextCharFormat::AlignSubScript) mark = QLatin1Char('_');
      else if (c.fontWeight() >= QFont::Bold) mark = c.fontItalic() ? QLatin1Char('B') : QLatin1Char('b');
      else if (c.fontItalic()) mark = QLatin1Char('i');
      else if (c.fontUnderline()) mark = QLatin1Char('u');
      for (QChar ch : f.text()) s.styles += ch == QChar::LineSeparator ? QChar(QLatin1Char('\n')) : mark;
    }
  }
  // Tables are found in the re-exported HTML rather than by walking frames.
  s.tables = doc.toHtml().contains(QLatin1String("<table"));
  return s;
}

struct MarkupCase {
  const char* stored;
  const char* text;    // what the pupil reads
  const char* styles;  // empty: all plain
};

}  // namespace

TEST(PupilHtml, ShowsTheBrowsersAllowListAndEscapesEverythingElse) {
  // "<b><i>x</b>y" shows that closing b also ends the open i. An unclosed b stays bold to the end.
  // A stray closing tag, any tag with attributes, and "< b >" with spaces all show as text. Named
  // entities the list knows are decoded, while "&foo;" and "&#0;" stay as typed. A stored
  // backslash-n, <br> and <BR/> each become a line break.
  const std::vector<MarkupCase> cases = {
      {"<b>жирный</b> и <i>курсив</i>", "жирный и курсив", "bbbbbb...iiiiii"},
      {"x<sup>2</sup> H<sub>2</sub>O <u>да</u>", "x2 H2O да", ".^.._..uu"},
      {"<b><i>x</b>y", "xy", "B."},
      {"<b>незакрыт", "незакрыт", "bbbbbbbb"},
      {"a</b>c", "a</b>c", ""},
      {"<script>alert(1)</script>", "<script>alert(1)</script>", ""},
      {"<b class=\"x\">a</b>", "<b class=\"x\">a</b>", ""},
      {"<a href=\"http://example.invalid/\">ссылка</a>", "<a href=\"http://example.invalid/\">ссылка</a>", ""},
      {"<tr><td>клетка</td></tr>", "<tr><td>клетка</td></tr>", ""},
      {"<img src=\"http://example.invalid/p.png\">", "<img src=\"http://example.invalid/p.png\">", ""},
      {"<img src=\"/images/../secret.png\">", "<img src=\"/images/../secret.png\">", ""},
      {"<span style=\"color:red\">красный</span>", "<span style=\"color:red\">красный</span>", ""},
      {"a &lt; b &amp;&amp; <z/>", "a < b && <z/>", ""},
      {"&lt;b&gt;не жирный&lt;/b&gt;", "<b>не жирный</b>", ""},
      {"&foo; &#1046; &#x416; &#0; &quot;", "&foo; Ж Ж &#0; \"", ""},
      {"строка\\nвторая<br>третья<BR/>четвёртая", "строка\nвторая\nтретья\nчетвёртая", ""},
      {"< b >", "< b >", ""},
  };
  for (const MarkupCase& c : cases) {
    SCOPED_TRACE(c.stored);
    const Shown s = Show(PupilHtml(QString::fromUtf8(c.stored)));
    EXPECT_EQ(s.text, QString::fromUtf8(c.text));
    QString styles = QString::fromUtf8(c.styles);
    // An empty style string stands for all plain: one "." per character, with the newlines kept.
    if (styles.isEmpty())
      for (QChar ch : s.text) styles += ch == QLatin1Char('\n') ? ch : QChar(QLatin1Char('.'));
    EXPECT_EQ(s.styles, styles);
    // No case may yield a link, a table or a picture.
    EXPECT_FALSE(s.anchors);
    EXPECT_FALSE(s.tables);
    EXPECT_TRUE(s.pictures.empty());
  }
}

// Tables pass as the browser builds them: rows and cells, spans kept,
// every other attribute dropped.
TEST(PupilHtml, TablesPassWithoutAttributesButSpans) {
  const QString html = PupilHtml(QStringLiteral(
      "Q<table onclick=\"x()\"><tr style=\"color:red\"><td style=\"background:url(//e)\">a</td>"
      "<td colspan=\"2\" onmouseover=\"y()\">b</td></tr><tr><td>c<td>d<td rowspan=\"9x\">e</td></tr></table>"));
  // Every attribute except the spans is dropped, and a span whose value is "9x" is dropped as
  // well.
  EXPECT_FALSE(html.contains(QLatin1String("onclick")) || html.contains(QLatin1String("style")) ||
               html.contains(QLatin1String("onmouseover")) || html.contains(QLatin1String("9x")))
      << html.toStdString();
  QTextDocument doc;
  doc.setHtml(html);
  QTextTable* table = nullptr;
  // Keeps the first child frame that is a table.
  for (QTextFrame* f : doc.rootFrame()->childFrames()) table = table ? table : qobject_cast<QTextTable*>(f);
  ASSERT_TRUE(table) << html.toStdString();
  EXPECT_EQ(table->rows(), 2);
  // Three columns: row 0 has a colspan of 2 after one cell, and row 1's unclosed "<td>" tags still
  // make three separate cells.
  EXPECT_EQ(table->columns(), 3);
  EXPECT_EQ(table->cellAt(0, 1).columnSpan(), 2);
  // Selects from the cell's first to its last cursor position to read the cell text.
  const auto cellText = [&](int r, int c) {
    QTextCursor from = table->cellAt(r, c).firstCursorPosition();
    from.setPosition(table->cellAt(r, c).lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return from.selectedText();
  };
  EXPECT_EQ(cellText(0, 0), QStringLiteral("a"));
  EXPECT_EQ(cellText(1, 2), QStringLiteral("e"));
}

TEST(PupilHtml, PicturesAreTheFolderFilesTheTagsName) {
  // Both the [img] tag and an <img> under /images become pictures, while "[img]../x.emf[/img]"
  // stays as text.
  const Shown s = Show(PupilHtml(QStringLiteral("Рисунок [img]0AF3.emf[/img] и <img src=\"/images/b_2.png\">; "
                                                "[img]../x.emf[/img]")));
  ASSERT_EQ(s.pictures.size(), 2u);
  // PupilPictureName turns the resource name back into the file name in the picture folder.
  EXPECT_EQ(PupilPictureName(s.pictures[0]), QStringLiteral("0AF3.emf"));
  EXPECT_EQ(PupilPictureName(s.pictures[1]), QStringLiteral("b_2.png"));
  EXPECT_TRUE(s.text.endsWith(QStringLiteral("[img]../x.emf[/img]")));
  // A parent step, another host, a query or another folder each yield an empty name.
  for (const char* bad : {"/images/../x.png", "http://example.invalid/images/x.png", "/images/x.png?y", "/other/x.png"})
    EXPECT_EQ(PupilPictureName(QString::fromLatin1(bad)), QString()) << bad;
}

namespace {

// An 8 x 8 solid picture encoded as PNG bytes in memory.
QByteArray Png(QColor colour) {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Builds a question of the given kind with its text and variants, added in order.
std::unique_ptr<TQuestion> Question(std::string kind, std::string text, std::vector<TVariant> variants) {
  auto q = std::make_unique<TQuestion>();
  q->SetQuestion(text);
  q->FQuestionType = std::move(kind);
  for (const TVariant& v : variants) q->AddVariant(v);
  return q;
}

}  // namespace

TEST(QuestionPreview, ShowsOneQuestionAsThePupilSeesIt) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  {
    QFile f(folder.filePath(QStringLiteral("ABC.emf")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Png(Qt::green));  // bitmaps travel under the ".emf" name too
  }
  TQuestionBase base;
  base.addQuestion(Question(std::string(kKindOne), "Что на рисунке [img]ABC.emf[/img]? <script>x()</script>",
                            {{0, "Круг", 0}, {0, "<b>Квадрат</b>", 0}}));
  base.addQuestion(Question(std::string(kKindText), "Столица Казахстана?", {{0, "Астана", 0}}));
  base.addQuestion(Question(std::string(kKindMatch), "Пары",
                            {{0, "кошка", 0}, {0, "собака", 0}, {0, "мяу", 1}, {0, "гав", 1}, {0, "муу", 1}}));

  QuestionPreview preview;
  preview.setPictureFolder(folder.path());
  // Index 0 exists, so showQuestion succeeds and fills the preview.
  ASSERT_TRUE(preview.showQuestion(base, 0));
  const QString one = preview.toPlainText();
  EXPECT_TRUE(one.startsWith(QStringLiteral("Задание 1 из 3\nВыберите один ответ\n"))) << one.toStdString();
  // The script tag is shown as plain text.
  EXPECT_TRUE(one.contains(QStringLiteral("<script>x()</script>")));
  EXPECT_TRUE(one.contains(QStringLiteral("A\nКруг"))) << one.toStdString();
  EXPECT_TRUE(one.contains(QStringLiteral("B\nКвадрат")));
  // The picture is reached through the document's resource lookup at the /images path and decoded
  // from the folder file, so its pixel is green.
  const QVariant picture = preview.document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("/images/ABC.emf")));
  ASSERT_EQ(picture.typeId(), QMetaType::QImage);
  EXPECT_EQ(picture.value<QImage>().pixelColor(1, 1), QColor(Qt::green));

  ASSERT_TRUE(preview.showQuestion(base, 1));
  const QString text = preview.toPlainText();
  EXPECT_TRUE(text.contains(QStringLiteral("Впишите ответ")));
  EXPECT_TRUE(text.contains(QStringLiteral("Ваш ответ")));
  EXPECT_FALSE(text.contains(QStringLiteral("Астана"))) << "the expected answer is shown";

  ASSERT_TRUE(preview.showQuestion(base, 2));
  const QString match = preview.toPlainText();
  EXPECT_TRUE(match.contains(QStringLiteral("Для каждого пункта с буквой выберите подходящий ответ")));
  // Three answers and two lettered rows: "мяу" appearing twice means each row lists every answer.
  EXPECT_EQ(match.count(QStringLiteral("мяу")), 2);  // every lettered row offers every answer
  EXPECT_TRUE(match.contains(QStringLiteral("A\nкошка")));
  EXPECT_TRUE(match.contains(QStringLiteral("B\nсобака")));

  // Index 3 is past the last question, so showQuestion fails and leaves the preview empty.
  EXPECT_FALSE(preview.showQuestion(base, 3));
  EXPECT_TRUE(preview.toPlainText().isEmpty());
}

// A formula drawn at twice its size takes the room of half its pixels, as
// on the pupil's page.
TEST(QuestionPreview, DoubleSizePicturesTakeHalfTheirPixels) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QImage pixels(40, 20, QImage::Format_RGB32);
  pixels.fill(Qt::black);
  // Both files hold the same 40 x 20 pixels; only the "-2x" in the name differs.
  for (const char* name : {"F-2x.emf", "P.emf"}) ASSERT_TRUE(pixels.save(folder.filePath(name), "PNG"));
  TQuestionBase base;
  base.addQuestion(Question(std::string(kKindOne), "[img]F-2x.emf[/img] и [img]P.emf[/img]", {{0, "a", 0}, {0, "b", 0}}));
  QuestionPreview preview;
  preview.setPictureFolder(folder.path());
  ASSERT_TRUE(preview.showQuestion(base, 0));
  QTextDocument& doc = *preview.document();
  std::vector<QSizeF> sizes;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat())
        sizes.push_back(doc.documentLayout()->handlerForObject(QTextFormat::ImageObject)
                            ->intrinsicSize(&doc, it.fragment().position(), it.fragment().charFormat()));
  ASSERT_EQ(sizes.size(), 2u);
  // "F-2x.emf" halves to 20 x 10, while "P.emf" keeps its 40 x 20.
  EXPECT_EQ(sizes[0], QSizeF(20, 10));
  EXPECT_EQ(sizes[1], QSizeF(40, 20));
}

TEST(QuestionPreview, ReachesNoFileOutsideThePictureFolder) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  // outside.png lies next to the picture folder, not in it.
  ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("pictures")));
  {
    QFile f(root.filePath(QStringLiteral("outside.png")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Png(Qt::red));
  }
  QuestionPreview preview;
  preview.setPictureFolder(root.filePath(QStringLiteral("pictures")));
  // Also once a page is shown: the page's document is the one that asks.
  TQuestionBase base;
  base.addQuestion(Question(std::string(kKindText), "Вопрос", {{0, "ответ", 0}}));
  // A page is shown first, because the shown page's document is what resolves the resources.
  ASSERT_TRUE(preview.showQuestion(base, 0));
  // A parent step under /images, an absolute path, a file URL, a relative parent path and a
  // missing file must all resolve to nothing.
  for (const QString& name : {QStringLiteral("/images/../outside.png"), root.filePath(QStringLiteral("outside.png")),
                              QUrl::fromLocalFile(root.filePath(QStringLiteral("outside.png"))).toString(),
                              QStringLiteral("../outside.png"), QStringLiteral("/images/missing.png")})
    EXPECT_TRUE(preview.document()->resource(QTextDocument::ImageResource, QUrl(name)).isNull()) << name.toStdString();
}

namespace {

void Put32(QByteArray& out, std::uint32_t v) {
  // Writes the lowest byte first, giving a little-endian 32-bit value.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A metafile of 100 x 50 pixels with one red rectangle filling the middle:
// header, solid brush, select, rectangle, end.
QByteArray RedBoxEmf() {
  QByteArray records;
  for (std::uint32_t v : {39u, 24u, 1u, 0u, 0x000000FFu, 0u, 37u, 12u, 1u, 43u, 24u, 20u, 10u, 80u, 40u, 14u, 20u, 0u,
                          16u, 20u})
    Put32(records, v);
  QByteArray header;
  // Adding half of 96 before dividing rounds to nearest: 100 gives (254000 + 48) / 96 = 2646.
  const auto hundredths = [](std::uint32_t px) { return (px * 2540 + 48) / 96; };
  // The header is 22 values of four bytes, 88 bytes in all. The value after it adds the records'
  // length to those 88.
  for (std::uint32_t v : {1u, 88u, 0u, 0u, 99u, 49u, 0u, 0u, hundredths(100), hundredths(50), 0x464D4520u, 0x10000u,
                          88u + static_cast<std::uint32_t>(records.size()), 5u})
    Put32(header, v);
  Put32(header, 2);  // two handles, no reserved
  for (std::uint32_t v : {0u, 0u, 0u, 1024u, 768u, 270u, 203u}) Put32(header, v);
  return header + records;
}

}  // namespace

TEST(QuestionPreview, MetafilePicturesAreDrawn) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  {
    QFile f(folder.filePath(QStringLiteral("BOX.emf")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(RedBoxEmf());
  }
  QuestionPreview preview;
  preview.setPictureFolder(folder.path());
  // Asked for directly, without showing a question first.
  const QVariant v = preview.document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("/images/BOX.emf")));
  ASSERT_EQ(v.typeId(), QMetaType::QImage);
  // With picture support the metafile is drawn at 100 x 50 with a red middle. Otherwise only a
  // non-null placeholder image is expected.
  const QImage image = v.value<QImage>();
#ifdef LUMORA_HAVE_PICTURES
  // Drawn as the server draws it for the browser.
  EXPECT_EQ(image.size(), QSize(100, 50));
  const QColor middle = image.pixelColor(50, 25);
  EXPECT_GT(middle.red(), 200);
  EXPECT_LT(middle.green(), 60);
  EXPECT_LT(middle.blue(), 60);
#else
  EXPECT_FALSE(image.isNull());  // a placeholder where the picture stands
#endif
}
