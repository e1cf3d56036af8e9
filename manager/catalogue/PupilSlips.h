#pragma once
// Password slips to cut out and hand to pupils: one box per pupil with the
// name, the class, the server's address and the password.
#include <QString>
#include <QVector>

namespace lumora::manager {

struct PupilSlip {
  QString name;
  QString className;
  QString password;
};

// The slips as HTML (also what the PDF shows).
QString slipsHtml(const QVector<PupilSlip>& slips, const QString& serverAddress);

// Prints the slips into a PDF file through Qt's printer.
bool writeSlipsPdf(const QString& fileName, const QVector<PupilSlip>& slips, const QString& serverAddress,
                   QString& error);

}  // namespace lumora::manager
