#pragma once
// The four row lists the dialogs fill their choosers from, each the rows of
// the last "select" of its table; every refresh replaces a list whole.
#include <nlohmann/json.hpp>

namespace lumora::manager {

struct ListCaches {
  nlohmann::ordered_json bases = nlohmann::ordered_json::array();
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  nlohmann::ordered_json users = nlohmann::ordered_json::array();
  nlohmann::ordered_json tests = nlohmann::ordered_json::array();
};

}  // namespace lumora::manager
