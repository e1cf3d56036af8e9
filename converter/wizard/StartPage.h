#pragma once
// The wizard's first page: start a new base or open a saved one, and the
// interface language.
#include <QWidget>

#include "converter/wizard/WizardPage.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace lumora::converter {

class LanguageFile;

class StartPage : public QWidget, public WizardPage {
  Q_OBJECT
 public:
  explicit StartPage(QWidget* parent = nullptr);

  void relabel(const LanguageFile& lang);

  enum class Opened { Yes, NotLoaded, Cancelled, Broken };
  // Reads the session's base file (asking for its password until it is
  // right or the teacher gives up) and unpacks its pictures into the work
  // folder; on Yes the session holds it for editing, otherwise nothing in
  // the session changed but the password typed.
  static Opened readBase(WizardSession& session);

  // No footer buttons: the page's own buttons lead on.
  WizardFooter footer() const override { return {}; }

 signals:
  void createRequested();
  void openRequested();
  void languageChosen(int index);

 private:
  QPushButton* btnCreate_ = nullptr;
  QPushButton* btnOpen_ = nullptr;
  QLabel* lbLang_ = nullptr;
  QComboBox* cbLang_ = nullptr;
};

}  // namespace lumora::converter
