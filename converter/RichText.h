#pragma once
// Routines between formatted text in a QTextDocument and the stored forms of
// a question: the HTML subset of question texts, picture files with
// "[img]" tags, and back.
//
// Positions are those of QTextDocument::toRawText(), which equal cursor
// positions: a paragraph break is U+2029, a picture U+FFFC, a line break
// inside a paragraph U+2028, table cells end with U+FDD0/U+FDD1.
#include <QString>
#include <QTextImageFormat>
#include <vector>

class QTextBlock;
class QTextCursor;
class QTextTable;
class QTextDocument;

namespace lumora::converter {

// Case-sensitive replacement of every occurrence; the new text takes the
// formatting of the first replaced character. Returns the number of
// replacements. The search resumes right after the inserted text, so one
// pass over a run of repeated characters only shortens it ("    " with
// "  " -> " " leaves two blanks) and a replacement containing the searched
// text cannot loop.
int ReplaceAll(QTextDocument& doc, const QString& find, const QString& replacement);

// The whole text in the HTML subset of question texts: u, b, i, sub, sup
// nested in that order, "<", ">" and "&" escaped, a literal "<z/>" passed
// through, paragraph and line breaks as "<br/>", trimmed. A table becomes
// <table>, <tr>, <th> (header rows) and <td> with no attributes but
// rowspan/colspan for merged cells; a cell's paragraphs are its lines.
// Pictures not yet extracted are left out.
QString RichToHtml(const QTextDocument& doc);

// The outermost table a block lies in, or null.
QTextTable* OuterTable(const QTextBlock& block);

// Writes every picture of the document into folder as <MD5>.emf (MD5 of
// the whole file) and replaces it by "[img]<MD5>.emf[/img]". EMF and
// bitmaps (PNG, JPEG, GIF, BMP) are written as they are; other image data
// Qt can decode becomes PNG. Returns the number of pictures that could not
// be written (they stay in the document); error names the first.
// Every picture character of doc, in document order, with its format.
struct PicturePlace {
  int position;
  QTextImageFormat format;
};
std::vector<PicturePlace> PicturesOf(const QTextDocument& doc);

int ExtractPictures(QTextDocument& doc, const QString& folder, QString* error = nullptr);

// Turns the table markup RichToHtml writes ("<table><tr><td>…") back into
// tables; the cells' text keeps its other tags for ApplyTagFormat. Returns
// the number of tables made.
int ApplyTableMarkup(QTextDocument& doc);

// Turns "<tag>…</tag>" (tag: u, b, i, sup, sub) into formatted text.
void ApplyTagFormat(QTextDocument& doc, const QString& tag);

// Turns "[img]name[/img]" back into pictures loaded from folder; a tag whose
// file is missing or not a picture keeps its text with "[" made "[***".
// Returns the number of such broken tags.
int LoadPictures(QTextDocument& doc, const QString& folder);

// Copies source's selection, formatted and with its pictures, over the
// destination's selection (the destination may be another document).
void CopyRichSelection(const QTextCursor& source, QTextCursor& destination);

// The picture's bytes as the document holds them (resource or file);
// empty when it has none.
QByteArray PictureBytes(const QTextDocument& doc, const QString& name);

// True for a picture drawn at twice the size it is shown at (for sharp
// dense screens): its name ends in "-2x", before any extensions
// ("f-2x", "ab12-2x.emf"). Such a picture is shown at half its pixels.
bool IsDoubleSizePicture(const QString& name);

// True for bytes that start like an Enhanced Metafile.
bool IsEmf(const QByteArray& bytes);

}  // namespace lumora::converter
