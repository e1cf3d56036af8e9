/*
 * These tests cover TQuestionBase across its whole lifecycle. A base is built from questions with
 * fixed ids and keys, then exercised through password hashing, the plain-text and picture-name
 * exports, rewriting [img] tags into image elements, drawing and shuffling, scoring an answer
 * sheet, rendering a results page from an HTML template, and the JSON forms of answers and
 * statistics. The helpers set question fields directly, so every expected value can be worked out
 * by hand from the keys. The Listing fixture writes a template with a byte-order mark into its own
 * temporary folder and scores its sheet before any page is rendered.
 */
#include "core/QuestionBase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/FileUtils.h"

namespace fs = std::filesystem;

namespace {

// The public fields are set directly, with no parsing. The kind argument is one of the kKind
// constants.
std::unique_ptr<TQuestion> makeQuestion(std::string_view kind, std::string_view text,
                                        std::vector<TVariant> variants, std::string_view key,
                                        std::int64_t id) {
  auto q = std::make_unique<TQuestion>();
  q->FQuestionType = std::string(kind);
  q->FQuestion = std::string(text);
  q->FVariants = std::move(variants);
  q->FKey = std::string(key);
  q->FQuestionID = id;
  return q;
}

std::vector<TVariant> numbered(int count, int index = 0) {
  std::vector<TVariant> v;
  // The ids count up from 10 with texts "v0", "v1" and so on, all in the given column index. For
  // example, numbered(3, 1) gives ids 10, 11, 12 in column 1.
  for (int i = 0; i < count; ++i) v.push_back({10 + i, "v" + std::to_string(i), index});
  return v;
}

std::vector<std::int32_t> ids(const TQuestion& q) {
  std::vector<std::int32_t> out;
  // The ids come out in the current order, which is how the shuffle tests read the new order.
  for (const TVariant& v : q.Variants()) out.push_back(v.id);
  return out;
}

std::vector<std::int64_t> questionIds(const TQuestionBase& b) {
  std::vector<std::int64_t> out;
  for (const auto& q : b.Questions()) out.push_back(q->FQuestionID);
  return out;
}

// Three questions worth 2 each: keys «37,», «45,81,», «12=34,».
TQuestionBase threeQuestions() {
  TQuestionBase b;
  b.addQuestion(makeQuestion(kKindOne, "Q1", {{37, "a", 0}, {81, "b", 0}}, "37,", 1001));
  b.addQuestion(makeQuestion(kKindMany, "Q2", {{45, "a", 0}, {81, "b", 0}}, "45,81,", 1002));
  b.addQuestion(makeQuestion(kKindMatch, "Q3", {{12, "x", 0}, {34, "y", 1}}, "12=34,", 1003));
  // Three questions at 2 each make a full score of 6.
  for (auto& q : b.FQuestions) q->SetBall(2);
  b.FInfo.subject = "Физика";
  return b;
}

TEST(QuestionBase, CreateDrawsAnIdentityAndLeavesTheRestEmpty) {
  const TQuestionBase b;
  // A new base draws its id above 4×10^18, inside the signed 64-bit range. Every other field
  // starts empty or zero.
  EXPECT_GT(b.FInfo.id, 4'000'000'000'000'000LL);
  EXPECT_EQ(b.QuestionsCount(), 0);
  EXPECT_TRUE(b.FInfo.subject.empty());
  EXPECT_EQ(b.FInfo.lang, 0);
  EXPECT_EQ(b.FInfo.srs, 0);
}

TEST(QuestionBase, PasswordHashDigestsWindows1251Bytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"secret", "5EF50BDFAEBA5BE9DABDC9804099A663"},
      {"пароль", "744E0434EAABF4ABF0A49FF1AA7EFC02"},
  };
  // The expected digests are upper-case hex MD5. The empty password still hashes, to the digest of
  // empty input.
  for (const auto& [text, digest] : cases) EXPECT_EQ(PasswordHash(text), digest) << text;
  TQuestionBase b;
  // SetInfo must store the hash of the password, not its text.
  b.SetInfo("Химия", "Кислоты", "пароль", 2);
  EXPECT_EQ(b.FInfo.subject, "Химия");
  EXPECT_EQ(b.FInfo.theme, "Кислоты");
  EXPECT_EQ(b.FInfo.lang, 2);
  EXPECT_EQ(b.FInfo.password, "744E0434EAABF4ABF0A49FF1AA7EFC02");
}

