// A whole SDI buffer from the test mapper taken apart the way the probe does:
// preamble detection, the unmapper over the blocks behind it, the box walk
// over the first 128 payload bytes, and the end search once the last block
// is readable.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdi_payload_detection.h"
#include "sdi_v210_coding.h"
#include "storage_boxes.h"
#include "support/sdi_mapper.h"

namespace zorvik {
namespace {

std::vector<u8> box(const char* type, std::vector<u8> payload) {
  const u32 length = static_cast<u32>(payload.size() + 8);
  std::vector<u8> out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<u8>(length >> shift));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(type[i]));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// srcb, jpvs (jpvi, jxpl), colr, then codestream-like bytes without 0xFF.
std::vector<u8> boxed_payload(std::size_t codestream_bytes) {
  std::vector<u8> p = box("srcb", {0x00, 0xFC, 0x3F, 0x10, 0, 0, 0, 0});
  std::vector<u8> inner = box("jpvi", std::vector<u8>(14, 1));
  const std::vector<u8> jxpl = box("jxpl", {0, 2, 0, 3});
  inner.insert(inner.end(), jxpl.begin(), jxpl.end());
  const std::vector<u8> jpvs = box("jpvs", inner);
  const std::vector<u8> colr = box("colr", {1, 2, 3, 0, 1, 0, 1, 0, 1, 0});
  p.insert(p.end(), jpvs.begin(), jpvs.end());
  p.insert(p.end(), colr.begin(), colr.end());
  for (std::size_t i = 0; i < codestream_bytes; ++i) p.push_back(static_cast<u8>(0x20 + i % 200));
  return p;
}

TEST(SdiBuffer, ProbeStepsRecoverBoxesCodestreamAndEnd) {
  // Preambles of an even number of extra words keep the blocks of an
  // 8-byte-aligned buffer aligned, which the unmapper requires.
  for (u32 extra : {0u, 8u, 20u}) {
    for (std::size_t codestream : {300u, 1001u, 4000u}) {
      const std::vector<u8> payload = boxed_payload(codestream);
      const std::vector<u8> buffer = test::sdi_map_buffer(payload, true, extra);
      // An 8-byte-aligned copy, as a caller's frame buffer would be.
      std::vector<u64> storage((buffer.size() + 7) / 8);
      std::memcpy(storage.data(), buffer.data(), buffer.size());
      const u8* data = reinterpret_cast<const u8*>(storage.data());

      ASSERT_EQ(sdi_preamble_matches(data, buffer.size()), kSdiPayloadBoxed);
      const sdi_preamble_size pre = sdi_preamble_for_total(buffer.size());
      sdi_unmapper* un = sdi_unmapper_create(data + pre.bytes, buffer.size() - pre.bytes, 1);
      ASSERT_NE(un, nullptr) << extra << " " << codestream;
      const u8* head = sdi_unmapper_read(un, 0, kBoxWalkWindow);
      ASSERT_NE(head, nullptr);
      EXPECT_EQ(skip_leading_boxes(head, kBoxWalkWindow), 76u);
      EXPECT_EQ(sdi_unmapper_find_end(un), payload.size());
      const u8* all = sdi_unmapper_read(un, 0, payload.size());
      ASSERT_NE(all, nullptr);
      EXPECT_EQ(std::memcmp(all, payload.data(), payload.size()), 0);
      EXPECT_EQ(sdi_unmapper_payload_end(un), all + payload.size());
      sdi_unmapper_free(un);
    }
  }
}

}  // namespace
}  // namespace zorvik
