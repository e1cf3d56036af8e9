/*
 * Exercises the question model from core/Question.h with table-driven GoogleTest cases. It covers
 * the free string helpers (ExtractField, EscapeLineBreaks, HtmlToText), TQuestion construction and
 * variant id allocation, variant labels by question kind, HTML and text rendering, key decoding,
 * answer scoring, and the random reordering of ordered items. Most tests build a question through
 * makeQuestion so that variant ids stay fixed and keys can be written literally. Keys and answers
 * are comma-terminated id lists, with "left=right" entries for matching questions. Each row
 * streams its inputs on failure so the failing case identifies itself.
 */
#include "core/Question.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A question with fixed variant ids, so keys can be written by hand.
TQuestion makeQuestion(std::string_view kind, const std::vector<TVariant>& variants,
                       std::string_view key = "", std::int32_t ball = 3) {
  // Fields are assigned directly rather than through SetQuestion or AddVariant, so no trimming,
  // escaping or id redrawing happens and the given variant ids survive unchanged.
  TQuestion q;
  q.FQuestion = "Q";
  q.FQuestionType = std::string(kind);
  q.FVariants = variants;
  q.FKey = std::string(key);
  // The default ball of 3 is the full score that the Check tables compare against.
  q.FBall = ball;
  return q;
}

// Choice variants 37, 81, 45 in this order.
std::vector<TVariant> choice() { return {{37, "a", 0}, {81, "b", 0}, {45, "c", 0}}; }

// Matching: left 37, 81; right 22, 64.
std::vector<TVariant> matching() { return {{37, "L1", 0}, {81, "L2", 0}, {22, "R1", 1}, {64, "R2", 1}}; }

// Eleven lettered variants with ids 10..20.
std::vector<TVariant> eleven() {
  std::vector<TVariant> v;
  // The ids run 10 to 20, so the eleventh variant has id 20, one position past the letters
  // getVarShortName hands out for a one-choice question.
  for (int i = 0; i < 11; ++i) v.push_back({10 + i, "v" + std::to_string(i + 1), 0});
  return v;
}

// ExtractField appends the separator, then returns the trimmed n-th field counted from 1. An n of
// zero or below, or past the last field, gives "". For example, "37,81" becomes "37,81,", so field
// 2 is "81" and field 3 is empty. Empty fields still count, so in "a,,b," field 2 is "" and field
// 3 is "b".
TEST(ExtractField, CutsTrimmedFields) {
  struct Case {
    std::string text;
    int n;
    char sep;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"37,81,", 1, ',', "37"},
      {"37,81,", 2, ',', "81"},
      {"37,81,", 3, ',', ""},
      {"37,81", 2, ',', "81"},   // the separator is appended first
      {" 37 , 81 ,", 2, ',', "81"},
      {"\t37\r\n,", 1, ',', "37"},
      {"a,,b,", 2, ',', ""},
      {"a,,b,", 3, ',', "b"},
      {"", 1, ',', ""},
      {"37,", 0, ',', ""},
      {"37,", -1, ',', ""},
      {"37=64", 1, '=', "37"},
      {"37=64", 2, '=', "64"},
      {"37=64", 3, '=', ""},
      {"Ответ,да", 2, ',', "да"},
  };
  // The streamed text and index name the failing row, since EXPECT_EQ alone prints only the two
  // compared values.
  for (const Case& c : cases)
    EXPECT_EQ(ExtractField(c.text, c.n, c.sep), c.expected) << c.text << " #" << c.n;
}

// A CR LF pair, a lone CR and a lone LF each become backslash-n. An LF followed by CR is not a
// pair, so "a\n\rb" yields two escapes.
TEST(EscapeLineBreaks, EveryBreakBecomesBackslashN) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\r\nb", "a\\nb"},   {"a\rb", "a\\nb"},       {"a\nb", "a\\nb"},
      {"a\n\rb", "a\\n\\nb"}, {"\r\r\n\n", "\\n\\n\\n"}, {"plain", "plain"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeLineBreaks(in), out);
}

// Only "<br/>" becomes CR LF, and only &gt; and &lt; are decoded. "<br>", &amp; and &quot; pass
// through untouched.
TEST(HtmlToText, BreaksAndAngleEntities) {
  EXPECT_EQ(HtmlToText("a<br/>b &gt; c &lt; d"), "a\r\nb > c < d");
  EXPECT_EQ(HtmlToText("<br>&amp;&quot;"), "<br>&amp;&quot;");  // nothing else is touched
  // Because breaks are replaced before entities are decoded, an encoded break comes out as the
  // literal text "<br/>" rather than as CR LF.
  EXPECT_EQ(HtmlToText("&lt;br/&gt;"), "<br/>");  // decoded after the breaks
}

