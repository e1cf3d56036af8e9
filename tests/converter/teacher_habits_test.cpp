// Teachers' habits in real word-processor files: each habit is a small
// document (fixtures/habits/*.html, saved as .docx and .odt by
// make-documents.sh) imported through the headless office in one run, and
// must convert to the base the teacher meant.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QImage>

#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "converter/DocumentCheck.h"
#include "converter/DocumentImport.h"
#include "converter/RichText.h"
#include "converter/TaskAnalysis.h"
#include "core/QuestionBase.h"

using namespace lumora::converter;

namespace {

const QString kFixtures = QStringLiteral(LUMORA_TEST_DIR "/fixtures/");
// The port the linked pictures of fixtures/links name.
constexpr int kLinkPort = 47651;
const char* const kSecretPicture = "/tmp/lumora-linked-secret.png";

// A listening socket that counts who connected; -1 when the port is taken.
int Listen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

int Accepted(int fd) {
  int n = 0;
  for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0; ++n) ::close(c);
  return n;
}

class TeacherHabits : public ::testing::Test {
 protected:
  static QStringList Names() {
    QStringList names;
    for (const char* stem : {"habits/bold-answer", "habits/restart-numbering"})
      for (const char* ext : {".docx", ".odt"}) names << QString::fromLatin1(stem) + QString::fromLatin1(ext);
    names << "links/linked-web.docx" << "links/linked-web.odt" << "links/linked-file.odt"
          << "links/include-picture.rtf" << "checks/protected.odt" << "checks/protected.doc"
          << "checks/random-bytes.docx" << "checks/random-bytes.odt" << "checks/random-bytes.doc"
          << "../../../docs/guide/sample-tasks.docx" << "../../../docs/guide/sample-tasks.odt";
    return names;
  }
  static void SetUpTestSuite() {
    seed_ = new QTemporaryDir();
    OfficeSettings settings;
    settings.seedFolder = seed_->path() + "/seed";
    DocumentImporter importer(settings);
    QStringList files;
    for (const QString& n : Names()) files << kFixtures + n;
    // The picture the RTF's field names, and a listener where the linked
    // web pictures point.
    QFile secret(kSecretPicture);
    QImage red(6, 6, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.save(&secret, "PNG");
    listener_ = Listen(kLinkPort);
    auto results = importer.importFiles(files);
    fetches_ = listener_ >= 0 ? Accepted(listener_) : -1;
    if (listener_ >= 0) ::close(listener_);
    QFile::remove(kSecretPicture);
    results_ = new std::map<QString, ImportedDocument>();
    for (std::size_t k = 0; k < results.size(); ++k)
      (*results_)[Names()[static_cast<qsizetype>(k)]] = std::move(results[k]);
  }
  static void TearDownTestSuite() {
    delete results_;
    delete seed_;
  }

  // The imported document analysed into base (a copy, so that each test
  // starts from the document as imported).
  static AnalysisResult Analyse(const QString& name, TQuestionBase& base, const QString& pictures,
                                const AnalysisOptions& options = {}) {
    const ImportedDocument& d = results_->at(name);
    if (!d.document) throw std::runtime_error(d.error.toStdString());
    QTextDocument copy;
    QTextCursor all(d.document.get());
    all.select(QTextCursor::Document);
    QTextCursor into(&copy);
    CopyRichSelection(all, into);
    return AnalyseDocument(copy, pictures, base, {}, options);
  }

  static QTemporaryDir* seed_;
  static std::map<QString, ImportedDocument>* results_;
  static int listener_;
  static int fetches_;
};

QTemporaryDir* TeacherHabits::seed_ = nullptr;
std::map<QString, ImportedDocument>* TeacherHabits::results_ = nullptr;
int TeacherHabits::listener_ = -1;
int TeacherHabits::fetches_ = -1;

std::vector<std::string> Keys(const TQuestionBase& base) {
  std::vector<std::string> keys;
  for (const auto& q : base.FQuestions) keys.push_back(q->FQuestionType + " " + q->KeyToText(q->FKey));
  return keys;
}

TEST_F(TeacherHabits, RightAnswerInBoldNeverReachesThePupil) {
  for (const char* name : {"habits/bold-answer.docx", "habits/bold-answer.odt"}) {
    SCOPED_TRACE(name);
    QTemporaryDir pictures;
    // Without the option the unmarked tasks are reported, with the offer.
    TQuestionBase plain;
    const AnalysisResult r = Analyse(name, plain, pictures.path());
    EXPECT_EQ(r.emphasisOffers, 4);
    EXPECT_EQ(plain.QuestionsCount(), 1);  // the starred one

    AnalysisOptions marks;
    marks.emphasisMarks = true;
    TQuestionBase base;
    const AnalysisResult m = Analyse(name, base, pictures.path(), marks);
    EXPECT_TRUE(m.unrecognised.empty());
    EXPECT_EQ(Keys(base), (std::vector<std::string>{"_Один B", "_Несколько A, C", "_Один B", "_Один B", "_Один B"}));
    for (const auto& q : base.FQuestions)
      for (const auto& v : q->FVariants) {
        EXPECT_EQ(v.value.find("<b>"), std::string::npos) << v.value;
        EXPECT_EQ(v.value.find("<u>"), std::string::npos) << v.value;
        EXPECT_EQ(v.value.find("<i>"), std::string::npos) << v.value;
      }
    EXPECT_EQ(base.FQuestions[2]->FVariants[1].value, "H<sub>2</sub>O");
    // The question text keeps the teacher's formatting: it gives nothing away.
    EXPECT_EQ(base.FQuestions[4]->FQuestion, "<i>Какой газ поддерживает горение?</i>");
  }
}

TEST_F(TeacherHabits, RestartedNumberingKeepsEveryTaskInOrder) {
  for (const char* name : {"habits/restart-numbering.docx", "habits/restart-numbering.odt"}) {
    SCOPED_TRACE(name);
    QTemporaryDir pictures;
    TQuestionBase base;
    const AnalysisResult r = Analyse(name, base, pictures.path());
    EXPECT_TRUE(r.unrecognised.empty());
    ASSERT_EQ(base.QuestionsCount(), 8) << r.summaryHtml.toStdString();
    std::vector<int> written;
    for (const ParsedTask& t : r.listing.tasks) written.push_back(t.written);
    EXPECT_EQ(written, (std::vector<int>{1, 2, 3, 1, 2, 4, 1, 2}));
    EXPECT_EQ(base.FQuestions[3]->FQuestion, "Вставленный вопрос: столица Золотой Орды?");
    EXPECT_EQ(base.FQuestions[5]->FQuestion, "Кто основал Петербург?");
    EXPECT_EQ(base.FQuestions[7]->FQuestionType, kKindMatch);
  }
}

// The teachers' guide's sample has every kind and converts with nothing to report.
TEST_F(TeacherHabits, GuideSampleConvertsWithAnEmptyReport) {
  for (const char* name : {"../../../docs/guide/sample-tasks.docx", "../../../docs/guide/sample-tasks.odt"}) {
    SCOPED_TRACE(name);
    QTemporaryDir pictures;
    TQuestionBase base;
    const AnalysisResult r = Analyse(name, base, pictures.path());
    EXPECT_TRUE(results_->at(name).notes.isEmpty());
    ASSERT_EQ(base.QuestionsCount(), 6);
    for (const ParsedTask& t : r.listing.tasks)
      for (const TaskIssue& i : t.issues) ADD_FAILURE() << "task " << t.number << ": " << i.reason.toStdString();
    EXPECT_EQ(Keys(base), (std::vector<std::string>{"_Один B", "_Несколько A, C", "_Послед 1, 2, 3",
                                                    "_Соотв A=1; B=2; ?=3; ", "_Текст ", "_Текст "}));
  }
}

// Linked pictures are neither fetched nor read: the RTF field's local file
// stays out of the base, the web addresses are never asked for, and the
// report says what was left out.
TEST_F(TeacherHabits, LinkedPicturesAreLeftOutAndReported) {
  if (fetches_ < 0) GTEST_SKIP() << "port " << kLinkPort << " is taken on this machine";
  EXPECT_EQ(fetches_, 0) << "the office fetched a linked picture";
  for (const char* name :
       {"links/linked-web.docx", "links/linked-web.odt", "links/linked-file.odt", "links/include-picture.rtf"}) {
    SCOPED_TRACE(name);
    const ImportedDocument& d = results_->at(name);
    ASSERT_TRUE(d.document) << d.error.toStdString();
    EXPECT_FALSE(d.document->toRawText().contains(QChar::ObjectReplacementCharacter));
    ASSERT_EQ(d.notes.size(), 1);
    EXPECT_TRUE(d.notes[0].contains(QStringLiteral("ссылкой"))) << d.notes[0].toStdString();
    QTemporaryDir pictures;
    TQuestionBase base;
    Analyse(name, base, pictures.path());
    ASSERT_EQ(base.QuestionsCount(), 2);
    EXPECT_EQ(base.GetImageList(), "");
    // Field codes leave no control characters behind.
    for (const auto& q : base.FQuestions)
      for (const char c : q->FQuestion) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << q->FQuestion;
  }
}

TEST_F(TeacherHabits, ProtectedAndNonDocumentsAreCalledWhatTheyAre) {
  for (const char* name : {"checks/protected.odt", "checks/protected.doc"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(results_->at(name).document);
    EXPECT_TRUE(results_->at(name).error.contains(QStringLiteral("защищён паролем"))) << results_->at(name).error.toStdString();
  }
  for (const char* name : {"checks/random-bytes.docx", "checks/random-bytes.odt", "checks/random-bytes.doc"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(results_->at(name).document);
    EXPECT_TRUE(results_->at(name).error.contains(QStringLiteral("не является документом")))
        << results_->at(name).error.toStdString();
  }
  // A password-protected .docx is a compound file around an
  // "EncryptedPackage" stream, not a zip package.
  QByteArray ole = QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(504, '\0');
  for (const char c : std::string("EncryptedPackage")) ole += QByteArray(1, c) + QByteArray(1, '\0');
  EXPECT_EQ(CheckDocumentBytes(ole, "docx"), DocumentCheck::Protected);
  // What Word also saves under ".doc" still goes to the office.
  EXPECT_EQ(CheckDocumentBytes("{\\rtf1 text}", "doc"), DocumentCheck::Ok);
  EXPECT_EQ(CheckDocumentBytes("<html><body>1. a</body></html>", "doc"), DocumentCheck::Ok);
}

}  // namespace
