// The task grammar and analysis over whole task texts: one table of task
// texts with what each task must become (kind, question, variants, key in
// readable form) or why it is refused.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <string>
#include <vector>

#include "converter/TaskAnalysis.h"
#include "core/QuestionBase.h"

using namespace lumora::converter;

namespace {

// One task's expected outcome. When kind is empty, only the issue is checked and the task must be
// unrecognised. The question, variants and key are then not compared.
struct Expected {
  std::string kind;  // empty: the task is not recognised
  // Stored question text, escaped, with paragraphs joined by "<br/>". For example, "1. Длина\n2.5
  // см" is stored as "Длина<br/>2.5 см".
  std::string question;
  // Variant values in stored order. Letters come before numbered items, as in the matching cases.
  std::vector<std::string> variants;
  std::string key;    // KeyToText of the key
  std::string issue;  // a reason the task's report must hold (blocking or not)
};

// One document and every task its listing must hold, in document order. The number of listed tasks
// is asserted exactly, so an extra or lost task fails the case.
struct Case {
  const char* name;
  std::string text;  // plain text, "\n" between paragraphs; HTML when it starts with "<"
  std::vector<Expected> tasks;
};

// The function-local static builds the table once, on the first call, and each test reads it by
// reference.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"number with and without a blank; 'n .' normalised",
       "1.Вопрос\nRIG_ANS: а\n2. Вопрос\nRIG_ANS: б\n3 . Вопрос три\nRIG_ANS: в",
       {{"_Текст", "Вопрос", {"а"}, "", ""},
        {"_Текст", "Вопрос", {"б"}, "", ""},
        {"_Текст", "Вопрос три", {"в"}, "", ""}}},
      {"a leading blank hides task 2, which is reported as text after the answer",
       "1. Вопрос\nRIG_ANS: а\n 2. Вопрос\nRIG_ANS: б",
       {{"_Текст", "Вопрос", {"а"}, "", "после строки RIG_ANS"}}},
      {"numbering gap 1, 2, 4 is reported and task 4 still analysed",
       "1. Один\nRIG_ANS: 1\n2. Два\nRIG_ANS: 2\n4. Четыре\nRIG_ANS: 4",
       {{"_Текст", "Один", {"1"}, "", ""},
        {"_Текст", "Два", {"2"}, "", ""},
        {"_Текст", "Четыре", {"4"}, "", "после 2. идёт 4."}}},
      {"no task at all", "Вопрос без номера\nA)* да", {}},
      {"one right answer", "1. Столица Англии?\nA) Париж\nB)* Лондон",
       {{"_Один", "Столица Англии?", {"Париж", "Лондон"}, "B", ""}}},
      {"two starred variants", "1. Чётные?\nA)* 2\nB) 3\nC)* 4",
       {{"_Несколько", "Чётные?", {"2", "3", "4"}, "A, C", ""}}},
      {"a blank before the star", "1. Столица?\nA) *Лондон\nB) Париж",
       {{"_Один", "Столица?", {"Лондон", "Париж"}, "A", ""}}},
      {"sequence", "1. По порядку\n1) раз\n2) два\n3) три\n4) четыре",
       {{"_Послед", "По порядку", {"раз", "два", "три", "четыре"}, "1, 2, 3, 4", ""}}},
      {"matching with a distractor", "1. Пары\nA) а\nB) б\nC) в\n1) один\n2) два\n3) три\n4) четыре",
       {{"_Соотв", "Пары", {"а", "б", "в", "один", "два", "три", "четыре"}, "A=1; B=2; C=3; ?=4; ", ""}}},
      {"matching with fewer items than letters", "1. Пары\nA) а\nB) б\nC) в\n1) один\n2) два",
       {{"", "", {}, "", "меньше, чем вариантов"}}},
      {"letters without a star", "1. Вопрос\nA) да\nB) нет", {{"", "", {}, "", "не отмечен верный"}}},
      {"free text answer", "1. Столица Казахстана?\nRIG_ANS: Астана",
       {{"_Текст", "Столица Казахстана?", {"Астана"}, "", ""}}},
      {"question text only gets no key and is refused", "1. Расскажите о себе",
       {{"", "", {}, "", "нет ни вариантов"}}},
      {"brackets inside the question do not end it", "1. Найдите f(a) при (1) a=2\nA) 1\nB)* 4",
       {{"_Один", "Найдите f(a) при (1) a=2", {"1", "4"}, "B", ""}}},
      {"')*' inside the question is no mark", "1. Вычислите (2+3)*4\nA)* 20\nB) 14",
       {{"_Один", "Вычислите (2+3)*4", {"20", "14"}, "A", ""}}},
      {"lower-case letters, f) included", "1. Буквы\na) 1\nb) 2\nc) 3\nd) 4\ne) 5\nf)* 6",
       {{"_Один", "Буквы", {"1", "2", "3", "4", "5", "6"}, "F", ""}}},
      {"variants without question text", "1.\nA)* да\nB) нет", {{"", "", {}, "", "нет текста вопроса"}}},
      {"'1.' inside a date in the title is not task 1",
       "Контрольная работа 21.10.2024\n1. Вопрос\nA)* да\nB) нет",
       {{"_Один", "Вопрос", {"да", "нет"}, "A", ""}}},
      {"Cyrillic alphabet letters map by position", "1. Вопрос\nА) один\nБ) два\nВ)* три\nГ) четыре",
       {{"_Один", "Вопрос", {"один", "два", "три", "четыре"}, "C", ""}}},
      {"Cyrillic look-alike letters map by shape", "1. Вопрос\nА) один\nВ) два\nС)* три",
       {{"_Один", "Вопрос", {"один", "два", "три"}, "C", ""}}},
      {"lower-case Cyrillic letters of a word-processor list", "1. Вопрос\nа) один\nб)* два\nв) три",
       {{"_Один", "Вопрос", {"один", "два", "три"}, "B", ""}}},
      {"the teacher's sentences stay as written", "1. Что больше: x * 3 или (вариант Б) ?\nA)* x  *  3\nB) 2 .",
       {{"_Один", "Что больше: x * 3 или (вариант Б) ?", {"x  *  3", "2 ."}, "A", ""}}},
      {"starred variants set apart by bold and italics lose star and formatting",
       "<p>1. Столица?</p><p><b>A)* Лондон</b></p><p><i>B) *Париж</i></p><p>C) Рим</p>",
       {{"_Несколько", "Столица?", {"Лондон", "Париж", "Рим"}, "A, B", "выделение убрано"}}},
      {"the answer line takes its own paragraph only", "1. Столица?\nRIG_ANS: Астана\nЧасть 2\n2. Ещё\nRIG_ANS: да",
       {{"_Текст", "Столица?", {"Астана"}, "", "после строки RIG_ANS"}, {"_Текст", "Ещё", {"да"}, "", ""}}},
      {"an eleventh item",
       "1. Порядок\n1) а\n2) б\n3) в\n4) г\n5) д\n6) е\n7) ж\n8) з\n9) и\n10) к\n11) л",
       {{"", "", {}, "", "больше десяти (11)"}}},
      {"a K) variant", "1. Много\nA)* 1\nB) 2\nC) 3\nD) 4\nE) 5\nF) 6\nG) 7\nH) 8\nI) 9\nJ) 10\nK) 11",
       {{"", "", {}, "", "больше десяти (K)"}}},
      {"a letter out of order", "1. Вопрос\nA)* 1\nC) 2", {{"", "", {}, "", "C) не по порядку"}}},
      {"a star on a numbered item", "1. Вопрос\n1)* 1\n2) 2", {{"", "", {}, "", "у нумерованного элемента 1)"}}},
      {"a broken picture tag", "1. Рисунок [img]ABC.emf\nRIG_ANS: да", {{"", "", {}, "", "метка рисунка"}}},
      {"a picture that could not be restored", "1. Рисунок [***img]ABC.emf[/img]\nRIG_ANS: да",
       {{"", "", {}, "", "метка рисунка"}}},
      {"escaping: '&' and '<' escaped, '<z/>' passes", "1. Tom & Jerry < 3<z/>\nRIG_ANS: a&b",
       {{"_Текст", "Tom &amp; Jerry &lt; 3<z/>", {"a&amp;b"}, "", ""}}},
      {"'2.5' at a paragraph start stays text; a repeated number is reported and kept",
       "1. Длина\n2.5 см\nA)* да\nB) нет\n2. Два\nRIG_ANS: x\n2. Снова\nRIG_ANS: y",
       {{"_Один", "Длина<br/>2.5 см", {"да", "нет"}, "A", ""},
        {"_Текст", "Два", {"x"}, "", ""},
        {"_Текст", "Снова", {"y"}, "", "номер задания 2. повторяется"}}},
      {"a block numbered 1.-2. pasted between 3. and 4. keeps every task in document order",
       "1. a\nRIG_ANS: 1\n2. b\nRIG_ANS: 2\n3. c\nRIG_ANS: 3\n1. p\nRIG_ANS: p1\n2. q\nRIG_ANS: p2\n"
       "4. d\nRIG_ANS: 4",
       {{"_Текст", "a", {"1"}, "", ""},
        {"_Текст", "b", {"2"}, "", ""},
        {"_Текст", "c", {"3"}, "", ""},
        {"_Текст", "p", {"p1"}, "", "нумерация начинается заново"},
        {"_Текст", "q", {"p2"}, "", ""},
        {"_Текст", "d", {"4"}, "", ""}}},
      {"a second part numbered from 1. again",
       "Часть 1\n1. a\nA)* да\nB) нет\n2. b\nRIG_ANS: 2\nЧасть 2\n1. c\nRIG_ANS: 3\n2. d\n1) x\n2) y",
       {{"_Один", "a", {"да", "нет"}, "A", ""},
        {"_Текст", "b", {"2"}, "", ""},
        {"_Текст", "c", {"3"}, "", "это задание - 3-е"},
        {"_Послед", "d", {"x", "y"}, "1, 2", ""}}},
      {"a number going back that is no restart blocks the task it falls into",
       "1. a\nRIG_ANS: 1\n2. b\nA)* да\nB) нет\n3. c\nA)* да\nB) нет\n2. d\nA)* да\nB) нет",
       {{"_Текст", "a", {"1"}, "", ""},
        {"_Один", "b", {"да", "нет"}, "A", ""},
        {"", "", {}, "", "после 3. это не номер задания"}}},
      {"variants on one line, separated by tabs",
       "1. Металл?\nА) Медь\tБ)* Калий\t\tВ) Железо\n2. Порядок\n1) раз\t2) два\t3) три",
       {{"_Один", "Металл?", {"Медь", "Калий", "Железо"}, "B", ""},
        {"_Послед", "Порядок", {"раз", "два", "три"}, "1, 2, 3", ""}}},
      {"a tab inside a question is no variant list", "1. Вычислите a)\tb) и c)\nRIG_ANS: 3",
       {{"_Текст", "Вычислите a) b) и c)", {"3"}, "", ""}}},
      {"'Верны ли суждения': statements 1) 2), then lettered variants",
       "1. Верны ли суждения?\n1) Вода кипит при 100 °C.\n2) Лёд тонет.\nА)* верно только 1\nБ) верно только 2\n"
       "В) верны оба\nГ) оба неверны",
       {{"_Один", "Верны ли суждения?<br/>1) Вода кипит при 100 °C.<br/>2) Лёд тонет.",
         {"верно только 1", "верно только 2", "верны оба", "оба неверны"}, "A", ""}}},
      {"empty paragraphs and line breaks", "\n\n1. Раз\n\n\nдва\nA)* x\n\nB) y",
       {{"_Один", "Раз<br/>два", {"x", "y"}, "A", ""}}},
  };
  return cases;
}

