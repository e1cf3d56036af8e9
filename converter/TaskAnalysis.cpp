/*
 * Turns an editor document of numbered tasks into the questions of a TQuestionBase, and a base
 * back into editor text. AnalyseDocument normalises the editor text and parses it into tasks. For
 * each recognised task it copies every piece into a scratch document, strips set-apart emphasis,
 * writes the pictures and stores the resulting HTML; tasks it cannot store are highlighted in
 * yellow. Emphasis carried by some but not all answer letters is taken as a possible mark of the
 * right answer, depending on the options. AnalysisSummary and ViewHtmlPage render the filled base
 * as HTML, while BaseToTaskText and LoadBaseText rebuild the editor text, applying tags before
 * pictures and entities.
 */
#include "converter/TaskAnalysis.h"

#include <QBrush>
#include <QColor>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>
#include <cstring>
#include <memory>

#include "converter/RichText.h"
#include "core/QuestionBase.h"

namespace lumora::converter {

const QString kNoTasksMessage = QStringLiteral(
    "Не удалось найти ни одного задания, проверьте нумерацию заданий. Она должна быть в "
    "формате\r\n1.\r\n2.\r\n3.\r\n...\r\nНет ли пробелов перед номером? Не стоят ли пробелы между номером и точкой?");

QString UnrecognisedQuestion(int count) {
  return QStringLiteral("Имеются нераспознанные задания (%1), желаете их пропустить?").arg(count);
}

QString EmphasisQuestion(int tasks) {
  return QStringLiteral("В заданиях без отметки \"*\" (%1) один из вариантов выделен шрифтом или цветом. "
                        "Выделенный вариант считать верным?\r\n(Выделение в любом случае убирается: ученики его "
                        "не увидят.)")
      .arg(tasks);
}

// All edits form one edit block, so they undo as one step. Walking the list from its end keeps the
// positions of earlier edits valid, provided the list is ascending and its edits do not overlap.
// An empty text deletes the span; otherwise the text replaces it, or is inserted when the length
// is zero.
void ApplyEdits(QTextDocument& doc, const std::vector<TextEdit>& edits) {
  QTextCursor c(&doc);
  c.beginEditBlock();
  for (auto e = edits.rbegin(); e != edits.rend(); ++e) {
    c.setPosition(e->position);
    c.setPosition(e->position + e->length, QTextCursor::KeepAnchor);
    if (e->text.isEmpty()) c.removeSelectedText();
    else c.insertText(e->text);
  }
  c.endEditBlock();
}

namespace {

// Renders one range of doc as stored question HTML. The range is copied into a scratch document,
// so stripping emphasis and extracting pictures never alter the editor. strip is a mask of
// kBold/kItalic/kUnderline/kColour whose kinds are reset on the whole copy. Pictures that fail to
// save are added to failedPictures rather than reset, so one counter can collect the failures of
// every piece of a task.
QString PieceHtml(const QTextDocument& doc, TextRange range, const QString& folder, int& failedPictures,
                  unsigned strip = 0) {
  QTextDocument scratch;
  QTextCursor source(const_cast<QTextDocument*>(&doc));
  source.setPosition(range.start);
  source.setPosition(range.end, QTextCursor::KeepAnchor);
  QTextCursor target(&scratch);
  CopyRichSelection(source, target);
  if (strip != 0) {
    QTextCharFormat plain;
    if (strip & kBold) plain.setFontWeight(QFont::Normal);
    if (strip & kItalic) plain.setFontItalic(false);
    if (strip & kUnderline) plain.setFontUnderline(false);
    if (strip & kColour) plain.setForeground(QBrush());
    QTextCursor all(&scratch);
    all.select(QTextCursor::Document);
    all.mergeCharFormat(plain);
  }
  failedPictures += ExtractPictures(scratch, folder);
  return RichToHtml(scratch);
}

// Merges only the background, so the teacher's other formatting stays; AnalyseDocument clears all
// backgrounds before parsing, so each run shows only its own highlights.
void Highlight(QTextDocument& doc, TextRange range) {
  QTextCursor c(&doc);
  c.setPosition(range.start);
  c.setPosition(range.end, QTextCursor::KeepAnchor);
  QTextCharFormat yellow;
  yellow.setBackground(Qt::yellow);
  c.mergeCharFormat(yellow);
}

std::string Std(const QString& s) { return s.toStdString(); }

// Emphasis bits of one format. Bold starts at DemiBold weight. Colour needs an RGB spread above 60
// and an HSV value above 40: pure red (255,0,0) has spread 255 and counts, while grey
// (128,128,128) has spread 0 and dark navy (0,0,40) has spread 40, so neither counts.
unsigned EmphasisOfFormat(const QTextCharFormat& f) {
  unsigned e = 0;
  if (f.fontWeight() >= QFont::DemiBold) e |= kBold;
  if (f.fontItalic()) e |= kItalic;
  if (f.fontUnderline()) e |= kUnderline;
  const QBrush brush = f.foreground();
  if (brush.style() != Qt::NoBrush) {
    // Near-black and grey text is ordinary text, whatever the document wrote.
    const QColor c = brush.color();
    const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
    if (spread > 60 && c.value() > 40) e |= kColour;
  }
  return e;
}

// Names the letters at the given indices as "x), y)", joined by ", ". Each name is the first
// character of the letter's paragraph in raw, which callers pass as the teacher's written text.
// When no paragraph range is found, the name falls back to Latin 'A' plus the index.
QString LetterList(const ParsedTask& task, const std::vector<int>& letters, const QString& raw) {
  QStringList names;
  for (int k : letters) {
    // The teacher's own letter, as the paragraph writes it.
    const TaskPiece& p = task.letters[static_cast<std::size_t>(k)];
    QString letter = QString(QChar(static_cast<char16_t>(u'A' + k)));
    if (auto r = ParagraphRange(raw, p.paragraph)) letter = raw.mid(r->start, 1);
    names << letter + QLatin1Char(')');
  }
  return names.join(QStringLiteral(", "));
}

}  // namespace

// Russian words for the emphasis bits, in the order bold, italic, underline, colour. Two or more
// are joined as "x, y и z", one stands alone and none gives an empty string.
QString EmphasisName(unsigned emphasis) {
  QStringList names;
  if (emphasis & kBold) names << QStringLiteral("жирным шрифтом");
  if (emphasis & kItalic) names << QStringLiteral("курсивом");
  if (emphasis & kUnderline) names << QStringLiteral("подчёркиванием");
  if (emphasis & kColour) names << QStringLiteral("цветом");
  if (names.size() <= 1) return names.join(QString());
  const QString last = names.takeLast();
  return names.join(QStringLiteral(", ")) + QStringLiteral(" и ") + last;
}

// Emphasis shared by every counted character of the range, found by ANDing the masks. Pictures and
// characters for which IsTaskBlank holds are skipped. A variant only half in bold therefore loses
// kBold. When no character counts, the result is 0 rather than the full mask.
unsigned EmphasisOf(const QTextDocument& doc, TextRange range) {
  unsigned all = kBold | kItalic | kUnderline | kColour;
  bool any = false;
  for (QTextBlock block = doc.findBlock(range.start); block.isValid() && block.position() < range.end;
       block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid() || f.charFormat().isImageFormat()) continue;
      const QString text = f.text();
      for (int k = 0; k < text.size(); ++k) {
        const int p = f.position() + k;
        if (p < range.start || p >= range.end || IsTaskBlank(text[k])) continue;
        any = true;
        all &= EmphasisOfFormat(f.charFormat());
      }
    }
  return any ? all : 0;
}

