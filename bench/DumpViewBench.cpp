// SPDX-License-Identifier: MIT
// Speed of the hex dump editor on the offscreen platform.
//
// Goals: painting the view at 800×600 costs the same for an 8 KiB and a 16 MiB image
// (within 20 %); typing a digit repaints one row, not the view (counter "painted_rows"
// against "view_rows"); loading a 16 MiB file into the view takes at most twice the time of
// reading the file (Load16MiB against Read16MiB).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/DlgDumpEdit.h"
#include "dialogs/DumpView.h"
#include "model/UserInterface.h"

namespace {

using chipwright::CDlgDumpEdit;
using chipwright::DumpView;

constexpr int32_t kBigImage = 16 * 1024 * 1024;

// Answers Yes to every question and shows nothing.
class SilentYes : public chipwright::UserInterface {
 public:
  void ShowMessage(const std::string&, const std::string&, chipwright::MessageIcon) override {}
  bool AskYesNo(const std::string&, const std::string&, chipwright::MessageIcon) override {
    return true;
  }
  void SetStatusText(const std::string&) override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
};

class FixedFile : public chipwright::DialogPrompts {
 public:
  explicit FixedFile(std::string path) : m_path(std::move(path)) {}
  std::string ChooseFileToOpen(QWidget*, std::string*) override { return m_path; }
  std::string ChooseFileToSave(QWidget*, std::string*) override { return m_path; }
  bool AskText(QWidget*, const std::string&, const std::string&, std::string*) override {
    return false;
  }

 private:
  std::string m_path;
};

// Sums the rows of every paint the viewport gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(DumpView* view) : m_view(view) {
    view->viewport()->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      const QRect rect = static_cast<QPaintEvent*>(event)->region().boundingRect();
      paintedRows += (rect.height() + m_view->LineHeight() - 1) / m_view->LineHeight();
      ++paints;
    }
    return false;
  }
  int64_t paintedRows = 0;
  int64_t paints = 0;

 private:
  DumpView* m_view;
};

std::unique_ptr<CDlgDumpEdit> MakeEditor(int32_t size, SilentYes* boxes) {
  auto editor = std::make_unique<CDlgDumpEdit>(nullptr, boxes);
  editor->SetBufferSize(size);
  editor->ResetBuffer();
  for (int32_t i = 0; i < size; ++i) editor->Buffer()[i] = static_cast<uint8_t>(i * 13);
  editor->RefreshView();
  editor->show();
  // The view itself 800×600, whatever the header, scroll bars and buttons take.
  editor->resize(800, 600);
  for (int round = 0; round < 3; ++round) {
    QApplication::processEvents();
    QSize viewSize = editor->View()->viewport()->size();
    editor->resize(editor->width() + 800 - viewSize.width(),
                   editor->height() + 600 - viewSize.height());
  }
  QApplication::processEvents();
  return editor;
}

void PaintView(benchmark::State& state) {
  SilentYes boxes;
  auto editor = MakeEditor(static_cast<int32_t>(state.range(0)), &boxes);
  DumpView* view = editor->View();
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
  QApplication::processEvents();
  for (auto _ : state) view->viewport()->repaint();
  state.counters["view_w"] = view->viewport()->width();
  state.counters["view_h"] = view->viewport()->height();
}
BENCHMARK(PaintView)->Arg(8 * 1024)->Arg(kBigImage)->Unit(benchmark::kMicrosecond);

void TypeDigit(benchmark::State& state) {
  SilentYes boxes;
  auto editor = MakeEditor(kBigImage, &boxes);
  DumpView* view = editor->View();
  view->setFocus();
  view->verticalScrollBar()->setValue(1000);
  QApplication::processEvents();
  // The cursor onto a byte in sight, with a press as the user would.
  QPoint cell(2 + 20 * view->CharWidth(), 5 * view->LineHeight() + 2);
  QMouseEvent press(QEvent::MouseButtonPress, cell, view->viewport()->mapToGlobal(cell),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &press);
  QApplication::processEvents();
  PaintCounter counter(view);
  int64_t keys = 0;
  for (auto _ : state) {
    // Typing on the high digit of a byte in sight, then Left back onto it.
    QKeyEvent digit(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    QApplication::sendEvent(view, &digit);
    QApplication::processEvents();
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(view, &left);
    QApplication::processEvents();
    ++keys;
  }
  state.counters["painted_rows"] =
      benchmark::Counter(static_cast<double>(counter.paintedRows) / static_cast<double>(2 * keys));
  state.counters["view_rows"] = view->VisibleRows();
}
BENCHMARK(TypeDigit)->Unit(benchmark::kMicrosecond);

std::string BigFile() {
  static std::string path;
  if (path.empty()) {
    const char* base = std::getenv("TMPDIR");
    path = std::string(base && *base ? base : "/tmp") + "/chipwright-dumpbench-" +
           std::to_string(::getpid()) + ".bin";
    std::vector<char> bytes(kBigImage);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return path;
}

// Reading the file into new memory, as the editor must: the image stays as it is until the
// user answers the question.
void Read16MiB(benchmark::State& state) {
  std::string path = BigFile();
  for (auto _ : state) {
    chipwright::LoadedImage contents;
    std::string error;
    chipwright::LoadImageFile(path, chipwright::ImageFileFormat{}, 0, kBigImage, &contents, &error);
    benchmark::DoNotOptimize(contents.bytes.data());
  }
}
BENCHMARK(Read16MiB)->Unit(benchmark::kMillisecond);

void Load16MiB(benchmark::State& state) {
  std::string path = BigFile();
  SilentYes boxes;
  auto editor = MakeEditor(kBigImage, &boxes);
  FixedFile prompts(path);
  editor->SetPrompts(&prompts);
  for (auto _ : state) {
    editor->LoadFile();
    editor->View()->viewport()->repaint();
  }
}
BENCHMARK(Load16MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs without a display.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!BigFile().empty()) std::remove(BigFile().c_str());
  return 0;
}
