#include "converter/wizard/TextPage.h"

#include <QMenu>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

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
  reFullText_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* open = new QPushButton(QStringLiteral("Открыть документ..."), this);
  open->setObjectName(QStringLiteral("btnOpenDocument"));
  connect(open, &QPushButton::clicked, this, &TextPage::openDocumentRequested);
  layout->addWidget(open, 0, Qt::AlignLeft);
  layout->addWidget(reFullText_);
  connect(reFullText_, &QTextEdit::textChanged, this, &TextPage::edited);
  connect(reFullText_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(reFullText_);
    menu.addAction(QStringLiteral("Вырезать"), reFullText_, &QTextEdit::cut);
    menu.addAction(QStringLiteral("Копировать"), reFullText_, &QTextEdit::copy);
    menu.addAction(QStringLiteral("Вставить"), reFullText_, &QTextEdit::paste);
    menu.exec(reFullText_->viewport()->mapToGlobal(at));
  });
}

bool TextPage::isEmpty() const {
  const QString raw = reFullText_->document()->toRawText();
  return raw.trimmed().isEmpty() && !raw.contains(QChar::ObjectReplacementCharacter);
}

}  // namespace lumora::converter