// A default-constructed question already carries an id above 4 000 000 000 000 000, while its
// text, key, ball, base id and variants start empty or zero.
TEST(Question, CreateDrawsIdentityAndStartsEmpty) {
  const TQuestion q;
  EXPECT_GT(q.FQuestionID, 4'000'000'000'000'000LL);
  EXPECT_TRUE(q.FQuestion.empty());
  EXPECT_TRUE(q.FKey.empty());
  EXPECT_EQ(q.FBall, 0);
  EXPECT_EQ(q.FBaseID, 0);
  EXPECT_EQ(q.VariantsCount(), 0);
}

TEST(Question, SetQuestionTrimsAndEscapes) {
  TQuestion q;
  // The surrounding blanks, including the final CR LF, are trimmed first, so only the inner break
  // is escaped, giving "a\\nb".
  q.SetQuestion("  a\r\nb\t \r\n");
  EXPECT_EQ(q.Question(), "a\\nb");
}

// AddVariant ignores the argument's id (55) and draws an unused one in 10..99, so adding the same
// variant twice yields two distinct ids. The value is trimmed and escaped like the question text,
// and the column index is kept.
TEST(Question, AddVariantDrawsFreshIds) {
  TQuestion q;
  const TVariant arg{55, "  x\r\ny ", 1};
  q.AddVariant(arg);
  q.AddVariant(arg);
  ASSERT_EQ(q.VariantsCount(), 2);
  EXPECT_NE(q.GetVariant(0).id, q.GetVariant(1).id);
  for (int i = 0; i < 2; ++i) {
    const TVariant v = q.GetVariant(i);
    EXPECT_GE(v.id, 10);
    EXPECT_LE(v.id, 99);
    EXPECT_EQ(v.value, "x\\ny");
    EXPECT_EQ(v.index, 1);
  }
}

// Ninety distinct ids whose smallest is 10 and largest is 99 show that every id in the range is
// taken. A further AddVariant must then return without adding anything.
TEST(Question, NinetyVariantsUseEveryIdAndTheNinetyFirstIsRefused) {
  TQuestion q;
  for (int i = 0; i < 90; ++i) q.AddVariant({0, "v", 0});
  std::set<int> ids;
  for (const TVariant& v : q.Variants()) ids.insert(v.id);
  ASSERT_EQ(ids.size(), 90u);
  EXPECT_EQ(*ids.begin(), 10);
  EXPECT_EQ(*ids.rbegin(), 99);
  q.AddVariant({0, "one too many", 0});  // would never find a free id
  EXPECT_EQ(q.VariantsCount(), 90);
}

// An index past either end returns a default variant with id 0 instead of failing.
TEST(Question, GetVariantOutsideRangeGivesEmptyVariant) {
  const TQuestion q = makeQuestion(kKindOne, choice());
  EXPECT_EQ(q.GetVariant(1).id, 81);
  EXPECT_EQ(q.GetVariant(3).id, 0);
  EXPECT_EQ(q.GetVariant(-1).id, 0);
}

// Clear empties the variants and the key but keeps the question text.
TEST(Question, ClearRemovesVariantsAndKey) {
  TQuestion q = makeQuestion(kKindOne, choice(), "81,");
  q.Clear();
  EXPECT_EQ(q.VariantsCount(), 0);
  EXPECT_TRUE(q.FKey.empty());
  EXPECT_EQ(q.FQuestion, "Q");
}

// CopyTo returns the number of variants copied (3 here). It overwrites the target's text, kind,
// key, id and variants, but the target keeps its own ball (4, not the source's 9) and base id
// (77).
TEST(Question, CopyToKeepsBallAndBaseOfTheCopy) {
  const TQuestion src = makeQuestion(kKindMany, choice(), "37,45,", 9);
  TQuestion copy = makeQuestion(kKindOne, {{11, "old", 0}}, "11,", 4);
  copy.FBaseID = 77;
  EXPECT_EQ(src.CopyTo(copy), 3);
  EXPECT_EQ(copy.FQuestion, src.FQuestion);
  EXPECT_EQ(copy.FQuestionType, kKindMany);
  EXPECT_EQ(copy.FKey, "37,45,");
  EXPECT_EQ(copy.FQuestionID, src.FQuestionID);
  ASSERT_EQ(copy.VariantsCount(), 3);
  EXPECT_EQ(copy.GetVariant(2).id, 45);
  EXPECT_EQ(copy.GetVariant(2).value, "c");
  EXPECT_EQ(copy.FBall, 4);
  EXPECT_EQ(copy.FBaseID, 77);
}

// getVarShortName maps an id to the label a reader sees. Choice kinds and the matching left column
// get letters, while sequences and the right column get 1-based numbers. Unknown ids and kinds
// give "?". The eleventh one-choice variant gives "", while the same position under the
// many-choice kind gives "?".
TEST(Question, VarShortNameByKind) {
  struct Case {
    std::string_view kind;
    std::vector<TVariant> variants;
    std::int64_t id;
    std::string expected;
  };
  // With five variants, 5 div 2 is 2: R1 at position 2 is numbered 2+1-2 = 1, and R3 at position 4
  // is numbered 3.
  std::vector<TVariant> distractors = {{37, "L1", 0}, {81, "L2", 0}, {22, "R1", 1},
                                       {64, "R2", 1}, {50, "R3", 1}};
  const std::vector<Case> cases = {
      {kKindOne, choice(), 81, "B"},
      {kKindOne, choice(), 99, "?"},
      {kKindOne, eleven(), 19, "J"},
      {kKindOne, eleven(), 20, ""},  // 11th variant: beyond the letter table
      {kKindMany, eleven(), 20, "?"},
      {kKindMany, choice(), 45, "C"},
      {kKindSequence, choice(), 45, "3"},
      {kKindMatch, matching(), 81, "B"},
      {kKindMatch, matching(), 22, "1"},
      {kKindMatch, matching(), 64, "2"},
      // 5 variants: right column numbered from p + 1 - 5 div 2.
      {kKindMatch, distractors, 22, "1"},
      {kKindMatch, distractors, 50, "3"},
      {kKindText, choice(), 37, "?"},
      {"_Другое", choice(), 37, "?"},
      {kKindOne, choice(), 37 + (1LL << 32), "?"},  // not truncated to 32 bits
  };
  for (const Case& c : cases) {
    const TQuestion q = makeQuestion(c.kind, c.variants);
    EXPECT_EQ(q.getVarShortName(c.id), c.expected) << c.kind << " " << c.id;
  }
}

// KeyToText renders each key entry as short names, joined by ", " for choice and sequence kinds
// and written as "left=right; " for matching. An unknown left id still prints as "?", but an
// unparsable right side drops the whole pair. Without variants, a numeric entry ("5," or "5=abc,")
// renders as the placeholder "<пусто>", while a non-numeric entry renders as nothing.
TEST(Question, KeyToText) {
  struct Case {
    std::string_view kind;
    std::vector<TVariant> variants;
    std::string key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {kKindOne, choice(), "81,", "B"},
      {kKindMany, choice(), "37,45,", "A, C"},
      {kKindSequence, choice(), "45,37,81,", "3, 1, 2"},
      {kKindMatch, matching(), "37=64,81=22,", "A=2; B=1; "},
      {kKindMatch, matching(), "0=64,", "?=2; "},
      {kKindMatch, matching(), "37=x,81=22,", "B=1; "},  // invalid right side skipped
      {kKindMany, choice(), "37,x,45,", "A, C"},          // invalid entry skipped
      {kKindMany, choice(), "37,,45,", "A"},              // walk stops at an empty entry
      {kKindMany, choice(), "", ""},
      {kKindText, {}, "", ""},
      {kKindText, {}, "5,", "<пусто>"},
      {kKindText, {}, "5=abc,", "<пусто>"},
      {kKindText, {}, "abc,", ""},
      {kKindOne, choice(), " 81 ,", "B"},
  };
  for (const Case& c : cases) {
    const TQuestion q = makeQuestion(c.kind, c.variants);
    EXPECT_EQ(q.KeyToText(c.key), c.expected) << c.kind << " " << c.key;
  }
}

// GetHtml writes the question and then each variant as "label) value", each followed by "<br/>".
// One-choice questions and the matching left column are lettered; sequences and the right column
// are numbered.
TEST(Question, GetHtmlLabelsByColumnAndKind) {
  EXPECT_EQ(makeQuestion(kKindOne, choice()).GetHtml(), "Q<br/>A) a<br/>B) b<br/>C) c<br/>");
  EXPECT_EQ(makeQuestion(kKindSequence, choice()).GetHtml(), "Q<br/>1) a<br/>2) b<br/>3) c<br/>");
  EXPECT_EQ(makeQuestion(kKindMatch, matching()).GetHtml(),
            "Q<br/>A) L1<br/>B) L2<br/>1) R1<br/>2) R2<br/>");
  // Distractors: the right column is numbered 1, 2, 3 in the page.
  const TQuestion withDistractor = makeQuestion(
      kKindMatch, {{37, "L1", 0}, {81, "L2", 0}, {22, "R1", 1}, {64, "R2", 1}, {50, "R3", 1}});
  // The page numbers and getVarShortName must agree, so that a key decoded to text names the same
  // right-hand item the reader saw.
  EXPECT_EQ(withDistractor.GetHtml(), "Q<br/>A) L1<br/>B) L2<br/>1) R1<br/>2) R2<br/>3) R3<br/>");
  EXPECT_EQ(withDistractor.getVarShortName(22), "1");
  EXPECT_EQ(withDistractor.getVarShortName(64), "2");
}

// In the page, letters keep counting by position, so the tenth and eleventh variants appear as J
// and K.
TEST(Question, GetHtmlLettersComeFromThePosition) {
  const std::string html = makeQuestion(kKindOne, eleven()).GetHtml();
  EXPECT_NE(html.find("<br/>J) v10<br/>K) v11<br/>"), std::string::npos) << html;
  // Position 64 is the character 128, written as UTF-8.
  std::vector<TVariant> many;
  for (int i = 0; i < 64; ++i) many.push_back({10 + i, "x", 0});
  const std::string big = makeQuestion(kKindOne, many).GetHtml();
  EXPECT_NE(big.find("<br/>\xC2\x80) x<br/>"), std::string::npos);
}

// GetText(n) prefixes the question with "n. " and stars a choice variant only when its id is a
// whole entry of the key. Sequence and matching lines stay unstarred even though a key is set.
TEST(Question, GetTextStarsTheKeyedVariantsOnly) {
  const TQuestion many = makeQuestion(kKindMany, choice(), "37,45,");
  EXPECT_EQ(many.GetText(7), (std::vector<std::string>{"7. Q", "A)* a", "B) b", "C)* c"}));
  EXPECT_EQ(makeQuestion(kKindSequence, choice(), "45,37,81,").GetText(1),
            (std::vector<std::string>{"1. Q", "1) a", "2) b", "3) c"}));
  EXPECT_EQ(makeQuestion(kKindMatch, matching(), "37=64,81=22,").GetText(2),
            (std::vector<std::string>{"2. Q", "A) L1", "B) L2", "1) R1", "2) R2"}));
  // 3 is part of 37 but not an entry of the key.
  const TQuestion partial = makeQuestion(kKindOne, {{37, "a", 0}, {3, "b", 0}}, "37,");
  EXPECT_EQ(partial.GetText(1), (std::vector<std::string>{"1. Q", "A)* a", "B) b"}));
}

// One scoring row: with the ball fixed at 3, the expected score is either 0 or 3 in every table
// shown.
struct CheckCase {
  std::string_view kind;
  std::vector<TVariant> variants;
  std::string key;
  std::string answer;
  std::int32_t expected;  // out of 3
};

// Each row gets a fresh question whose key comes from the row, so rows cannot affect each other.
void runChecks(const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    const TQuestion q = makeQuestion(c.kind, c.variants, c.key, 3);
    EXPECT_EQ(q.Check(c.answer), c.expected)
        << c.kind << " key «" << c.key << "» answer «" << c.answer << "»";
  }
}

