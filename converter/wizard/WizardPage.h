#pragma once
// One step of the wizard as the frame sees it: what happens when the step
// is entered and left, and which footer buttons it shows.
#include <QString>

namespace lumora::converter {

struct WizardSession;

struct WizardFooter {
  bool prior = false;
  bool next = false;
  bool inBrowser = false;
  // The next button's text (already in the interface language).
  QString nextText;
};

class WizardPage {
 public:
  virtual ~WizardPage() = default;
  // Before the page is shown; false keeps the wizard where it is.
  virtual bool enter(WizardSession& session) {
    (void)session;
    return true;
  }
  // After the page is shown.
  virtual void shown(WizardSession& session) { (void)session; }
  // Before the wizard goes to step toStep; false keeps it on this page.
  virtual bool leave(WizardSession& session, int toStep) {
    (void)session;
    (void)toStep;
    return true;
  }
  virtual WizardFooter footer() const = 0;
  // Whether the next button may be pressed now.
  virtual bool nextEnabled() const { return true; }
};

}  // namespace lumora::converter