TEST(QuestionBase, AddGetAndDeleteQuestions) {
  TQuestionBase b = threeQuestions();
  // A null question is refused and the count stays 3.
  EXPECT_FALSE(b.addQuestion(nullptr));
  EXPECT_EQ(b.QuestionsCount(), 3);
  EXPECT_EQ(b.GetQuestion(3), nullptr);
  EXPECT_EQ(b.GetQuestion(-1), nullptr);
  // Indexes below zero, equal to the count, or far past it are all refused.
  for (int bad : {-1, 3, 100}) EXPECT_FALSE(b.delQuestion(bad)) << bad;
  EXPECT_TRUE(b.delQuestion(0));
  // Deleting index 0 shifts the rest down, so index 1 now holds question 1003.
  EXPECT_EQ(questionIds(b), (std::vector<std::int64_t>{1002, 1003}));
  EXPECT_TRUE(b.delQuestion(1));
  EXPECT_EQ(questionIds(b), (std::vector<std::int64_t>{1002}));
  // ClearAnswers empties the keys but keeps the variants.
  b.ClearAnswers();
  EXPECT_TRUE(b.GetQuestion(0)->FKey.empty());
  EXPECT_EQ(b.GetQuestion(0)->VariantsCount(), 2);
  b.Close();
  EXPECT_EQ(b.QuestionsCount(), 0);
}

TEST(QuestionBase, GetTextNumbersQuestionsAndTurnsMarkupIntoText) {
  TQuestionBase b;
  b.addQuestion(makeQuestion(kKindOne, "2 &gt; 1?<br/>Да", {{37, "да", 0}, {81, "&lt;нет&gt;", 0}}, "37,", 1));
  b.addQuestion(makeQuestion(kKindSequence, "По порядку", {{45, "x", 0}, {12, "y", 0}}, "45,12,", 2));
  // Questions are numbered from 1, entities are decoded and <br/> becomes CRLF. Single-choice
  // variants are lettered A), B), with "*" after the letter of the variant in the key. Sequence
  // variants are numbered 1), 2) with no marks. A blank line follows each question.
  EXPECT_EQ(b.GetText(),
            "1. 2 > 1?\r\nДа\r\nA)* да\r\nB) <нет>\r\n\r\n"
            "2. По порядку\r\n1) x\r\n2) y\r\n\r\n");
  EXPECT_EQ(TQuestionBase().GetText(), "");
}

TEST(QuestionBase, ImageListHoldsEachNameOnceIgnoringCase) {
  TQuestionBase b;
  // The picture names come from both question texts and variant texts.
  b.addQuestion(makeQuestion(kKindOne, "[img]a[/img] и [img]Рис[/img]", {{37, "[img]A[/img]", 0}}, "", 1));
  b.addQuestion(makeQuestion(kKindOne, "[img]a[/img][img]рис[/img][img]b.emf[/img] [img]open", {}, "", 2));
  // Each name is kept in its first spelling, and repeats are matched ignoring case, Cyrillic
  // included: "A" repeats "a", and "рис" repeats "Рис". The unclosed "[img]open" is skipped. The
  // names are joined by CRLF with no trailing break.
  EXPECT_EQ(b.GetImageList(), "a\r\nРис\r\nb.emf");
  TQuestionBase none;
  // A closing tag before an opening one, or an opening tag left unclosed, yields no name.
  none.addQuestion(makeQuestion(kKindOne, "[/img] no pictures [img]", {}, "", 3));
  EXPECT_EQ(none.GetImageList(), "");
}

