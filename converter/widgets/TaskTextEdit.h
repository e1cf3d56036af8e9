#pragma once
// The teacher's task text editor. Pasted content arrives the way the task
// grammar reads it: list numbers ("1.", "2.") become characters of the text,
// since tasks are found by the numbers in the text, and pictures (image data,
// or <img> in pasted HTML) become pictures held by the document itself.
// A word-processor document dropped or pasted as a file is handed to the
// import instead of having its path typed into the text.
#include <QTextEdit>

class QMimeData;

namespace lumora::converter {

class TaskTextEdit : public QTextEdit {
  Q_OBJECT

 public:
  explicit TaskTextEdit(QWidget* parent = nullptr);

  // .doc, .docx, .odt and .rtf, in any letter case.
  static bool IsImportableDocument(const QString& path);

 signals:
  void documentDropped(const QString& path);

 protected:
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The first importable document among the source's local files, or empty.
  static QString DocumentIn(const QMimeData* source);
  void insertHtml(const QMimeData& source);
  void insertPicture(const QByteArray& bytes);
  QString freshPictureName();

  int pictures_ = 0;
};

}  // namespace lumora::converter
