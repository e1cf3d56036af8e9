/*
 * Turns teachers' documents into QTextDocuments. .txt files are decoded directly, while .doc,
 * .docx, .rtf and .odt files go through LibreOffice, run headless with a macro. importFiles sorts
 * the files and rejects protected files and non-documents by their bytes; only after that does it
 * find the office and make sure a prepared profile, the seed, exists. For each run convertBatch
 * copies the seed into a temporary folder, writes copies of the documents with external links made
 * inert, lists input and output pairs in a job file, and runs the macro over that file. Each HTML
 * result has its formula pictures re-rendered sharply by WithSharpFormulas and is rebuilt by
 * FlattenHtml as plain text, pictures and tables.
 */
#include "converter/DocumentImport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include "converter/DocumentCheck.h"
#include "converter/OfficeMacro.h"
#include "converter/OfficeProcess.h"
#include "converter/TaskGrammar.h"
#include "converter/UiTexts.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include "converter/RichText.h"
#include "pictures/PictureConverter.h"

namespace lumora::converter {

// The user-facing messages go through UiText with a key and this text. Each names the file by its
// file name only, except the missing-file message, which shows the full path.
QString OfficeMissingText() {
  return UiText("errOfficeMissing", QStringLiteral(
      "Не найден LibreOffice, без него документы не открываются. Установите пакеты "
      "libreoffice-writer-nogui и libreoffice-math-nogui или вставьте текст заданий вручную"));
}
QString TimeoutText(const QString& file, int seconds) {
  return UiText("errTimeout", QStringLiteral("LibreOffice не справился с документом %1 за %2 с, обработка прервана"))
      .arg(QFileInfo(file).fileName())
      .arg(seconds);
}
QString CannotLoadText(const QString& file) {
  return UiText("errCannotLoad", QStringLiteral("Не удалось открыть документ %1: файл поврежден или это не текстовый документ"))
      .arg(QFileInfo(file).fileName());
}
QString EmptyResultText(const QString& file) {
  return UiText("errEmptyResult", QStringLiteral("В документе %1 не найдено текста")).arg(QFileInfo(file).fileName());
}
QString ProtectedText(const QString& file) {
  return UiText("errProtected", QStringLiteral("Документ %1 защищён паролем: снимите пароль в текстовом редакторе (сохраните копию без "
                        "пароля) и откройте её"))
      .arg(QFileInfo(file).fileName());
}
QString NotADocumentText(const QString& file) {
  return UiText("errNotADocument", QStringLiteral("Файл %1 не является документом: его содержимое не похоже на документ .%2"))
      .arg(QFileInfo(file).fileName(), QFileInfo(file).suffix().toLower());
}
QString CancelledText(const QString& file) {
  return UiText("errCancelled", QStringLiteral("Открытие документа %1 отменено")).arg(QFileInfo(file).fileName());
}
QString UnsupportedText(const QString& file) {
  return UiText("errUnsupported", QStringLiteral("Файл %1 не поддерживается: можно открыть документы .doc, .docx, .rtf, .odt и текст .txt"))
      .arg(QFileInfo(file).fileName());
}

namespace {

QString MissingFileText(const QString& file) {
  return UiText("errMissingFile", QStringLiteral("Файл %1 не найден")).arg(QDir::toNativeSeparators(file));
}

// Decides by suffix alone, ignoring case; the bytes are checked later by CheckDocumentFile.
bool IsOfficeDocument(const QString& file) {
  const QString suffix = QFileInfo(file).suffix().toLower();
  return suffix == QLatin1String("doc") || suffix == QLatin1String("docx") || suffix == QLatin1String("rtf") ||
         suffix == QLatin1String("odt");
}

// The file is truncated first; the result is true only if every byte was written.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Copies every file, hidden ones included (the seed's ".lumora-seed" mark among them), keeping the
// relative paths. It stops at the first failure.
bool CopyTree(const QString& from, const QString& to) {
  if (!QDir().mkpath(to)) return false;
  QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(file, target)) return false;
  }
  return true;
}

// The module is written only where the office has already laid out its Standard basic library
// (script.xlb exists), so a profile that never finished its first start fails here.
bool InstallMacro(const QString& profile) {
  const QString folder = profile + QStringLiteral("/user/basic/Standard");
  return QFileInfo::exists(folder + QStringLiteral("/script.xlb")) &&
         WriteFile(folder + QStringLiteral("/Module1.xba"), QByteArray(kOfficeMacro));
}