// Matches a fragment anywhere in any issue reason, after conversion to UTF-8, so the tables can
// name a short part of a longer reason. A task without issues never matches. Callers skip the
// check when the fragment is empty, because an empty fragment would match any task that has at
// least one issue.
bool HasIssue(const ParsedTask& task, const std::string& text) {
  for (const auto& i : task.issues)
    if (i.reason.toStdString().find(text) != std::string::npos) return true;
  return false;
}

// Walks the listing and the base side by side. The counter q advances only on recognised tasks, so
// the t-th listed task is compared with the q-th stored question. In the case "a number going
// back…" three tasks are listed, the third is refused, and q ends at 2.
TEST(TaskAnalysis, TableOfTaskTexts) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A fresh pictures folder per case, removed when the iteration ends, so no case sees pictures
    // left by another.
    QTemporaryDir pictures;
    QTextDocument doc;
    const QString text = QString::fromStdString(c.text);
    // setPlainText makes each "\n" a paragraph, while HTML keeps the bold, italics and other
    // formatting that the star cases need.
    if (text.startsWith(QLatin1Char('<'))) doc.setHtml(text);
    else doc.setPlainText(text);
    TQuestionBase base;
    const AnalysisResult r = AnalyseDocument(doc, pictures.path(), base);
    // An ASSERT inside the loop returns from the whole test, so a count mismatch also stops the
    // cases after it.
    ASSERT_EQ(r.listing.tasks.size(), c.tasks.size());
    int q = 0;
    for (std::size_t t = 0; t < c.tasks.size(); ++t) {
      const Expected& e = c.tasks[t];
      const ParsedTask& task = r.listing.tasks[t];
      // task.number is the task's place in the listing. It can differ from the number written in
      // the document, as the title test shows with "задание 2 (в документе 1.)".
      SCOPED_TRACE("task " + std::to_string(task.number));
      // Checked before the recognition branch, so refused tasks still have their reason verified.
      if (!e.issue.empty()) {
        EXPECT_TRUE(HasIssue(task, e.issue));
      }
      if (e.kind.empty()) {
        EXPECT_FALSE(task.recognised());
        continue;
      }
      // On failure, prints the first reason to show why the task was refused.
      ASSERT_TRUE(task.recognised()) << (task.issues.empty() ? "" : task.issues[0].reason.toStdString());
      // Guards the index into FQuestions before it is dereferenced on the next line.
      ASSERT_LT(q, base.QuestionsCount());
      const TQuestion& question = *base.FQuestions[static_cast<std::size_t>(q++)];
      EXPECT_EQ(question.FQuestionType, e.kind);
      EXPECT_EQ(question.FQuestion, e.question);
      std::vector<std::string> values;
      for (const auto& v : question.FVariants) values.push_back(v.value);
      EXPECT_EQ(values, e.variants);
      // The readable key: "B" for one mark, "A, C" for two, "1, 2, 3, 4" for a sequence. Matching
      // gives "A=1; B=2; C=3; ?=4; ", where the leftover item 4 pairs with "?".
      EXPECT_EQ(question.KeyToText(question.FKey), e.key);
    }
    // No question is stored beyond the recognised tasks.
    EXPECT_EQ(q, base.QuestionsCount());
    // Every listed task is counted once, either as added or as unrecognised.
    EXPECT_EQ(r.added + static_cast<int>(r.unrecognised.size()), static_cast<int>(c.tasks.size()));
  }
}

