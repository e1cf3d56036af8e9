#pragma once
// A pupil's answer sheet with per-question scores, and per-base item
// statistics. Their JSON is written by hand in a fixed form.
#include <cstdint>
#include <string>
#include <vector>

struct TAnswer {
  std::int64_t id = 0;       // the question's FQuestionID
  std::int64_t id_file = 0;  // the base it came from
  std::string key;           // the pupil's answer, key syntax
  std::int32_t user_ball = 0;
  std::int32_t max_ball = 0;

  // {"id":…,"id_file":…,"key":"…","user_ball":…,"max_ball":…}
  std::string AsJSON() const;
};

struct TUserAnswer {
  std::int32_t id_user = 0;
  std::int32_t id_testing = 0;
  std::int64_t srs = 0;  // client token; never written by AsJSON
  std::vector<TAnswer> answers;  // one per question, in test order
  std::int32_t fullBall = 0;
  std::int32_t allBall = 0;
  std::string mark;
  std::int32_t time = 0;  // seconds used

  std::string AsJSON() const;
};

struct TAnalysBase {
  std::int64_t id_file = 0;
  std::int32_t right = 0;
  std::int32_t count = 0;
};
using TAnalysArr = std::vector<TAnalysBase>;

// [{"id_file":…,"right":…,"count":…},…]
std::string AnalysToJson(const TAnalysArr& array);
