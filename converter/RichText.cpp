/*
 * Moves rich text between a QTextDocument and a flat tagged string. RichToHtml writes the trimmed
 * text with b/i/u/sub/sup tags, <br/> and table markup; ApplyTagFormat, ApplyTableMarkup and
 * LoadPictures find such markup in a document's text and turn it back into formats, tables and
 * images, while ExtractPictures does the reverse of LoadPictures by storing each picture under an
 * MD5 name and leaving an [img]name[/img] marker. The editors search toRawText, whose indexes
 * match cursor positions, and either patch that copy after each edit or work from last match to
 * first. Each wraps its edits in one edit block, and TextFormat keeps inserted text from
 * inheriting a picture's format.
 */
#include "converter/RichText.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTextTable>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <vector>

#include "core/Md5.h"

namespace lumora::converter {

namespace {

// The character format of ordinary text taken from any character's format
// (a picture's format would turn inserted text into pictures).
QTextCharFormat TextFormat(QTextCharFormat format) {
  // Clearing the object type and image properties keeps the picture character's font, weight and
  // alignment, so text put in its place matches the text around it.
  if (format.isImageFormat()) {
    format.setObjectType(QTextFormat::NoObject);
    format.clearProperty(QTextFormat::ImageName);
    format.clearProperty(QTextFormat::ImageWidth);
    format.clearProperty(QTextFormat::ImageHeight);
    format.clearProperty(QTextFormat::ImageQuality);
  }
  return QTextCharFormat(format);
}

// A cursor reports the format of the character before it, hence position + 1; at the document's
// last position no character follows, so the position itself is used.
QTextCharFormat FormatAt(const QTextDocument& doc, int position) {
  QTextCursor c(const_cast<QTextDocument*>(&doc));
  c.setPosition(position + 1 < doc.characterCount() ? position + 1 : position);
  return c.charFormat();
}

// Blank means anything up to space (control characters included), the Unicode paragraph and line
// separators, and 0xFDD0/0xFDD1, which Qt's raw text uses to mark where frames such as tables
// begin and end.
bool IsBlank(QChar c) {
  return c.unicode() <= 0x20 || c == QChar::ParagraphSeparator || c == QChar::LineSeparator ||
         c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
}

// The five tags RichToHtml writes; equality lets SwitchStyle do nothing when the style has not
// changed.
struct Style {
  bool u = false, b = false, i = false, sub = false, sup = false;
  bool operator==(const Style&) const = default;
};

Style StyleOf(const QTextCharFormat& f) {
  Style s;
  s.u = f.fontUnderline();
  // DemiBold and anything heavier count as bold, so every such weight writes <b>.
  s.b = f.fontWeight() >= QFont::DemiBold;
  s.i = f.fontItalic();
  s.sub = f.verticalAlignment() == QTextCharFormat::AlignSubScript;
  s.sup = f.verticalAlignment() == QTextCharFormat::AlignSuperScript;
  return s;
}

// All open tags are closed in reverse order and the wanted ones reopened in the fixed order u, b,
// i, sub, sup, so tags always nest properly; going from bold to bold italic therefore writes
// </b><b><i>.
void SwitchStyle(QString& out, Style& open, const Style& next) {
  if (open == next) return;
  if (open.sup) out += QLatin1String("</sup>");
  if (open.sub) out += QLatin1String("</sub>");
  if (open.i) out += QLatin1String("</i>");
  if (open.b) out += QLatin1String("</b>");
  if (open.u) out += QLatin1String("</u>");
  if (next.u) out += QLatin1String("<u>");
  if (next.b) out += QLatin1String("<b>");
  if (next.i) out += QLatin1String("<i>");
  if (next.sub) out += QLatin1String("<sub>");
  if (next.sup) out += QLatin1String("<sup>");
  open = next;
}

bool HasMagic(const QByteArray& bytes, const char* magic, int length) {
  // The length is passed rather than measured because magic strings such as the EMF one contain
  // zero bytes.
  return bytes.size() >= length && std::equal(magic, magic + length, bytes.constData());
}

// Picture bytes the server can convert by their content: EMF and common
// bitmaps. Metafile formats it cannot read are never written.
bool IsStorablePicture(const QByteArray& bytes) {
  return IsEmf(bytes) || HasMagic(bytes, "\x89PNG\r\n\x1a\n", 8) || HasMagic(bytes, "\xFF\xD8\xFF", 3) ||
         HasMagic(bytes, "GIF87a", 6) || HasMagic(bytes, "GIF89a", 6) || HasMagic(bytes, "BM", 2);
}

// An empty array for a null image or a failed encode, which callers treat as failure.
QByteArray PngOf(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (image.isNull() || !image.save(&buffer, "PNG")) return {};
  return png;
}

QString WithSeparator(QString folder) {
  if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

}  // namespace

// True when the name ends in "-2x" followed by any number of extensions, e.g. "a-2x.png" or
// "a-2x.emf.png"; "a-2x" alone matches too.
bool IsDoubleSizePicture(const QString& name) {
  static const QRegularExpression re(QStringLiteral("-2x(\\.[A-Za-z0-9]+)*$"));
  return re.match(name).hasMatch();
}

bool IsEmf(const QByteArray& bytes) {
  // An EMF starts with record type 1 (little-endian) and carries the signature " EMF" at byte
  // offset 40, so at least 44 bytes are needed.
  return bytes.size() >= 44 && HasMagic(bytes, "\x01\x00\x00\x00", 4) && bytes.mid(40, 4) == " EMF";
}

// Returns the number of replacements. The search resumes after the inserted text, so a replacement
// that contains find is not searched again: replacing "a" by "aa" in "aa" gives "aaaa" and returns
// 2.
int ReplaceAll(QTextDocument& doc, const QString& find, const QString& replacement) {
  if (find.isEmpty()) return 0;
  QString raw = doc.toRawText();
  QTextCursor c(&doc);
  c.beginEditBlock();
  int count = 0;
  for (int from = 0;;) {
    const int at = raw.indexOf(find, from, Qt::CaseSensitive);
    if (at < 0) break;
    // Taken before the edit, from the match's first character, so the replacement keeps the look
    // of the text it replaces.
    const QTextCharFormat format = TextFormat(FormatAt(doc, at));
    c.setPosition(at);
    c.setPosition(at + static_cast<int>(find.size()), QTextCursor::KeepAnchor);
    c.insertText(replacement, format);
    // Keeps raw in step with the document, so the next indexOf gives a valid cursor position.
    raw.replace(at, find.size(), replacement);
    from = at + static_cast<int>(replacement.size());
    ++count;
  }
  c.endEditBlock();
  return count;
}

// Walks up the parent frames and keeps the outermost table, so a nested table is written as part
// of the table around it; null outside tables.
QTextTable* OuterTable(const QTextBlock& block) {
  QTextTable* table = QTextCursor(block).currentTable();
  for (QTextFrame* f = table; f && f->parentFrame(); f = f->parentFrame())
    if (auto* t = qobject_cast<QTextTable*>(f)) table = t;
  return table;
}

QString RichToHtml(const QTextDocument& doc) {
  const QString raw = doc.toRawText();
  // first and last bound the text without leading and trailing blanks; every block and cell is cut
  // to this range.
  int first = 0;
  int last = static_cast<int>(raw.size()) - 1;
  while (first <= last && IsBlank(raw[first])) ++first;
  while (last >= first && IsBlank(raw[last])) --last;
  QString out;
  Style open;
  // Breaks wait for the next character: a table is a block of its own and
  // takes the breaks around it.
  int breaks = 0;
  // Set after a table so that the separator following it adds no break: the table itself
  // separates.
  bool afterTable = false;
  const auto lineBreak = [&] {
    if (!afterTable) ++breaks;
  };
  // The block's characters within [from, to].
  const auto emitBlock = [&](const QTextBlock& block, int from, int to) {
    // Writes only characters inside [from, to], which is how both the trimming of the whole text
    // and that of each cell work.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const QString text = fragment.text();
      const Style style = StyleOf(fragment.charFormat());
      for (int k = 0; k < text.size(); ++k) {
        const int p = fragment.position() + k;
        if (p < from || p > to) continue;
        const QChar ch = text[k];
        // Object characters such as pictures write nothing.
        if (ch == QChar::ObjectReplacementCharacter) continue;
        if (ch == QChar::LineSeparator) {
          lineBreak();
          continue;
        }
        if (ch.unicode() == 0xFDD0 || ch.unicode() == 0xFDD1) continue;
        // Pending breaks are written only before visible text and with all tags closed, so <br/>
        // never sits inside <b> and breaks before a skipped character are not lost.
        if (breaks > 0) {
          SwitchStyle(out, open, Style{});
          for (; breaks > 0; --breaks) out += QLatin1String("<br/>");
        }
        SwitchStyle(out, open, style);
        afterTable = false;
        if (ch == QLatin1Char('<')) out += QLatin1String("&lt;");
        else if (ch == QLatin1Char('>')) out += QLatin1String("&gt;");
        else if (ch == QLatin1Char('&')) out += QLatin1String("&amp;");
        else if (ch == QLatin1Char('\t')) out += QLatin1Char(' ');
        else if (ch.unicode() < 0x20 || ch.unicode() == 0x7F) continue;  // left by field codes
        else out += ch;
      }
    }
  };
  // Cells hold their paragraphs as lines; merged cells carry their spans.
  const auto emitTable = [&](QTextTable* table) {
    // Styles are closed and pending breaks dropped, since the table starts a block of its own.
    SwitchStyle(out, open, Style{});
    breaks = 0;
    out += QLatin1String("<table>");
    const int headerRows = table->format().headerRowCount();
    for (int r = 0; r < table->rows(); ++r) {
      out += QLatin1String("<tr>");
      for (int c = 0; c < table->columns(); ++c) {
        const QTextTableCell cell = table->cellAt(r, c);
        // cellAt reports a merged cell's top-left place for every place it covers, so only that
        // place writes the cell.
        if (cell.row() != r || cell.column() != c) continue;
        const QLatin1String tag(r < headerRows ? "th" : "td");
        out += QLatin1Char('<') + tag;
        if (cell.rowSpan() > 1) out += QStringLiteral(" rowspan=\"%1\"").arg(cell.rowSpan());
        if (cell.columnSpan() > 1) out += QStringLiteral(" colspan=\"%1\"").arg(cell.columnSpan());
        out += QLatin1Char('>');
        // The cell's text trimmed like the whole text.
        int from = cell.firstPosition();
        // lastPosition lies past the cell's last character, hence - 1.
        int to = cell.lastPosition() - 1;
        while (from <= to && IsBlank(raw[from])) ++from;
        while (to >= from && IsBlank(raw[to])) --to;
        for (QTextBlock b = doc.findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
          // A break for each paragraph of the cell whose preceding separator falls after the
          // trimmed start.
          if (b.position() - 1 > from) lineBreak();
          emitBlock(b, from, to);
        }
        // Breaks never carry from one cell into the next.
        breaks = 0;
        SwitchStyle(out, open, Style{});
        out += QLatin1String("</") + tag + QLatin1Char('>');
      }
      out += QLatin1String("</tr>");
    }
    out += QLatin1String("</table>");
    afterTable = true;
  };
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    const int blockStart = block.position();
    if (blockStart > last) break;
    if (QTextTable* table = OuterTable(block)) {
      if (table->lastPosition() >= first) emitTable(table);
      // The table's last block; the loop's next() then moves past the whole table.
      block = doc.findBlock(table->lastPosition());
      continue;
    }
    // A block that ends before the trimmed start writes nothing and adds no break.
    if (blockStart + block.length() - 1 < first) continue;
    // The separator before this block lies inside the trimmed text.
    if (blockStart - 1 > first) lineBreak();
    emitBlock(block, first, last);
  }
  SwitchStyle(out, open, Style{});
  // A "<z/>" the author typed is the one piece of markup that passes.
  out.replace(QLatin1String("&lt;z/&gt;"), QLatin1String("<z/>"));
  return out;
}

