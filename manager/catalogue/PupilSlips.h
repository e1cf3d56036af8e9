#pragma once
// Password slips to cut out and hand to pupils: one box per pupil with the
// name, the class, the server's address and the password. Every slip has
// the same height and a page holds whole slips only, so a name and its
// password are never parted by a page break; dashed lines show where to cut.
#include <QString>
#include <QStringList>
#include <string>
#include <QVector>

namespace lumora::manager {

struct PupilSlip {
  QString name;
  QString className;
  QString password;
};

// The addresses in the server's "addresses.jsn" answer
// ({"port":8080,"addresses":["http://192.168.1.5:8080/", …]}), in order,
// without repeats; empty when the text is no such answer.
QStringList pupilAddressesFrom(const std::string& reply);

// How many slips an A4 page takes (two columns).
int slipsPerPage();

// Draws the slips into a PDF file; false with the reason when it cannot be
// written (nothing is left under fileName then).
bool writeSlipsPdf(const QString& fileName, const QVector<PupilSlip>& slips, const QString& serverAddress,
                   QString& error);

}  // namespace lumora::manager
