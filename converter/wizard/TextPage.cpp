/*
 * Builds the task-text page: a button to open a document sits above a rich-text editor, and the
 * editor's document gets a marker highlighter. The editor's drops and edits and the button's
 * clicks are re-sent as the page's own signals. insertDocument copies a whole document into the
 * editor and replaces the text when isEmpty finds nothing. isEmpty also decides whether the next
 * button can be pressed.
 */
#include "converter/wizard/TextPage.h"

#include "converter/UiTexts.h"

#include <QMenu>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "converter/RichText.h"
#include "converter/widgets/MarkerHighlighter.h"
#include "converter/widgets/TaskTextEdit.h"

namespace lumora::converter {

TextPage::TextPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pnlText"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* editor = new TaskTextEdit(this);
  reFullText_ = editor;
  reFullText_->setObjectName(QStringLiteral("reFullText"));
  highlighter_ = new MarkerHighlighter(reFullText_->document());
  connect(editor, &TaskTextEdit::documentDropped, this, &TextPage::documentDropped);
  reFullText_->setAcceptRichText(true);
  // The custom policy makes the editor emit customContextMenuRequested, which the handler below
  // answers with a menu of cut, copy and paste.
  reFullText_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* open = new QPushButton(QStringLiteral("Открыть документ..."), this);
  open->setObjectName(QStringLiteral("btnOpenDocument"));
  connect(open, &QPushButton::clicked, this, &TextPage::openDocumentRequested);
  layout->addWidget(open, 0, Qt::AlignLeft);
  layout->addWidget(reFullText_);
  connect(reFullText_, &QTextEdit::textChanged, this, &TextPage::edited);
  connect(reFullText_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(reFullText_);
    menu.addAction(UiText("mnuCut", QStringLiteral("Вырезать")), reFullText_, &QTextEdit::cut);
    menu.addAction(UiText("mnuCopy", QStringLiteral("Копировать")), reFullText_, &QTextEdit::copy);
    menu.addAction(UiText("mnuPaste", QStringLiteral("Вставить")), reFullText_, &QTextEdit::paste);
    // The requested point is in viewport coordinates and exec wants global ones, so it is mapped
    // first.
    menu.exec(reFullText_->viewport()->mapToGlobal(at));
  });
}

WizardFooter TextPage::footer() const {
  WizardFooter f;
  f.prior = true;
  f.next = true;
  f.nextText = UiText("btnNext", QStringLiteral("Далее"));
  return f;
}

void TextPage::shown(WizardSession&) { reFullText_->setFocus(); }

void TextPage::insertDocument(const QTextDocument& document) {
  // The const_cast only lets a cursor be built on the source document. This method moves that
  // cursor only to select.
  QTextCursor source(const_cast<QTextDocument*>(&document));
  source.select(QTextCursor::Document);
  QTextCursor target = reFullText_->textCursor();
  // In an empty editor, leftover blank lines are selected and replaced. Otherwise the document
  // goes in at the caret.
  if (isEmpty()) target.select(QTextCursor::Document);
  CopyRichSelection(source, target);
}

bool TextPage::isEmpty() const {
  const QString raw = reFullText_->document()->toRawText();
  // Pictures sit in the text as object replacement characters, so whitespace plus a picture still
  // counts as not empty.
  return raw.trimmed().isEmpty() && !raw.contains(QChar::ObjectReplacementCharacter);
}

}  // namespace lumora::converter
