#pragma once
// The wizard's second page: the base's subject, theme, author and password
// (typed twice). It shows by itself when the two passwords differ.
#include <QString>
#include <QWidget>

#include "converter/wizard/WizardPage.h"

class QLabel;
class QLineEdit;

namespace lumora::converter {

class LanguageFile;

class PropertiesPage : public QWidget, public WizardPage {
  Q_OBJECT
 public:
  explicit PropertiesPage(QWidget* parent = nullptr);

  QString subject() const;
  QString theme() const;
  QString author() const;
  QString password() const;
  bool passwordsAgree() const;
  // Subject and theme given and the passwords agree: the wizard may go on.
  bool complete() const;

  // Both password fields get the password.
  void setFields(const QString& subject, const QString& theme, const QString& author, const QString& password);
  void clear();
  void relabel(const LanguageFile& lang);

  WizardFooter footer() const override;
  bool nextEnabled() const override { return complete(); }
  // On to the text only with agreeing passwords; the details go into the
  // session for the base.
  bool leave(WizardSession& session, int toStep) override;

 signals:
  void changed();
  // Enter in a field.
  void submitted();

 private:
  QLineEdit* edSubject_ = nullptr;
  QLineEdit* edTheme_ = nullptr;
  QLineEdit* edtAuthor_ = nullptr;
  QLineEdit* edPass_ = nullptr;
  QLineEdit* edPass2_ = nullptr;
  QLabel* lbSubject_ = nullptr;
  QLabel* lbTheme_ = nullptr;
  QLabel* lbAuthor_ = nullptr;
  QLabel* lbPassword2_ = nullptr;
  QLabel* lbPassword_ = nullptr;
  QLabel* lbNotSame_ = nullptr;
};

}  // namespace lumora::converter
