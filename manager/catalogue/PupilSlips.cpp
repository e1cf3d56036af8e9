#include "manager/catalogue/PupilSlips.h"

#include <QFile>
#include <QPrinter>
#include <QTextDocument>

namespace lumora::manager {

QString slipsHtml(const QVector<PupilSlip>& slips, const QString& serverAddress) {
  QString html = "<html><body><table width=\"100%\" cellspacing=\"0\" cellpadding=\"10\" border=\"1\" "
                 "style=\"border-style:dashed; border-collapse:collapse\">";
  for (int i = 0; i < slips.size(); ++i) {
    if (i % 2 == 0) html += "<tr>";
    const PupilSlip& s = slips[i];
    html += "<td width=\"50%\"><b>" + s.name.toHtmlEscaped() + "</b><br>Класс: " + s.className.toHtmlEscaped() +
            "<br>Адрес: " + serverAddress.toHtmlEscaped() + "<br>Пароль: <b><tt>" + s.password.toHtmlEscaped() +
            "</tt></b></td>";
    if (i % 2 == 1 || i + 1 == slips.size()) html += "</tr>";
  }
  return html + "</table></body></html>";
}

bool writeSlipsPdf(const QString& fileName, const QVector<PupilSlip>& slips, const QString& serverAddress,
                   QString& error) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(fileName);
  printer.setPageSize(QPageSize(QPageSize::A4));
  QTextDocument document;
  document.setHtml(slipsHtml(slips, serverAddress));
  document.print(&printer);
  if (!QFile::exists(fileName) || QFile(fileName).size() == 0) {
    error = "Не удалось записать файл " + fileName;
    return false;
  }
  return true;
}

}  // namespace lumora::manager
