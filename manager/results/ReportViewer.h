#pragma once
// The viewer of one result's report page. The page and its pictures come
// through the program's own server link, so they carry the administrator
// key; the viewer goes only to report pages of that same server, and a link
// anywhere else closes it.
#include <QDialog>
#include <QTextBrowser>
#include <QUrl>
#include <functional>

class QLabel;

namespace lumora::manager {

class ServerSession;
class WaitDialog;

inline const QString kReportLoadError = "Ошибка загрузки файла, сервер не доступен";

class ReportBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  ReportBrowser(ServerSession& session, QWidget* parent);
  QVariant loadResource(int type, const QUrl& name) override;

  // Set by the last page load: false when the server did not answer.
  bool lastLoadFailed() const { return failed_; }
  // The administrator stopped waiting for the page.
  bool lastLoadCancelled() const { return cancelled_; }
  // Addresses fetched, in order (pages and pictures).
  const QList<QUrl>& fetched() const { return fetched_; }

 private:
  ServerSession& session_;
  bool failed_ = false;
  bool cancelled_ = false;
  QList<QUrl> fetched_;
};

class ReportViewer : public QDialog {
  Q_OBJECT
 public:
  ReportViewer(ServerSession& session, WaitDialog* wait, QWidget* parent = nullptr);

  // Opens the page at address; false when it is no report page of this
  // server (the viewer then closes) or the server did not answer.
  // total says whose result it is and what it came to, above the page.
  bool execute(const QUrl& address, const QString& total = QString());
  // The page on a printer, or into a PDF file when pdfPath is given;
  // false when nothing was printed.
  bool print(const QString& pdfPath = QString());
  // The page as an HTML file; false after the error box.
  bool saveTo(const QString& path);
  QString total() const;
  // Is address a report page ("…/reports/<name>.html") of the server the
  // program works with?
  bool isReportPage(const QUrl& address) const;
  // Below the server's base path, or empty when address is not on it.
  std::string targetOf(const QUrl& address) const;

  ReportBrowser* browser() const { return browser_; }
  QUrl address() const { return address_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool navigate(const QUrl& address);

  ServerSession& session_;
  WaitDialog* wait_;
  ReportBrowser* browser_;
  QLabel* lblTotal_ = nullptr;
  QUrl address_;
};

}  // namespace lumora::manager