// Only tasks with at least two letters, no items and no answer line qualify. A kind counts when
// some letters, but not all, carry it. With four letters and only the third in bold, the result is
// emphasis kBold and letters {2}. With every letter in bold, nothing is set apart. With one letter
// bold and another italic, both kinds are recorded and both letters are set apart.
SetApart FindSetApart(const QTextDocument& doc, const ParsedTask& task) {
  SetApart found;
  const int n = static_cast<int>(task.letters.size());
  if (n < 2 || !task.items.empty() || task.hasAnswerLine) return found;
  std::vector<unsigned> emphasis;
  for (const TaskPiece& p : task.letters) emphasis.push_back(EmphasisOf(doc, p.range));
  std::vector<bool> apart(static_cast<std::size_t>(n), false);
  for (unsigned a : {kBold, kItalic, kUnderline, kColour}) {
    const auto count = std::count_if(emphasis.begin(), emphasis.end(), [a](unsigned e) { return (e & a) != 0; });
    if (count == 0 || count == n) continue;
    found.emphasis |= a;
    for (int k = 0; k < n; ++k)
      if (emphasis[static_cast<std::size_t>(k)] & a) apart[static_cast<std::size_t>(k)] = true;
  }
  for (int k = 0; k < n; ++k)
    if (apart[static_cast<std::size_t>(k)]) found.letters.push_back(k);
  return found;
}

