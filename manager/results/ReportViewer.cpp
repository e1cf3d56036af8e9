/*
 * ReportBrowser fetches every page and picture through the session, but only for addresses that
 * the enclosing ReportViewer's targetOf maps onto the server, and it records whether the last page
 * load failed or was cancelled. ReportViewer::execute sets the total and calls navigate, which
 * checks the address, loads it, reads those flags and then shows or hides the window. Clicked
 * links also come back through navigate.
 */
#include "manager/results/ReportViewer.h"

#include <QRegularExpression>
#include <QResizeEvent>
#include <QTextDocument>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "manager/connection/Prompts.h"
#include "manager/connection/ServerSession.h"
#include "manager/connection/WaitDialog.h"

namespace lumora::manager {

ReportBrowser::ReportBrowser(ServerSession& session, QWidget* parent) : QTextBrowser(parent), session_(session) {
  // Links are followed by the viewer, which decides where they may lead.
  setOpenLinks(false);
  setOpenExternalLinks(false);
}

QVariant ReportBrowser::loadResource(int type, const QUrl& name) {
  // Outside a ReportViewer there is no target, so nothing at all is loaded.
  auto* viewer = qobject_cast<ReportViewer*>(window());
  const std::string target = viewer ? viewer->targetOf(name) : std::string();
  // Nothing comes from another server, nor from local files.
  if (target.empty()) return {};
  // Recorded before the fetch, so an address that got no answer is listed too.
  fetched_ << name;
  const protocol::HttpResponse response = session_.fetch(target);
  // Only a page load sets the flags; pictures fetched with the page leave them as the page set
  // them.
  if (type == QTextDocument::HtmlResource) {
    failed_ = !response.received();
    cancelled_ = response.failure == protocol::Failure::Cancelled;
  }
  if (!response.received()) return {};
  if (type == QTextDocument::ImageResource) {
    // A picture is used only with status 200.
    if (response.status != 200) return {};
    return QByteArray::fromStdString(response.body);
  }
  // Whatever the server answers, a missing page's text included.
  QString page = QString::fromUtf8(response.body.data(), static_cast<qsizetype>(response.body.size()));
  // The time-out notice shows in a web browser only when the page is opened
  // at its anchor, by style rules this viewer cannot apply; here it would
  // stand on every report, true or not.
  static const QRegularExpression timeUpNotice(
      R"(<p\b[^>]*\bclass\s*=\s*"time-up"[^>]*>.*?</p>)",
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  // The pattern is lazy, so each match ends at the first closing p after its opening tag.
  page.remove(timeUpNotice);
  return page;
}

ReportViewer::ReportViewer(ServerSession& session, WaitDialog* wait, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowStaysOnTopHint),
      session_(session),
      wait_(wait) {
  setWindowTitle("Листинг ответов");
  setMinimumSize(640, 480);
  resize(800, 600);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  lblTotal_ = new QLabel(this);
  lblTotal_->setObjectName("lblTotal");
  QFont bold = lblTotal_->font();
  bold.setBold(true);
  lblTotal_->setFont(bold);
  lblTotal_->setWordWrap(true);
  top->addWidget(lblTotal_, 1);
  auto* btnPrint = new QPushButton("Печать…", this);
  btnPrint->setObjectName("btnPrint");
  auto* btnSave = new QPushButton("Сохранить…", this);
  btnSave->setObjectName("btnSave");
  top->addWidget(btnPrint);
  top->addWidget(btnSave);
  layout->addLayout(top);
  browser_ = new ReportBrowser(session, this);
  browser_->setObjectName("WebBrowser");
  layout->addWidget(browser_, 1);
  connect(btnPrint, &QPushButton::clicked, this, [this] { print(); });
  connect(btnSave, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, "Сохранить листинг", "Листинг ответов.html",
                                                      "Страница HTML (*.html)");
    if (!path.isEmpty()) saveTo(path);
  });
  // A relative link resolves against the page shown: "b.html" from ".../reports/a.html" becomes
  // ".../reports/b.html".
  connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
    navigate(browser_->source().resolved(link));
  });
}

