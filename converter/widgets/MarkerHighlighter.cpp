/*
 * Colours the grammar's markers in a text document as QSyntaxHighlighter reaches each block. Each
 * block is split at line-break characters into lines, and each line is read by
 * ReadParagraphMarker. A task number is coloured only when StartsNextTask accepts it after the
 * last task number, and that number is carried from block to block in the block state. The formats
 * live in a five-entry array indexed by Marker, and each change of them goes through refresh,
 * which rehighlights with the document's signals blocked.
 */
#include "converter/widgets/MarkerHighlighter.h"

#include <QSignalBlocker>
#include <QTextDocument>

#include <algorithm>

#include "converter/TaskGrammar.h"

namespace lumora::converter {

namespace {

QTextCharFormat Bold(QColor colour) {
  // Foreground and weight only: a background would hide the analysis'
  // highlighting of unrecognised tasks.
  QTextCharFormat f;
  f.setForeground(colour);
  f.setFontWeight(QFont::Bold);
  return f;
}

std::size_t Index(MarkerHighlighter::Marker marker) { return static_cast<std::size_t>(marker); }

// Unicode line separator, newline, carriage return, vertical tab and form feed all end a line
// here. A manual line break inside a block appears in its text as U+2028.
bool IsLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return u == 0x2028 || u == u'\n' || u == u'\r' || u == 0x000B || u == 0x000C;
}

}  // namespace

MarkerHighlighter::MarkerHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
  formats_[Index(Marker::TaskNumber)] = Bold(QColor(0x0b, 0x53, 0x94));
  formats_[Index(Marker::Letter)] = Bold(QColor(0x27, 0x6e, 0x1f));
  formats_[Index(Marker::Item)] = Bold(QColor(0x74, 0x1b, 0x47));
  formats_[Index(Marker::Star)] = Bold(QColor(0xcc, 0x00, 0x00));
  formats_[Index(Marker::AnswerLine)] = Bold(QColor(0xb4, 0x5f, 0x06));
  // Now rather than on the next turn of the event loop, and quietly.
  refresh();
}

QTextCharFormat MarkerHighlighter::markerFormat(Marker marker) const { return formats_[Index(marker)]; }

void MarkerHighlighter::setMarkerFormat(Marker marker, const QTextCharFormat& format) {
  formats_[Index(marker)] = format;
  refresh();
}

void MarkerHighlighter::refresh() {
  if (!document()) return;
  // Blocking the document's signals keeps the format pass from being reported as a change of the
  // contents.
  const QSignalBlocker quiet(document());
  rehighlight();
}

void MarkerHighlighter::highlightBlock(const QString& text) {
  // previousBlockState is -1 for the first block, so the count of tasks seen starts at 0.
  int lastTask = std::max(previousBlockState(), 0);
  // A manual line break starts a paragraph of its own for the grammar.
  for (int start = 0; start <= text.size();) {
    int end = start;
    while (end < text.size() && !IsLineBreak(text[end])) ++end;
    const QString line = text.mid(start, end - start);
    const ParagraphMarker m = ReadParagraphMarker(line);
    switch (m.kind) {
      case MarkerKind::TaskNumber:
        if (StartsNextTask(lastTask, m.number)) {
          setFormat(start, m.length, formats_[Index(Marker::TaskNumber)]);
          lastTask = m.number;
        }
        break;
      case MarkerKind::Letter:
        // With a star, the letter format covers the text before it and the star alone gets its own
        // colour. For example, star 2 colours positions 0 and 1 as the letter and position 2 as
        // the star.
        if (m.star >= 0) {
          setFormat(start, m.star, formats_[Index(Marker::Letter)]);
          setFormat(start + m.star, 1, formats_[Index(Marker::Star)]);
        } else {
          setFormat(start, m.length, formats_[Index(Marker::Letter)]);
        }
        break;
      case MarkerKind::Item:
        setFormat(start, m.length, formats_[Index(Marker::Item)]);
        break;
      case MarkerKind::None:
        break;
    }
    // Eight characters are coloured, the length of "RIG_ANS:", at whatever place in the line
    // AnswerLineAt reports.
    if (const int at = AnswerLineAt(line); at >= 0) setFormat(start + at, 8, formats_[Index(Marker::AnswerLine)]);
    start = end + 1;
  }
  setCurrentBlockState(lastTask);
}

}  // namespace lumora::converter