AnalysisResult AnalyseDocument(QTextDocument& doc, const QString& pictureFolder, TQuestionBase& base,
                               const AnalysisProgress& progress, const AnalysisOptions& options) {
  AnalysisResult result;
  // The editor keeps the teacher's letters (flag true), while the parser reads a second
  // normalisation of the same text.
  ApplyEdits(doc, SplitInlineVariants(doc.toRawText()));
  // The teacher's letters stay in the editor; the grammar reads them mapped
  // to Latin in a copy of the same length.
  ApplyEdits(doc, NormalizeTaskText(doc.toRawText(), true));
  QString written = doc.toRawText();
  QString raw = ApplyEdits(written, NormalizeTaskText(written));
  // ParseTasks uses positions of raw against written, so both must have the same length. When they
  // differ, the full normalisation is applied to the editor itself and both strings become its
  // text.
  if (raw.size() != written.size()) {
    ApplyEdits(doc, NormalizeTaskText(written));
    raw = written = doc.toRawText();
  }
  {
    // Earlier highlighting goes.
    QTextCursor all(&doc);
    all.select(QTextCursor::Document);
    QTextCharFormat plain;
    plain.setBackground(Qt::NoBrush);
    all.mergeCharFormat(plain);
  }
  result.listing = ParseTasks(raw, written);
  // The base is cleared, so result.added below counts only this run's questions.
  base.Clear();
  for (std::size_t t = 0; t < result.listing.tasks.size(); ++t) {
    ParsedTask& task = result.listing.tasks[t];
    if (progress) progress(task.number, task.whole.end, doc.characterCount());
    const SetApart apart = FindSetApart(doc, task);
    if (!apart.letters.empty()) {
      const QString letters = LetterList(task, apart.letters, written);
      const QString how = EmphasisName(apart.emphasis);
      // Three cases. With the option on, the set-apart letters become the marked answers and a
      // non-blocking note is added. With it off, the blocking "not marked" reasons gain a hint and
      // the offer is counted. When the task does not lack only marks, the emphasis is only
      // reported, together with any "*" marks that differ from it.
      if (LacksOnlyMarks(task) && options.emphasisMarks) {
        MarkLetters(task, apart.letters);
        task.issues.push_back({task.paragraph,
                               QStringLiteral("верным считается выделенный %1 вариант %2; выделение убрано, "
                                              "ученики его не увидят")
                                   .arg(how, letters),
                               false});
      } else if (LacksOnlyMarks(task)) {
        ++result.emphasisOffers;
        for (TaskIssue& i : task.issues)
          if (i.blocking && i.reason == kNotMarkedReason)
            i.reason += QStringLiteral("; вариант %1 выделен %2 - отметьте его \"*\" или считайте выделенный "
                                       "вариант верным")
                            .arg(letters, how);
      } else {
        std::vector<int> marked;
        for (std::size_t k = 0; k < task.letters.size(); ++k)
          if (task.letters[k].marked) marked.push_back(static_cast<int>(k));
        QString reason = QStringLiteral("вариант %1 выделен %2; выделение убрано, ученики его не увидят")
                             .arg(letters, how);
        if (!marked.empty() && marked != apart.letters)
          reason += QStringLiteral(" (верными остаются отмеченные \"*\": %1)").arg(LetterList(task, marked, written));
        task.issues.push_back({task.paragraph, reason, false});
      }
    }
    // Only the kinds that set a letter apart are stripped, and only from those letters.
    std::vector<unsigned> strip(task.letters.size(), 0u);
    for (int k : apart.letters) strip[static_cast<std::size_t>(k)] = apart.emphasis;
    if (task.recognised()) {
      auto q = std::make_unique<TQuestion>();
      int failed = 0;
      q->SetQuestion(Std(PieceHtml(doc, task.question.range, pictureFolder, failed)));
      q->FQuestionType = std::string(KindName(task.kind));
      std::string key;
      std::vector<std::int32_t> letterIds;
      for (std::size_t k = 0; k < task.letters.size(); ++k) {
        const TaskPiece& p = task.letters[k];
        q->AddVariant(TVariant{0, Std(PieceHtml(doc, p.range, pictureFolder, failed, strip[k])), 0});
        letterIds.push_back(q->FVariants.back().id);
        // The key lists the IDs of the marked letters, each followed by a comma.
        if (p.marked) key += std::to_string(letterIds.back()) + ",";
      }
      for (std::size_t k = 0; k < task.items.size(); ++k) {
        // For matching, each item pairs with the letter at the same index as "letterId=itemId,",
        // and items beyond the letters pair with "0". For other kinds, the item IDs are appended
        // in their order.
        const bool match = task.kind == TaskKind::Match;
        q->AddVariant(TVariant{0, Std(PieceHtml(doc, task.items[k].range, pictureFolder, failed)), match ? 1 : 0});
        const std::string id = std::to_string(q->FVariants.back().id);
        if (!match) key += id + ",";
        else key += (k < letterIds.size() ? std::to_string(letterIds[k]) : std::string("0")) + "=" + id + ",";
      }
      if (task.kind == TaskKind::Text)
        q->AddVariant(TVariant{0, Std(PieceHtml(doc, task.answer.range, pictureFolder, failed)), 0});
      q->SetKey(key);
      // A question with any unsaved picture is dropped. The blocking issue then sends the task on
      // to the highlight and the unrecognised list, like a task that was never recognised.
      if (failed == 0) {
        base.addQuestion(std::move(q));
        continue;
      }
      task.issues.push_back({task.paragraph, QStringLiteral("рисунок задания не удалось сохранить"), true});
    }
    Highlight(doc, task.whole);
    result.unrecognised.push_back(static_cast<int>(t));
  }
  result.added = base.QuestionsCount();
  result.summaryHtml = AnalysisSummary(base, pictureFolder);
  return result;
}

