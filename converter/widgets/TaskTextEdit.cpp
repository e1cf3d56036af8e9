/*
 * Extends QTextEdit so that pasted and dropped content arrives in the form the task grammar reads.
 * A drop or paste naming a local .doc, .docx, .odt or .rtf file is not inserted; it is reported
 * through documentDropped instead. Pasted HTML is first parsed into a scratch document that
 * fetches nothing, and its list labels are turned into plain text. Each of its pictures is
 * resolved to bytes, stored in this editor's document under a fresh "pasted-N" name, and copied in
 * with the rest. A bare clipboard image becomes one such picture, and anything else falls back to
 * QTextEdit.
 */
#include "converter/widgets/TaskTextEdit.h"

#include <QBuffer>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QUrl>

#include <utility>
#include <vector>

#include "converter/RichText.h"

namespace lumora::converter {

namespace {

// Pasted HTML may name any file or address; the scratch document loads
// nothing by itself, every picture is fetched and checked below.
class InertDocument : public QTextDocument {
 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Local picture files larger than this (64 MiB) are refused before they are read.
constexpr qint64 kMaxPictureBytes = 64 * 1024 * 1024;

// Empty bytes never count; otherwise EMF data or anything QImage can decode qualifies, so a
// non-image payload falls through to the next source.
bool IsPicture(const QByteArray& bytes) { return !bytes.isEmpty() && (IsEmf(bytes) || !QImage::fromData(bytes).isNull()); }

QByteArray PngOf(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // A null image or a failed encode gives empty bytes, which callers read as "no picture".
  if (image.isNull() || !image.save(&buffer, "PNG")) return {};
  return png;
}

// "data:[type][;base64],payload"
QByteArray DataUrlBytes(const QString& src) {
  // Assumes src starts with the five characters "data:", as the caller checks, so the header is
  // what lies between them and the first comma. For "data:image/png;base64,iVBO..." the header is
  // "image/png;base64" and the payload is base64-decoded; without ";base64" it is percent-decoded.
  // No comma gives empty bytes.
  const qsizetype comma = src.indexOf(QLatin1Char(','));
  if (comma < 0) return {};
  const QString header = src.mid(5, comma - 5);
  const QByteArray payload = src.mid(comma + 1).toLatin1();
  if (header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) return QByteArray::fromBase64(payload);
  return QByteArray::fromPercentEncoding(payload);
}

QByteArray LocalFileBytes(const QString& path) {
  QFile file(path);
  // An unreadable file, or one above kMaxPictureBytes, yields empty bytes.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPictureBytes) return {};
  return file.readAll();
}

// The clipboard's own picture: the bytes as offered when they are a picture
// file, otherwise the image it holds as PNG.
QByteArray OfferedPicture(const QMimeData& source) {
  for (const QString& format : source.formats()) {
    if (!format.startsWith(QLatin1String("image/"))) continue;
    const QByteArray bytes = source.data(format);
    if (IsPicture(bytes)) return bytes;
  }
  if (source.hasImage()) return PngOf(qvariant_cast<QImage>(source.imageData()));
  return {};
}

// Qt's HTML reader ignores <ol start="n">: the start numbers of the lists
// in the order their tags appear, which is the order of their first items.
std::vector<int> ListStarts(const QString& html) {
  // Only opening tags are matched, so nesting keeps the order; the start attribute is read from
  // that tag's own attributes only.
  static const QRegularExpression tag(QStringLiteral("<(ol|ul)\\b([^>]*)>"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression start(QStringLiteral("\\bstart\\s*=\\s*[\"']?(-?\\d{1,6})"),
                                        QRegularExpression::CaseInsensitiveOption);
  std::vector<int> starts;
  for (auto it = tag.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    const auto s = start.match(m.captured(2));
    // Every <ol> or <ul> adds one entry so that indices line up with lists: <ol start="3"> gives
    // 3, while <ul start="3"> and a plain <ol> both give 1.
    starts.push_back(m.captured(1).compare(QLatin1String("ol"), Qt::CaseInsensitive) == 0 && s.hasMatch()
                         ? s.captured(1).toInt()
                         : 1);
  }
  return starts;
}

// Disc, circle and square lists are bullets; every other style is treated as numbered.
bool IsBullet(const QTextList* list) {
  const auto style = list->format().style();
  return style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle ||
         style == QTextListFormat::ListSquare;
}

// List labels become the text they show, and the paragraphs leave their
// lists, so that "1." is a character the grammar can read.
void ListLabelsToText(QTextDocument& doc, const QString& html) {
  const std::vector<int> starts = ListStarts(html);
  std::vector<const QTextList*> seen;
  std::vector<std::pair<QTextBlock, QString>> labels;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    const QTextList* list = block.textList();
    if (!list) continue;
    // This is the list's index among lists in order of first appearance, which is its index into
    // starts; a list is appended the first time one of its blocks is met.
    std::size_t order = 0;
    while (order < seen.size() && seen[order] != list) ++order;
    if (order == seen.size()) seen.push_back(list);
    QString label;
    if (IsBullet(list)) {
      label = QStringLiteral("•");
    } else {
      // Qt numbers items from 1 whatever the HTML said, so the second item of <ol start="5"> reads
      // "2.". Its itemNumber is 1, so the digits become 5 + 1 = 6, giving "6.".
      label = list->itemText(block);
      const int start = order < starts.size() ? starts[order] : 1;
      // Only decimal labels are renumbered; other numbered styles keep Qt's text.
      if (list->format().style() == QTextListFormat::ListDecimal && start != 1) {
        static const QRegularExpression digits(QStringLiteral("\\d+"));
        if (const auto m = digits.match(label); m.hasMatch())
          label.replace(m.capturedStart(), m.capturedLength(), QString::number(start + list->itemNumber(block)));
      }
    }
    // Labels are gathered first and inserted afterwards, because taking blocks out of a list while
    // walking would change the numbering Qt gives its remaining items.
    labels.emplace_back(block, label);
  }
  QTextCursor c(&doc);
  // Walking backwards means each insertion only shifts text after the blocks still to be handled,
  // so their positions stay right.
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
    QTextBlock block = it->first;
    // Leaving the list drops Qt's own label, so the inserted text is the only number shown.
    if (QTextList* list = block.textList()) list->remove(block);
    c.setPosition(block.position());
    QTextBlockFormat format = block.blockFormat();
    // List indentation is cleared so the paragraph starts flush left like typed text.
    format.setIndent(0);
    format.setLeftMargin(0);
    format.setTextIndent(0);
    c.setBlockFormat(format);
    QTextCharFormat text = block.charFormat();
    // A block whose format is an image format would turn the label into a picture reference, so a
    // plain format is used instead.
    if (text.isImageFormat()) text = QTextCharFormat();
    // The label plus one space, such as "1. " or "• ", becomes the block's first characters.
    c.insertText(it->second + QLatin1Char(' '), text);
  }
}

}  // namespace

TaskTextEdit::TaskTextEdit(QWidget* parent) : QTextEdit(parent) {
  // insertFromMimeData only takes the HTML path while rich text is accepted.
  setAcceptRichText(true);
  setAcceptDrops(true);
}

bool TaskTextEdit::IsImportableDocument(const QString& path) {
  static const QStringList kSuffixes{QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("odt"),
                                     QStringLiteral("rtf")};
  // Compares the text after the last dot in lower case, so "Task.DOCX" and "a.tar.rtf" match, and
  // a name without a dot gives an empty suffix that matches nothing.
  return kSuffixes.contains(QFileInfo(path).suffix().toLower());
}

QString TaskTextEdit::DocumentIn(const QMimeData* source) {
  if (!source || !source->hasUrls()) return {};
  // Remote URLs are skipped, and the first local file with an importable suffix wins.
  for (const QUrl& url : source->urls())
    if (url.isLocalFile() && IsImportableDocument(url.toLocalFile())) return url.toLocalFile();
  return {};
}

bool TaskTextEdit::canInsertFromMimeData(const QMimeData* source) const {
  // Reporting images as insertable lets a bare image paste reach insertFromMimeData.
  return !DocumentIn(source).isEmpty() || source->hasImage() || QTextEdit::canInsertFromMimeData(source);
}

void TaskTextEdit::insertFromMimeData(const QMimeData* source) {
  if (!source) return;
  // Documents are checked first so that a file's path is never typed into the text.
  if (const QString document = DocumentIn(source); !document.isEmpty()) {
    emit documentDropped(document);
    return;
  }
  if (source->hasHtml() && acceptRichText()) {
    insertHtml(*source);
    return;
  }
  // A picture is taken only when no plain text is offered, so text copied together with an image
  // still pastes as text through QTextEdit.
  if (!source->hasText()) {
    if (const QByteArray picture = OfferedPicture(*source); !picture.isEmpty()) {
      insertPicture(picture);
      return;
    }
  }
  QTextEdit::insertFromMimeData(source);
}

QString TaskTextEdit::freshPictureName() {
  QString name;
  // Counts upward and skips any name the document already holds: if pictures_ is 2 and "pasted-3"
  // was loaded with the text, the result is "pasted-4".
  do name = QStringLiteral("pasted-%1").arg(++pictures_);
  while (!document()->resource(QTextDocument::ImageResource, QUrl(name)).isNull());
  return name;
}

void TaskTextEdit::insertPicture(const QByteArray& bytes) {
  const QString name = freshPictureName();
  // The resource is registered before the image format naming it is inserted, so the picture can
  // be found when it is laid out.
  document()->addResource(QTextDocument::ImageResource, QUrl(name), bytes);
  QTextImageFormat image;
  image.setName(name);
  QTextCursor c = textCursor();
  c.insertImage(image);
  // Handing c back to the editor leaves the caret after the new picture.
  setTextCursor(c);
  ensureCursorVisible();
}

void TaskTextEdit::insertHtml(const QMimeData& source) {
  const QString html = source.html();
  InertDocument scratch;
  // InertDocument leaves every <img> unresolved, so pictures are gathered only by the code below.
  scratch.setHtml(html);
  ListLabelsToText(scratch, html);

  const std::vector<PicturePlace> pictures = PicturesOf(scratch);
  // A picture copied from a web page comes as HTML naming its address
  // together with the image itself.
  const QByteArray offered = pictures.size() == 1 ? OfferedPicture(source) : QByteArray();
  QTextCursor c(&scratch);
  // Walking backwards means removing one picture's character leaves the positions of earlier
  // pictures valid.
  for (auto p = pictures.rbegin(); p != pictures.rend(); ++p) {
    const QString src = p->format.name();
    QByteArray bytes;
    // Data URLs decode in place and local file URLs are read from disk; any other name is looked
    // up among this editor's own resources.
    if (src.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) bytes = DataUrlBytes(src);
    else if (const QUrl url(src); url.isLocalFile()) bytes = LocalFileBytes(url.toLocalFile());
    else bytes = PictureBytes(*document(), src);  // copied within this editor
    // A source that gave no picture falls back to the clipboard's own picture, if there is one.
    if (!IsPicture(bytes)) bytes = offered;
    c.setPosition(p->position);
    // Selects the single object character that stands for the picture.
    c.setPosition(p->position + 1, QTextCursor::KeepAnchor);
    if (!IsPicture(bytes)) {
      c.removeSelectedText();  // nothing this editor could keep
      continue;
    }
    const QString name = freshPictureName();
    // The bytes go into both documents: the scratch one so the copied picture resolves, and the
    // editor's so the name stays valid once the copy is in place.
    scratch.addResource(QTextDocument::ImageResource, QUrl(name), bytes);
    document()->addResource(QTextDocument::ImageResource, QUrl(name), bytes);
    // Starting from the pasted format keeps its other attributes, such as any width and height;
    // only the name changes.
    QTextImageFormat image = p->format;
    image.setName(name);
    c.setCharFormat(image);
  }

  QTextCursor all(&scratch);
  all.select(QTextCursor::Document);
  QTextCursor target = textCursor();
  // The whole scratch document, including its labels and renamed pictures, goes in at the editor's
  // cursor.
  CopyRichSelection(all, target);
  setTextCursor(target);
  ensureCursorVisible();
}

void TaskTextEdit::dragEnterEvent(QDragEnterEvent* event) {
  // Accepting on enter and on move is what lets a document's drop arrive at dropEvent.
  if (!DocumentIn(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
    return;
  }
  QTextEdit::dragEnterEvent(event);
}

void TaskTextEdit::dragMoveEvent(QDragMoveEvent* event) {
  if (!DocumentIn(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
    return;
  }
  QTextEdit::dragMoveEvent(event);
}

void TaskTextEdit::dropEvent(QDropEvent* event) {
  if (const QString document = DocumentIn(event->mimeData()); !document.isEmpty()) {
    event->acceptProposedAction();
    emit documentDropped(document);
    return;
  }
  QTextEdit::dropEvent(event);
}

}  // namespace lumora::converter