TEST(QuestionBase, ImageTagsBecomeImageElements) {
  // The expected tail starts with the quote that closes src and has two spaces before style.
  const std::string style = "\"  style=\"vertical-align: middle\"/>";
  EXPECT_EQ(ImgTagsToHtml("[img]a1[/img]", "/images/", ".jpg"), "<img src=\"/images/a1.jpg" + style);
  // The backslashes of a Windows-style prefix become forward slashes, and an empty extension adds
  // nothing.
  EXPECT_EQ(ImgTagsToHtml("[img]x[/img]", "C:\\w\\p\\", ""), "<img src=\"C:/w/p/x" + style);
  // The tags match only in lower case, so "[IMG]" stays as written.
  EXPECT_EQ(ImgTagsToHtml("[IMG]x[/IMG] plain", "/i/", ".jpg"), "[IMG]x[/IMG] plain");
  // The extension is appended after the whole name, .emf included. A name ending in "-2x" also
  // gets zoom 0.5 in its style.
  EXPECT_EQ(ImgTagsToHtml("[img]f-2x.emf[/img]", "/images/", ".jpg"),
            "<img src=\"/images/f-2x.emf.jpg\"  style=\"vertical-align: middle; zoom: 0.5\"/>")
      << "a double-size picture is shown at half its pixels";
  TQuestionBase b;
  b.addQuestion(makeQuestion(kKindOne, "Q [img]p[/img]", {{37, "[img]v[/img]", 0}}, "", 1));
  // setImgTags rewrites both the question text and the variant texts in place.
  EXPECT_TRUE(b.setImgTags("/images/", ".jpg"));
  EXPECT_EQ(b.GetQuestion(0)->FQuestion, "Q <img src=\"/images/p.jpg" + style);
  EXPECT_EQ(b.GetQuestion(0)->GetVariant(0).value, "<img src=\"/images/v.jpg" + style);
}

// Only a plain file name between the tags becomes a picture; anything else,
// such as text that would close the attribute, stays as it was written.
TEST(QuestionBase, OnlyPlainPictureNamesBecomeImageElements) {
  const std::string style = "\"  style=\"vertical-align: middle\"/>";
  const struct {
    const char* text;
    std::string expected;
  } cases[] = {
      {"[img]0A9F_b-c.emf[/img]", "<img src=\"/i/0A9F_b-c.emf.jpg" + style},
      {"[img]x\" onerror=\"alert(1)//[/img]", "[img]x\" onerror=\"alert(1)//[/img]"},
      {"[img]a b[/img]", "[img]a b[/img]"},
      {"[img]../x[/img]", "[img]../x[/img]"},
      {"[img][/img] [/img]", "[img][/img] [/img]"},
      {"[img]x<[img]ok[/img]", "[img]x<<img src=\"/i/ok.jpg" + style},
      {"a[img]p[/img]b[img]q[/img]c", "a<img src=\"/i/p.jpg" + style + "b<img src=\"/i/q.jpg" + style + "c"},
      {"[img]open", "[img]open"},
  };
  // A name containing a quote, a space or a slash, or an empty name, stays as written. A refused
  // span does not hide a later valid tag: in "[img]x<[img]ok[/img]" only the inner tag is
  // converted.
  for (const auto& c : cases) EXPECT_EQ(ImgTagsToHtml(c.text, "/i/", ".jpg"), c.expected) << c.text;
}

TEST(QuestionBase, GetQuestionsCopiesAllInOrderWhenCountIsEveryQuestion) {
  TQuestionBase source = threeQuestions();
  source.FInfo.id = 555;
  TQuestionBase test;
  test.addQuestion(makeQuestion(kKindOne, "earlier rule", {}, "", 9));
  // The drawn questions are appended after the target's own question 9. When the count equals the
  // source's size, they come in the source's order.
  EXPECT_TRUE(source.GetQuestions(test, 3, 5));
  EXPECT_EQ(questionIds(test), (std::vector<std::int64_t>{9, 1001, 1002, 1003}));
  for (int i = 1; i < 4; ++i) {
    const TQuestion& q = *test.GetQuestion(i);
    EXPECT_EQ(q.FBall, 5);
    // Each copy takes the ball given to GetQuestions and takes FBaseID from the source's FInfo.id.
    EXPECT_EQ(q.FBaseID, 555);
    EXPECT_EQ(q.FKey, source.GetQuestion(i - 1)->FKey);
    EXPECT_EQ(ids(q), ids(*source.GetQuestion(i - 1)));
    // The copy is a separate object, not a pointer shared with the source.
    EXPECT_NE(&q, source.GetQuestion(i - 1));
  }
  // The source is untouched.
  EXPECT_EQ(source.GetQuestion(0)->FBall, 2);
  EXPECT_EQ(source.GetQuestion(0)->FBaseID, 0);
}

