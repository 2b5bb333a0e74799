// The output stages: which callbacks they call with which sizes and lines,
// which lines they drop or refuse, and that the bytes they write are those of
// the same writer build called directly on the same component lines.
#include "slice/output_stage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/worker.h"
#include "dispatch/dispatch_table.h"
#include "support/dispatch_testing.h"
#include "support/guard_buffer.h"
#include "support/guard_lines.h"
#include "support/kernel_harness.h"

namespace zorvik {
namespace {

using stage_fn = i32 (*)(const slice_output&, const i32*, i32);

struct stage_case {
  const char* name;
  stage_fn fn;
  bool reduced;
};
const stage_case kStages[] = {
    {"full", output_stage_full, false},
    {"reduced", output_stage_reduced, true},
    {"reduced_avx2", output_stage_reduced_avx2, true},
};

constexpr u8 kUntouched = 0xCD;
constexpr u64 kSlack = 256;  // bytes behind each announced line, to catch writes past it

// One begin or end call.
struct callback_call {
  bool is_end;
  u32 slot;
  u32 plane;
  i32 line;
  u64 size;
  u8* destination;  // returned by begin, or passed to end
};

// Hands out one buffer per plane, fills it with kUntouched, records every call.
struct recorder {
  std::vector<callback_call> calls;
  std::vector<u8> planes[4];
  i32 null_plane = -1;  // the plane whose begin call returns NULL

  static u8* begin(u32 slot, u32 plane, i32 line, u64 size, void* user) {
    auto* r = static_cast<recorder*>(user);
    u8* dst = nullptr;
    if (static_cast<i32>(plane) != r->null_plane && plane < 4) {
      r->planes[plane].assign(size + kSlack, kUntouched);
      dst = r->planes[plane].data();
    }
    r->calls.push_back({false, slot, plane, line, size, dst});
    return dst;
  }
  static void end(u32 slot, u32 plane, i32 line, u64 size, u8* destination, void* user) {
    static_cast<recorder*>(user)->calls.push_back({true, slot, plane, line, size, destination});
  }
};

// A decoder with one worker and two slots, the picture header of slot 1
// filled by each test, and component lines laid out as the slice decoders lay
// them out: each component in a slot of 2 x half_width samples.
class OutputStageTest : public ::testing::Test {
 protected:
  static constexpr u32 kSlot = 1;

  void SetUp() override {
    header_ = std::make_unique<pic_header>();
    worker_ = std::make_unique<worker>();
    slots_ = std::make_unique<slot_record[]>(2);
    worker_->slot_count = 2;
    worker_->slots = slots_.get();
    slots_[kSlot].header = header_.get();
  }
  void TearDown() override { test::dispatch_reset_table(); }

  // A picture of `width` output samples per line (the proxy width for the
  // reduced stages), its lines filled with samples around zero at Bw bits.
  void make_picture(u32 format, u32 Wf, u32 Nc, bool chroma_422, u32 pw = 0, u32 Bc = 10, u32 Bw = 20) {
    pic_header& h = *header_;
    h = pic_header{};
    h.Wf = Wf;
    h.Hf = 64;
    h.Nc = Nc;
    h.Bc = Bc;
    h.Bw = Bw;
    h.flags = chroma_422 ? u32{PIC_FLAG_CHROMA_422} : 0u;
    h.proxy_w = pw;
    slots_[kSlot].output_format = format;
    const u32 W = static_cast<u32>((u64{Wf} + (u64{1} << pw) - 1) >> pw);
    u32 total = 0;
    for (u32 c = 0; c < Nc; ++c) {
      const u32 samples = (c > 0 && chroma_422) ? (W + 1) / 2 : W;
      h.half_width[c] = (samples + 1) / 2;
      total += 2 * h.half_width[c];
    }
    samples_.assign(total + 64, 0);
    std::mt19937 gen(format * 131 + Wf * 7 + Nc);
    const i32 range = 1 << (Bw - 1);
    std::uniform_int_distribution<i32> dist(-range - range / 8, range + range / 8);  // some clamp
    for (i32& v : samples_) v = dist(gen);
    u32 offset = 0;
    for (u32 c = 0; c < Nc; ++c) {
      comp_[c] = samples_.data() + offset;
      offset += 2 * h.half_width[c];
    }
  }

