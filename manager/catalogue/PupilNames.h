#pragma once
// What pupil records share wherever they are made, one at a time or in bulk:
// the rule that tells two names for the same pupil, the question asked
// before a second one goes into a class, and fresh passwords.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <optional>

namespace lumora::manager {

class ServerSession;

inline const QString kPupilNameMissing = "Введите имя учащегося (фамилию и имя).";

// A fresh password for a pupil: 6 characters from the system's secure
// generator, from an alphabet without look-alikes (0/O, 1/l/I).
QString generatePupilPassword();

// Two names are the same pupil's when they differ only in case and spacing.
QString pupilNameKey(const QString& name);

// One pupil of a class as the duplicate check sees it.
struct ClassPupil {
  std::int64_t id = -1;
  QString name;  // as stored
};

// The pupils of class classId; nothing when the server did not give the list.
std::optional<QVector<ClassPupil>> classPupils(ServerSession& session, std::int64_t classId);

// The class's name from the session's list of classes; empty when unknown.
QString classNameOf(const ServerSession& session, std::int64_t classId);

// Asked before a second pupil of the same name goes into a class.
QString duplicatePupilQuestion(const QString& name, const QString& className);

// Asked before pupils in bulk are added whose names are already in the
// class or repeat in the list (names as pasted, each once).
QString duplicateBulkQuestion(const QStringList& names, const QString& className);

}  // namespace lumora::manager