// Formatting on the right variant alone gives the answer away: it never
// reaches a stored variant, and it may serve as the mark where "*" is
// missing. Each case is analysed without and with that option.
TEST(TaskAnalysis, FormattingThatSetsTheAnswerApartNeverReachesThePupil) {
  // Each case is the HTML of one task, and the outcome is given both without and with
  // emphasisMarks.
  const struct {
    const char* name;
    const char* html;
    const char* plainKey;  // without the option; empty: not recognised
    const char* markedKey;  // with it
    // Compared only when a key is expected. Stored values keep the teacher's own formatting but
    // lose the formatting that set the answer apart.
    std::vector<std::string> variants;
    // A reason fragment; an empty string skips the check.
    const char* issue;
  } cases[] = {
      {"bold right answer, no star", "<p>1. Металл?</p><p>А) Железо</p><p>Б) <b>Калий</b></p><p>В) Медь</p>", "",
       "B", {"Железо", "Калий", "Медь"}, "жирным шрифтом"},
      {"two underlined", "<p>1. Газы?</p><p>A) <u>Неон</u></p><p>B) Азот</p><p>C) <u>Аргон</u></p>", "", "A, C",
       {"Неон", "Азот", "Аргон"}, "подчёркиванием"},
      {"colour, sub-script kept",
       "<p>1. Вода?</p><p>A) H<sub>2</sub>O<sub>2</sub></p><p>B) <span style='color:#c00000'>H<sub>2</sub>O</span></p>",
       "", "B", {"H<sub>2</sub>O<sub>2</sub>", "H<sub>2</sub>O"}, "цветом"},
      {"the whole line in italics, letter included", "<p>1. Металл?</p><p>A) Медь</p><p><i>B) Калий</i></p>", "",
       "B", {"Медь", "Калий"}, "курсивом"},
      {"starred and bold", "<p>1. Алмаз?</p><p>А) Кварц</p><p>Б)* <b>Алмаз</b></p><p>В) Гипс</p>", "B", "B",
       {"Кварц", "Алмаз", "Гипс"}, "выделение убрано"},
      {"bold disagrees with the star: the star counts", "<p>1. Алмаз?</p><p>A)* Алмаз</p><p>B) <b>Гипс</b></p>", "A",
       "A", {"Алмаз", "Гипс"}, "верными остаются отмеченные"},
      {"every variant bold sets none apart", "<p>1. Металл?</p><p><b>A)* Калий</b></p><p><b>B) Медь</b></p>", "A",
       "A", {"<b>Калий</b>", "<b>Медь</b>"}, ""},
      {"a bold word inside a variant is the teacher's text",
       "<p>1. Столица?</p><p>A)* Город <b>Лондон</b></p><p>B) Город Париж</p>", "A", "A",
       {"Город <b>Лондон</b>", "Город Париж"}, ""},
      {"black text is no colour", "<p>1. Металл?</p><p>A) <span style='color:#000000'>Калий</span></p><p>B) Медь</p>",
       "", "", {}, "не отмечен верный"},
  };
  for (const auto& c : cases) {
    // Each case runs twice, so the same document is checked with formatting ignored and with it
    // read as a mark.
    for (const bool marks : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (marks ? " (formatting marks)" : ""));
      QTemporaryDir pictures;
      QTextDocument doc;
      doc.setHtml(QString::fromUtf8(c.html));
      TQuestionBase base;
      AnalysisOptions options;
      options.emphasisMarks = marks;
      // emphasisMarks decides whether bold, italics, underline or colour on some variants may
      // stand in for the star.
      const AnalysisResult r = AnalyseDocument(doc, pictures.path(), base, {}, options);
      ASSERT_EQ(r.listing.tasks.size(), 1u);
      const ParsedTask& task = r.listing.tasks[0];
      // *c.issue is false only for the empty C string.
      if (*c.issue) {
        EXPECT_TRUE(HasIssue(task, c.issue));
      }
      const std::string key = marks ? c.markedKey : c.plainKey;
      // Refused in this mode. An offer is expected only without the option, and only when the
      // option would have recognised the task. "bold right answer, no star" gives 1 without marks;
      // "black text is no colour" gives 0 in both modes.
      if (key.empty()) {
        EXPECT_EQ(base.QuestionsCount(), 0);
        EXPECT_EQ(r.emphasisOffers, !marks && *c.markedKey ? 1 : 0);
        continue;
      }
      ASSERT_EQ(base.QuestionsCount(), 1);
      const TQuestion& q = *base.FQuestions[0];
      // With a star present, both modes give the same key, and the star wins where the formatting
      // disagrees.
      EXPECT_EQ(q.KeyToText(q.FKey), key);
      std::vector<std::string> values;
      for (const auto& v : q.FVariants) values.push_back(v.value);
      // "H<sub>2</sub>O" keeps its sub-scripts. "<b>Калий</b>" stays bold when every variant is
      // bold, since then nothing is set apart.
      EXPECT_EQ(values, c.variants);
    }
  }
}