  // What the frame side hands the stage for slot kSlot of the worker.
  slice_output target(begin_stripe_fn begin, end_stripe_fn end, void* user) const {
    return {slots_[kSlot].header, slots_[kSlot].output_format, &worker_->nlt, begin, end, user, kSlot};
  }

  i32 run(stage_fn fn, i32 line, bool with_end = true) {
    return fn(target(recorder::begin, with_end ? recorder::end : nullptr, &rec_), samples_.data(), line);
  }

  std::vector<callback_call> begins() const {
    std::vector<callback_call> out;
    for (const auto& c : rec_.calls)
      if (!c.is_end) out.push_back(c);
    return out;
  }
  std::vector<callback_call> ends() const {
    std::vector<callback_call> out;
    for (const auto& c : rec_.calls)
      if (c.is_end) out.push_back(c);
    return out;
  }

  std::unique_ptr<pic_header> header_;
  std::unique_ptr<worker> worker_;
  std::unique_ptr<slot_record[]> slots_;
  std::vector<i32> samples_;
  const i32* comp_[4] = {};
  recorder rec_;
};

u32 shift_for(u32 Bw, u32 Bc, u32 depth) { return Bw - std::min(Bc, depth); }

// The bytes of each plane, written by a direct call of the format's writer
// into buffers of `sizes` bytes plus slack, prefilled like the recorder's.
std::vector<std::vector<u8>> reference_planes(u32 format, const i32* const comp[4], const pic_header& h, i32 W,
                                              const std::vector<u64>& sizes) {
  std::vector<std::vector<u8>> out;
  for (u64 s : sizes) out.emplace_back(s + kSlack, kUntouched);
  const bool c422 = h.chroma_422();
  const u32 s8 = shift_for(h.Bw, h.Bc, 8), s10 = shift_for(h.Bw, h.Bc, 10), s16 = shift_for(h.Bw, h.Bc, 16);
  const i32* lines[4] = {comp[0], comp[1], comp[2], comp[3]};
  u8* d = out[0].data();
  auto* d16 = reinterpret_cast<u16*>(d);
  namespace k = kernel_dispatch_table;
  switch (format) {
    case 0: dispatch_call(k::write_argb, d, lines, s8, W, 0, static_cast<i32>(h.Nc)); break;
    case 4: dispatch_call(k::write_argb, d, lines, s8, W, 1, static_cast<i32>(h.Nc)); break;
    case 1: {
      dispatch_call(k::write_uyvy8, d, lines, s8, W, c422 ? 0 : 1);
      if (!c422 && W % 2 != 0) {
        // The last pixel of an odd line as a pair of its own.
        const i32 x = W - 1;
        const i32 y[2] = {comp[0][x], comp[0][x]}, cb[2] = {comp[1][x], comp[1][x]}, cr[2] = {comp[2][x], comp[2][x]};
        const i32* last[4] = {y, cb, cr, nullptr};
        dispatch_call(k::write_uyvy8, d + 4 * (W / 2), last, s8, 2, 1);
      }
      break;
    }
    case 2: dispatch_call(k::write_plane_u8, d, lines[0], s8, W); break;
    case 3: dispatch_call(k::write_v210, d, lines, s10, W, 0); break;
    case 7: dispatch_call(k::write_v210, d, lines, s10, W, 1); break;
    case 5: dispatch_call(k::write_plane_u16, d16, lines[0], s16, W, h.Bc); break;
    case 9: dispatch_call(k::write_uyvy10, d, lines, s10, W); break;
    case 10: dispatch_call(k::write_yuv10_444, d, lines, s10, W, 1); break;
    case 11: dispatch_call(k::write_yuv10_444, d, lines, s10, W, 0); break;
    case 12: dispatch_call(k::write_rgb8, d, lines, s8, W); break;
    case 13: dispatch_call(k::write_s210, d, lines, s10, W); break;
    case 14: dispatch_call(k::write_s410, d, lines, s10, W); break;
    case 6:
    case 8:
    case 15: {
      const u32 planes = format == 15 ? 4 : 3;
      for (u32 p = 0; p < planes; ++p) {
        const bool chroma = (p == 1 || p == 2) && c422;
        const i32 n = chroma ? W / 2 : W;
        std::vector<i32> widened;
        const i32* src = lines[p];
        if (p == 3 && c422) {  // one alpha sample per pixel pair, repeated
          for (i32 x = 0; x < W; ++x) widened.push_back(lines[3][x / 2]);
          src = widened.data();
        }
        if (format == 8) {
          dispatch_call(k::write_plane_u8, out[p].data(), src, s8, n);
        } else {
          dispatch_call(k::write_plane_u16, reinterpret_cast<u16*>(out[p].data()), src, s16, n, h.Bc);
        }
      }
      break;
    }
    default: break;
  }
  return out;
}

bool is_planar(u32 format) { return format == 6 || format == 8 || format == 15; }

// The code a format gives for a picture that is or is not 4:2:2 (all
// components present).
i32 expected_code(u32 format, bool c422) {
  switch (format) {
    case 0:
    case 4:
    case 2:
    case 12:
    case 10:
    case 11:
    case 14: return c422 ? -41729 : 0;
    case 3:
    case 7:
    case 9:
    case 13: return c422 ? 0 : -41728;
    default: return 0;
  }
}

// Every format through every stage, for 4:4:4 and 4:2:2 pictures of an odd
// and an even width: refused combinations call nothing; the others announce
// the default sizes, write exactly the writer's bytes and end each plane.
TEST_F(OutputStageTest, AllFormatsAllStagesMatchDirectWriterCalls) {
  for (const stage_case& stage : kStages) {
    for (u32 format = 0; format < 16; ++format) {
      for (bool c422 : {false, true}) {
        for (u32 Wf : {101u, 200u}) {
          SCOPED_TRACE(std::string(stage.name) + " format " + std::to_string(format) + (c422 ? " 422" : " 444") +
                       " Wf " + std::to_string(Wf));
          const u32 pw = stage.reduced ? 1 : 0;
          make_picture(format, Wf, format == 15 ? 4 : 3, c422, pw);
          rec_ = recorder{};
          const i32 code = run(stage.fn, 6);
          ASSERT_EQ(code, expected_code(format, c422));
          if (code != 0) {
            EXPECT_TRUE(rec_.calls.empty());
            continue;
          }
          const i32 W = static_cast<i32>((Wf + (1u << pw) - 1) >> pw);
          const i32 out_line = 6;  // ph = 0
          const u32 planes = format == 15 ? 4 : is_planar(format) ? 3 : 1;
          std::vector<u64> sizes;
          for (u32 p = 0; p < planes; ++p) {
            const bool chroma = (p == 1 || p == 2) && c422;
            sizes.push_back(4 * u64{zorvik_get_default_line_stride_private(format, chroma ? W / 2 : W)});
          }
          const auto b = begins();
          const auto e = ends();
          ASSERT_EQ(b.size(), planes);
          ASSERT_EQ(e.size(), planes);
          ASSERT_EQ(rec_.calls.size(), 2 * planes);
          const auto ref = reference_planes(format, comp_, *header_, W, sizes);
          for (u32 p = 0; p < planes; ++p) {
            EXPECT_FALSE(rec_.calls[p].is_end);  // all begins first
            EXPECT_EQ(b[p].plane, p);
            EXPECT_EQ(b[p].slot, kSlot);
            EXPECT_EQ(b[p].line, out_line);
            EXPECT_EQ(b[p].size, sizes[p]);
            EXPECT_EQ(e[p].plane, p);
            EXPECT_EQ(e[p].size, sizes[p]);
            EXPECT_EQ(e[p].line, out_line);
            EXPECT_EQ(e[p].destination, b[p].destination);
            EXPECT_TRUE(rec_.planes[p] == ref[p]) << "plane " << p;
          }
        }
      }
    }
  }
}

TEST_F(OutputStageTest, LinesAtOrBeyondTheLineLimitCallNothing) {
  for (const stage_case& stage : kStages) {
    SCOPED_TRACE(stage.name);
    make_picture(2, 64, 3, false);
    header_->Hf = 10;
    rec_ = recorder{};
    EXPECT_EQ(run(stage.fn, 10), 0);
    EXPECT_EQ(run(stage.fn, 11), 0);
    EXPECT_TRUE(rec_.calls.empty());
    EXPECT_EQ(run(stage.fn, 9), 0);
    EXPECT_EQ(begins().size(), 1u);
    // A half-resolution colour-filter-array picture loses cfa_pad_lines / 2.
    make_picture(2, 64, 4, false);
    rec_ = recorder{};
    header_->Hf = 10;
    header_->cfa = 2;
    header_->cfa_half_res = 1;
    header_->cfa_pad_lines = 3;
    EXPECT_EQ(run(stage.fn, 9), 0);
    EXPECT_TRUE(rec_.calls.empty());
    EXPECT_EQ(run(stage.fn, 8), 0);
    EXPECT_EQ(begins().size(), 1u);
  }
}

TEST_F(OutputStageTest, ProxyHeightDropsLinesAndDividesTheLineNumber) {
  for (const stage_case& stage : kStages) {
    SCOPED_TRACE(stage.name);
    make_picture(2, 64, 3, false);
    header_->proxy_h = 1;
    rec_ = recorder{};
    if (stage.reduced) {
      for (i32 line : {1, 3, 5}) EXPECT_EQ(run(stage.fn, line), 0);
      EXPECT_TRUE(rec_.calls.empty());
    }
    EXPECT_EQ(run(stage.fn, 6), 0);
    ASSERT_EQ(begins().size(), 1u);
    EXPECT_EQ(begins()[0].line, stage.reduced ? 3 : 6);
    EXPECT_EQ(ends()[0].line, stage.reduced ? 3 : 6);
  }
}

TEST_F(OutputStageTest, ProxyWidthRoundsUp) {
  for (const stage_case& stage : kStages) {
    SCOPED_TRACE(stage.name);
    // The reduced stages narrow 1921 to 481; the full stage keeps 1921. MONO8
    // announces 4 x ((W + 3) / 4) bytes.
    make_picture(2, 1921, 1, false, stage.reduced ? 2 : 0);
    header_->proxy_w = 2;
    rec_ = recorder{};
    ASSERT_EQ(run(stage.fn, 0), 0);
    const u64 W = stage.reduced ? 481 : 1921;
    EXPECT_EQ(begins()[0].size, 4 * ((W + 3) / 4));
    // Bytes up to W written, the rest of the announced line untouched.
    EXPECT_NE(rec_.planes[0][W - 1], kUntouched);
    for (u64 i = W; i < begins()[0].size; ++i) ASSERT_EQ(rec_.planes[0][i], kUntouched) << i;
  }
}

struct planar_size_case {
  u32 format;
  bool c422;
  u32 W;
  u64 luma_bytes;
  u64 chroma_bytes;
  i32 chroma_samples;
};

TEST_F(OutputStageTest, PlanarLineSizesAndWidths) {
  const planar_size_case cases[] = {
      {8, true, 1920, 1920, 960, 960},    {6, true, 1920, 3840, 1920, 960},
      {8, false, 1920, 1920, 1920, 1920}, {8, true, 101, 104, 52, 50},  // odd width: (W - 1) / 2 chroma samples
      {15, true, 1920, 3840, 1920, 960},
  };
  for (const planar_size_case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + " W " + std::to_string(c.W));
    make_picture(c.format, c.W, c.format == 15 ? 4 : 3, c.c422);
    rec_ = recorder{};
    ASSERT_EQ(run(output_stage_full, 2), 0);
    const auto b = begins();
    ASSERT_EQ(b.size(), c.format == 15 ? 4u : 3u);
    EXPECT_EQ(b[0].size, c.luma_bytes);
    EXPECT_EQ(b[1].size, c.chroma_bytes);
    EXPECT_EQ(b[2].size, c.chroma_bytes);
    if (c.format == 15) {
      EXPECT_EQ(b[3].size, c.luma_bytes);
    }
    const u32 bytes_per_sample = c.format == 8 ? 1 : 2;
    for (u32 p = 1; p <= 2; ++p) {
      const auto& plane = rec_.planes[p];
      const u64 written = u64{static_cast<u32>(c.chroma_samples)} * bytes_per_sample;
      bool any_touched_beyond = false;
      for (u64 i = written; i < plane.size(); ++i) any_touched_beyond |= plane[i] != kUntouched;
      EXPECT_FALSE(any_touched_beyond) << "plane " << p;
    }
  }
}

struct refusal_case {
  const char* what;
  u32 format;
  u32 Nc;
  bool c422;
  i32 code;
};

TEST_F(OutputStageTest, RefusalsComeBeforeAnyCallback) {
  const refusal_case cases[] = {
      {"BGRA of 4:2:2", 4, 3, true, -41729},
      {"ARGB of 4:2:2", 0, 3, true, -41729},
      {"MONO8 of 4:2:2", 2, 3, true, -41729},
      {"RGB8 of 4:2:2", 12, 3, true, -41729},
      // These writers read both chroma lines at the full width.
      {"UYV10_444 of 4:2:2", 10, 3, true, -41729},
      {"YUV10_444 of 4:2:2", 11, 3, true, -41729},
      {"S410 of 4:2:2", 14, 3, true, -41729},
      {"V210 of 4:4:4", 3, 3, false, -41728},
      {"S210 of 4:4:4", 13, 3, false, -41728},
      {"UYVY10 of 4:4:4", 9, 3, false, -41728},
      {"V210 of one component", 7, 1, false, -41728},
      {"format code 16", 16, 3, false, -41730},
      {"format code 255", 255, 3, false, -41730},
      // Pictures with fewer components than the writer reads.
      {"ARGB of one component", 0, 1, false, -40967},
      {"UYVY8 of one component", 1, 1, false, -40967},
      {"YUV8 planar of one component", 8, 1, false, -40967},
      {"S410 of two components", 14, 2, false, -40967},
      {"YUVA16 planar of three components", 15, 3, false, -40967},
      {"YUVA16 planar of three 4:2:2 components", 15, 3, true, -40967},
  };
  for (const stage_case& stage : kStages) {
    for (const refusal_case& c : cases) {
      SCOPED_TRACE(std::string(stage.name) + " " + c.what);
      make_picture(c.format, 64, c.Nc, c.c422);
      rec_ = recorder{};
      EXPECT_EQ(run(stage.fn, 0), c.code);
      EXPECT_TRUE(rec_.calls.empty());
    }
  }
}

TEST_F(OutputStageTest, NullFromALaterPlaneWritesNothing) {
  for (const stage_case& stage : kStages) {
    SCOPED_TRACE(stage.name);
    make_picture(6, 64, 3, false);
    rec_ = recorder{};
    rec_.null_plane = 2;
    EXPECT_EQ(run(stage.fn, 0), -43949);
    const auto b = begins();
    ASSERT_EQ(b.size(), 3u);  // planes 0 and 1 were handed out
    for (u32 p = 0; p < 3; ++p) EXPECT_EQ(b[p].plane, p);
    EXPECT_TRUE(ends().empty());
    for (u32 p = 0; p < 2; ++p) {
      for (u8 v : rec_.planes[p]) ASSERT_EQ(v, kUntouched) << "plane " << p;
    }
    // A single-plane format: -43949 and no end call.
    make_picture(11, 64, 3, false);
    rec_ = recorder{};
    rec_.null_plane = 0;
    EXPECT_EQ(run(stage.fn, 0), -43949);
    EXPECT_EQ(begins().size(), 1u);
    EXPECT_TRUE(ends().empty());
  }
}

TEST_F(OutputStageTest, WithoutEndCallbackTheLineIsStillWritten) {
  for (u32 format : {8u, 14u}) {
    make_picture(format, 64, 3, false);
    rec_ = recorder{};
    ASSERT_EQ(run(output_stage_reduced, 0, /*with_end=*/false), 0);
    const u32 planes = is_planar(format) ? 3 : 1;
    EXPECT_EQ(rec_.calls.size(), planes);
    std::vector<u64> sizes;
    for (u32 p = 0; p < planes; ++p) sizes.push_back(begins()[p].size);
    const auto ref = reference_planes(format, comp_, *header_, 64, sizes);
    for (u32 p = 0; p < planes; ++p) EXPECT_TRUE(rec_.planes[p] == ref[p]);
  }
}

TEST_F(OutputStageTest, FullResolutionColourFilterArrayPicturesAreLeftToTheFrameJobs) {
  for (const stage_case& stage : kStages) {
    for (u32 format : {0u, 5u, 6u, 16u}) {
      make_picture(format, 64, 4, false);
      header_->cfa = 2;
      header_->cfa_half_res = 0;
      rec_ = recorder{};
      EXPECT_EQ(run(stage.fn, 0), 0) << stage.name << " " << format;
      EXPECT_TRUE(rec_.calls.empty());
    }
  }
}

// Recording stand-ins for writer entries, to see the arguments a stage passes.
struct writer_args {
  const i32* lines[4];
  i32 n;
  i32 flag;
  i32 stride;
  i32 rows;
  u32 depth;
  const void* table;
  const u8* table_flag;
  int calls;
};
writer_args g_args;

void record_argb(u8*, const i32* const* lines, u32, i32 n, i32 bgra, i32) {
  std::memcpy(g_args.lines, lines, sizeof g_args.lines);
  g_args.n = n;
  g_args.flag = bgra;
  ++g_args.calls;
}
void record_uyvy8(u8*, const i32* const* lines, u32, i32 n, i32 convert) {
  std::memcpy(g_args.lines, lines, 3 * sizeof(const i32*));
  g_args.n = n;
  g_args.flag = convert;
  ++g_args.calls;
}
void record_cfa(u16*, const i32* const* planes, i32, i32 width, u32 depth, i32 stride, i32 rows, const nlt_table* table,
                const u8* table_flag) {
  std::memcpy(g_args.lines, planes, 3 * sizeof(const i32*));
  g_args.n = width;
  g_args.depth = depth;
  g_args.stride = stride;
  g_args.rows = rows;
  g_args.table = table;
  g_args.table_flag = table_flag;
  ++g_args.calls;
}

TEST_F(OutputStageTest, HalfResolutionColourFilterArrayExchangesChromaLines) {
  struct exchange_case {
    u32 format;
    u32 bayer;
    bool exchanged;
  };
  const exchange_case cases[] = {{4, 0, true}, {4, 1, false}, {0, 0, true}, {5, 0, true}, {5, 1, true}};
  kernel_dispatch_table::write_argb.store(record_argb);
  kernel_dispatch_table::write_cfa_u16.store(record_cfa);
  for (const stage_case& stage : kStages) {
    for (const exchange_case& c : cases) {
      SCOPED_TRACE(std::string(stage.name) + " format " + std::to_string(c.format) + " bayer " +
                   std::to_string(c.bayer));
      make_picture(c.format, 64, 4, false);
      header_->cfa = 2;
      header_->cfa_half_res = 1;
      header_->bayer_matrix_type = c.bayer;
      g_args = {};
      rec_ = recorder{};
      ASSERT_EQ(run(stage.fn, 0), 0);
      ASSERT_EQ(g_args.calls, 1);
      EXPECT_EQ(g_args.lines[0], comp_[0]);
      EXPECT_EQ(g_args.lines[1], c.exchanged ? comp_[2] : comp_[1]);
      EXPECT_EQ(g_args.lines[2], c.exchanged ? comp_[1] : comp_[2]);
    }
  }
}

TEST_F(OutputStageTest, Uyvy8ConvertsColourOnlyForFullChroma) {
  kernel_dispatch_table::write_uyvy8.store(record_uyvy8);
  for (bool c422 : {false, true}) {
    for (u8 colour_transform : {0, 1}) {
      make_picture(1, 64, 3, c422);
      header_->Cpih = colour_transform;
      g_args = {};
      rec_ = recorder{};
      ASSERT_EQ(run(output_stage_full, 0), 0);
      ASSERT_EQ(g_args.calls, 1);
      EXPECT_EQ(g_args.flag, c422 ? 0 : 1);
    }
  }
}

// MONO16 of a half-resolution colour-filter-array picture: two mosaic rows
// of 2 W samples per line, the size announced for both (2 x 2 x 64 x 2 =
// 512 bytes), rows left from the line limit.
TEST_F(OutputStageTest, Mono16MosaicRowsLeft) {
  struct rows_case {
    stage_fn fn;
    u32 ph;
    i32 picture_line;
    i32 out_line;
    i32 rows;
  };
  const rows_case cases[] = {
      {output_stage_full, 0, 4, 4, 54},     {output_stage_reduced, 0, 4, 4, 54},
      {output_stage_reduced, 1, 4, 2, 27},  {output_stage_reduced_avx2, 1, 4, 2, 27},
      {output_stage_reduced, 0, 30, 30, 2},
  };
  kernel_dispatch_table::write_cfa_u16.store(record_cfa);
  for (const rows_case& c : cases) {
    SCOPED_TRACE("ph " + std::to_string(c.ph) + " line " + std::to_string(c.picture_line));
    make_picture(5, 64, 4, false, 0, 12, 20);
    header_->Hf = 32;
    header_->cfa_pad_lines = 2;
    header_->cfa = 2;
    header_->cfa_half_res = 1;
    header_->proxy_h = c.ph;
    g_args = {};
    rec_ = recorder{};
    ASSERT_EQ(run(c.fn, c.picture_line), 0);
    ASSERT_EQ(g_args.calls, 1);
    EXPECT_EQ(g_args.rows, c.rows);
    EXPECT_EQ(g_args.n, 64);
    EXPECT_EQ(g_args.stride, 64);
    EXPECT_EQ(g_args.depth, 12u);
    EXPECT_EQ(g_args.table, &worker_->nlt);
    EXPECT_EQ(g_args.table_flag, &header_->nlt_present);
    ASSERT_EQ(begins().size(), 1u);
    EXPECT_EQ(begins()[0].size, 512u);
    EXPECT_EQ(begins()[0].line, c.out_line);
    EXPECT_EQ(ends()[0].size, 512u);
  }
}

// The real mosaic writer: the second row lands right behind the first, inside
// the announced size, and a last line with one row left leaves the second row
// alone (its size is still announced for both rows).
TEST_F(OutputStageTest, Mono16MosaicMatchesTheWriter) {
  for (i32 pad : {2, 3}) {
    make_picture(5, 64, 4, false, 0, 12, 20);
    header_->Hf = 32;
    header_->cfa_pad_lines = static_cast<u32>(pad);
    header_->cfa = 2;
    header_->cfa_half_res = 1;
    header_->bayer_matrix_type = 1;
    rec_ = recorder{};
    ASSERT_EQ(run(output_stage_full, 30), 0);
    const i32 rows = 2 * (32 - 30) - pad;
    ASSERT_EQ(begins().size(), 1u);
    EXPECT_EQ(begins()[0].size, 512u);
    std::vector<u8> ref(512 + kSlack, kUntouched);
    const i32* lines[4] = {comp_[0], comp_[2], comp_[1], comp_[3]};
    dispatch_call(kernel_dispatch_table::write_cfa_u16, reinterpret_cast<u16*>(ref.data()), lines, 8, 64, 12u, 64, rows,
                  &worker_->nlt, &header_->nlt_present);
    EXPECT_TRUE(rec_.planes[0] == ref) << "pad " << pad;
    const bool second_row_written = rec_.planes[0][256] != kUntouched || rec_.planes[0][257] != kUntouched;
    EXPECT_EQ(second_row_written, rows >= 2);
  }
}

// Every build of the mosaic writer keeps both rows inside the size the stage
// announces: each line ends at an inaccessible page, which stops the
// writers' non-temporal stores as well as their plain ones. Widths around
// the group sizes of the builds, and a last line with one row left.
TEST_F(OutputStageTest, Mono16MosaicStaysInsideTheAnnouncedLine) {
  using cfa_fn = void(u16*, const i32* const*, i32, i32, u32, i32, i32, const nlt_table*, const u8*);
  struct build_case {
    const char* name;
    test::isa needs;
    cfa_fn* fn;
  };
  const build_case builds[] = {{"baseline", test::isa::base, &write_cfa_u16},
                               {"avx2", test::isa::avx2, &write_cfa_u16_avx2},
                               {"avx512", test::isa::avx512, &write_cfa_u16_avx512}};
  for (const build_case& b : builds) {
    if (!test::cpu_has(b.needs)) {
      std::printf("skipped: this processor lacks the %s build\n", b.name);
      continue;
    }
    kernel_dispatch_table::write_cfa_u16.store(b.fn);
    for (const stage_case& stage : kStages) {
      for (u32 W : {1u, 3u, 4u, 7u, 8u, 13u, 16u, 17u, 33u, 64u}) {
        SCOPED_TRACE(std::string(b.name) + " " + stage.name + " W " + std::to_string(W));
        make_picture(5, W, 4, false, 0, 12, 12);
        header_->Hf = 8;
        header_->cfa_pad_lines = 1;
        header_->cfa = 2;
        header_->cfa_half_res = 1;
        test::guard_lines lines(1, 8);
        for (i32 line = 0; line < 8; ++line) {
          ASSERT_EQ(stage.fn(target(test::guard_lines::begin, test::guard_lines::end, &lines), samples_.data(), line),
                    0);
        }
        EXPECT_EQ(lines.problems(), "");
        for (u32 y = 0; y < 8; ++y) EXPECT_EQ(lines.size(0, y), 8 * u64{W}) << "line " << y;
        // Line 7 holds only the first row: the mosaic has 15 rows.
        const u8* last = lines.line(0, 7);
        ASSERT_NE(last, nullptr);
        EXPECT_NE(last[4 * W - 1], test::guard_lines::kFill);
        for (u64 i = 4 * u64{W}; i < 8 * u64{W}; ++i) ASSERT_EQ(last[i], test::guard_lines::kFill) << "byte " << i;
      }
    }
  }
}

TEST_F(OutputStageTest, Mono16OfSeveralComponentsWritesComponentZero) {
  make_picture(5, 77, 3, false);
  rec_ = recorder{};
  ASSERT_EQ(run(output_stage_full, 0), 0);
  std::vector<u8> ref(4 * ((77 + 1) / 2) + kSlack, kUntouched);
  dispatch_call(kernel_dispatch_table::write_plane_u16, reinterpret_cast<u16*>(ref.data()), comp_[0],
                shift_for(20, 10, 16), 77, 10u);
  EXPECT_TRUE(rec_.planes[0] == ref);
}

// Plane 3 of a 4:2:2 YUVA16 line comes from component 3's decoded samples
// only: its slot ends at an inaccessible page, and each sample fills its
// pixel pair.
TEST_F(OutputStageTest, Yuva16Of422WidensTheAlphaComponentInsideItsSlot) {
  for (const stage_case& stage : kStages) {
    for (u32 W : {1u, 7u, 300u, 1921u}) {
      SCOPED_TRACE(std::string(stage.name) + " W " + std::to_string(W));
      make_picture(15, W, 4, true);
      const pic_header& h = *header_;
      const u64 total =
          2 * u64{h.half_width[0]} + 2 * u64{h.half_width[1]} + 2 * u64{h.half_width[2]} + 2 * u64{h.half_width[3]};
      auto guarded = test::guard_buffer::copy_ending_at_guard(samples_.data(), total * sizeof(i32));
      const i32* base = reinterpret_cast<const i32*>(guarded.data());
      rec_ = recorder{};
      ASSERT_EQ(stage.fn(target(recorder::begin, recorder::end, &rec_), base, 0), 0);
      ASSERT_EQ(begins().size(), 4u);
      EXPECT_EQ(begins()[3].size, 4 * u64{(W + 1) / 2});
      std::vector<i32> widened;
      for (u32 x = 0; x < W; ++x) widened.push_back(comp_[3][x / 2]);
      std::vector<u8> ref(begins()[3].size + kSlack, kUntouched);
      dispatch_call(kernel_dispatch_table::write_plane_u16, reinterpret_cast<u16*>(ref.data()), widened.data(),
                    shift_for(20, 10, 16), static_cast<i32>(W), 10u);
      EXPECT_TRUE(rec_.planes[3] == ref);
    }
  }
}

}  // namespace
}  // namespace zorvik
