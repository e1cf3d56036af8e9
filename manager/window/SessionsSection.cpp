/*
 * Words the delete question for a session as a close with grading; the row never changes the text.
 */
#include "manager/window/SessionsSection.h"

namespace lumora::manager {

QString SessionsSection::deleteQuestion(int) {
  return "Сеанс будет завершён с проверкой: сохранённые ответы учащегося будут проверены и записаны в результаты. "
         "Завершить с проверкой выбранный сеанс?";
}

}  // namespace lumora::manager
