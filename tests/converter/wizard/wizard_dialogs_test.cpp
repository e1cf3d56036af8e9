// The wizard's own boxes as the teacher answers them: the password box and
// the "Да"/"Нет" question.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "converter/wizard/WizardPrompts.h"

namespace {

// Once the modal box is up: types into its field (when given) and presses
// the button with the given caption.
void AnswerNextBox(const QString& typed, const QString& button, QString* message = nullptr) {
  // singleShot(0) fires only once the modal box's own event loop is running, because askPassword
  // and again block until the box closes. The lambda captures by value because it runs after
  // AnswerNextBox has returned.
  QTimer::singleShot(0, [=] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    if (message)
      for (QLabel* l : box->findChildren<QLabel*>()) *message += l->text();
    // A null string means the box has no field to fill, as in the yes/no case.
    if (!typed.isNull()) box->findChild<QLineEdit*>(QStringLiteral("edBasePass"))->setText(typed);
    for (QPushButton* b : box->findChildren<QPushButton*>())
      if (b->text() == button) return b->click();
    ADD_FAILURE() << "no button " << button.toStdString();
    // The box is closed so the blocked prompt returns and the test does not hang.
    box->reject();
  });
}

TEST(WizardDialogs, PasswordBox) {
  struct Case {
    const char* button;
    bool accepted;
    const char* password;
  } cases[] = {{"OK", true, "новый"}, {"Отмена", false, "старый"}};
  for (const Case& c : cases) {
    lumora::converter::WizardPrompts prompts;
    QString password = QStringLiteral("старый");
    QString shown;
    AnswerNextBox(QStringLiteral("новый"), QString::fromUtf8(c.button), &shown);
    EXPECT_EQ(prompts.askPassword(password), c.accepted) << c.button;
    EXPECT_EQ(password, QString::fromUtf8(c.password)) << c.button;
    EXPECT_TRUE(shown.contains(QStringLiteral("Введите пароль:")));
  }
}

TEST(WizardDialogs, YesNoBox) {
  for (const auto& [button, expected] : {std::pair{"Да", true}, std::pair{"Нет", false}}) {
    lumora::converter::WizardPrompts prompts;
    QString shown;
    AnswerNextBox(QString(), QString::fromUtf8(button), &shown);
    EXPECT_EQ(prompts.again(QStringLiteral("Вы действительно хотите выйти из программы?")), expected) << button;
    // The texts of all the box's labels together must be exactly the question.
    EXPECT_EQ(shown, QStringLiteral("Вы действительно хотите выйти из программы?"));
  }
}

}  // namespace