TEST(QuestionBase, GetQuestionsDrawsDistinctQuestions) {
  TQuestionBase source;
  for (int i = 0; i < 10; ++i) source.addQuestion(makeQuestion(kKindOne, "Q", {}, "", 100 + i));
  // The draw is random, so 20 rounds check that 4 of 10 are always distinct and come from the
  // source.
  for (int round = 0; round < 20; ++round) {
    TQuestionBase test;
    EXPECT_TRUE(source.GetQuestions(test, 4, 1));
    const auto drawn = questionIds(test);
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(std::set<std::int64_t>(drawn.begin(), drawn.end()).size(), 4u);
    for (std::int64_t id : drawn) {
      EXPECT_GE(id, 100);
      EXPECT_LT(id, 110);
    }
  }
  TQuestionBase test;
  // Asking for more questions than the source holds fails and adds nothing.
  EXPECT_FALSE(source.GetQuestions(test, 11, 1));
  EXPECT_EQ(test.QuestionsCount(), 0);
  // One question and nothing to draw: must not hang looking for a second.
  TQuestionBase single;
  single.addQuestion(makeQuestion(kKindOne, "Q", {}, "", 7));
  // A count of zero succeeds and adds nothing.
  EXPECT_TRUE(single.GetQuestions(test, 0, 1));
  EXPECT_EQ(test.QuestionsCount(), 0);
  // Drawing into itself copies what was there before.
  EXPECT_TRUE(single.GetQuestions(single, 1, 3));
  EXPECT_EQ(questionIds(single), (std::vector<std::int64_t>{7, 7}));
}

TEST(QuestionBase, ShuffleKeepsEveryQuestionAndMatchingColumns) {
  // The shuffle is random, so 30 rounds are run and each checks only properties every order must
  // keep.
  for (int round = 0; round < 30; ++round) {
    TQuestionBase b;
    std::vector<TVariant> match6 = numbered(3);
    // The right-column ids are shifted to 60–62, so the two columns can be told apart by id.
    for (TVariant v : numbered(3, 1)) {
      v.id += 50;
      match6.push_back(v);
    }
    std::vector<TVariant> match4 = {{10, "a", 0}, {11, "b", 0}, {60, "1", 1}, {61, "2", 1}};
    b.addQuestion(makeQuestion(kKindMatch, "m6", match6, "", 1));
    b.addQuestion(makeQuestion(kKindMatch, "m5", numbered(5), "", 2));
    b.addQuestion(makeQuestion(kKindMatch, "m2", numbered(2), "", 3));
    b.addQuestion(makeQuestion(kKindOne, "one2", numbered(2), "", 4));
    b.addQuestion(makeQuestion(kKindMatch, "m4", match4, "", 5));
    b.addQuestion(makeQuestion(kKindMany, "many1", numbered(1), "", 6));
    b.addQuestion(makeQuestion(kKindMany, "many7", numbered(7), "", 7));
    ASSERT_TRUE(b.Shuffle());

    auto sorted = questionIds(b);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
    for (const auto& q : b.Questions()) {
      const auto got = ids(*q);
      if (q->FQuestion == "m6") {
        ASSERT_EQ(got.size(), 6u);
        // The three left-column items must stay first, still in column 0. Only their order within
        // the column may change.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(q->FVariants[static_cast<std::size_t>(i)].index, 0);
        EXPECT_EQ(std::set<int>(got.begin(), got.begin() + 3), (std::set<int>{10, 11, 12}));
        EXPECT_EQ(std::set<int>(got.begin() + 3, got.end()), (std::set<int>{60, 61, 62}));
      } else if (q->FQuestion == "m5" || q->FQuestion == "m2") {
        std::vector<std::int32_t> stored(got.size());
        std::iota(stored.begin(), stored.end(), 10);
        // A matching question whose variants all lie in column 0 is expected to keep its stored
        // order.
        EXPECT_EQ(got, stored);
      } else if (q->FQuestion == "one2") {
        // Seven swaps of the only pair: always the other order.
        EXPECT_EQ(got, (std::vector<std::int32_t>{11, 10}));
      } else if (q->FQuestion == "m4") {
        // Thirteen swaps, each inside one column: exactly one column turns.
        const bool leftTurned = got[0] == 11;
        const bool rightTurned = got[2] == 61;
        EXPECT_NE(leftTurned, rightTurned);
        EXPECT_EQ(std::set<int>(got.begin(), got.begin() + 2), (std::set<int>{10, 11}));
      } else if (q->FQuestion == "many7") {
        EXPECT_EQ(std::set<int>(got.begin(), got.end()), (std::set<int>{10, 11, 12, 13, 14, 15, 16}));
      }
    }
  }
}