// The teacher's letters stay in the editor and in the reasons; only the
// grammar reads them as Latin.
TEST(TaskAnalysis, CyrillicLettersStayAsWritten) {
  QTemporaryDir pictures;
  QTextDocument doc;
  // Task 1 has the star after a blank, "В) *Калий". Task 2 jumps from Б to Г, so only task 1 can
  // be stored.
  doc.setPlainText("1. Металл?\nА) Медь\nБ) Железо\nВ) *Калий\n2. Газ?\nА)* Неон\nБ) Азот\nГ) Гелий");
  TQuestionBase base;
  const AnalysisResult r = AnalyseDocument(doc, pictures.path(), base);
  // The analysis edits the document in place. The blank before the star is dropped ("В)*Калий")
  // while the Cyrillic letters stay as typed, and lines without a star are untouched.
  EXPECT_TRUE(doc.toPlainText().contains(QStringLiteral("В)*Калий"))) << doc.toPlainText().toStdString();
  EXPECT_TRUE(doc.toPlainText().contains(QStringLiteral("Б) Железо")));
  ASSERT_EQ(base.QuestionsCount(), 1);
  // The key is Latin by position: В is the third letter, so it becomes C.
  EXPECT_EQ(base.FQuestions[0]->KeyToText(base.FQuestions[0]->FKey), "C");
  ASSERT_EQ(r.listing.tasks.size(), 2u);
  // The reason quotes the teacher's Cyrillic letters, not their Latin positions.
  EXPECT_TRUE(HasIssue(r.listing.tasks[1], "вариант Г) не по порядку, ожидался В)"));
}

