// SPDX-License-Identifier: MIT
#include "dialogs/DumpView.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>

#include <algorithm>

namespace chipwright {

const QColor DumpView::kCursorText = QColor(255, 255, 255);
const QColor DumpView::kCursorBack = QColor(32, 32, 32);
const QColor DumpView::kTypedText = QColor(255, 16, 127);
const QColor DumpView::kTypedBack = QColor(247, 247, 247);

namespace {

// Room left of the text, as in an edit control.
constexpr int kLeftMargin = 2;
// Rows are 220 twips (11 pt) apart.
constexpr double kLinePoints = 11.0;
// The view text begins this far below the header.
constexpr int kHeaderGap = 4;

// A hex digit key (letters and digits, keypad included), whatever the modifiers; -1 otherwise.
int DigitOfKey(int key) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return key - Qt::Key_0;
  if (key >= Qt::Key_A && key <= Qt::Key_F) return key - Qt::Key_A + 10;
  return -1;
}

DumpKey CursorKeyOf(int key) {
  switch (key) {
    case Qt::Key_Left:
      return DumpKey::kLeft;
    case Qt::Key_Right:
      return DumpKey::kRight;
    case Qt::Key_Up:
      return DumpKey::kUp;
    case Qt::Key_Down:
      return DumpKey::kDown;
    case Qt::Key_PageUp:
      return DumpKey::kPageUp;
    case Qt::Key_PageDown:
      return DumpKey::kPageDown;
    case Qt::Key_Home:
      return DumpKey::kHome;
    case Qt::Key_End:
      return DumpKey::kEnd;
    default:
      return DumpKey::kOther;
  }
}

}  // namespace

// The fixed column header above the rows; it follows the horizontal scroll.
class DumpHeader : public QWidget {
 public:
  DumpHeader(DumpView* view, QWidget* parent) : QWidget(parent), m_view(view) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setFont(m_view->font());
    painter.setPen(palette().windowText().color());
    // Painted with no inset of its own, the header's columns stand over the rows' as they are.
    int left = kLeftMargin - m_view->horizontalScrollBar()->value();
    // The header text has to be kDumpRowChars long, since DrawRowText reads that many characters
    // without looking for an end.
    m_view->DrawRowText(painter, left, QFontMetrics(m_view->font()).ascent() + 1, kDumpHeaderText);
  }

 private:
  DumpView* m_view;
};

