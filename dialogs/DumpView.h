// SPDX-License-Identifier: MIT
// The dump view: draws the rows of a DumpEditModel that are in sight, the column header, the
// cursor cell and the typed digits, and turns keys and presses into the model's rules. It
// never edits, selects or copies on its own.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QVector>

#include "dialogs/DumpModel.h"

namespace chipwright {

class DumpHeader;

class DumpView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit DumpView(DumpEditModel* model, QWidget* parent = nullptr);

  // After the image changed as a whole: scroll bars for its size, top row in sight, all drawn.
  void Rebuild();
  // Brings the cursor's row into sight and draws the cells it left and entered.
  void CursorMoved(int64_t previousRow);

  int LineHeight() const { return m_lineHeight; }
  int CharWidth() const { return m_charWidth; }
  int64_t TopRow() const;
  // Whole rows that fit in the viewport.
  int VisibleRows() const;
  // The viewport rectangle of a row (empty when out of sight).
  QRect RowRect(int64_t row) const;
  // The text position (row, column) under a viewport point.
  void PositionAt(QPoint point, int64_t* row, int* column) const;

  // Draws one row of text (or the header) in one glyph run, each character in its own cell
  // of CharWidth() pixels.
  void DrawRowText(QPainter& painter, int left, int baseline, const char* text);

  static const QColor kCursorText;
  static const QColor kCursorBack;
  static const QColor kTypedText;
  static const QColor kTypedBack;

 signals:
  void goToRequested();
  void findRequested();
  void findNextRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void UpdateScrollBars();
  void UpdateRow(int64_t row);
  int TextLeft() const;

  DumpEditModel* m_model;
  DumpHeader* m_header;
  QFont m_font;
  // The glyph of each row character in m_font, and the fixed cell positions of a row: a row
  // is drawn without shaping its text, and the cells stand exactly where the cursor is drawn.
  QRawFont m_rawFont;
  quint32 m_glyphOf[128] = {};
  QVector<QPointF> m_cellPositions;
  QVector<quint32> m_rowGlyphs;
  QGlyphRun m_rowRun;
  QFont m_typedFont;
  int m_charWidth = 8;
  int m_lineHeight = 15;
  int m_ascent = 12;
};

}  // namespace chipwright