TEST(TaskAnalysis, ReportNamesTasksByNumberAndFirstWords) {
  QTemporaryDir pictures;
  QTextDocument doc;
  // Both tasks are written as "1.", so the second becomes task 2 of the listing.
  doc.setPlainText("1. Какой металл самый лёгкий из всех известных?\nA) да\nB) нет\n"
                   "1. Вставленное\nRIG_ANS: x");
  TQuestionBase base;
  const AnalysisResult r = AnalyseDocument(doc, pictures.path(), base);
  ASSERT_EQ(r.listing.tasks.size(), 2u);
  // TaskTitle reads the question words from the raw text, where paragraphs are separated by
  // U+2029.
  const QString raw = doc.toRawText();
  // A long question is cut after its first words and marked with "…".
  EXPECT_EQ(TaskTitle(r.listing.tasks[0], raw).toStdString(), "задание 1 «Какой металл самый лёгкий из всех…»");
  // When the written number differs from the listing number, the title adds it in brackets.
  EXPECT_EQ(TaskTitle(r.listing.tasks[1], raw).toStdString(), "задание 2 (в документе 1.) «Вставленное»");
}

// Pictures are taken from the document's resources, never through the
// clipboard, so the user's clipboard survives an analysis.
TEST(TaskAnalysis, ClipboardIsLeftAlone) {
  // A known clipboard text, compared after the analysis.
  QGuiApplication::clipboard()->setText("мой буфер");
  QTemporaryDir pictures;
  QTextDocument doc;
  // The trailing blank leaves room for the picture at the end of the question line.
  doc.setPlainText("1. Рисунок \nRIG_ANS: да");
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(Qt::blue);
  doc.addResource(QTextDocument::ImageResource, QUrl("p.png"), image);
  QTextCursor c(&doc);
  // "1. Рисунок " is 11 characters, so position 11 is the end of the first paragraph.
  c.setPosition(11);
  QTextImageFormat f;
  f.setName("p.png");
  // Inserts an image object that refers to the resource "p.png" added above.
  c.insertImage(f);
  TQuestionBase base;
  AnalyseDocument(doc, pictures.path(), base);
  ASSERT_EQ(base.QuestionsCount(), 1);
  // The picture reached the question as an "[img]" tag.
  EXPECT_NE(base.FQuestions[0]->FQuestion.find("[img]"), std::string::npos);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "мой буфер");
}

