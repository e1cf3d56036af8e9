#pragma once
// The bases and tests sections' "Добавить из файла" and "Сохранить": the
// file dialogs, the wait window with its bar, and Transfer doing the work.
#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

class QWidget;

namespace lumora::manager {

class ServerSession;
class Transfer;
class WaitDialog;

class TransferActions : public QObject {
  Q_OBJECT
 public:
  TransferActions(ServerSession& session, WaitDialog* wait, QWidget* parent);

  // tlbUploadClick in section ("bases" or "tests") over the section's rows.
  // reload refreshes the list before the success message.
  void upload(const std::string& section, const nlohmann::ordered_json& rows, const std::function<void()>& reload);
  // tlbSaveClick on a data row of the section.
  void save(const std::string& section, const nlohmann::ordered_json& rows, int row);

  // How files are picked: file dialogs by default; tests answer instead.
  // An empty name cancels.
  std::function<QString(const QString& filter)> chooseOpenFile;
  std::function<QString(const QString& filter, const QString& suffix, const QString& proposed)> chooseSaveFile;
  // Told after the bar moved to pos.
  std::function<void(int pos)> stepped;

 private:
  // A transfer wired to the wait window and the server's worker thread.
  void prepare(Transfer& transfer);

  ServerSession& session_;
  WaitDialog* wait_;
  QWidget* parent_;
};

}  // namespace lumora::manager
