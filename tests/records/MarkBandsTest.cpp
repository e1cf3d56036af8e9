// Mark bands against the scores a test can give.
#include <gtest/gtest.h>

#include "records/MarkBands.h"

using lumora::MarkBand;
using lumora::markBandProblems;

// The cases fix how markBandProblems checks bands against every score from 0 to maximum. Only
// scores up to the maximum count, so overlaps or reaches past it are ignored. Problem scores are
// grouped into runs, and a run of one score takes the singular wording. For example, bands 0–8 and
// 10–10 with maximum 10 leave only 9 uncovered, giving "балл 9".
TEST(MarkBandsTest, EveryScoreGetsExactlyOneMark) {
  const struct {
    const char* what;
    std::vector<MarkBand> bands;
    std::int64_t maximum;
    std::vector<std::string> problems;
  } cases[] = {
      {"whole cover", {{0, 7, "2"}, {8, 10, "3"}, {11, 12, "5"}}, 12, {}},
      {"order does not matter", {{11, 12, "5"}, {0, 10, "3"}}, 12, {}},
      {"past the maximum is harmless", {{0, 5, "3"}, {6, 20, "5"}}, 10, {}},
      {"overlap past the maximum is harmless", {{0, 10, "3"}, {11, 20, "5"}, {15, 25, "6"}}, 12, {}},
      {"overlap in the middle",
       {{8, 10, "4"}, {10, 11, "9"}, {11, 12, "5"}, {0, 7, "2"}},
       12,
       {"балл 10 даёт сразу две оценки: «4» (8–10) и «9» (10–11)",
        "балл 11 даёт сразу две оценки: «9» (10–11) и «5» (11–12)"}},
      {"band inside a band", {{0, 10, "3"}, {4, 6, "4"}}, 10, {"баллы 4–6 дают сразу две оценки: «3» (0–10) и «4» (4–6)"}},
      {"gap at the start", {{4, 10, "5"}}, 10, {"баллы 0–3 не дают никакой оценки"}},
      {"gap in the middle", {{0, 3, "2"}, {6, 10, "5"}}, 10, {"баллы 4–5 не дают никакой оценки"}},
      {"gap at the end", {{0, 8, "2"}}, 10, {"баллы 9–10 не дают никакой оценки"}},
      {"one score missing", {{0, 8, "2"}, {10, 10, "5"}}, 10, {"балл 9 не даёт никакой оценки"}},
      {"reversed band",
       {{0, 5, "3"}, {10, 6, "5"}},
       10,
       {"оценка «5»: «от» 10 больше, чем «до» 6", "баллы 6–10 не дают никакой оценки"}},
      {"no bands", {}, 10, {"у теста нет ни одной оценки (баллы 0–10)"}},
      {"no questions", {{0, 10, "5"}}, 0, {"в тесте нет ни одного задания, за которое даётся балл"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole vector is compared, so message order matters: in the reversed case the band's own
    // complaint comes before the gap that its empty range leaves.
    EXPECT_EQ(markBandProblems(c.bands, c.maximum), c.problems);
  }
}

TEST(MarkBandsTest, MessageJoinsTheProblems) {
  // No problems join to the empty string, and two problems join with "; ".
  EXPECT_EQ(lumora::markBandMessage({}), "");
  EXPECT_EQ(lumora::markBandMessage({"a", "b"}), "a; b");
}
