// The renderer's output and cost: a one-cell change at two screen sizes, a
// frame where every cell of 200x60 changes (diff, encoding and one write to
// a drained pipe) against a bare write of the same bytes, and the log
// buffer's write against formatting the record.
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <benchmark/benchmark.h>

#include "base/log.hpp"
#include "platform/fd_io.hpp"
#include "tui/log_buffer.hpp"
#include "tui/term/render.hpp"

namespace {

using namespace tessild;
using namespace tessild::tui::term;

const Rgb kColors[] = {rgb(0xF97316), rgb(0x180D05), rgb(0xFFF8F0), rgb(0x15110E), rgb(0x211A14),
                       rgb(0x806A55), rgb(0xC7B9AB), rgb(0x4ADE80), rgb(0xFFB224), rgb(0xFF6B6B)};

// Every cell set; the style changes every 8 cells.
Buffer full_frame(std::uint16_t w, std::uint16_t h, int shift, const char* glyph) {
  Buffer buf(Rect{0, 0, w, h});
  for (std::uint16_t y = 0; y < h; ++y)
    for (std::uint16_t x = 0; x < w; ++x) {
      int k = (x / 8 + y + shift) % 10;
      buf.put(x, y, glyph, 1, Style{}.fg(kColors[k]).bg(kColors[(k + 3) % 10]));
    }
  return buf;
}

// A pipe whose reading end another thread drains.
struct DrainedPipe {
  int fds[2];
  std::thread drain;
  DrainedPipe() {
    if (::pipe(fds) != 0) std::abort();
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    drain = std::thread([fd = fds[0]] {
      char buf[1 << 16];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  ~DrainedPipe() {
    ::close(fds[1]);
    drain.join();
    ::close(fds[0]);
  }
};

void BM_OneCellChange(benchmark::State& state) {
  auto w = static_cast<std::uint16_t>(state.range(0));
  auto h = static_cast<std::uint16_t>(state.range(1));
  Renderer renderer;
  Buffer a(Rect{0, 0, w, h});
  a.set_style(a.area(), Style{}.fg(kColors[2]).bg(kColors[3]));
  Buffer b = a;
  b.put(5, 3, "x", 1, Style{}.fg(kColors[0]).bold());
  renderer.render(a, std::nullopt);
  std::size_t bytes = 0;
  bool flip = false;
  for (auto _ : state) {
    // The frame is handed over as a draw hands it; making it is not counted.
    state.PauseTiming();
    Buffer next = (flip = !flip) ? b : a;
    state.ResumeTiming();
    auto out = renderer.render(std::move(next), std::nullopt);
    bytes = std::max(bytes, out.size());
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OneCellChange)->Args({80, 24})->Args({200, 60});

void BM_FullFrameRenderAndWrite(benchmark::State& state) {
  DrainedPipe pipe;
  Renderer renderer;
  const Buffer frames[2] = {full_frame(200, 60, 0, "a"), full_frame(200, 60, 1, "b")};
  renderer.render(frames[1], std::nullopt);
  std::size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Buffer next = frames[i ^= 1];
    state.ResumeTiming();
    auto out = renderer.render(std::move(next), std::nullopt);
    bytes = out.size();
    if (!platform::write_all(pipe.fds[1], out)) std::abort();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullFrameRenderAndWrite)->UseRealTime();

void BM_FullFrameWriteOnly(benchmark::State& state) {
  DrainedPipe pipe;
  Renderer renderer;
  renderer.render(full_frame(200, 60, 1, "b"), std::nullopt);
  const std::string out = renderer.render(full_frame(200, 60, 0, "a"), std::nullopt);
  for (auto _ : state)
    if (!platform::write_all(pipe.fds[1], out)) std::abort();
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FullFrameWriteOnly)->UseRealTime();

log::Record sample_record() {
  return {std::chrono::system_clock::now(),
          log::Level::Info,
          "tessild::daemon",
          "handled trigger",
          {{"event_id", "8f14e45f-ceea-467f-a0e6-1b8f0f1ab2c1"},
           {"bound_agents", 3},
           {"skipped", false}},
          {{"handle_event", {{"event_id", "8f14e45f-ceea-467f-a0e6-1b8f0f1ab2c1"}}}}};
}

void BM_FormatRecord(benchmark::State& state) {
  auto record = sample_record();
  for (auto _ : state) benchmark::DoNotOptimize(log::format_line(record));
}
BENCHMARK(BM_FormatRecord);

void BM_LogBufferWrite(benchmark::State& state) {
  tui::LogBuffer buffer;
  std::string text = log::format_line(sample_record()) + "\n";
  for (int i = 0; i < 500; ++i)
    tui::log_buffer_write(buffer, text);  // full: every write pushes one out
  for (auto _ : state) tui::log_buffer_write(buffer, text);
}
BENCHMARK(BM_LogBufferWrite);

}  // namespace
