#pragma once
// Whether a test's mark bands give every possible score exactly one mark:
// checked before a test is switched on, by the administrator program and
// again by the server that stores the switch.
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

struct MarkBand {
  std::int64_t from = 0;  // lowest score of the band
  std::int64_t to = 0;    // highest score, inclusive
  std::string mark;
};

// What is wrong with the bands for scores 0..maximum, one sentence each
// (Russian, for the administrator); empty when every score from 0 to
// maximum falls in exactly one band. A maximum of 0 or less means the test
// has no questions, which is reported as such.
std::vector<std::string> markBandProblems(std::vector<MarkBand> bands, std::int64_t maximum);

// The problems joined into one message, "" when there are none.
std::string markBandMessage(const std::vector<std::string>& problems);

}  // namespace lumora