void ReportViewer::resizeEvent(QResizeEvent* event) { QDialog::resizeEvent(event); }

QString ReportViewer::total() const { return lblTotal_->text(); }

bool ReportViewer::print(const QString& pdfPath) {
  QPrinter printer(QPrinter::HighResolution);
  if (!pdfPath.isEmpty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
  } else {
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return false;
  }
  // The total goes on paper with the page.
  QTextDocument document;
  // The total is escaped, so markup in a name prints as plain text; printing a copy leaves the
  // shown page unchanged.
  document.setHtml("<p><b>" + lblTotal_->text().toHtmlEscaped() + "</b></p>" + browser_->document()->toHtml());
  document.print(&printer);
  return printer.printerState() != QPrinter::Error;
}

bool ReportViewer::saveTo(const QString& path) {
  QSaveFile file(path);
  // QSaveFile replaces the file only on commit, so a failed write leaves any earlier file whole;
  // the total label is not saved.
  if (!file.open(QIODevice::WriteOnly) || file.write(browser_->toHtml().toUtf8()) < 0 || !file.commit()) {
    session_.prompts().error("Не удалось сохранить файл " + path + ":\n" + file.errorString());
    return false;
  }
  return true;
}

std::string ReportViewer::targetOf(const QUrl& address) const {
  const protocol::ServerAddress& server = session_.address();
  const QString scheme = server.secure ? "https" : "http";
  if (address.scheme() != scheme ||
      address.host().compare(QString::fromStdString(server.host), Qt::CaseInsensitive) != 0 ||
      address.port(server.secure ? 443 : 80) != server.port || !address.userInfo().isEmpty())
    return {};
  const QString base = QString::fromStdString(server.basePath);
  const QString path = address.path(QUrl::FullyEncoded);
  if (!path.startsWith(base)) return {};
  // With base path "/app/", the path "/app/reports/a.html" gives "reports/a.html"; a query is kept
  // encoded and a fragment is dropped.
  std::string target = path.mid(base.size()).toStdString();
  if (address.hasQuery()) target += "?" + address.query(QUrl::FullyEncoded).toStdString();
  return target;
}

bool ReportViewer::isReportPage(const QUrl& address) const {
  const std::string target = targetOf(address);
  const QString path = address.path();
  // One file straight in the report folder: no query, no way up or aside.
  return !target.empty() && !address.hasQuery() && !address.hasFragment() && target.rfind("reports/", 0) == 0 &&
         path.endsWith(".html") && !path.contains("..") && !path.contains('\\') &&
         path.count('/') == QString::fromStdString(session_.address().basePath).count('/') + 1;
}

bool ReportViewer::navigate(const QUrl& address) {
  if (!isReportPage(address)) {
    // Only report pages are shown here; a link elsewhere ends the viewing.
    if (wait_ && wait_->isVisible()) wait_->finish();
    hide();
    return false;
  }
  address_ = address;
  // The same address again is loaded anew: the page may have changed.
  if (browser_->source() == address) browser_->reload();
  else browser_->setSource(address, QTextDocument::HtmlResource);
  if (wait_ && wait_->isVisible()) wait_->finish();
  // setSource and reload call loadResource before they return, so the flags now describe this
  // page.
  if (browser_->lastLoadFailed()) {
    hide();
    // A cancelled wait ends quietly, without the error box.
    if (!browser_->lastLoadCancelled()) session_.prompts().error(kReportLoadError);
    return false;
  }
  // The window is centred on its parent only when it is first shown, so a window the user moved
  // stays where it is.
  if (parentWidget() && !isVisible()) move(parentWidget()->geometry().center() - rect().center());
  show();
  raise();
  return true;
}

bool ReportViewer::execute(const QUrl& address, const QString& total) {
  lblTotal_->setText(total);
  lblTotal_->setVisible(!total.isEmpty());
  // The wait dialog is set up before the load; navigate finishes it whatever the outcome.
  if (wait_) {
    wait_->showSlide(1);
    wait_->setPos(1);
  }
  return navigate(address);
}

}  // namespace lumora::manager