// For choice kinds the answer must hold exactly the key's set of entries. Order is ignored and
// repeats fold together, so "37,37," scores 3, while extra or missing entries score 0. Matching
// compares the set of pairs, sequences compare the order exactly, and an empty key accepts only an
// empty answer, except for free text without variants.
TEST(QuestionCheck, ChoiceMatchingAndSequence) {
  runChecks({
      {kKindOne, choice(), "37,", "37,", 3},
      {kKindOne, choice(), "37,", " 37,", 3},
      {kKindOne, choice(), "37,", "37,37,", 3},
      {kKindOne, choice(), "37,", "12,37,", 0},  // a second choice is not the key
      {kKindOne, choice(), "37,", "137,", 0},    // "37," inside another entry
      {kKindOne, choice(), "37,", "37", 0},
      {kKindOne, choice(), "37,", "37,12", 0},
      {kKindOne, choice(), "37,", "12,", 0},
      {kKindOne, choice(), "37,", "", 0},
      {kKindMany, choice(), "37,45,", "37,45,", 3},
      {kKindMany, choice(), "37,45,", "45,37,", 3},
      {kKindMany, choice(), "37,45,", " 45 , 37 ,", 3},
      {kKindMany, choice(), "37,45,", "37,", 0},
      // Ticking every box is not the key.
      {kKindMany, choice(), "37,45,", "37,45,12,81,", 0},
      {kKindMany, choice(), "37,45,", "12,37,81,45,", 0},
      {kKindMany, choice(), "37,45", "45,37,", 3},  // a key without its last separator
      {kKindMany, choice(), "", "", 3},
      {kKindMany, choice(), "", "45,", 0},
      {kKindMatch, matching(), "37=64,81=22,", "81=22,37=64,", 3},
      {kKindMatch, matching(), "37=64,81=22,", "37=22,81=64,", 0},
      {kKindMatch, matching(), "37=64,81=22,", "37=64,", 0},
      {kKindMatch, matching(), "37=64,81=22,", "37=64,81=22,37=22,81=64,", 0},
      {kKindSequence, choice(), "45,37,81,", "45,37,81,", 3},
      {kKindSequence, choice(), "45,37,81,", "81,45,37,", 0},
      {kKindSequence, choice(), "45,37,81,", "45,37,", 0},
      {kKindSequence, choice(), "45,37,81,", "45,37,81", 0},
      {kKindSequence, choice(), "", "", 3},
      {kKindSequence, choice(), "", "45,", 0},
      // Without a variant a free-text question keeps its empty key: any answer.
      {kKindText, {}, "", "", 3},
      {kKindText, {}, "", "что угодно,", 3},
  });
}

