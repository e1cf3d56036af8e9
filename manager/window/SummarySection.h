#pragma once
// The class summary formed in its dialog; refreshing repeats the dialog's request.
#include "manager/window/Section.h"

namespace lumora::manager {

class SummarySection : public Section {
 public:
  using Section::Section;
  std::string table() const override { return "svodn"; }
  QStringList tools() const override { return {"tlbExcel", "tlbSvodn"}; }
  QString emptyHint() const override { return "В сводном отчёте нет строк: у класса нет результатов за выбранный период."; }
  void refresh() override;
};

}  // namespace lumora::manager
