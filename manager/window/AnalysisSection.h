#pragma once
// The item analysis list over the results filter now set.
#include "manager/window/Section.h"

namespace lumora::manager {

class AnalysisSection : public Section {
 public:
  using Section::Section;
  std::string table() const override { return "analys"; }
  QStringList tools() const override { return {}; }
  QString emptyHint() const override { return "Для анализа нет результатов."; }
  std::string selectData() const override;
};

}  // namespace lumora::manager
