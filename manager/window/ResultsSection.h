#pragma once
// The results under the filter now set: reports, lists, spreadsheets, the summary and the analysis views.
#include "manager/window/Section.h"

namespace lumora::manager {

class ResultsSection : public Section {
 public:
  using Section::Section;
  std::string table() const override { return "results"; }
  QStringList tools() const override { return {"tlbSearch", "tlbList", "tlbExcel", "tlbSvodn", "tlbAnalys", "tlbItems", "tlbScores"}; }
  QString emptyHint() const override { return "Результатов нет. Условия отбора меняет кнопка «Поиск»."; }
  std::string selectData() const override;
  void refresh() override;
  void open(int row) override;
  bool showsRecentNotice() const override;
};

}  // namespace lumora::manager