TEST(QuestionBase, ShuffleOfASingleQuestionChangesNothing) {
  TQuestionBase b;
  b.addQuestion(makeQuestion(kKindOne, "one", numbered(2), "", 1));
  b.Shuffle();
  // Unlike "one2" in a larger base, a lone question's two variants are expected to keep their
  // order.
  EXPECT_EQ(ids(*b.GetQuestion(0)), (std::vector<std::int32_t>{10, 11}));
}

TUserAnswer sheet(std::vector<std::string> keys) {
  TUserAnswer a;
  a.id_user = 4;
  // Only the keys are given. The ids and balls start at zero for CalcBalls to fill in.
  for (auto& k : keys) a.answers.push_back(TAnswer{0, 0, std::move(k), 0, 0});
  return a;
}

TEST(QuestionBase, CalcBallsScoresByPosition) {
  TQuestionBase b = threeQuestions();
  for (auto& q : b.FQuestions) q->FBaseID = 555;
  // Answers are matched to questions by position. "81,45," still earns 2 against the key "45,81,",
  // so order within a multi-choice key does not matter. "12=99," earns nothing.
  TUserAnswer a = sheet({"37,", "81,45,", "12=99,"});
  ASSERT_TRUE(b.CalcBalls(a));
  ASSERT_TRUE(b.CalcBalls(a));  // twice: same totals, nothing accumulates
  // fullBall is the sum of earned balls, 2+2+0=4, and allBall is the sum of the maxima, 6.
  EXPECT_EQ(a.fullBall, 4);
  EXPECT_EQ(a.allBall, 6);
  const std::vector<std::int32_t> expected = {2, 2, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a.answers[i].user_ball, expected[i]);
    EXPECT_EQ(a.answers[i].max_ball, 2);
    // CalcBalls copies each question's FQuestionID into id and its FBaseID into id_file.
    EXPECT_EQ(a.answers[i].id, 1001 + static_cast<std::int64_t>(i));
    EXPECT_EQ(a.answers[i].id_file, 555);
  }

  // Sheets with 2, 4 or 0 answers against 3 questions must be refused, leaving the totals and
  // every answer's max_ball unchanged.
  for (const auto& keys : {std::vector<std::string>{"37,", "45,81,"},
                           std::vector<std::string>{"37,", "45,81,", "12=34,", "1,"},
                           std::vector<std::string>{}}) {
    TUserAnswer wrong = sheet(keys);
    wrong.fullBall = 77;
    EXPECT_FALSE(b.CalcBalls(wrong)) << keys.size();
    EXPECT_EQ(wrong.fullBall, 77);
    for (const TAnswer& x : wrong.answers) EXPECT_EQ(x.max_ball, 0);
  }
}

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("lumora_listing_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(dir_);
    templateFile_ = (dir_ / "result.html").string();
    // The template begins with a UTF-8 byte-order mark and holds the placeholders [TEST], [Msg]
    // and [quests].
    std::ofstream(templateFile_, std::ios::binary)
        << "\xEF\xBB\xBF<h1>[TEST]</h1><p>[Msg]</p>\r\n<div>[quests]</div>";
    base_ = threeQuestions();
    answer_ = sheet({"37,", "45,", "12=34,"});
    // This sheet earns 2, 0 and 2. "45," alone is wrong for the key "45,81,".
    base_.CalcBalls(answer_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps teardown from throwing if removal fails.
    fs::remove_all(dir_, ec);
  }
  std::string page(bool show_quest, bool show_ans, std::string_view msg = "Оценка: 5") {
    const std::string out = (dir_ / "page.html").string();
    // The page must start with a byte-order mark, which is checked and then stripped so tests
    // compare plain text.
    EXPECT_TRUE(base_.getListing(msg, answer_, out, show_quest, show_ans, templateFile_));
    std::string bytes;
    EXPECT_TRUE(lumora::ReadWholeFile(out, bytes));
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u);
    return bytes.substr(3);
  }
  fs::path dir_;
  std::string templateFile_;
  TQuestionBase base_;
  TUserAnswer answer_;
};

TEST_F(Listing, WithoutQuestionsOnlyTheHeaderIsFilled) {
  // [TEST] becomes the subject. With questions hidden, [quests] becomes empty.
  EXPECT_EQ(page(false, true), "<h1>Физика</h1><p>Оценка: 5</p>\r\n<div></div>");
  // Placeholders inside the message are filled as well.
  EXPECT_EQ(page(false, false, "[test]!"), "<h1>Физика</h1><p>Физика!</p>\r\n<div></div>");
}