// The metrics come first because glyph positions, header height and scroll ranges are computed
// from them. m_header exists before the margins and scroll bars are set because resizeEvent and
// scrollContentsBy use it.
DumpView::DumpView(DumpEditModel* model, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(model) {
  m_font = QFont(QStringLiteral("Courier New"));
  m_font.setStyleHint(QFont::TypeWriter);
  m_font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                      QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
  m_font.setFixedPitch(true);
  m_font.setPointSize(10);
  m_font.setKerning(false);
  m_typedFont = m_font;
  m_typedFont.setBold(true);
  m_typedFont.setItalic(true);
  setFont(m_font);
  viewport()->setFont(m_font);

  QFontMetrics metrics(m_font);
  // A whole number of pixels, so that painting, the cursor cell and PositionAt agree on every
  // column.
  m_charWidth = metrics.horizontalAdvance(QLatin1Char('0'));
  m_ascent = metrics.ascent();
  // At 96 dpi this is 11 × 96 / 72 = 14.67, rounded to 15 pixels; a taller font wins below so that
  // rows do not overlap.
  int spaced = static_cast<int>(kLinePoints * logicalDpiY() / 72.0 + 0.5);
  m_lineHeight = std::max(metrics.height(), spaced);

  m_rawFont = QRawFont::fromFont(m_font);
  if (m_rawFont.isValid()) {
    QString printable;
    for (int c = 0x20; c < 0x7F; ++c) printable += QChar(c);
    QList<quint32> glyphs = m_rawFont.glyphIndexesForString(printable);
    for (int c = 0x20; c < 0x7F && c - 0x20 < glyphs.size(); ++c) m_glyphOf[c] = glyphs[c - 0x20];
    for (int i = 0; i < kDumpRowChars; ++i) m_cellPositions.append(QPointF(i * m_charWidth, 0));
    m_rowGlyphs.resize(kDumpRowChars);
    m_rowRun.setRawFont(m_rawFont);
  }

  m_header = new DumpHeader(this, this);
  int headerHeight = metrics.height() + 2;
  setViewportMargins(0, headerHeight + kHeaderGap, 0, 0);
  m_header->setFixedHeight(headerHeight);

  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  // Qt no longer clears the viewport before painting, so paintEvent has to fill the whole exposed
  // rectangle itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setCursor(Qt::IBeamCursor);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setMinimumWidth(kDumpRowChars * m_charWidth / 2);
  UpdateScrollBars();
}

int DumpView::TextLeft() const { return kLeftMargin - horizontalScrollBar()->value(); }

int64_t DumpView::TopRow() const { return verticalScrollBar()->value(); }

int DumpView::VisibleRows() const { return std::max(1, viewport()->height() / m_lineHeight); }

QRect DumpView::RowRect(int64_t row) const {
  int64_t offset = row - TopRow();
  // An offset equal to VisibleRows() is let through: it is the row cut off at the bottom edge.
  // With 100 pixels and 15-pixel rows, six rows fit and offset 6 starts at 90.
  if (offset < 0 || offset > VisibleRows()) return QRect();
  return QRect(0, static_cast<int>(offset) * m_lineHeight, viewport()->width(), m_lineHeight);
}

// Points above the viewport count as the top row and points left of the text as column 0; there is
// no upper limit, so ClickAt can receive positions past the end. With 8-pixel characters and no
// sideways scroll, x = 83 gives (83 - 2) / 8 = column 10, the first hex digit.
void DumpView::PositionAt(QPoint point, int64_t* row, int* column) const {
  *row = TopRow() + std::max(0, point.y()) / m_lineHeight;
  int x = point.x() - TextLeft();
  *column = x < 0 ? 0 : x / m_charWidth;
}

// The largest top row leaves the last page filled: 8192 bytes are 512 rows, and with 20 visible
// the range ends at 492. It has to run again when the image size or the viewport size changes.
void DumpView::UpdateScrollBars() {
  int64_t rows = m_model->RowCount();
  int visible = VisibleRows();
  // One scroll step per row; 16 MiB are 1,048,576 rows, well inside the scroll bar's range.
  verticalScrollBar()->setRange(0, static_cast<int>(std::max<int64_t>(0, rows - visible)));
  verticalScrollBar()->setPageStep(visible);
  verticalScrollBar()->setSingleStep(1);
  int contentWidth = kLeftMargin + kDumpRowChars * m_charWidth + m_charWidth;
  horizontalScrollBar()->setRange(0, std::max(0, contentWidth - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setSingleStep(m_charWidth);
}

void DumpView::Rebuild() {
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  // Needed even after the two resets: a bar already at 0 does not scroll, and the new image would
  // stay undrawn.
  viewport()->update();
}

void DumpView::UpdateRow(int64_t row) {
  QRect rect = RowRect(row);
  if (!rect.isEmpty()) viewport()->update(rect);
}

void DumpView::CursorMoved(int64_t previousRow) {
  int64_t row = m_model->CursorRow();
  int64_t top = TopRow();
  int visible = VisibleRows();
  // The smallest scroll that shows the row: going up it becomes the top row, going down the last
  // whole one. With top 0 and 20 visible, row 25 gives top 6.
  if (row < top) {
    verticalScrollBar()->setValue(static_cast<int>(row));
  } else if (row >= top + visible) {
    verticalScrollBar()->setValue(static_cast<int>(row - visible + 1));
  }
  // A scroll redraws the view anyway; without one only the two rows change.
  UpdateRow(previousRow);
  // Drawn even when the row is unchanged, since the cursor cell or a typed digit in it may differ.
  UpdateRow(row);
}

void DumpView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  QRect area = viewport()->geometry();
  m_header->setGeometry(area.left(), frameWidth(), area.width(), m_header->height());
  UpdateScrollBars();
}

void DumpView::scrollContentsBy(int dx, int dy) {
  if (dx != 0) m_header->update();
  QAbstractScrollArea::scrollContentsBy(dx, dy);
}

// Uses the painter's current pen and needs no terminator in text. Without a usable raw font, Qt
// lays out the characters itself in the painter's font.
void DumpView::DrawRowText(QPainter& painter, int left, int baseline, const char* text) {
  if (!m_rawFont.isValid()) {
    painter.drawText(QPoint(left, baseline), QString::fromLatin1(text, kDumpRowChars));
    return;
  }
  for (int i = 0; i < kDumpRowChars; ++i)
    m_rowGlyphs[i] = m_glyphOf[static_cast<unsigned char>(text[i]) & 0x7F];
  m_rowRun.setGlyphIndexes(m_rowGlyphs);
  m_rowRun.setPositions(m_cellPositions);
  painter.drawGlyphRun(QPointF(left, baseline), m_rowRun);
}

// Three layers, in this order: plain rows, typed digits, cursor. Each later one covers the cells
// beneath, so a typed digit under the cursor shows in the cursor's colours.
void DumpView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect exposed = event->rect();
  painter.fillRect(exposed, palette().base());
  painter.setFont(m_font);

  const int64_t firstRow = TopRow() + exposed.top() / m_lineHeight;
  const int64_t lastRow =
      std::min(m_model->RowCount() - 1, TopRow() + exposed.bottom() / m_lineHeight);
  // The exposed strip lies wholly below the last row and needs only its background.
  if (lastRow < firstRow) return;
  const int left = TextLeft();
  const QColor text = palette().text().color();
  char row[kDumpRowChars];

  painter.setPen(text);
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    FormatDumpRow(m_model->Data(), static_cast<std::size_t>(m_model->Size()),
                  static_cast<std::size_t>(r) * kDumpBytesPerRow, row);
    int y = static_cast<int>(r - TopRow()) * m_lineHeight;
    DrawRowText(painter, left, y + m_ascent, row);
  }

  // Fills the cell first to hide the digit already drawn there. The font is the caller's to set,
  // and the pen is left changed.
  auto drawCell = [&](int64_t r, int column, QChar character, const QColor& fore,
                      const QColor& back) {
    int y = static_cast<int>(r - TopRow()) * m_lineHeight;
    QRect cell(left + column * m_charWidth, y, m_charWidth, m_lineHeight);
    painter.fillRect(cell, back);
    painter.setPen(fore);
    painter.drawText(QPoint(cell.left(), y + m_ascent), QString(character));
  };

  const int32_t firstByte = static_cast<int32_t>(firstRow * kDumpBytesPerRow);
  const int32_t endByte =
      static_cast<int32_t>(std::min<int64_t>((lastRow + 1) * kDumpBytesPerRow, m_model->Size()));
  const uint8_t* image = m_model->Data();
  static constexpr char kHex[] = "0123456789ABCDEF";

  painter.setFont(m_typedFont);
  // Key 37 is byte 18, low digit: row 1, column 10 + 3 × 2 + 1 = 17.
  for (uint32_t key : m_model->TypedCellsIn(firstByte, endByte)) {
    int32_t byte = static_cast<int32_t>(key / 2);
    bool high = key % 2 == 0;
    int column = kDumpHexColumn + 3 * (byte % kDumpBytesPerRow) + (high ? 0 : 1);
    QChar digit = QLatin1Char(kHex[high ? image[byte] >> 4 : image[byte] & 0xF]);
    drawCell(byte / kDumpBytesPerRow, column, digit, kTypedText, kTypedBack);
  }

  painter.setFont(m_font);
  int64_t cursorRow = m_model->CursorRow();
  if (cursorRow >= firstRow && cursorRow <= lastRow) {
    int32_t byte = m_model->CursorByte();
    bool high = m_model->CursorOnHighDigit();
    QChar digit = QLatin1Char(kHex[high ? image[byte] >> 4 : image[byte] & 0xF]);
    drawCell(cursorRow, m_model->CursorColumn(), digit, kCursorText, kCursorBack);
  }
}

