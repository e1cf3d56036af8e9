#pragma once
// The wizard's third page: the teacher's task text, with the markers the
// analysis reads highlighted and a context menu to cut, copy and paste.
#include <QWidget>

#include "converter/wizard/WizardPage.h"

class QTextDocument;
class QTextEdit;

namespace lumora::converter {

class MarkerHighlighter;

class TextPage : public QWidget, public WizardPage {
  Q_OBJECT
 public:
  explicit TextPage(QWidget* parent = nullptr);

  QTextEdit& editor() const { return *reFullText_; }
  // No text and no picture.
  bool isEmpty() const;
  // A document's text into the editor: in place of an empty text, else at
  // the caret, so that nothing typed is lost.
  void insertDocument(const QTextDocument& document);

  WizardFooter footer() const override;
  bool nextEnabled() const override { return !isEmpty(); }
  void shown(WizardSession& session) override;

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