// For free text, the first variant holds the expected text and the key is ignored. Both sides are
// compared after markup from "<" to the first ">" is dropped, entities are decoded, white space
// and escaped breaks are collapsed, and case, including Cyrillic, is folded. Trailing punctuation
// and one trailing comma are also tolerated.
TEST(QuestionCheck, FreeTextComparesWhatTheReaderSees) {
  // Traced example: "Москва .," loses its last comma to give "Москва .", and the closing full stop
  // and blank then go, leaving "Москва", which matches the expected text.
  const std::vector<TVariant> moscow = {{42, "Москва", 0}};
  const std::vector<TVariant> phrase = {{42, "<b>Закон</b>  Ома", 0}};
  const std::vector<TVariant> lines = {{42, "первая\\nвторая", 0}};
  const std::vector<TVariant> sign = {{42, "a &lt; b", 0}};
  runChecks({
      {kKindText, moscow, "", "Москва", 3},
      {kKindText, moscow, "", "Москва,", 3},      // the browser's key separator
      {kKindText, moscow, "", "Москва ,", 3},
      {kKindText, moscow, "", "москва", 3},       // Cyrillic case
      {kKindText, moscow, "", "МОСКВА", 3},
      {kKindText, moscow, "", "  Москва\t", 3},
      {kKindText, moscow, "", "<i>Москва</i>", 3},
      {kKindText, moscow, "", "Москва,,", 0},     // only one comma is dropped
      {kKindText, moscow, "", "Москва.", 3},      // a closing full stop
      {kKindText, moscow, "", "Москва .,", 3},
      {kKindText, moscow, "", "Москва!", 3},
      {kKindText, moscow, "", "Москва?!", 3},
      {kKindText, moscow, "", "Москва…", 3},
      {kKindText, moscow, "", "Москва;", 3},
      {kKindText, moscow, "", ".Москва", 0},
      {kKindText, moscow, "", "Москва.река", 0},
      {kKindText, moscow, "", ".", 0},
      {kKindText, {{42, "четыре", 0}}, "", "четыре.", 3},
      {kKindText, {{42, "г. Москва.", 0}}, "", "г. москва", 3},
      {kKindText, {{42, "г. Москва.", 0}}, "", "г москва", 0},
      {kKindText, {{42, "1.5", 0}}, "", "1.", 0},
      {kKindText, {{42, "...", 0}}, "", "", 0},
      {kKindText, moscow, "", "Москв", 0},
      {kKindText, moscow, "", "Москва-река", 0},
      {kKindText, moscow, "", "", 0},             // an expected text needs an answer
      {kKindText, moscow, "", "Мос ква", 0},
      {kKindText, phrase, "", "закон ома", 3},
      {kKindText, phrase, "", "Закон&nbsp;Ома", 3},
      {kKindText, phrase, "", "Закон&#160;&#x41E;ма", 3},  // О is U+041E
      {kKindText, phrase, "", "законома", 0},
      {kKindText, lines, "", "Первая вторая", 3},  // escaped break is white space
      {kKindText, lines, "", "первая<br/>вторая", 3},
      {kKindText, lines, "", "перваявторая", 0},
      {kKindText, sign, "", "A < B", 3},            // a lone "<" is not a tag
      {kKindText, moscow, "", "<a<a<b>Москва", 3},  // a tag runs to the first ">"
      {kKindText, moscow, "", "<a<a Москва", 0},
      {kKindText, {{42, "&&amp;", 0}}, "", "&&", 3},
      {kKindText, {{42, "&amp x;", 0}}, "", "&AMP X;", 3},
      {kKindText, sign, "", "a&lt;b", 0},
      {kKindText, sign, "", "a &lt; b", 3},
      {kKindText, {{42, "Tom &amp; Jerry", 0}}, "", "tom & jerry", 3},
      {kKindText, {{42, "&quot;Yes&quot; &apos;no&apos;", 0}}, "", "\"yes\" 'NO'", 3},
      {kKindText, {{42, "x &bogus; y", 0}}, "", "X &bogus; Y", 3},  // unknown entity kept
      {kKindText, {{42, "1,5", 0}}, "", "1,5,", 3},
      {kKindText, {{42, "1,5", 0}}, "", "1,5", 3},
      {kKindText, {{42, "1,5", 0}}, "", "15", 0},
      {kKindText, {{42, "a,", 0}}, "", "a,", 3},   // the key text's own comma
      {kKindText, {{42, "a,", 0}}, "", "a,,", 3},
      // The key is not consulted once there is an expected text.
      {kKindText, moscow, "5,", "5,", 0},
      {kKindText, {{42, "", 0}}, "", "", 3},
  });
}