// Each run uses the given profile, passed as a file URL through -env:UserInstallation. It starts
// with no window, restore, logo, default document or lock check.
QStringList OfficeArguments(const QString& profile, const QStringList& tail) {
  QStringList args{QStringLiteral("--headless"),  QStringLiteral("--invisible"), QStringLiteral("--norestore"),
                   QStringLiteral("--nologo"),    QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck"),
                   QStringLiteral("-env:UserInstallation=") + QString::fromLatin1(QUrl::fromLocalFile(profile).toEncoded())};
  return args + tail;
}

// The office runs its graphics self-tests at every start until the profile
// says that this version has started before (ooSetupLastVersion); a
// headless start never records it. The version comes from the office's
// own registry beside its program.
bool MarkVersionSeen(const QString& program, const QString& profile) {
  // The program path is resolved through links first, so a link to the program still leads to the
  // real program's folder and its share/registry.
  const QString programFolder = QFileInfo(QFileInfo(program).canonicalFilePath()).absolutePath();
  QFile mainXcd(programFolder + QStringLiteral("/../share/registry/main.xcd"));
  if (!mainXcd.open(QIODevice::ReadOnly)) return false;
  static const QRegularExpression versionRe(
      QStringLiteral("<prop oor:name=\"ooSetupVersion\">\\s*<value>([0-9.]+)</value>"));
  const auto m = versionRe.match(QString::fromUtf8(mainXcd.readAll()));
  if (!m.hasMatch()) return false;
  QFile registry(profile + QStringLiteral("/user/registrymodifications.xcu"));
  if (!registry.open(QIODevice::ReadOnly)) return false;
  QByteArray xml = registry.readAll();
  registry.close();
  // The new item goes just before the registry's closing tag; a file without that tag is left
  // unchanged and the result is false.
  const auto end = xml.lastIndexOf("</oor:items>");
  if (end < 0) return false;
  xml.insert(end, "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
                  "oor:op=\"fuse\"><value>" + m.captured(1).toLatin1() + "</value></prop></item>\n");
  return WriteFile(registry.fileName(), xml);
}

// Builds the macro URL that calls ConvertAll with the job file's URL in quotes.
QString MacroCall(const QString& jobFile) {
  return QStringLiteral("macro:///Standard.Module1.ConvertAll(\"%1\")")
      .arg(QString::fromLatin1(QUrl::fromLocalFile(jobFile).toEncoded()));
}

// 128 UTF-16 code units for the bytes 0x80 to 0xFF, indexed by byte minus 0x80. DecodeTextFile
// uses it when a text is not valid UTF-8.
const char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0..0xFF: А..я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443,
    0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// Field types that make a word processor read another file.
