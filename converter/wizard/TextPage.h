#pragma once
// The wizard's third page: the teacher's task text, with the markers the
// analysis reads highlighted and a context menu to cut, copy and paste.
#include <QWidget>

class QTextEdit;

namespace lumora::converter {

class MarkerHighlighter;

class TextPage : public QWidget {
  Q_OBJECT
 public:
  explicit TextPage(QWidget* parent = nullptr);

  QTextEdit& editor() const { return *reFullText_; }
  // No text and no picture.
  bool isEmpty() const;

 signals:
  void edited();
  // A word-processor document dropped or pasted as a file.
  void documentDropped(const QString& file);
  // The "Открыть документ..." button.
  void openDocumentRequested();

 private:
  QTextEdit* reFullText_ = nullptr;
  MarkerHighlighter* highlighter_ = nullptr;
};

}  // namespace lumora::converter
