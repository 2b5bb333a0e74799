// Test-side writer of RDD35 slices: a picture header filled by hand (no
// parser fills one for these profiles) and slice data in the RDD35 precinct
// and packet syntax, written from the syntax tables with the test-side
// encoder's quantisation.
//
// Each precinct is two picture lines: (optionally) the forward S-transform
// between its two lines, NLx levels of horizontal 5/3 analysis of each line,
// then per packet a 16-bit L1, the GCLIs in the precinct's coding mode, a
// 20-bit L2 and the interleaved bit-planes with a leading sign bit per lane.
// The band and packet tables are the writer's own, not the library's layout,
// so that a misreading in either shows up as a disagreement. The writer keeps
// every coded value (quantised value, truncation and bit-planes) for the
// reference model (support/reference_rdd35.h).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/pic_header.h"
#include "support/test_encoder.h"

namespace zorvik::test {

// What one precinct row is coded with.
struct rdd35_precinct_choice {
  u8 Q = 0;
  u8 R = 0;
  u8 M = 0;  // 0 raw GCLIs, 2 horizontal or 3 vertical prediction (18 / 19 with flag bit 2)
};

struct rdd35_settings {
  u32 profile = 1;
  u32 NLx = 3;
  u32 Ppoc = 0;          // 0, 1 or 3
  u32 slice_height = 8;  // a multiple of 2
  u32 Bw = 0;            // 0: the image's bit depth
  u32 Fq = 0;
  bool s_transform = false;
  bool uniform_quantiser = false;
  bool prediction_flag = true;  // picture flag bit 2: nonzero modes get 16 added
  // The coding of each precinct row (from the picture top); a vertical mode at
  // the first precinct of a slice falls back to horizontal prediction.
  std::function<rdd35_precinct_choice(u32 row)> choice_of;
  // Gains and priorities by band index (absent: gain 0, priority = band index).
  std::vector<u8> gains, priorities;
  u32 filler_units = 0;  // 4-bit units of filler after every precinct's last packet
  // A colour-filter-array picture: the header says so; the components are
  // coded as any others (every one decomposed).
  bool cfa = false;
};

// One band line of a precinct as the writer codes it.
struct rdd35_entry {
  u32 component, line, position;
  u32 band;  // 18 c + 6 line + position
  u32 level;
};

// The coded coefficients of one band line of one precinct row.
struct rdd35_coded_line {
  std::vector<i32> value;  // signed quantised magnitude per sample of the band line
  std::vector<u8> T;       // truncation of its code group
  std::vector<u8> m;       // coded bit-planes of its code group (GCLI - T, 0 when none)
};

struct rdd35_frame {
  rdd35_settings settings;
  u32 width = 0, height = 0, bit_depth = 0, components = 0, Bw = 0;
  bool chroma_422 = false;
  std::vector<std::vector<rdd35_entry>> packets;  // entries of each packet, in coding order
  std::vector<u32> packet_level;
  // Per precinct row, per packet, per entry of the packet.
  std::vector<std::vector<std::vector<rdd35_coded_line>>> coded;
  std::vector<std::vector<u8>> slices;   // the slice data of each slice
  std::vector<size_t> precinct_offsets;  // bit offset of each precinct in its slice
  u32 component_width(u32 c) const { return chroma_422 && c > 0 ? (width + 1) / 2 : width; }
  u32 precinct_rows() const { return (height + 1) / 2; }
};

// Samples of band position t (0 to NLx) of a line of w samples after NLx
// levels: the high band of each level takes floor(x / 2) of its x samples.
u32 rdd35_band_samples(u32 w, u32 NLx, u32 t);

// Encodes the image; false with a reason when a value does not fit.
bool rdd35_encode(const encoder_image& image, const rdd35_settings& settings, rdd35_frame* out, std::string* error);

// Fills a picture header record for the frame the way a parser would: the
// header fields, the band gains and priorities, then the layout. 0 or the
// layout's code.
ret_code rdd35_fill_header(const rdd35_frame& frame, pic_header** record);

}  // namespace zorvik::test
