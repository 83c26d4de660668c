// Stands in the hex dump editor's place until the editor itself is part of the window: it
// owns the image buffer the operations read into and write from, as the editor will.
#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

#include "model/UserInterface.h"

class QLabel;

namespace chipwright {

class CDlgDumpEdit : public QWidget {
  Q_OBJECT

 public:
  explicit CDlgDumpEdit(QWidget* parent = nullptr, UserInterface* boxes = nullptr);

  uint8_t* Buffer() { return m_buffer.data(); }
  const uint8_t* Buffer() const { return m_buffer.data(); }
  int32_t BufferSize() const { return static_cast<int32_t>(m_buffer.size()); }
  void SetBufferSize(int32_t size) { m_bufferSize = size; }
  // A new image of the set size, every byte 0xFF.
  void ResetBuffer();
  void RefreshView();
  bool LoadFile() { return false; }
  bool SaveFile() { return false; }

 private:
  std::vector<uint8_t> m_buffer;
  int32_t m_bufferSize = 256;
  QLabel* m_text;
};

}  // namespace chipwright
