#pragma once
// The wave's question bases and what the generator knows about right
// answers: it builds the bases with the shared library, reads installed
// ones back, draws each pupil's answers and scores them independently of the
// server.
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/QuestionBase.h"

namespace wave {

// A base of `perKind` questions of every kind, on the given theme.
std::unique_ptr<TQuestionBase> makeWaveBase(const std::string& theme, int perKind);

// One question of a personal test as the pupil's page received it.
struct TestQuestion {
  std::int64_t id = 0;       // FQuestionID
  std::int64_t idFile = 0;   // FBaseID: the installed base it was drawn from
  std::int32_t ball = 0;     // FBall: points for a right answer
  std::string kind;
};

// The answer keys of installed bases, loaded once per base.
class AnswerKeys {
 public:
  explicit AnswerKeys(std::string basesDir) : basesDir_(std::move(basesDir)) {}
  // The base question behind a test question, or null (with error set) when
  // the installed base or the question cannot be found.
  const TQuestion* find(const TestQuestion& q, std::string& error);

 private:
  std::string basesDir_;
  std::map<std::int64_t, std::unique_ptr<TQuestionBase>> bases_;
  std::map<std::int64_t, std::map<std::int64_t, const TQuestion*>> index_;
};

// An answer the pupil gives: right ones are the key in the form the page
// sends, wrong ones a plausible mistake that the key rejects.
std::string drawAnswer(const TQuestion& q, bool right, std::mt19937_64& rng);

// Points the answer earns with the question scored at `ball`.
std::int32_t scoreAnswer(const TQuestion& q, std::int32_t ball, const std::string& key);

struct MarkRule {
  std::int32_t idTest = 0;
  std::int32_t from = 0;
  std::int32_t to = 0;
  std::string mark;
};

// The mark a score gets: among the rules whose lower bound the score reaches,
// the test's own rules before the general ones (test 0), then the highest
// upper bound. The server stores the mark HTML-escaped, so the wave's own
// marks are plain digits.
std::string expectedMark(const std::vector<MarkRule>& rules, std::int32_t score);

}  // namespace wave