TEST(TaskAnalysis, MatchingIndexesAndKeyPairs) {
  QTemporaryDir pictures;
  QTextDocument doc;
  // Two letters against three items, so item 3 is left without a partner.
  doc.setPlainText("1. Пары\nA) а\nB) б\n1) один\n2) два\n3) три");
  TQuestionBase base;
  AnalyseDocument(doc, pictures.path(), base);
  ASSERT_EQ(base.QuestionsCount(), 1);
  const TQuestion& q = *base.FQuestions[0];
  std::vector<int> indexes;
  for (const auto& v : q.FVariants) indexes.push_back(v.index);
  // Letters are stored with index 0 and items with index 1, letters first.
  EXPECT_EQ(indexes, (std::vector<int>{0, 0, 1, 1, 1}));
  const auto id = [&](int k) { return std::to_string(q.FVariants[static_cast<std::size_t>(k)].id); };
  // The raw key uses variant ids, not letters. Each pair is "letterId=itemId," and the leftover
  // item is written as "0=id,". Here A(id 0)=1(id 2), B(id 1)=2(id 3), 0=3(id 4).
  EXPECT_EQ(q.FKey, id(0) + "=" + id(2) + "," + id(1) + "=" + id(3) + ",0=" + id(4) + ",");
}

TEST(TaskAnalysis, UnrecognisedTasksAreHighlightedAndTheHighlightIsReset) {
  QTemporaryDir pictures;
  QTextDocument doc;
  // Task 2 has no star, so it is refused.
  doc.setPlainText("1. Хорошо\nA)* да\nB) нет\n2. Плохо\nA) да\nB) нет");
  TQuestionBase base;
  AnalysisResult r = AnalyseDocument(doc, pictures.path(), base);
  // unrecognised holds 0-based listing indexes, so task 2 is 1.
  ASSERT_EQ(r.unrecognised, std::vector<int>{1});
  // QTextCursor::charFormat gives the format of the character before the cursor, hence the +1 to
  // read the word's first character.
  const auto backgroundAt = [&](const QString& word) {
    QTextCursor c(&doc);
    c.setPosition(static_cast<int>(doc.toRawText().indexOf(word)) + 1);
    return c.charFormat().background().color();
  };
  EXPECT_EQ(backgroundAt("Плохо"), QColor(Qt::yellow));
  EXPECT_NE(backgroundAt("Хорошо"), QColor(Qt::yellow));

  // Mending the task and analysing again clears the highlight.
  QTextCursor c(&doc);
  // Offset +2 lands just after ")" of task 2's last "B) нет", so inserting "*" makes "B)* нет".
  c.setPosition(static_cast<int>(doc.toRawText().lastIndexOf("B) нет")) + 2);
  c.insertText("*");
  // The same base is analysed again. It ends with 2 questions, not 1 + 2, so each analysis leaves
  // the base with only the current document's questions.
  r = AnalyseDocument(doc, pictures.path(), base);
  EXPECT_TRUE(r.unrecognised.empty());
  EXPECT_EQ(base.QuestionsCount(), 2);
  EXPECT_NE(backgroundAt("Плохо"), QColor(Qt::yellow));
}

