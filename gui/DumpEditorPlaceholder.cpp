#include "gui/DumpEditorPlaceholder.h"

#include <QLabel>
#include <QVBoxLayout>

namespace chipwright {

CDlgDumpEdit::CDlgDumpEdit(QWidget* parent, UserInterface*) : QWidget(parent) {
  setObjectName("130");
  m_text = new QLabel(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_text);
  ResetBuffer();
}

void CDlgDumpEdit::ResetBuffer() {
  m_buffer.assign(static_cast<std::size_t>(std::max(m_bufferSize, 0)), 0xFF);
  RefreshView();
}

void CDlgDumpEdit::RefreshView() {
  m_text->setText(QString("%1 byte").arg(m_buffer.size()));
}

}  // namespace chipwright
