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
