#pragma once
// Importing teachers' documents without an office suite of their own:
// .doc, .docx, .rtf and .odt through LibreOffice Writer in headless mode,
// .txt directly (UTF-8 or Windows-1251). The office runs with a private
// profile copied from a seed made once (so it does not repeat its first-start
// work on every call), under a time-out, once for a whole batch; a macro
// turns every list label into text before it stores the document as HTML.
// The result is a QTextDocument: paragraphs with b/i/u/sub/sup, pictures as
// resources, bullets as text, tables flattened to paragraphs.
#include <QString>
#include <QStringList>
#include <QTextDocument>

#include <functional>
#include <memory>
#include <vector>

namespace lumora::converter {

struct OfficeSettings {
  // The LibreOffice program; a bare name is looked up in PATH.
  QString program = QStringLiteral("soffice");
  // Where the seeded profile is kept; empty: the user's cache folder.
  QString seedFolder;
  // Time allowed for starting the office, and for each document (counted
  // from the end of the one before).
  int startTimeoutMs = 90000;
  int documentTimeoutMs = 60000;
};

struct ImportedDocument {
  QString file;
  std::unique_ptr<QTextDocument> document;  // null on failure
  QString error;                            // Russian, for the teacher
  // What the import left out on purpose (pictures inserted as links), for
  // the report; the document itself was imported.
  QStringList notes;
};

class DocumentImporter {
 public:
  explicit DocumentImporter(OfficeSettings settings = {});

  // Every file in order; office documents share one office run (a document
  // that hangs is cut off by the time-out and the rest run again).
  std::vector<ImportedDocument> importFiles(const QStringList& files);

  // One document into doc (replacing its content).
  // notes, when given, gets what the import left out on purpose.
  bool LoadWordDocument(const QString& file, QTextDocument& doc, QString& error, QStringList* notes = nullptr);

  // Number of office runs made so far (the seed run included).
  int officeRuns() const { return runs_; }

  // Asked while the office works (from the importing thread); once it
  // says yes the office is ended and every unfinished document fails with
  // CancelledText.
  void setCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

 private:
  QString findProgram() const;
  bool ensureSeed(const QString& program, QString& error);
  void convertBatch(const QString& program, std::vector<ImportedDocument*> batch);

  OfficeSettings settings_;
  int runs_ = 0;
  std::function<bool()> cancelled_;
};

// Texts of import failures.
QString OfficeMissingText();
QString TimeoutText(const QString& file, int seconds);
QString CannotLoadText(const QString& file);
QString EmptyResultText(const QString& file);
QString UnsupportedText(const QString& file);
QString CancelledText(const QString& file);
QString ProtectedText(const QString& file);
QString NotADocumentText(const QString& file);

// A text file's characters: UTF-8 (with or without BOM) when the bytes are
// valid UTF-8, otherwise Windows-1251.
QString DecodeTextFile(const QByteArray& bytes);

// The HTML the office wrote as a flat document: paragraphs and plain tables
// (cells with paragraphs; no nested tables, lists or frames; a table whose
// cells hold task, variant or item markers becomes paragraphs), pictures
// loaded from htmlFolder into the document's own resources. A picture the
// HTML names anywhere else (a link in the document) is left out and
// counted in skippedPictures.
std::unique_ptr<QTextDocument> FlattenHtml(const QString& html, const QString& htmlFolder,
                                           int* skippedPictures = nullptr);

// The office's HTML with each formula's picture (an <img> named
// "lumora-formula-N", its metafile beside the HTML file as
// htmlFile + "-formula-N.emf") replaced by the metafile drawn at twice the
// size the HTML shows it, written beside the HTML with a name ending in
// "-2x.png"; the HTML keeps the size it shows. A formula whose metafile is
// missing or unreadable keeps the office's bitmap.
QString WithSharpFormulas(const QString& html, const QString& htmlFile);

// Pictures a document inserts as links to files or web addresses instead
// of holding them: the import never fetches or reads them. Counted from the
// document's own bytes (RTF INCLUDEPICTURE fields, external picture
// relationships of .docx, pictures of .odt outside the package).
int LinkedPictureCount(const QByteArray& bytes, const QString& suffix);
// The document without its links, so that the office neither reads nor
// fetches what they name: an RTF (or a ".doc" that is RTF) with its
// file-including fields made inert, a .docx without external picture
// relationships, an .odt whose outside pictures point nowhere. Empty when
// nothing had to change.
QByteArray WithoutLinks(const QByteArray& bytes, const QString& suffix);
QString LinkedPicturesNote(int count);

// Characters below U+0020 other than tab and line ends (left by field codes)
// removed.
QString WithoutControlCharacters(QString text);

}  // namespace lumora::converter