QString AnalysisSummary(const TQuestionBase& base, const QString& pictureFolder) {
  // The summary is built in std::string because TQuestion returns std::string HTML, and it is
  // converted once at the end.
  std::string text = "<b>Количество заданий: " + std::to_string(base.QuestionsCount()) + "<br/>\r\n";
  const std::pair<std::string_view, const char*> kinds[] = {{kKindOne, " - один верный<br/>"},
                                                            {kKindMany, " - несколько верных<br/>"},
                                                            {kKindMatch, " - соответствие<br/>"},
                                                            {kKindSequence, " - последовательность<br/>"},
                                                            {kKindText, " - текстовый фрагмент<br/>"}};
  for (const auto& [kind, label] : kinds) {
    int count = 0;
    for (const auto& q : base.FQuestions) count += q->FQuestionType == kind ? 1 : 0;
    if (count > 0) text += std::to_string(count) + label + "\r\n";
  }
  text += "</b><br/>\r\n";
  for (int i = 0; i < base.QuestionsCount(); ++i) {
    const TQuestion& q = *base.FQuestions[static_cast<std::size_t>(i)];
    text += std::to_string(i + 1) + ". " + q.GetHtml() + "\r\n";
    // The teacher's words for the kind, never the stored name.
    std::string kindLabel = q.FQuestionType;
    for (const auto& [kind, label] : kinds)
      if (q.FQuestionType == kind) kindLabel = std::string(label + 3, std::strlen(label) - 3 - 5);
    text += "<b>-> Тип: " + kindLabel + ", вариантов: " + std::to_string(q.VariantsCount()) + "</b><br/>\r\n";
    // A free-text answer is the question's one variant.
    const std::string key =
        q.FQuestionType == kKindText && !q.FVariants.empty() ? q.FVariants.front().value : q.KeyToText(q.FKey);
    text += "<b>-> Правильный ответ: " + key + "</b><br/><br/>\r\n";
  }
  QString folder = pictureFolder;
  // The folder gets a trailing "/" unless it is empty, so picture paths join correctly.
  if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return QString::fromStdString(ImgTagsToHtml(text, folder.toStdString(), ""));
}