TEST(TaskAnalysis, SummaryCountsKindsAndShowsKeys) {
  QTemporaryDir pictures;
  QTextDocument doc;
  // One task of each kind: one right answer, free text, and two starred variants.
  doc.setPlainText("1. А?\nA)* 1\nB) 2\n2. Б?\nRIG_ANS: x\n3. В?\nA)* 1\nB)* 2");
  TQuestionBase base;
  const AnalysisResult r = AnalyseDocument(doc, pictures.path(), base);
  const std::string s = r.summaryHtml.toStdString();
  // rfind with position 0 matches only at the very start, so this checks the prefix.
  EXPECT_EQ(s.rfind("<b>Количество заданий: 3<br/>", 0), 0u);
  // The count lines are separated by "<br/>\r\n" and list each kind present with its readable
  // name.
  EXPECT_NE(s.find("1 - один верный<br/>\r\n1 - несколько верных<br/>\r\n1 - текстовый фрагмент<br/>"), std::string::npos);
  EXPECT_NE(s.find("<b>-> Тип: несколько верных, вариантов: 2</b><br/>"), std::string::npos) << s;
  EXPECT_NE(s.find("<b>-> Правильный ответ: A, B</b><br/><br/>"), std::string::npos);
  EXPECT_NE(s.find("<b>-> Правильный ответ: x</b>"), std::string::npos) << s;
  // Internal kind names never reach the summary, and a kind with no tasks, here matching, gets no
  // line.
  EXPECT_EQ(s.find("_Один"), std::string::npos);
  EXPECT_EQ(s.find("соответствие"), std::string::npos);
}

