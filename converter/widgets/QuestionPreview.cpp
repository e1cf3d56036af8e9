/*
 * Builds an HTML page for one question and shows it in a QTextBrowser whose document asks only
 * this widget for resources. QuestionPage puts together the title, the kind's hint, the question
 * text passed through PupilHtml, and an answer block chosen by the question's kind. showQuestion
 * clears the view and then sets that page. Pictures named by the page come from loadResource,
 * which maps the address back to a file in the picture folder. Ordinary images load directly. With
 * picture support built in, metafiles are drawn to JPEG files in a temporary folder kept for the
 * widget's life, and a placeholder is the fallback.
 */
#include "converter/widgets/QuestionPreview.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>

#include "converter/RichText.h"
#include "converter/UiTexts.h"
#include "converter/widgets/PupilMarkup.h"
#include "core/QuestionBase.h"

#ifdef LUMORA_HAVE_PICTURES
#include "pictures/PictureConverter.h"
#endif

namespace lumora::converter {

namespace {

QString Rich(const std::string& stored) { return PupilHtml(QString::fromStdString(stored)); }

// The hints of the browser client, word for word.
QString KindHint(std::string_view kind) {
  if (kind == kKindOne) return UiText("pvOne", QStringLiteral("Выберите один ответ"));
  if (kind == kKindMany) return UiText("pvMany", QStringLiteral("Выберите все верные ответы"));
  if (kind == kKindSequence) return UiText("pvSequence", QStringLiteral("Расставьте в правильном порядке"));
  if (kind == kKindMatch) return UiText("pvMatch", QStringLiteral("Для каждого пункта с буквой выберите подходящий ответ"));
  if (kind == kKindText) return UiText("pvText", QStringLiteral("Впишите ответ"));
  return {};
}

// The base's alphabet, as the pupil's page letters the variants.
QString Letter(int position, std::string_view letters) {
  return QString::fromStdString(ScreenLetter(static_cast<std::size_t>(position), letters));
}

// Each variant is a row with an empty box (a square for many answers, a circle for one), its
// letter from the base's alphabet and its text.
QString Choices(const TQuestion& q, bool many, std::string_view letters) {
  const QString box = many ? QStringLiteral("\u2610") : QStringLiteral("\u25CB");
  QString html = QStringLiteral("<table cellspacing=\"6\">");
  for (int i = 0; i < q.VariantsCount(); ++i)
    html += QStringLiteral("<tr><td>%1</td><td><b>%2</b></td><td>%3</td></tr>")
                .arg(box, Letter(i, letters), Rich(q.FVariants[static_cast<std::size_t>(i)].value));
  return html + QStringLiteral("</table>");
}

// Rows are numbered from 1 in stored order, with a handle and up and down arrows standing for the
// pupil's controls.
QString Sequence(const TQuestion& q) {
  QString html = QStringLiteral("<table cellspacing=\"6\">");
  for (int i = 0; i < q.VariantsCount(); ++i)
    html += QStringLiteral("<tr><td>\u283F</td><td><b>%1</b></td><td>%2</td><td>\u25B2 \u25BC</td></tr>")
                .arg(i + 1)
                .arg(Rich(q.FVariants[static_cast<std::size_t>(i)].value));
  return html + QStringLiteral("</table>");
}

// Variants with index 0 are the lettered rows, and every other variant is a chip repeated in each
// row. A question with 2 rows and 3 chips therefore shows the 3 chips twice.
QString Match(const TQuestion& q, std::string_view letters) {
  QString chips;
  for (const TVariant& v : q.FVariants)
    if (v.index != 0) chips += QStringLiteral("<td>%1</td>").arg(Rich(v.value));
  QString html = QStringLiteral("<table cellspacing=\"6\">");
  int row = 0;
  for (const TVariant& v : q.FVariants) {
    if (v.index != 0) continue;
    html += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td><td><table border=\"1\" cellpadding=\"4\" "
                           "cellspacing=\"2\"><tr>%3</tr></table></td></tr>")
                .arg(Letter(row++, letters), Rich(v.value), chips);
  }
  return html + QStringLiteral("</table>");
}

QString TextAnswer() {
  return QStringLiteral("<table border=\"1\" cellpadding=\"6\" width=\"60%\"><tr><td><font color=\"#888888\">%1"
                        "</font></td></tr></table>")
      .arg(UiText("pvYourAnswer", QStringLiteral("Ваш ответ")).toHtmlEscaped());
}

// A metafile that cannot be drawn here still shows where it stands.
QImage Placeholder(const QString& name) {
  // A 160 by 90 grey image with a border, and the caption followed by the file name in its centre.
  QImage image(160, 90, QImage::Format_RGB32);
  image.fill(QColor(0xee, 0xee, 0xee));
  QPainter p(&image);
  p.setPen(QColor(0x88, 0x88, 0x88));
  p.drawRect(0, 0, image.width() - 1, image.height() - 1);
  p.drawText(image.rect(), Qt::AlignCenter, UiText("pvPicture", QStringLiteral("Рисунок\n")) + name);
  return image;
}

}  // namespace

