#pragma once
// The wizard's first page: start a new base or open a saved one, and the
// interface language.
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace lumora::converter {

class LanguageFile;

class StartPage : public QWidget {
  Q_OBJECT
 public:
  explicit StartPage(QWidget* parent = nullptr);

  void relabel(const LanguageFile& lang);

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
