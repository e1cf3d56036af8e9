#pragma once
// The test editor's page of mark bands: which points give which mark and
// message. Beside the list it shows the rules' totals, so that the bands
// can be made to cover 0 to the highest score.
#include "manager/testeditor/RecordListPage.h"

namespace lumora::manager {

class MarkBandsPage : public RecordListPage {
  Q_OBJECT
 public:
  MarkBandsPage(ServerSession& session, const RecordEditor::Runner& runner, QWidget* parent)
      : RecordListPage(session, EditMode::MarkRule,
                       {"tlbMark", "tlbMarkAdd", "tlbMarkEdit", "tlbMarkDelete", "tlbMarksRefresh"}, runner, parent) {}
};

}  // namespace lumora::manager
