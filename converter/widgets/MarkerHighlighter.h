#pragma once
// Live highlighting of the task grammar's markers while the teacher types:
// task numbers "1.", variant letters "A)", item numbers "1)", the right-
// answer "*" and "RIG_ANS:". Only the display formats change; the document's
// text, formats, undo stack and modified flag stay as they are.
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <array>

namespace lumora::converter {

class MarkerHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  enum class Marker { TaskNumber, Letter, Item, Star, AnswerLine };

  explicit MarkerHighlighter(QTextDocument* document);

  QTextCharFormat markerFormat(Marker marker) const;
  void setMarkerFormat(Marker marker, const QTextCharFormat& format);

  // Highlights the whole document again. Unlike rehighlight(), the document
  // does not report a change of its contents, so that a text-changed flag
  // kept by the window stays honest.
  void refresh();

 protected:
  // The block state is the number of the last task seen, so that a task
  // number is shown only where the analysis will take it.
  void highlightBlock(const QString& text) override;

 private:
  std::array<QTextCharFormat, 5> formats_;
};

}  // namespace lumora::converter