bool DumpView::event(QEvent* event) {
  // Tab and Backtab belong to the view like every other key.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // QWidget::event would use these to move the focus before keyPressEvent saw them.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

// Every key is accepted, so none travels on to a parent window, Escape and Enter included.
void DumpView::keyPressEvent(QKeyEvent* event) {
  event->accept();
  const bool control = event->modifiers() & Qt::ControlModifier;
  if (control && event->key() == Qt::Key_G) {
    emit goToRequested();
    return;
  }
  // Tested ahead of the digits, because F is also a hex digit and would otherwise be typed as 15.
  if (control && event->key() == Qt::Key_F) {
    emit findRequested();
    return;
  }
  if (event->key() == Qt::Key_F3) {
    emit findNextRequested();
    return;
  }
  const int64_t previousRow = m_model->CursorRow();
  int digit = DigitOfKey(event->key());
  if (digit >= 0) {
    m_model->TypeDigit(digit);
  } else {
    // Keys with no meaning here arrive as kOther; CursorMoved still follows, so they too bring a
    // cursor that was scrolled away back into sight.
    m_model->ApplyKey(CursorKeyOf(event->key()));
  }
  CursorMoved(previousRow);
}

void DumpView::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

void DumpView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const int64_t previousRow = m_model->CursorRow();
  int64_t row;
  int column;
  // Converted before CursorMoved can scroll, while the top row is still the one the user clicked
  // against.
  PositionAt(event->position().toPoint(), &row, &column);
  m_model->ClickAt(row, column);
  setFocus(Qt::MouseFocusReason);
  CursorMoved(previousRow);
}

// The second press of a double click comes here and not to mousePressEvent, so it does not reach
// ClickAt.
void DumpView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void DumpView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void DumpView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void DumpView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  UpdateRow(m_model->CursorRow());
}

void DumpView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  UpdateRow(m_model->CursorRow());
}

}  // namespace chipwright
