#pragma once
// One question of a base as the pupil will see it in the browser: the
// title, the kind's hint, the question text and the answer controls, with
// the question's pictures from the picture folder. Texts pass the browser
// client's allow-list (PupilMarkup.h); the expected answer of a free-text
// question is never shown.
#include <QString>
#include <QTextBrowser>

#include <string_view>

#include <memory>

class QTemporaryDir;
class TQuestion;
class TQuestionBase;

namespace lumora::converter {

class QuestionPreview : public QTextBrowser {
  Q_OBJECT

 public:
  explicit QuestionPreview(QWidget* parent = nullptr);
  ~QuestionPreview() override;

  // Where the files named by "[img]" tags are.
  void setPictureFolder(const QString& folder);

  // Question index (from 0) of base; false, and an empty view, when the
  // base has no such question.
  bool showQuestion(const TQuestionBase& base, int index);

  // The page for question number (from 1) of count.
  // letters: the base's alphabet of variant letters (TBaseInfo::letters).
  static QString QuestionPage(const TQuestion& question, int number, int count, std::string_view letters = {});

 protected:
  // Pictures of the folder only: the page never reaches any other file or
  // any address.
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  class Document;

  QString folder_;
  std::unique_ptr<QTemporaryDir> converted_;  // metafiles drawn for display
};

}  // namespace lumora::converter