// The card of question n: from its opening to its closing tag.
std::string card(const std::string& page, int n) {
  const std::string title = "Задание " + std::to_string(n);
  // A title is followed by " <span" when balls are shown, or by "</h2>" otherwise. The card runs
  // from the nearest earlier "<article" up to, but not including, "</article>". An empty string
  // means no card.
  std::size_t at = page.find(title + " <span");
  if (at == std::string::npos) at = page.find(title + "</h2>");
  if (at == std::string::npos) return {};
  const std::size_t open = page.rfind("<article", at);
  const std::size_t close = page.find("</article>", at);
  return page.substr(open, close - open);
}

TEST_F(Listing, EachQuestionIsMarkedRightOrWrongInWordsAndColour) {
  const std::string full = page(true, true);
  const std::string first = card(full, 1);
  const std::string second = card(full, 2);
  EXPECT_NE(first.find("<article class=\"res-q res-right\">"), std::string::npos) << first;
  EXPECT_NE(first.find("✔ Верно"), std::string::npos) << first;
  EXPECT_NE(first.find("Начислено: 2 из 2"), std::string::npos) << first;
  EXPECT_NE(second.find("<article class=\"res-q res-wrong\">"), std::string::npos) << second;
  EXPECT_NE(second.find("✘ Неверно"), std::string::npos) << second;
  // Q2's answer "45," is a subset of its key, and it earns nothing: no part credit.
  EXPECT_NE(second.find("Начислено: 0 из 2"), std::string::npos) << second;
  // This wording must never appear on the page.
  EXPECT_EQ(full.find("Ответ пользователя"), std::string::npos) << full;
}

// The pupil's and the right answer name the items by their own text, in the
// order the question screen shows them, and the right one only where the
// test shows answers.
TEST_F(Listing, AnswersNameTheItemsInScreenOrder) {
  base_.addQuestion(makeQuestion(kKindSequence, "Q4", {{51, "один", 0}, {52, "два", 0}, {53, "три", 0}},
                                 "51,52,53,", 1004));
  // The key pair "0=73," marks item 73 as a spare with no partner.
  base_.addQuestion(makeQuestion(kKindMatch, "Q5",
                                 {{61, "Треугольник", 0}, {62, "Квадрат", 0}, {71, "4", 1}, {72, "3", 1}, {73, "5", 1}},
                                 "62=71,61=72,0=73,", 1005));
  base_.addQuestion(makeQuestion(kKindMany, "Q6", {{81, "a", 0}, {82, "b", 0}, {83, "c", 0}}, "83,81,", 1006));
  answer_.answers.push_back(TAnswer{0, 0, "53,51,52,", 0, 0});
  // "0=71," leaves Квадрат with no partner, which the page shows as "—".
  answer_.answers.push_back(TAnswer{0, 0, "0=71,61=72,0=73,", 0, 0});
  answer_.answers.push_back(TAnswer{0, 0, "83,82,", 0, 0});
  base_.CalcBalls(answer_);
  const std::string full = page(true, true);
  struct Case {
    int question;
    std::string expected;
  };
  const Case cases[] = {
      {4, "<b>Ваш ответ:</b> <ol class=\"res-list\"><li>три</li><li>один</li><li>два</li></ol>"},
      {4, "<b>Верный ответ:</b> <ol class=\"res-list\"><li>один</li><li>два</li><li>три</li></ol>"},
      // A letter left without a pair shows "—"; the spare item is not listed.
      {5, "<b>Ваш ответ:</b> <ul class=\"res-list\"><li><span class=\"res-mark\">A</span> Треугольник → 3</li>"
          "<li><span class=\"res-mark\">B</span> Квадрат → —</li></ul>"},
      {5, "<b>Верный ответ:</b> <ul class=\"res-list\"><li><span class=\"res-mark\">A</span> Треугольник → 3</li>"
          "<li><span class=\"res-mark\">B</span> Квадрат → 4</li></ul>"},
      // Both in the variants' order, whatever order the keys list them in.
      {6, "<b>Ваш ответ:</b> <ul class=\"res-list\"><li><span class=\"res-mark\">B</span> b</li>"
          "<li><span class=\"res-mark\">C</span> c</li></ul>"},
      {6, "<b>Верный ответ:</b> <ul class=\"res-list\"><li><span class=\"res-mark\">A</span> a</li>"
          "<li><span class=\"res-mark\">C</span> c</li></ul>"},
  };
  for (const Case& c : cases) {
    const std::string text = card(full, c.question);
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.question << "\n" << text;
  }
  // No question text, template or message here contains '?', so any '?' would have come from
  // rendering.
  EXPECT_EQ(full.find('?'), std::string::npos) << full;

  const std::string hidden = page(true, false);
  // With answers hidden, no right answer appears, but the pupil's own answer is still shown.
  EXPECT_EQ(hidden.find("Верный ответ"), std::string::npos) << hidden;
  EXPECT_NE(card(hidden, 4).find("<b>Ваш ответ:</b> <ol class=\"res-list\"><li>три</li>"), std::string::npos);
}

