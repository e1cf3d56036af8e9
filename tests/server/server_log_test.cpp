// Journal lines of a server run as a service: one line per event line with
// the event's level in front, blank separator lines dropped, and the level
// taken from the server's own message texts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "server/ServerLog.h"

namespace {

TEST(JournalLog, LinesCarryTheLevel) {
  const struct {
    JournalLevel level;
    const char* event;
    const char* lines;
  } cases[] = {
      {JournalLevel::Info, "12:00:01 Сервер запущен", "<6>12:00:01 Сервер запущен\n"},
      {JournalLevel::Info, "", ""},
      {JournalLevel::Info, "\r\n", ""},
      // The start error is two lines of one event, each marked.
      {JournalLevel::Error, "Ошибка запуска вебсервиса на порту 80\r\nОшибка открытия базы данных\r\n",
       "<3>Ошибка запуска вебсервиса на порту 80\n<3>Ошибка открытия базы данных\n"},
      {JournalLevel::Warning, "a\n\nb  ", "<4>a\n<4>b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(JournalLines(c.level, c.event), c.lines) << c.event;
}

TEST(JournalLog, LevelFromTheMessage) {
  const struct {
    const char* event;
    JournalLevel level;
  } cases[] = {
      {"12:00:01 Сервер запущен", JournalLevel::Info},
      {"Ошибка запуска вебсервиса на порту 80\r\n", JournalLevel::Error},
      {"Ошибка открытия базы данных \"x\"!\r\nФайл не содержит таблиц", JournalLevel::Error},
      {"В памяти обнаружен запущенный сервер тестирования", JournalLevel::Error},
      {"12:00:05 HTTP: accept: Too many open files", JournalLevel::Warning},
      {"Не удалось сохранить ответы /x/y", JournalLevel::Warning},
      {"Проверка обновлений не выполнена: нет сети", JournalLevel::Warning},
      {"http://host", JournalLevel::Info},
      {">> Адрес веб сервера:", JournalLevel::Info},
      {"", JournalLevel::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(JournalLevelOf(c.event), c.level) << c.event;
}

// Log.txt's events reach the journal as a service, without the file.
TEST(JournalLog, FileEventsGoToTheJournalAsAService) {
  ServerContext ctx;
  ctx.programDir = "/nonexistent/";
  SetJournalLog(true);
  std::ostringstream captured;
  auto* old = std::cerr.rdbuf(captured.rdbuf());
  writeLog(ctx, "Не удалось оценить сеанс 5");
  std::cerr.rdbuf(old);
  SetJournalLog(false);
  EXPECT_EQ(captured.str(), "<4>Не удалось оценить сеанс 5\n");
}

}  // namespace