QByteArray ViewHtmlPage(const QString& summaryHtml, const QString& title) {
  // The title is escaped, but summaryHtml is inserted as markup unchanged.
  QString title2 = title.toHtmlEscaped();
  const QString page = QStringLiteral("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>") +
                       title2 + QStringLiteral("</title>\r\n</head>\r\n<body>\r\n") + summaryHtml +
                       QStringLiteral("</body>\r\n</html>\r\n");
  return page.toUtf8();
}

QString BaseToTaskText(const TQuestionBase& base) {
  QString text;
  for (int i = 0; i < base.QuestionsCount(); ++i) {
    const TQuestion& q = *base.FQuestions[static_cast<std::size_t>(i)];
    // Free-text questions are written by hand because their answer is stored as a variant, not as
    // a key.
    if (q.FQuestionType == kKindText) {
      text += QString::number(i + 1) + QStringLiteral(". ") + QString::fromStdString(q.FQuestion) + QLatin1Char('\n');
      // Written back as an answer line so that the next analysis sees a free-text task again.
      for (const TVariant& v : q.FVariants)
        text += QStringLiteral("RIG_ANS: ") + QString::fromStdString(v.value) + QLatin1Char('\n');
    } else {
      for (const std::string& line : q.GetText(i + 1)) text += QString::fromStdString(line) + QLatin1Char('\n');
    }
    text += QLatin1Char('\n');
  }
  // Stored line breaks become real newlines, so every line is its own paragraph in the editor.
  text.replace(QLatin1String("<br/>"), QLatin1String("\n"));
  return text;
}

int LoadBaseText(QTextDocument& doc, const TQuestionBase& base, const QString& pictureFolder) {
  doc.setPlainText(BaseToTaskText(base));
  // The tags are applied before pictures and entities, so an escaped "&lt;b&gt;" is still text
  // while they are applied.
  for (const char* tag : {"u", "b", "i", "sup", "sub"}) ApplyTagFormat(doc, QString::fromLatin1(tag));
  const int broken = LoadPictures(doc, pictureFolder);
  // Entities last, so that a "<b>" the teacher typed stays text.
  ReplaceAll(doc, QStringLiteral("&lt;"), QStringLiteral("<"));
  ReplaceAll(doc, QStringLiteral("&gt;"), QStringLiteral(">"));
  // "&amp;" is replaced last: "&amp;lt;" holds no "&lt;", so it survives the earlier passes and
  // ends as the text "&lt;" rather than "<".
  ReplaceAll(doc, QStringLiteral("&amp;"), QStringLiteral("&"));
  return broken;
}

}  // namespace lumora::converter
