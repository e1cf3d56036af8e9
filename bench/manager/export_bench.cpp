// Spreadsheet export timings: a results list of N rows written through the
// shipped results template (row expansion, moved rows, typed cells, the
// packed file), as the window and the command line write it.
//
//   bench_manager_export [ROUNDS]
//
// Prints one markdown table row per list size: the median time, the file
// size and the peak memory of the process so far.
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "manager/export/SpreadsheetExport.h"

using namespace lumora::manager;
using lumora::TColumnInfo;

namespace {

std::vector<TColumnInfo> resultColumns() {
  return {{"num", "№ п/п", 50},      {"user_name", "ФИО пользователя", 200}, {"group_name", "Группа/класс", 100},
          {"test_name", "Тест", 200}, {"result", "Оценка", 50},            {"ball", "Балл", 50},
          {"maxball", "Макс.", 50},   {"timecount", "Время", 60},          {"test_date", "Дата", 130},
          {"info", "IP адрес", 130}};
}

// Rows as the server sends them: every member as text.
nlohmann::ordered_json resultRows(int count) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    rows.push_back({{"id", n},
                    {"num", n},
                    {"user_name", "Ученик Номер " + n},
                    {"group_name", std::to_string(5 + i % 7) + "А"},
                    {"test_name", "Алгебра, четверть " + std::to_string(1 + i % 4)},
                    {"ball", std::to_string(i % 21)},
                    {"maxball", "20"},
                    {"result", std::to_string(2 + i % 4)},
                    {"timecount", "00:" + std::to_string(10 + i % 40)},
                    {"id_session", n},
                    {"test_date", std::to_string(46000 + i / 500) + ".4375"},
                    {"info", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)}});
  }
  return rows;
}

long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const QString templ = QStringLiteral(LUMORA_SOURCE_DIR "/templates/main.xlsx");
  QTemporaryDir dir;
  std::printf("| rows | median time | file size | peak memory |\n|---|---|---|---|\n");
  for (int count : {50, 1000, 10000}) {
    const nlohmann::ordered_json rows = resultRows(count);
    const QString target = dir.filePath(QString("results-%1.xlsx").arg(count));
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
      QElapsedTimer timer;
      timer.start();
      QString error;
      if (!exportTable(templ, target, "results", resultColumns(), rows, QString(), QDate(2026, 3, 15), error)) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(error));
        return 1;
      }
      ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("| %d | %.1f ms | %lld KiB | %ld MiB |\n", count, ms[ms.size() / 2],
                static_cast<long long>(QFileInfo(target).size() / 1024), peakKiB() / 1024);
  }
  return 0;
}