TEST_F(Listing, NoAnswerIsSaidInWords) {
  base_.addQuestion(makeQuestion(kKindText, "Q4", {}, "", 1004));
  answer_.answers.push_back(TAnswer{0, 0, "", 0, 0});
  const std::string text = card(page(true, true), 4);
  // An empty key is shown in words, not as a blank.
  EXPECT_NE(text.find("<b>Ваш ответ:</b> <span class=\"res-empty\">нет ответа</span>"), std::string::npos) << text;
}

// A free-text question with its expected text: the page shows what the pupil
// typed, and the expected text only where answers are shown.
TEST_F(Listing, FreeTextShowsTypedAnswerAndHidesTheExpectedText) {
  base_.addQuestion(makeQuestion(kKindText, "Q4", {{12, "четыре", 0}}, "", 1004));
  // The expected text is the value of the single variant. The typed text contains markup to prove
  // it is escaped.
  answer_.answers.push_back(TAnswer{0, 0, "Четыре <b>", 1, 1});
  const std::string shown = card(page(true, true), 4);
  EXPECT_NE(shown.find("<b>Ваш ответ:</b> Четыре &lt;b&gt;</div>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<b>Верный ответ:</b> четыре</div>"), std::string::npos) << shown;
  const std::string hidden = page(true, false);
  // With answers hidden, the lower-case expected "четыре" vanishes entirely, while the typed,
  // capitalised "Четыре" stays.
  EXPECT_EQ(hidden.find("четыре"), std::string::npos) << hidden;
  EXPECT_NE(card(hidden, 4).find("<b>Ваш ответ:</b> Четыре &lt;b&gt;</div>"), std::string::npos) << hidden;
}

TEST_F(Listing, EveryPictureHasATextAlternative) {
  base_.addQuestion(makeQuestion(kKindOne, "См. [img]chart[/img] и <IMG src=\"/images/b.jpg\">",
                                 {{91, "<img src=\"/images/c.jpg\" alt=\"круг\">", 0}}, "91,", 1004));
  answer_.answers.push_back(TAnswer{0, 0, "91,", 0, 0});
  const std::string text = card(page(true, true), 4);
  // Both pictures get alt "Рисунок": the [img] tag as it becomes an element, and the raw <IMG>
  // with its own case kept. An existing alt is left alone.
  EXPECT_NE(text.find("<img alt=\"Рисунок\" src=\"/images/chart.jpg\""), std::string::npos) << text;
  EXPECT_NE(text.find("<IMG alt=\"Рисунок\" src=\"/images/b.jpg\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<img src=\"/images/c.jpg\" alt=\"круг\">"), std::string::npos) << text;
  EXPECT_EQ(text.find("[img]"), std::string::npos) << text;
}

// A pupil's typed text is shown, never made into markup: not even after the
// picture tags of the served page are rewritten.
TEST_F(Listing, TypedAnswerNeverBecomesAPictureTag) {
  base_.addQuestion(makeQuestion(kKindText, "Q4", {{12, "четыре", 0}}, "", 1004));
  const std::string typed = "[img]x\" onerror=\"fetch('/action.cmd')//[/img] [img]chart[/img]";
  answer_.answers.push_back(TAnswer{0, 0, typed, 0, 1});
  for (const bool showAnswers : {true, false}) {
    // The rendered page is run through ImgTagsToHtml a second time. Because '[' is written as
    // &#91; and quotes as &quot;, no [img] remains to convert.
    const std::string served = ImgTagsToHtml(page(true, showAnswers), "/images/", ".jpg");
    EXPECT_EQ(served.find("<img"), std::string::npos) << served;
    EXPECT_NE(served.find("&#91;img]x&quot; onerror=&quot;fetch('/action.cmd')//"
                          "&#91;/img] &#91;img]chart&#91;/img]"),
              std::string::npos)
        << served;
  }
}

