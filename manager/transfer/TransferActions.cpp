/*
 * Turns the bases and tests sections' upload and save tools into file dialogs and a Transfer run.
 * Each call builds a new Transfer over its own AdminClient, which copies the session's client
 * options but waits longer for replies. prepare then wires that Transfer to the wait window and to
 * a runner that performs each request through runWaiting, and the chosen path is handed to it.
 * chooseOpenFile and chooseSaveFile start as Qt file dialogs and can be replaced. An empty name
 * from either ends the action with nothing sent.
 */
#include "manager/transfer/TransferActions.h"

#include <QDir>
#include <QFileDialog>
#include <chrono>

#include "core/Text.h"
#include "manager/connection/ServerSession.h"
#include "manager/transfer/Transfer.h"
#include "manager/connection/WaitDialog.h"
#include "records/JsonRows.h"

namespace lumora::manager {

namespace {

// Transfers wait for whole files, but not forever on a silent server.
constexpr std::chrono::milliseconds kTransferReadTimeout{15000};

}  // namespace

TransferActions::TransferActions(ServerSession& session, WaitDialog* wait, QWidget* parent)
    : QObject(parent), session_(session), wait_(wait), parent_(parent) {
  chooseOpenFile = [this](const QString& filter) {
    return QFileDialog::getOpenFileName(parent_, QString(), QString(), filter);
  };
  // The save dialog opens with the filter, adds the default suffix to a name typed without one,
  // and proposes a name. It returns the first selected file only when accepted, so cancelling
  // yields the empty name that callers treat as no choice.
  chooseSaveFile = [this](const QString& filter, const QString& suffix, const QString& proposed) {
    QFileDialog dialog(parent_, QString(), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(proposed);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                    : QString();
  };
}

void TransferActions::prepare(Transfer& transfer) {
  transfer.showProgress = [this](int max) {
    if (wait_) wait_->showSlide(max);
  };
  // The bar moves first and stepped hears afterwards; with no wait window, stepped still hears
  // every position.
  transfer.setProgress = [this](int pos) {
    if (wait_) wait_->setPos(pos);
    if (stepped) stepped(pos);
  };
  transfer.hideProgress = [this] {
    if (wait_) wait_->finish();
  };
  // The request runs on a worker thread while the wait window repaints; the
  // window is already shown by the transfer, so none is passed here.
  transfer.runRequest = [](const std::function<void()>& request) {
    runWaiting(nullptr, [request] {
      request();
      return 0;
    });
  };
}

void TransferActions::upload(const std::string& section, const nlohmann::ordered_json& rows,
                             const std::function<void()>& reload) {
  // Other sections have no file transfer, and the action does nothing there.
  if (section != "bases" && section != "tests") return;
  const QString path = chooseOpenFile(section == "bases" ? kBaseFileFilter : kTestFileFilter);
  if (path.isEmpty()) return;
  protocol::ClientOptions options = session_.clientOptions();
  // Only this transfer's client gets the longer read timeout; the session's own options are left
  // unchanged.
  options.readTimeout = kTransferReadTimeout;
  Transfer transfer(protocol::AdminClient(session_.address(), options), session_.prompts());
  prepare(transfer);
  transfer.reloadList = reload;
  if (section == "bases") {
    transfer.installBaseFile(path, rows);
  } else {
    // The bases a test file brings may replace installed ones; the question names them.
    session_.refreshList("bases");
    // The bases cache is refreshed just above, so the replace question can name bases installed
    // since the list was last loaded.
    transfer.installTestFile(path, rows, session_.caches.bases);
  }
}

void TransferActions::save(const std::string& section, const nlohmann::ordered_json& rows, int row) {
  // An out-of-range row, including -1 for no selection, returns before any client is built.
  if (row < 0 || row >= rowCount(rows)) return;
  protocol::ClientOptions options = session_.clientOptions();
  options.readTimeout = kTransferReadTimeout;
  Transfer transfer(protocol::AdminClient(session_.address(), options), session_.prompts());
  prepare(transfer);
  if (section == "bases") {
    std::int64_t idFile = 0;
    // A row whose id_file does not parse as a 64-bit integer opens no dialog.
    if (!ParseInt64(rowValue(rows, row, "id_file"), idFile)) return;
    // The proposed name joins subject and theme with a blank; subject "Физика" and theme "Оптика"
    // give "Физика Оптика". When safeFileName leaves nothing of it, the name is "База".
    const QString proposed = safeFileName(
        QString::fromStdString(rowValue(rows, row, "subject") + " " + rowValue(rows, row, "theme")), "База");
    const QString path = chooseSaveFile(kBaseFileFilter, "packbase", proposed);
    if (!path.isEmpty()) transfer.saveBase(path, idFile);
  } else if (section == "tests") {
    std::int64_t testId = 0;
    if (!ParseInt64(rowValue(rows, row, "id"), testId)) return;
    const QString proposed = safeFileName(QString::fromStdString(rowValue(rows, row, "subject")), "Тест");
    const QString path = chooseSaveFile(kTestFileFilter, "packtest", proposed);
    if (!path.isEmpty()) transfer.saveTest(testId, path);
  }
}

}  // namespace lumora::manager