// A sequence's items, and a matching question's right-hand column, come in
// every order alike, the key's own included: a draw that avoided the key
// would tell the answer of a two-item question outright.
TEST(Question, OrderedItemsTakeEveryOrderAlike) {
  // orders is the number of distinct arrangements of the shuffled items, n! for n items: 2 for two
  // items and 6 for three.
  const struct {
    const char* what;
    TQuestion question;
    std::size_t orders;
  } cases[] = {
      {"two-item sequence", makeQuestion(kKindSequence, {{37, "a", 0}, {81, "b", 0}}, "37,81,"), 2},
      {"three-item sequence", makeQuestion(kKindSequence, choice(), "37,81,45,"), 6},
      {"two pairs", makeQuestion(kKindMatch, matching(), "37=22,81=64,"), 2},
      {"three pairs",
       makeQuestion(kKindMatch, {{37, "L1", 0}, {81, "L2", 0}, {45, "L3", 0}, {22, "R1", 1}, {64, "R2", 1}, {90, "R3", 1}},
                    "37=22,81=64,45=90,"),
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With p = 1/orders, a count's standard deviation is about 22 for two orders and 29 for six,
    // so the 200 tolerance is roughly seven deviations wide.
    constexpr int kPerOrder = 1000;
    std::map<std::string, int> seen;
    const int draws = static_cast<int>(c.orders) * kPerOrder;
    for (int i = 0; i < draws; ++i) {
      // Each draw shuffles a fresh copy of the original, so no draw starts from the previous
      // draw's result.
      TQuestion q = c.question;
      q.shuffleOrderedItems();
      std::string order;
      for (std::size_t v = 0; v < q.FVariants.size(); ++v) {
        // Only matching questions pin their index-0 variants in place and leave them out of the
        // recorded order. In a sequence every variant has index 0 and still joins the order
        // string.
        if (q.FVariants[v].index == 0 && c.question.FQuestionType == kKindMatch) {
          EXPECT_EQ(q.FVariants[v].id, c.question.FVariants[v].id) << "the left column stays";
          continue;
        }
        order += std::to_string(q.FVariants[v].id) + ",";
      }
      ++seen[order];
    }
    // Exactly orders distinct strings means every arrangement turned up at least once, the key's
    // own order included.
    ASSERT_EQ(seen.size(), c.orders);
    // About 30 draws either way is one standard deviation.
    for (const auto& [order, count] : seen) EXPECT_NEAR(count, kPerOrder, 200) << order;
  }
}

}  // namespace