TEST_F(Listing, AShortSheetDropsThePupilsPartOfThatQuestionOnly) {
  // The sheet now has one answer fewer than there are questions. The balls from SetUp's scoring
  // stay on the first two answers.
  answer_.answers.pop_back();
  const std::string text = page(true, true);
  const std::string third = card(text, 3);
  EXPECT_NE(third.find("<b>Верный ответ:</b>"), std::string::npos) << third;
  EXPECT_EQ(third.find("Ваш ответ"), std::string::npos) << third;
  EXPECT_EQ(third.find("Начислено"), std::string::npos) << third;
  std::size_t n = 0;
  // Only the two answered questions show the pupil's part.
  for (std::size_t p = text.find("Ваш ответ"); p != std::string::npos; p = text.find("Ваш ответ", p + 1)) ++n;
  EXPECT_EQ(n, 2u);
}

TEST_F(Listing, MissingTemplateOrUnwritablePageRaises) {
  // Both a missing template and an output folder that does not exist must raise runtime_error, not
  // return false.
  EXPECT_THROW(base_.getListing("m", answer_, (dir_ / "p.html").string(), true, true,
                                (dir_ / "none.html").string()),
               std::runtime_error);
  EXPECT_THROW(base_.getListing("m", answer_, (dir_ / "no" / "p.html").string(), true, true,
                                templateFile_),
               std::runtime_error);
}

TEST(AnswerSheet, JsonFormsAreCompactAndEscaped) {
  const TAnswer a{4200000000012345, -7, "37,\"\\\n\x01Ё", 2, 3};
  // The output is compact with fields in a fixed order. Quote, backslash, newline and control
  // bytes are escaped, and UTF-8 text such as "Ё" passes through unchanged.
  EXPECT_EQ(a.AsJSON(),
            "{\"id\":4200000000012345,\"id_file\":-7,\"key\":\"37,\\\"\\\\\\n\\u0001Ё\","
            "\"user_ball\":2,\"max_ball\":3}");

  TUserAnswer sheet;
  sheet.id_user = 1;
  sheet.id_testing = 2;
  sheet.srs = 1234567;
  sheet.fullBall = 4;
  sheet.allBall = 6;
  sheet.mark = "хорошо";
  sheet.time = 300;
  // srs never appears, and an empty answer list is written as [].
  EXPECT_EQ(sheet.AsJSON(),
            "{\"id_user\":1,\"id_testing\":2,\"fullBall\":4,\"allBall\":6,\"mark\":\"хорошо\","
            "\"time\":300,\"answers\":[]}");
  sheet.answers = {a, TAnswer{1, 2, "", 0, 0}};
  const nlohmann::json doc = nlohmann::json::parse(sheet.AsJSON());
  EXPECT_FALSE(doc.contains("srs"));
  ASSERT_EQ(doc["answers"].size(), 2u);
  EXPECT_EQ(doc["answers"][0]["key"], "37,\"\\\n\x01Ё");
  EXPECT_EQ(doc["answers"][1]["id_file"], 2);

  // Stray bytes must not make the text unreadable.
  const TAnswer bad{1, 1, "a\xFF", 0, 0};
  // The invalid byte 0xFF becomes U+FFFD, which is EF BF BD in UTF-8, so the result still parses.
  EXPECT_EQ(nlohmann::json::parse(bad.AsJSON())["key"], "a\xEF\xBF\xBD");
}

TEST(AnswerSheet, StatisticsJson) {
  // Each triple becomes an object with id_file, right and count, in that order. An empty list
  // becomes "[]".
  EXPECT_EQ(AnalysToJson({}), "[]");
  EXPECT_EQ(AnalysToJson({{4200000000099999, 3, 10}, {1, 0, 0}}),
            "[{\"id_file\":4200000000099999,\"right\":3,\"count\":10},"
            "{\"id_file\":1,\"right\":0,\"count\":0}]");
}

}  // namespace