// The resource as bytes: byte arrays as they are, images and pixmaps encoded as PNG, anything else
// empty.
QByteArray PictureBytes(const QTextDocument& doc, const QString& name) {
  const QVariant v = doc.resource(QTextDocument::ImageResource, QUrl(name));
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
  if (v.typeId() == QMetaType::QImage) return PngOf(v.value<QImage>());
  if (v.typeId() == QMetaType::QPixmap) return PngOf(v.value<QPixmap>().toImage());
  return {};
}

// One entry per picture character, so a fragment of several identical picture characters yields
// one entry for each position.
std::vector<PicturePlace> PicturesOf(const QTextDocument& doc) {
  std::vector<PicturePlace> pictures;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid() || !f.charFormat().isImageFormat()) continue;
      for (int k = 0; k < f.length(); ++k) pictures.push_back({f.position() + k, f.charFormat().toImageFormat()});
    }
  return pictures;
}

// Returns the number of pictures not stored; those stay in the document as pictures. Pictures are
// handled last to first, so replacing one character with a longer marker does not move positions
// still to be visited.
int ExtractPictures(QTextDocument& doc, const QString& folder, QString* error) {
  const std::vector<PicturePlace> pictures = PicturesOf(doc);
  const QString dir = WithSeparator(folder);
  int failed = 0;
  QTextCursor c(&doc);
  c.beginEditBlock();
  for (auto p = pictures.rbegin(); p != pictures.rend(); ++p) {
    const QString source = p->format.name();
    QByteArray bytes = PictureBytes(doc, source);
    // Bytes that are not EMF or a common bitmap are re-encoded as PNG; when Qt cannot decode them
    // the result is empty and the picture counts as failed.
    if (!bytes.isEmpty() && !IsStorablePicture(bytes)) bytes = PngOf(QImage::fromData(bytes));
    bool ok = !bytes.isEmpty();
    const lumora::Md5Digest digest = lumora::Md5OfBuffer(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The name depends only on the bytes and the double-size mark, so identical pictures share one
    // file, which is written only once.
    const QString name = QString::fromStdString(lumora::Md5ToHex(digest)) +
                         (IsDoubleSizePicture(source) ? QLatin1String("-2x.emf") : QLatin1String(".emf"));
    if (ok && !QFileInfo::exists(dir + name)) {
      // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves
      // nothing under the final name.
      QSaveFile file(dir + name);
      ok = QDir().mkpath(dir) && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
           file.commit();
    }
    if (!ok) {
      // Only the first failure met is reported, which, going backwards, is the last failing
      // picture in the document.
      if (error && failed == 0) *error = source;
      ++failed;
      continue;
    }
    c.setPosition(p->position);
    c.setPosition(p->position + 1, QTextCursor::KeepAnchor);
    c.insertText(QLatin1String("[img]") + name + QLatin1String("[/img]"), TextFormat(p->format));
  }
  c.endEditBlock();
  return failed;
}

// Rebuilds tables from the markup RichToHtml writes and returns how many were made. Cells must be
// td or th with at most rowspan then colspan, in that order and from 1 to 99; a cell with other
// attributes does not match and its text is lost from the table.
int ApplyTableMarkup(QTextDocument& doc) {
  static const QRegularExpression tableRe(QStringLiteral("<table>(.*?)</table>"),
                                          QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression rowRe(QStringLiteral("<tr>(.*?)</tr>"), QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression cellRe(
      QStringLiteral("<(td|th)(?: rowspan=\"([1-9][0-9]?)\")?(?: colspan=\"([1-9][0-9]?)\")?>(.*?)</\\1>"),
      QRegularExpression::DotMatchesEverythingOption);
  struct Cell {
    int row, column, rows, columns;
    QString text;
  };
  int tables = 0;
  QTextCursor c(&doc);
  c.beginEditBlock();
  // Last first, so that earlier positions stay valid.
  const QString raw = doc.toRawText();
  std::vector<QRegularExpressionMatch> found;
  for (auto it = tableRe.globalMatch(raw); it.hasNext();) found.push_back(it.next());
  for (auto m = found.rbegin(); m != found.rend(); ++m) {
    // Cells placed on a grid: a cell takes the first free column of its
    // row, merged cells cover the places below and beside them.
    std::vector<Cell> cells;
    std::vector<std::vector<bool>> taken;
    int rows = 0, columns = 0, headerRows = 0;
    bool header = true;
    // Example: row 0 "<td rowspan="2">A</td><td>B</td>" and row 1 "<td>C</td>" put A at (0,0)
    // covering (1,0) and B at (0,1); row 1 skips the taken column 0 and puts C at (1,1), giving 2
    // rows and 2 columns.
    for (auto r = rowRe.globalMatch(m->captured(1)); r.hasNext(); ++rows) {
      const QString row = r.next().captured(1);
      if (static_cast<int>(taken.size()) <= rows) taken.resize(static_cast<std::size_t>(rows) + 1);
      int column = 0;
      bool allHeader = true;
      for (auto k = cellRe.globalMatch(row); k.hasNext();) {
        const auto cell = k.next();
        auto& line = taken[static_cast<std::size_t>(rows)];
        while (column < static_cast<int>(line.size()) && line[static_cast<std::size_t>(column)]) ++column;
        const int rs = cell.captured(2).isEmpty() ? 1 : cell.captured(2).toInt();
        const int cs = cell.captured(3).isEmpty() ? 1 : cell.captured(3).toInt();
        cells.push_back({rows, column, rs, cs, cell.captured(4)});
        allHeader = allHeader && cell.captured(1) == QLatin1String("th");
        for (int y = rows; y < rows + rs; ++y) {
          if (static_cast<int>(taken.size()) <= y) taken.resize(static_cast<std::size_t>(y) + 1);
          auto& covered = taken[static_cast<std::size_t>(y)];
          if (static_cast<int>(covered.size()) < column + cs) covered.resize(static_cast<std::size_t>(column + cs));
          for (int x = column; x < column + cs; ++x) covered[static_cast<std::size_t>(x)] = true;
        }
        column += cs;
        columns = std::max(columns, column);
      }
      // Header rows are the leading run of rows whose cells are all th; a row without cells does
      // not end that run.
      header = header && allHeader;
      if (header) headerRows = rows + 1;
    }
    // A rowspan reaching past the last row adds rows to the table.
    rows = std::max(rows, static_cast<int>(taken.size()));
    // Markup with no cells stays in the text as it is.
    if (rows == 0 || columns == 0) continue;
    c.setPosition(m->capturedStart(0));
    c.setPosition(m->capturedEnd(0), QTextCursor::KeepAnchor);
    // Cell text gets the format at the markup's start, minus any picture properties.
    const QTextCharFormat format = TextFormat(c.charFormat());
    c.removeSelectedText();
    QTextTableFormat tableFormat;
    tableFormat.setHeaderRowCount(headerRows);
    QTextTable* table = c.insertTable(rows, columns, tableFormat);
    for (const Cell& cell : cells)
      if (cell.rows > 1 || cell.columns > 1) table->mergeCells(cell.row, cell.column, cell.rows, cell.columns);
    for (const Cell& cell : cells) {
      QTextCursor in = table->cellAt(cell.row, cell.column).firstCursorPosition();
      // Paragraph separators inside a cell's text become separate blocks in the cell.
      const QStringList lines = cell.text.split(QChar::ParagraphSeparator);
      for (qsizetype k = 0; k < lines.size(); ++k) {
        if (k > 0) in.insertBlock();
        in.insertText(lines[k], format);
      }
    }
    ++tables;
  }
  c.endEditBlock();
  return tables;
}

// Tags other than b, i, u, sup and sub are ignored. Each opening tag pairs with the next closing
// one; an opening tag without one ends the search, leaving it and any later tags as text.
void ApplyTagFormat(QTextDocument& doc, const QString& tag) {
  const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
  const QString close = QLatin1String("</") + tag + QLatin1Char('>');
  QTextCharFormat add;
  if (tag == QLatin1String("b")) add.setFontWeight(QFont::Bold);
  else if (tag == QLatin1String("i")) add.setFontItalic(true);
  else if (tag == QLatin1String("u")) add.setFontUnderline(true);
  else if (tag == QLatin1String("sup")) add.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
  else if (tag == QLatin1String("sub")) add.setVerticalAlignment(QTextCharFormat::AlignSubScript);
  else return;
  QString raw = doc.toRawText();
  QTextCursor c(&doc);
  c.beginEditBlock();
  for (int from = 0;;) {
    const int a = raw.indexOf(open, from);
    if (a < 0) break;
    const int b = raw.indexOf(close, a + open.size());
    if (b < 0) break;
    c.setPosition(a + static_cast<int>(open.size()));
    c.setPosition(b, QTextCursor::KeepAnchor);
    // The formatting is merged onto the existing one, so sup inside bold text stays bold.
    c.mergeCharFormat(add);
    c.setPosition(b);
    c.setPosition(b + static_cast<int>(close.size()), QTextCursor::KeepAnchor);
    // The closing tag is removed first, so the opening tag's position a stays valid.
    c.removeSelectedText();
    c.setPosition(a);
    c.setPosition(a + static_cast<int>(open.size()), QTextCursor::KeepAnchor);
    c.removeSelectedText();
    raw.remove(b, close.size());
    raw.remove(a, open.size());
    // Searching again from a means a same-named tag inside the text just formatted is found next;
    // "<b>a<b>b</b>c</b>" ends as "abc", all bold.
    from = a;
  }
  c.endEditBlock();
}

// Returns the number of markers that could not be loaded. Only names of letters, digits, '_', '.'
// and '-' without ".." are read, so a name cannot hold a folder part.
int LoadPictures(QTextDocument& doc, const QString& folder) {
  static const QRegularExpression kPlainName(QStringLiteral("^[A-Za-z0-9_.-]+$"));
  const QString dir = WithSeparator(folder);
  QString raw = doc.toRawText();
  QTextCursor c(&doc);
  c.beginEditBlock();
  int broken = 0;
  for (int from = 0;;) {
    const int a = raw.indexOf(QLatin1String("[img]"), from, Qt::CaseInsensitive);
    if (a < 0) break;
    const int b = raw.indexOf(QLatin1String("[/img]"), a + 5, Qt::CaseInsensitive);
    if (b < 0) break;
    const QString name = raw.mid(a + 5, b - a - 5);
    QByteArray bytes;
    bool ok = kPlainName.match(name).hasMatch() && !name.contains(QLatin1String(".."));
    if (ok) {
      QFile file(dir + name);
      ok = file.open(QIODevice::ReadOnly);
      if (ok) bytes = file.readAll();
      // The file must be an EMF or a picture QImage can decode.
      ok = ok && (IsEmf(bytes) || !QImage::fromData(bytes).isNull());
    }
    if (ok) {
      doc.addResource(QTextDocument::ImageResource, QUrl(name), bytes);
      QTextImageFormat image;
      image.setName(name);
      // A double-size picture is shown at half its pixel size; when QImage cannot tell its size,
      // no size is set.
      if (IsDoubleSizePicture(name)) {
        const QSize pixels = QImage::fromData(bytes).size();
        if (!pixels.isEmpty()) {
          image.setWidth(pixels.width() / 2.0);
          image.setHeight(pixels.height() / 2.0);
        }
      }
      c.setPosition(a);
      c.setPosition(b + 6, QTextCursor::KeepAnchor);
      c.insertImage(image);
      // The whole marker becomes the one object character the document now holds, keeping raw
      // aligned.
      raw.replace(a, b + 6 - a, QChar::ObjectReplacementCharacter);
      from = a + 1;
    } else {
      c.setPosition(a);
      c.setPosition(a + 1, QTextCursor::KeepAnchor);
      // The marker's "[" becomes "[***" so the failure stays visible; the search resumes past it,
      // and "[***img]" never matches "[img]" again.
      c.insertText(QLatin1String("[***"), TextFormat(FormatAt(doc, a)));
      raw.replace(a, 1, QLatin1String("[***"));
      from = a + 4;
      ++broken;
    }
  }
  c.endEditBlock();
  return broken;
}

// Across two documents, the picture resources named in the selection are copied to the destination
// first; within one document, or without documents, the fragment is inserted as it is.
void CopyRichSelection(const QTextCursor& source, QTextCursor& destination) {
  const QTextDocument* from = source.document();
  QTextDocument* to = destination.document();
  if (from && to && from != to) {
    // The fragment names its pictures; their data lives in the source document.
    const int start = source.selectionStart();
    const int end = source.selectionEnd();
    for (QTextBlock block = from->findBlock(start); block.isValid() && block.position() < end;
         block = block.next())
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (!f.isValid() || !f.charFormat().isImageFormat()) continue;
        // Fragments that only touch the selection's edges are skipped.
        if (f.position() + f.length() <= start || f.position() >= end) continue;
        const QString name = f.charFormat().toImageFormat().name();
        const QByteArray bytes = PictureBytes(*from, name);
        if (!bytes.isEmpty()) to->addResource(QTextDocument::ImageResource, QUrl(name), bytes);
      }
  }
  destination.insertFragment(source.selection());
}

}  // namespace lumora::converter