// A base of every kind, with formatting, an ampersand and a picture, goes
// to task text and is analysed again into the same questions.
TEST(TaskAnalysis, RoundTripBaseToTextToAnalysis) {
  QTemporaryDir pictures;
  QTextDocument doc;
  // Covers every kind, plus bold, sup, underline, italics, "&amp;" and "&lt;…&gt;" entities.
  doc.setHtml(QString::fromUtf8(
      "<p>1. <b>Жирный</b> вопрос &amp; x<sup>2</sup></p><p>A) Париж</p><p>B)* Лондон</p>"
      "<p>2. Несколько</p><p>A)* 2</p><p>B) 3</p><p>C)* <u>4</u></p>"
      "<p>3. Порядок</p><p>1) раз</p><p>2) два</p><p>3) три</p>"
      "<p>4. Пары</p><p>A) а</p><p>B) б</p><p>1) один</p><p>2) два</p><p>3) лишний</p>"
      "<p>5. Столица &lt;Казахстана&gt;?</p><p>RIG_ANS: <i>Астана</i></p>"));
  {
    // A picture in the free-text question.
    QImage image(4, 4, QImage::Format_RGB32);
    // Unlike the clipboard test, here the picture sits at the start of question 5, not after its
    // text.
    image.fill(Qt::red);
    doc.addResource(QTextDocument::ImageResource, QUrl("red.png"), image);
    QTextCursor c(&doc);
    // The raw text offset of "Столица" is a valid cursor position, because each character is one
    // position.
    c.setPosition(static_cast<int>(doc.toRawText().indexOf("Столица")));
    QTextImageFormat f;
    f.setName("red.png");
    c.insertImage(f);
  }
  TQuestionBase first;
  // The first analysis must accept all five tasks, or the round trip has nothing to compare.
  const AnalysisResult r1 = AnalyseDocument(doc, pictures.path(), first);
  ASSERT_EQ(first.QuestionsCount(), 5);
  ASSERT_TRUE(r1.unrecognised.empty());

  QTextDocument reopened;
  // Writes the first base back as task text into a fresh document. The same pictures folder is
  // given, so the "[img]" tag refers to files the first analysis wrote.
  EXPECT_EQ(LoadBaseText(reopened, first, pictures.path()), 0);
  TQuestionBase second;
  const AnalysisResult r2 = AnalyseDocument(reopened, pictures.path(), second);
  // The message is built only when the assertion fails, that is when unrecognised holds at least
  // one index.
  ASSERT_TRUE(r2.unrecognised.empty()) << r2.listing.tasks[static_cast<std::size_t>(r2.unrecognised[0])]
                                              .issues[0].reason.toStdString();
  ASSERT_EQ(second.QuestionsCount(), first.QuestionsCount());
  // Type, readable key, question and every variant's value and index must survive the trip in the
  // same order.
  for (int i = 0; i < first.QuestionsCount(); ++i) {
    const TQuestion& a = *first.FQuestions[static_cast<std::size_t>(i)];
    const TQuestion& b = *second.FQuestions[static_cast<std::size_t>(i)];
    SCOPED_TRACE(a.FQuestionType);
    EXPECT_EQ(b.FQuestionType, a.FQuestionType);
    EXPECT_EQ(b.KeyToText(b.FKey), a.KeyToText(a.FKey));
    EXPECT_EQ(b.FQuestion, a.FQuestion);
    ASSERT_EQ(b.VariantsCount(), a.VariantsCount());
    for (int k = 0; k < a.VariantsCount(); ++k) {
      EXPECT_EQ(b.FVariants[static_cast<std::size_t>(k)].value, a.FVariants[static_cast<std::size_t>(k)].value);
      EXPECT_EQ(b.FVariants[static_cast<std::size_t>(k)].index, a.FVariants[static_cast<std::size_t>(k)].index);
    }
  }
  // Question 4 (0-based) is task 5, the free-text one with the picture.
  const TQuestion& text = *second.FQuestions[4];
  // The picture inserted before "Столица" still leads the question.
  EXPECT_EQ(text.FQuestion.rfind("[img]", 0), 0u);
  EXPECT_NE(text.FQuestion.find("Столица &lt;Казахстана&gt;?"), std::string::npos);
  // The question's formatting survives, and the ampersand stays escaped exactly once.
  EXPECT_EQ(second.FQuestions[0]->FQuestion, "<b>Жирный</b> вопрос &amp; x<sup>2</sup>");
}

TEST(TaskAnalysis, FreeTextQuestionIsWrittenBackAsAnswerLine) {
  TQuestionBase base;
  auto q = std::make_unique<TQuestion>();
  q->FQuestionType = std::string(kKindText);
  q->SetQuestion("Столица?");
  q->AddVariant(TVariant{0, "Астана", 0});
  base.addQuestion(std::move(q));
  // A free-text task comes back as the number, the question, an "RIG_ANS: " line with the answer,
  // and an empty line after the task.
  EXPECT_EQ(BaseToTaskText(base).toStdString(), "1. Столица?\nRIG_ANS: Астана\n\n");
}

}  // namespace