const QRegularExpression& IncludeField() {
  // Matches whole words in any case. WithoutLinks replaces each match in RTF text with one word,
  // so the word processor no longer knows the field type.
  static const QRegularExpression re(QStringLiteral("\\b(INCLUDEPICTURE|INCLUDETEXT|IMPORT|LINK|DDEAUTO|DDE)\\b"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// Only disc, circle and square lists count as bullets; numbered lists and text outside any list
// get no marker text.
bool IsBullet(const QTextList* list) {
  if (!list) return false;
  const auto style = list->format().style();
  return style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle ||
         style == QTextListFormat::ListSquare;
}

}  // namespace

// A UTF-8 byte-order mark wins and is dropped. Otherwise the bytes are kept as UTF-8 if they
// decode without error. Failing that, each byte is mapped on its own: ASCII as it is, and higher
// bytes through kCp1251High, so byte 0xC0 becomes kCp1251High[0x40]. One invalid UTF-8 sequence is
// enough to switch the whole file to the table.
QString DecodeTextFile(const QByteArray& bytes) {
  QByteArray body = bytes;
  if (body.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(body.mid(3));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(body);
  if (!utf8.hasError()) return text;
  QString out;
  out.reserve(body.size());
  for (const char b : body) {
    const auto u = static_cast<unsigned char>(b);
    out += u < 0x80 ? QChar(u) : QChar(kCp1251High[u - 0x80]);
  }
  return out;
}

QString WithoutControlCharacters(QString text) {
  // Removes C0 controls other than tab, LF, CR, VT and FF, and also DEL; "a\x01b\tc" becomes
  // "ab\tc".
  text.removeIf([](QChar c) {
    const char16_t u = c.unicode();
    return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != 0x0B && u != 0x0C) || u == 0x7F;
  });
  return text;
}

namespace {

const QRegularExpression& ExternalPictureRelationship() {
  // Matches a whole Relationship tag with TargetMode="External" and an attribute value ending in
  // "/image". The two lookaheads let these attributes come in any order.
  static const QRegularExpression re(
      QStringLiteral("<Relationship\\b(?=[^>]*TargetMode=\"External\")(?=[^>]*/image\")[^>]*>"));
  return re;
}

// An .odt picture outside the package: anything but "Pictures/...",
// "./..." or an embedded object.
const QRegularExpression& OutsidePicture() {
  // Group 1 keeps the tag up to the opening quote and group 2 holds the outside target, which
  // WithoutLinks replaces.
  static const QRegularExpression re(
      QStringLiteral("(<draw:image\\b[^>]*xlink:href=\")(?!Pictures/|\\./|Objects|ObjectReplacements)([^\"]+)\""));
  return re;
}

// RTF is recognized by content, so a .doc holding RTF is handled like an .rtf.
bool IsRtf(const QByteArray& bytes) { return bytes.left(64).trimmed().startsWith("{\\rtf"); }

}  // namespace

// Counts pictures kept outside the document: INCLUDEPICTURE words in RTF, external image
// relationships in every .docx .rels part, and outside image links in the content.xml and
// styles.xml of an .odt. Other suffixes and unreadable packages give 0.
int LinkedPictureCount(const QByteArray& bytes, const QString& suffix) {
  int count = 0;
  const auto countIn = [&count](const QString& text, const QRegularExpression& re) {
    for (auto it = re.globalMatch(text); it.hasNext(); it.next()) ++count;
  };
  if (IsRtf(bytes)) {
    static const QRegularExpression re(QStringLiteral("\\bINCLUDEPICTURE\\b"), QRegularExpression::CaseInsensitiveOption);
    countIn(QString::fromLatin1(bytes), re);
    return count;
  }
  if (suffix != QLatin1String("docx") && suffix != QLatin1String("odt")) return 0;
  const auto files = ZipFiles(bytes);
  if (!files) return 0;
  for (const auto& [name, content] : *files) {
    if (suffix == QLatin1String("docx") && name.endsWith(".rels"))
      countIn(QString::fromUtf8(content), ExternalPictureRelationship());
    if (suffix == QLatin1String("odt") && (name == "content.xml" || name == "styles.xml"))
      countIn(QString::fromUtf8(content), OutsidePicture());
  }
  return count;
}

// Returns a changed copy of the document, or an empty array when nothing changed or the format is
// not handled; the caller then keeps the original file.
QByteArray WithoutLinks(const QByteArray& bytes, const QString& suffix) {
  if (IsRtf(bytes)) {
    QString text = QString::fromLatin1(bytes);  // RTF is 7-bit text; Latin-1 keeps every byte
    // The field's result, if it holds one, stays; the office no longer
    // knows the field.
    text.replace(IncludeField(), QStringLiteral("LUMORANOFIELD"));
    const QByteArray out = text.toLatin1();
    // The replacement is ASCII, so the Latin-1 round trip is exact and equal bytes mean nothing
    // matched.
    return out == bytes ? QByteArray() : out;
  }
  if (suffix != QLatin1String("docx") && suffix != QLatin1String("odt")) return {};
  auto files = ZipFiles(bytes);
  if (!files) return {};
  bool changed = false;
  // .docx: the linked pictures' relationship ids, per part ("word/document.xml").
  std::map<QByteArray, QStringList> linkedIds;
  if (suffix == QLatin1String("docx"))
    for (const auto& [name, content] : *files) {
      if (!name.endsWith(".rels")) continue;
      static const QRegularExpression id(QStringLiteral("\\bId=\"([^\"]+)\""));
      const QString xml = QString::fromUtf8(content);
      QByteArray part = name;
      // Finds the part a .rels file describes: "word/_rels/document.xml.rels" loses "_rels/" and
      // then ".rels", giving "word/document.xml", the key later compared with entry names.
      part.replace("_rels/", "");
      part.chop(5);  // ".rels"
      // From each external image relationship only the Id value is kept, listed under its part.
      for (auto it = ExternalPictureRelationship().globalMatch(xml); it.hasNext();) {
        const auto m = id.match(it.next().captured(0));
        if (m.hasMatch()) linkedIds[part] << m.captured(1);
      }
    }
  for (auto& [name, content] : *files) {
    QString text;
    if (suffix == QLatin1String("docx") && name.endsWith(".rels")) {
      text = QString::fromUtf8(content);
      // With the relationships gone, the office has no reference left to fetch.
      text.replace(ExternalPictureRelationship(), QString());
    } else if (suffix == QLatin1String("docx") && linkedIds.count(name)) {
      // The drawings that show them go too, or the office draws a
      // placeholder picture in their place.
      text = QString::fromUtf8(content);
      static const QRegularExpression drawing(QStringLiteral("<w:drawing>.*?</w:drawing>|<w:pict>.*?</w:pict>"),
                                              QRegularExpression::DotMatchesEverythingOption);
      const QStringList& ids = linkedIds[name];
      QString kept;
      qsizetype from = 0;
      // Rebuilds the part from the text between matches. Each w:drawing or w:pict that contains
      // one of the part's linked ids in quotes, as in r:link="rId5", is dropped, and the others
      // are kept. The lazy .*? ends each match at its own closing tag.
      for (auto it = drawing.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        bool linked = false;
        for (const QString& id : ids) linked = linked || m.captured(0).contains(QLatin1Char('"') + id + QLatin1Char('"'));
        kept += text.mid(from, m.capturedStart() - from);
        if (!linked) kept += m.captured(0);
        from = m.capturedEnd();
      }
      text = kept + text.mid(from);
    } else if (suffix == QLatin1String("odt") && (name == "content.xml" || name == "styles.xml")) {
      text = QString::fromUtf8(content);
      // Outside .odt images are pointed at a fixed path inside the package, with group 1 keeping
      // the start of the tag.
      text.replace(OutsidePicture(), QStringLiteral("\\1Pictures/linked-picture-left-out\""));
    } else {
      continue;
    }
    const QByteArray updated = text.toUtf8();
    if (updated != content) {
      content = updated;
      changed = true;
    }
  }
  // Only a changed package is rebuilt, uncompressed, through MakeZip.
  return changed ? MakeZip(*files) : QByteArray();
}

QString LinkedPicturesNote(int count) {
  return UiText("noteLinkedPictures", QStringLiteral("рисунков, вставленных ссылкой на файл или адрес в сети: %1 - не взяты (они не хранятся в "
                        "документе); вставьте сами рисунки"))
      .arg(count);
}

// Handles each img tag that the office marked name="lumora-formula-N". It reads the metafile saved
// beside the HTML as "<html>-formula-N.emf" (up to 8 MiB), renders it at twice its size to a PNG
// next to it, and points the tag there with an explicit width and height. Tags without that name,
// and tags whose rendering or writing fails, stay as they were; the text between tags is copied
// unchanged.
QString WithSharpFormulas(const QString& html, const QString& htmlFile) {
  static const QRegularExpression imgRe(QStringLiteral("<img\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression nameRe(QStringLiteral("\\bname=\"lumora-formula-([0-9]{1,6})\""));
  static const QRegularExpression srcRe(QStringLiteral("\\bsrc=\"[^\"]*\""), QRegularExpression::CaseInsensitiveOption);
  // Width and height are read with or without quotes. The backreference makes the quotes pair up,
  // and the lookahead refuses numbers longer than five digits.
  static const QRegularExpression widthRe(QStringLiteral("\\s*\\bwidth=(\"?)([0-9]{1,5})\\1(?![0-9])"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression heightRe(QStringLiteral("\\s*\\bheight=(\"?)([0-9]{1,5})\\1(?![0-9])"), QRegularExpression::CaseInsensitiveOption);
  const QFileInfo info(htmlFile);
  QString out;
  qsizetype from = 0;
  for (auto it = imgRe.globalMatch(html); it.hasNext();) {
    const auto img = it.next();
    QString tag = img.captured(0);
    const auto name = nameRe.match(tag);
    if (name.hasMatch()) {
      QFile emf(htmlFile + QStringLiteral("-formula-%1.emf").arg(name.captured(1)));
      const QByteArray bytes = emf.size() <= (8 << 20) && emf.open(QIODevice::ReadOnly) ? emf.readAll() : QByteArray();
      const std::string metafile = bytes.toStdString();
      // The size the text shows it at, or the metafile's own.
      int width = widthRe.match(tag).captured(2).toInt();
      int height = heightRe.match(tag).captured(2).toInt();
      int ownWidth = 0;
      int ownHeight = 0;
      const bool sized = lumora::pictures::EmfPictureSize(metafile, ownWidth, ownHeight);
      // A missing or zero size in the tag falls back to the metafile's own size; if that is
      // unknown too, both stay 0 and nothing is rendered.
      if (width <= 0 || height <= 0) {
        width = sized ? ownWidth : 0;
        height = sized ? ownHeight : 0;
      } else if (sized && std::abs(qint64{width} * ownHeight - qint64{height} * ownWidth) * 10 > qint64{width} * ownHeight) {
        // A frame whose proportions are not the formula's (a document that
        // never laid it out) would stretch it: the line height stays.
        width = std::max(1, (height * ownWidth + ownHeight / 2) / ownHeight);
      }
      std::string png;
      std::string error;
      // The "-2x" suffix marks the picture as drawn at double size, and FlattenHtml keeps that
      // marker in the picture's new name.
      const QString pngName = info.fileName() + QStringLiteral("-formula-%1-2x.png").arg(name.captured(1));
      if (width > 0 && height > 0 &&
          lumora::pictures::RenderMetafileToPng(metafile, 2 * width, 2 * height, png, error) &&
          WriteFile(info.dir().filePath(pngName), QByteArray::fromStdString(png))) {
        tag.replace(srcRe, QStringLiteral("src=\"%1\"").arg(pngName));
        tag.remove(widthRe);
        tag.remove(heightRe);
        // Index 4 falls right after "<img". The size written is the display size, half the
        // rendered pixels.
        tag.insert(4, QStringLiteral(" width=\"%1\" height=\"%2\"").arg(width).arg(height));
      }
    }
    out += html.mid(from, img.capturedStart() - from) + tag;
    from = img.capturedEnd();
  }
  return out + html.mid(from);
}

// Parses the office's HTML into a scratch document whose base URL is its folder. It then copies
// that document block by block into a new one that keeps character formats, pictures and tables
// but drops list and block formatting. skippedPictures, when given, counts the picture characters
// left out because their file is not one the office wrote beside the HTML.
std::unique_ptr<QTextDocument> FlattenHtml(const QString& html, const QString& htmlFolder, int* skippedPictures) {
  QTextDocument source;
  const QUrl base = QUrl::fromLocalFile(QDir(htmlFolder).absolutePath() + QLatin1Char('/'));
  source.setMetaInformation(QTextDocument::DocumentUrl, base.toString());
  source.setBaseUrl(base);
  source.setHtml(html);

  auto doc = std::make_unique<QTextDocument>();
  QTextCursor out(doc.get());
  int pictures = 0;
  // One block's text and pictures at the cursor; list markup goes, bullets
  // stay as text.
  const auto copyBlock = [&](const QTextBlock& block) {
    if (IsBullet(block.textList())) out.insertText(QStringLiteral("• "), block.charFormat());
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid()) continue;
      const QTextCharFormat format = f.charFormat();
      if (!format.isImageFormat()) {
        out.insertText(WithoutControlCharacters(f.text()), format);
        continue;
      }
      // Only the pictures the office wrote beside its HTML; a document may
      // name any file or address for a linked picture.
      const QUrl url = base.resolved(QUrl(format.toImageFormat().name()));
      const bool beside = url.isLocalFile() && !url.path().contains(QLatin1String("/../")) &&
                          url.toLocalFile().startsWith(QDir(htmlFolder).absolutePath() + QLatin1Char('/'));
      const QByteArray bytes = beside ? PictureBytes(source, format.toImageFormat().name()) : QByteArray();
      // An image fragment spans one character per picture, so each character gets its own
      // resource; these are named imported-1, imported-2 and so on across the whole document.
      for (int k = 0; k < f.length(); ++k) {
        if (bytes.isEmpty()) {
          // A picture the office did not write: a link in the document.
          if (skippedPictures) ++*skippedPictures;
          continue;
        }
        // A picture drawn at twice its size keeps saying so in its name.
        const QString name = QStringLiteral("imported-%1").arg(++pictures) +
                             (IsDoubleSizePicture(url.fileName()) ? QStringLiteral("-2x") : QString());
        doc->addResource(QTextDocument::ImageResource, QUrl(name), bytes);
        QTextImageFormat image = format.toImageFormat();
        image.setName(name);
        out.insertImage(image);
      }
    }
  };
  // A table stays a table of plain cells (rows, columns, merged cells and
  // header rows); a table inside a cell becomes paragraphs of that cell.
  const auto copyTable = [&](QTextTable* from) {
    QTextTableFormat format;
    format.setHeaderRowCount(from->format().headerRowCount());
    QTextTable* to = out.insertTable(from->rows(), from->columns(), format);
    for (int r = 0; r < from->rows(); ++r)
      for (int c = 0; c < from->columns(); ++c) {
        const QTextTableCell cell = from->cellAt(r, c);
        // Spans are merged first, and only from each span's top-left cell, so the cellAt calls
        // that follow on the new table reach the merged cells.
        if (cell.row() == r && cell.column() == c && (cell.rowSpan() > 1 || cell.columnSpan() > 1))
          to->mergeCells(r, c, cell.rowSpan(), cell.columnSpan());
      }
    for (int r = 0; r < from->rows(); ++r)
      for (int c = 0; c < from->columns(); ++c) {
        const QTextTableCell cell = from->cellAt(r, c);
        // Cells covered by a span are skipped, since their content belongs to the span's origin
        // cell.
        if (cell.row() != r || cell.column() != c) continue;
        out = to->cellAt(r, c).firstCursorPosition();
        bool firstInCell = true;
        // Every block in the cell's range is copied as a paragraph, the blocks of any nested table
        // included; this is how a nested table is flattened.
        for (QTextBlock b = source.findBlock(cell.firstPosition()); b.isValid() && b.position() <= cell.lastPosition();
             b = b.next()) {
          // The cell already holds its first block, so each further block starts a new one.
          if (!firstInCell) out.insertBlock(QTextBlockFormat(), b.charFormat());
          firstInCell = false;
          copyBlock(b);
        }
      }
    // Qt keeps an empty block after every table: the text goes on there.
    out = to->lastCursorPosition();
    out.movePosition(QTextCursor::NextBlock);
  };
  // A table whose cells hold task numbers, variant letters or numbered
  // items lays out the tasks themselves (a matching task written as two
  // columns, say): its cells become paragraphs for the task grammar.
  const auto laysOutTasks = [&](QTextTable* table) {
    for (QTextBlock b = source.findBlock(table->firstPosition()); b.isValid() && b.position() <= table->lastPosition();
         b = b.next())
      if (ReadParagraphMarker(b.text().trimmed()).kind != MarkerKind::None) return true;
    return false;
  };
  // Starts true because the new document already holds one empty block. This keeps an extra empty
  // paragraph out of the first line and out of the text after a table.
  bool atEmptyBlock = true;
  for (QTextBlock block = source.begin(); block.isValid(); block = block.next()) {
    // A table that lays out tasks is not kept as a table: its blocks fall through to the code
    // below and are copied one by one as paragraphs.
    if (QTextTable* table = OuterTable(block); table && !laysOutTasks(table)) {
      if (!atEmptyBlock) out.insertBlock(QTextBlockFormat(), block.charFormat());
      copyTable(table);
      atEmptyBlock = true;
      // Past the table's last block.
      block = source.findBlock(table->lastPosition());
      continue;
    }
    if (!atEmptyBlock) out.insertBlock(QTextBlockFormat(), block.charFormat());
    atEmptyBlock = false;
    copyBlock(block);
  }
  return doc;
}

// Without a configured folder, the seed lives in the user's generic cache folder under
// lumora/libreoffice-profile.
DocumentImporter::DocumentImporter(OfficeSettings settings) : settings_(std::move(settings)) {
  if (settings_.seedFolder.isEmpty())
    settings_.seedFolder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           QStringLiteral("/lumora/libreoffice-profile");
}

// An absolute program path is used only if it is executable, and a bare name is searched on PATH;
// an empty result means no office was found.
QString DocumentImporter::findProgram() const {
  if (QFileInfo(settings_.program).isAbsolute())
    return QFileInfo(settings_.program).isExecutable() ? settings_.program : QString();
  return QStandardPaths::findExecutable(settings_.program);
}

bool DocumentImporter::ensureSeed(const QString& program, QString& error) {
  const QString seed = settings_.seedFolder;
  const QString ready = seed + QStringLiteral("/.lumora-seed");
  // The mark file, written last, is the only sign of a finished seed; a folder without it counts
  // as absent.
  if (QFileInfo::exists(ready)) return true;
  const QString parent = QFileInfo(seed).absolutePath();
  QDir().mkpath(parent);
  // Built in a temporary folder beside the seed, which is removed when this function returns; only
  // the renamed profile outlives it.
  QTemporaryDir fresh(parent + QStringLiteral("/seed-XXXXXX"));
  if (!fresh.isValid()) {
    error = OfficeMissingText();
    return false;
  }
  const QString profile = fresh.path() + QStringLiteral("/profile");
  const QString job = fresh.path() + QStringLiteral("/job.txt");
  // The first start lays out the profile; the second, with the macro in
  // place, does the office's remaining first-start work and ends.
  ++runs_;
  const RunOutcome init = RunWithTimeout(
      program, OfficeArguments(profile, {QStringLiteral("--terminate_after_init")}), settings_.startTimeoutMs, {},
      cancelled_);
  ++runs_;
  // Without the version mark every import is slower, but still right.
  if (init == RunOutcome::Finished) MarkVersionSeen(program, profile);
  // The steps run in order and stop at the first failure: the macro is installed, an empty job
  // file is written, the macro run must finish, and then the mark is written into the profile.
  const bool ok = init == RunOutcome::Finished && InstallMacro(profile) && WriteFile(job, QByteArray()) &&
                  RunWithTimeout(program, OfficeArguments(profile, {MacroCall(job)}), settings_.startTimeoutMs, {},
                                 cancelled_) == RunOutcome::Finished &&
                  WriteFile(profile + QStringLiteral("/.lumora-seed"), QByteArray("1"));
  if (!ok) {
    // These errors name LibreOffice in place of a document. A first start that timed out reports
    // the start allowance in whole seconds, rounded down; a cancel reports the cancellation;
    // anything else reports a missing office.
    error = init == RunOutcome::TimedOut ? TimeoutText(QStringLiteral("LibreOffice"), settings_.startTimeoutMs / 1000)
            : cancelled_ && cancelled_()  ? CancelledText(QStringLiteral("LibreOffice"))
                                          : OfficeMissingText();
    return false;
  }
  // Another process may have made the seed meanwhile; either one serves. A
  // seed left half made (no mark) by a process that died goes.
  if (!QFileInfo::exists(ready)) QDir(seed).removeRecursively();
  // If a finished seed appeared meanwhile, the rename fails because the target exists, and this
  // profile is removed together with the temporary folder.
  QDir().rename(profile, seed);
  // True when a finished seed is in place, whichever process made it.
  return QFileInfo::exists(ready);
}

// Each pass of the loop is one office run over the remaining documents. A pass either settles
// every document, or blames one and queues the documents after it for another pass, so the batch
// shrinks each time.
void DocumentImporter::convertBatch(const QString& program, std::vector<ImportedDocument*> batch) {
  while (!batch.empty()) {
    QTemporaryDir run(QDir::tempPath() + QStringLiteral("/kvxConverter-office-XXXXXX"));
    const QString profile = run.path() + QStringLiteral("/profile");
    const QString outFolder = run.path() + QStringLiteral("/out");
    QString setupError;
    // Each run gets a fresh copy of the seed with the macro written again. If any setup step
    // fails, every remaining document gets the missing-office message.
    if (!run.isValid() || !CopyTree(settings_.seedFolder, profile) || !InstallMacro(profile) ||
        !QDir().mkpath(outFolder)) {
      for (ImportedDocument* d : batch) d->error = OfficeMissingText();
      return;
    }
    QByteArray job;
    std::vector<int> linked(batch.size(), 0);
    for (std::size_t k = 0; k < batch.size(); ++k) {
      // Fields that read other files are made inert in a copy of the
      // document; pictures linked from elsewhere are counted for the report.
      QString source = QFileInfo(batch[k]->file).absoluteFilePath();
      QFile in(source);
      // Files that cannot be read or are over 64 MiB go to the office as they are, with a
      // linked-picture count of 0 and no inert copy.
      if (in.open(QIODevice::ReadOnly) && in.size() <= (64 << 20)) {
        const QByteArray bytes = in.readAll();
        linked[k] = LinkedPictureCount(bytes, QFileInfo(source).suffix().toLower());
        const QByteArray inert = WithoutLinks(bytes, QFileInfo(source).suffix().toLower());
        // The copy is named by the document's position and keeps its suffix, for example
        // "in-2.docx".
        const QString copy = run.path() + QStringLiteral("/in-%1.%2").arg(k).arg(QFileInfo(source).suffix());
        if (!inert.isEmpty() && WriteFile(copy, inert)) source = copy;
      }
      // The job file has two lines per document, in batch order: the input's file URL, then the
      // URL of its output "k.html".
      job += QUrl::fromLocalFile(source).toEncoded() + "\n";
      job += QUrl::fromLocalFile(outFolder + QStringLiteral("/%1.html").arg(k)).toEncoded() + "\n";
    }
    const QString jobFile = run.path() + QStringLiteral("/job.txt");
    WriteFile(jobFile, job);
    // The time-out restarts with every finished document, so a long batch
    // is not cut off and a hanging document is found within one allowance.
    const auto finished = [&outFolder, count = batch.size()] {
      int done = 0;
      for (std::size_t k = 0; k < count; ++k) {
        const QString html = outFolder + QStringLiteral("/%1.html").arg(k);
        // A document counts as done once its HTML or its ".err" marker exists.
        if (QFileInfo::exists(html) || QFileInfo::exists(html + QStringLiteral(".err"))) ++done;
      }
      return done;
    };
    ++runs_;
    const RunOutcome outcome =
        RunWithStepTimeout(program, OfficeArguments(profile, {MacroCall(jobFile)}),
                           settings_.startTimeoutMs + settings_.documentTimeoutMs, settings_.documentTimeoutMs, finished,
                           cancelled_);

    std::vector<ImportedDocument*> again;
    bool cutOff = false;
    for (std::size_t k = 0; k < batch.size(); ++k) {
      ImportedDocument& d = *batch[k];
      const QString html = outFolder + QStringLiteral("/%1.html").arg(k);
      if (QFileInfo::exists(html + QStringLiteral(".err"))) {
        d.error = CannotLoadText(d.file);
      } else if (QFileInfo::exists(html)) {
        QFile f(html);
        if (!f.open(QIODevice::ReadOnly)) {
          d.error = CannotLoadText(d.file);
          continue;
        }
        int skipped = 0;
        d.document = FlattenHtml(WithSharpFormulas(QString::fromUtf8(f.readAll()), html), outFolder, &skipped);
        // The note gives the larger of the count found in the file and the number of pictures
        // FlattenHtml skipped, not their sum.
        if (std::max(skipped, linked[k]) > 0) d.notes << LinkedPicturesNote(std::max(skipped, linked[k]));
        // A result with no visible text and no picture (no object replacement character) is
        // reported as empty.
        const bool empty = d.document->toPlainText().trimmed().isEmpty() &&
                           !d.document->toRawText().contains(QChar::ObjectReplacementCharacter);
        if (empty) {
          d.document.reset();
          d.error = EmptyResultText(d.file);
        }
      } else if (outcome == RunOutcome::FailedToStart) {
        d.error = OfficeMissingText();
      } else if (outcome == RunOutcome::Cancelled) {
        d.error = CancelledText(d.file);
      } else if (!cutOff) {
        // The office stopped here: this document is the one it could not finish.
        cutOff = true;
        // The time it really had: the first document of a run also waits
        // for the office to start.
        const int allowedMs = settings_.documentTimeoutMs + (k == 0 ? settings_.startTimeoutMs : 0);
        // The allowance is rounded up to whole seconds: 30500 ms is reported as 31.
        d.error = outcome == RunOutcome::TimedOut ? TimeoutText(d.file, (allowedMs + 999) / 1000) : CannotLoadText(d.file);
      } else {
        again.push_back(&d);
      }
    }
    batch = std::move(again);
  }
}

std::vector<ImportedDocument> DocumentImporter::importFiles(const QStringList& files) {
  // The result vector is sized once and never grows, so the pointers collected in office stay
  // valid through convertBatch.
  std::vector<ImportedDocument> result(static_cast<std::size_t>(files.size()));
  std::vector<ImportedDocument*> office;
  for (qsizetype k = 0; k < files.size(); ++k) {
    ImportedDocument& d = result[static_cast<std::size_t>(k)];
    d.file = files[k];
    const QFileInfo info(d.file);
    // Missing files, text files and unsupported files are settled here without the office, and so
    // are office documents whose bytes fail the check.
    if (!info.isFile()) {
      d.error = MissingFileText(d.file);
    } else if (info.suffix().toLower() == QLatin1String("txt")) {
      QFile f(d.file);
      if (!f.open(QIODevice::ReadOnly)) {
        d.error = CannotLoadText(d.file);
        continue;
      }
      d.document = std::make_unique<QTextDocument>();
      d.document->setPlainText(WithoutControlCharacters(DecodeTextFile(f.readAll())));
      if (d.document->toPlainText().trimmed().isEmpty()) {
        d.document.reset();
        d.error = EmptyResultText(d.file);
      }
    } else if (IsOfficeDocument(d.file)) {
      switch (CheckDocumentFile(d.file)) {
        case DocumentCheck::Ok: office.push_back(&d); break;
        case DocumentCheck::Protected: d.error = ProtectedText(d.file); break;
        case DocumentCheck::NotADocument: d.error = NotADocumentText(d.file); break;
      }
    } else {
      d.error = UnsupportedText(d.file);
    }
  }
  // The office is looked for, and the seed made, only when some document needs it.
  if (office.empty()) return result;
  const QString program = findProgram();
  QString error;
  if (program.isEmpty() || !ensureSeed(program, error)) {
    // A missing program gives every office document the missing-office message; otherwise each
    // gets ensureSeed's error.
    for (ImportedDocument* d : office) d->error = program.isEmpty() ? OfficeMissingText() : error;
    return result;
  }
  convertBatch(program, office);
  return result;
}

bool DocumentImporter::LoadWordDocument(const QString& file, QTextDocument& doc, QString& error,
                                        QStringList* notes) {
  error.clear();
  // Runs the full import on the one file; the notes are handed back even when the import fails.
  auto result = importFiles({file});
  if (notes) *notes = result.front().notes;
  if (!result.front().document) {
    error = result.front().error;
    return false;
  }
  // The caller's document is cleared only on success, then receives a rich copy of the whole
  // imported document.
  doc.clear();
  QTextCursor all(result.front().document.get());
  all.select(QTextCursor::Document);
  QTextCursor target(&doc);
  CopyRichSelection(all, target);
  return true;
}

}  // namespace lumora::converter
