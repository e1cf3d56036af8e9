#pragma once
// How the administrator tells question bases apart: by "subject, theme",
// and where two bases read the same, also by author and the day the base
// was made (its identity carries that day). Without widgets, for the
// charts' figures and the choosers alike.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::manager {

// "dd.MM.yyyy" of the day in a base's identity (Trunc(day number × 10^6) ×
// 10^5 + a random part); empty when the identity holds no plausible day.
std::string baseMadeOn(std::int64_t idFile);

// One label per row of the bases list (members id_file, subject, theme,
// author), in row order. Labels that would repeat get " (author, day)",
// and if that still repeats, the base's identity as well.
std::vector<std::string> baseLabels(const nlohmann::ordered_json& bases);

}  // namespace lumora::manager