// Qt's document falls back to reading any local file a page names when its
// widget has no resource; this one asks the widget only.
class QuestionPreview::Document : public QTextDocument {
 public:
  explicit Document(QuestionPreview* preview) : QTextDocument(preview), preview_(preview) {}

 protected:
  // Every resource request goes through the widget's loadResource, so Qt's own fallback never
  // reads a file from disk.
  QVariant loadResource(int type, const QUrl& name) override { return preview_->loadResource(type, name); }

 private:
  QuestionPreview* preview_;
};

QuestionPreview::QuestionPreview(QWidget* parent) : QTextBrowser(parent) {
  // The document is replaced before any content is set, so each page load resolves its resources
  // through Document. Links are neither followed nor opened elsewhere.
  setDocument(new Document(this));
  setOpenLinks(false);
  setOpenExternalLinks(false);
}

QuestionPreview::~QuestionPreview() = default;

void QuestionPreview::setPictureFolder(const QString& folder) {
  folder_ = folder;
  // A trailing slash is added so that a picture name can be appended directly. An empty folder
  // stays empty, and then no pictures load.
  if (!folder_.isEmpty() && !folder_.endsWith(QLatin1Char('/'))) folder_ += QLatin1Char('/');
}

QString QuestionPreview::QuestionPage(const TQuestion& q, int number, int count, std::string_view letters) {
  // The title text comes through UiText and needs the %1 and %2 places for the number and the
  // count.
  QString html = UiText("pvTitle", QStringLiteral("<h3>Задание %1 из %2</h3>")).arg(number).arg(count);
  const QString hint = KindHint(q.FQuestionType);
  html += QStringLiteral("<p><font color=\"#555555\">%1</font></p>").arg(hint.toHtmlEscaped());
  html += QStringLiteral("<p>%1</p>").arg(Rich(q.FQuestion));
  if (q.FQuestionType == kKindOne) html += Choices(q, false, letters);
  else if (q.FQuestionType == kKindMany) html += Choices(q, true, letters);
  else if (q.FQuestionType == kKindSequence) html += Sequence(q);
  else if (q.FQuestionType == kKindMatch) html += Match(q, letters);
  else if (q.FQuestionType == kKindText) html += TextAnswer();  // the variant is the expected answer
  else html += UiText("pvUnsupported", QStringLiteral("<p>Этот вид задания не поддерживается.</p>"));
  return html;
}

bool QuestionPreview::showQuestion(const TQuestionBase& base, int index) {
  // Clearing first leaves the view empty when the index is out of range.
  document()->clear();
  if (index < 0 || index >= base.QuestionsCount()) return false;
  setHtml(QuestionPage(*base.FQuestions[static_cast<std::size_t>(index)], index + 1, base.QuestionsCount(),
                       base.FInfo.letters));
  return true;
}

QVariant QuestionPreview::loadResource(int type, const QUrl& name) {
  if (type != QTextDocument::ImageResource || folder_.isEmpty()) return {};
  // The address must be /images/name under the same check PupilHtml applies, so only files
  // directly in the folder can be read.
  const QString picture = PupilPictureName(name.toString());
  if (picture.isEmpty()) return {};
  QFile file(folder_ + picture);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  if (!IsEmf(bytes)) {
    QImage image = QImage::fromData(bytes);
    // Shown at half its pixels, as the pupil's page shows it.
    if (IsDoubleSizePicture(picture)) image.setDevicePixelRatio(2.0);
    // Bytes that do not decode to an image give an empty QVariant rather than a null image.
    return image.isNull() ? QVariant() : QVariant(image);
  }
#ifdef LUMORA_HAVE_PICTURES
  // The same drawing the server makes for the browser.
  if (!converted_) converted_ = std::make_unique<QTemporaryDir>();
  const QString jpeg = converted_->filePath(picture + QStringLiteral(".jpg"));
  std::string error;
  if (converted_->isValid() &&
      (QFileInfo::exists(jpeg) ||
       lumora::pictures::ConvertPictureToJpeg(file.fileName().toStdString(), jpeg.toStdString(), error))) {
    QImage image(jpeg);
    if (!image.isNull()) return image;
  }
#endif
  // Reached when the metafile cannot be drawn, or when the program is built without picture
  // support.
  return Placeholder(picture);
}

}  // namespace lumora::converter
