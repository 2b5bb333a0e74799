// Reading the storage boxes in front of the codestream of an SDI payload.
#include "storage_boxes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace zorvik {

namespace {

// Parses boxes that open with a big-endian length and type. One walk steps over listed boxes and
// gives the offset where it stopped; the readers copy a box's payload into a caller's record.
// Apart from the srcb reader, they take the length from read_box_header, which checks the
// available bytes before loading a field. Fixed-size payloads go through box_read_payload, which
// copies once length and type match and then turns the multi-byte fields to host order in place.
// No state is kept between calls.
constexpr u64 kBoxHeaderBytes = 8;
constexpr u64 kExtendedHeaderBytes = 16;
constexpr u32 kExtendedLengthMarker = 1;

constexpr u32 kWalkedOver[] = {
    box_type_code("ihdr"), box_type_code("jp2h"), box_type_code("dmon"), box_type_code("JXS "),
    box_type_code("bmdm"), box_type_code("colr"), box_type_code("uinf"), box_type_code("jptp"),
    box_type_code("jpvi"), box_type_code("jpvs"), box_type_code("jxpl"), box_type_code("srcb"),
};
// These types end the walk just as an unlisted type does; being listed here only adds the printed
// line.
constexpr u32 kRefused[] = {
    box_type_code("jp2i"), box_type_code("ftyp"), box_type_code("jp2c"), box_type_code("Exif"), box_type_code("cdef"),
    box_type_code("ulst"), box_type_code("url "), box_type_code("uuid"), box_type_code("xml "),
};

template <std::size_t N>
bool listed(const u32 (&types)[N], u32 type) {
  for (u32 t : types) {
    if (t == type) return true;
  }
  return false;
}

u16 load_be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
u32 load_be32(const u8* p) {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}
u64 load_be64(const u8* p) { return static_cast<u64>(load_be32(p)) << 32 | load_be32(p + 4); }

// Goes through memcpy because fields can sit at odd offsets, such as 3, 5 and 7 in colr.
void be16_to_host(u8* p) {
  const u16 value = load_be16(p);
  std::memcpy(p, &value, sizeof value);
}
void be32_to_host(u8* p) {
  const u32 value = load_be32(p);
  std::memcpy(p, &value, sizeof value);
}

// A box header that lies within `available` bytes: its length (L, or the
// extended length when L = 1), type and header size. False when the header,
// extended length included, does not lie within them.
struct box_header {
  u64 length;
  u32 type;
  // 8 or 16; the payload starts this many bytes into the box, and `length` counts them too.
  u64 header_bytes;
};
bool read_box_header(const u8* box, u64 available, box_header* header) {
  if (available < kBoxHeaderBytes) return false;
  const u32 short_length = load_be32(box);
  header->type = load_be32(box + 4);
  if (short_length != kExtendedLengthMarker) {
    header->length = short_length;
    header->header_bytes = kBoxHeaderBytes;
    return true;
  }
  if (available < kExtendedHeaderBytes) return false;
  header->length = load_be64(box + 8);
  header->header_bytes = kExtendedHeaderBytes;
  return true;
}

}  // namespace

// A result of 0 means either that the header does not fit or that the length field itself is 0.
u64 box_length(const u8* box, u64 available) {
  box_header header{};
  return read_box_header(box, available, &header) ? header.length : 0;
}

// The result can lie beyond `available`, because a box's length is not compared with the window
// before it is added.
u64 skip_leading_boxes(const u8* payload, u64 available) {
  const u64 window = available < kBoxWalkWindow ? available : kBoxWalkWindow;
  u64 offset = 0;
  // The first test keeps window - offset from wrapping once a long box has carried the offset past
  // the window.
  while (offset <= window && window - offset >= kBoxHeaderBytes) {
    const u8* box = payload + offset;
    const u32 type = load_be32(box + 4);
    if (listed(kRefused, type)) {
      std::fputs("[!] Unsupported box found!\n", stdout);
      return offset;
    }
    if (!listed(kWalkedOver, type)) return offset;
    box_header header{};
    if (!read_box_header(box, window - offset, &header)) return offset;
    // Too short to hold its own header (L = 0 among them): stepping by it
    // would not advance past the box.
    if (header.length < header.header_bytes) return offset;
    // The offset only grows: a length that would wrap it ends the walk here.
    if (header.length > ~u64{0} - offset) return offset;
    offset += header.length;
  }
  return offset;
}

// The length must match exactly: a 10-byte colr record needs a length of 18 with the short header,
// or 26 with the extended one. All checks come before the copy, so on -1 the record is unchanged.
i32 box_read_payload(const u8* box, u64 available, void* record, u64 size, u32 type) {
  box_header header{};
  if (!read_box_header(box, available, &header)) return -1;
  if (size > ~u64{0} - header.header_bytes || header.length != size + header.header_bytes) return -1;
  if (header.type != type) return -1;
  if (header.length > available) return -1;
  std::memcpy(record, box + header.header_bytes, size);
  box_to_host_order(static_cast<u8*>(record), type);
  return 0;
}

i32 box_read_colr(const u8* box, u64 available, zorvik_colr_info* colr) {
  static_assert(sizeof(zorvik_colr_info) == 10);
  return box_read_payload(box, available, colr, sizeof *colr, box_type_code("colr"));
}

// Sub-boxes are read at fixed positions, and the container's length decides how many. With an
// 8-byte header, a length below 30 reads none, 30 to 41 reads jpvi but still returns -1, 42 to 55
// adds jxpl, 56 or more adds bmdm, and exactly 92 adds dmon. The container's own type is not
// checked.
i32 box_read_video_boxes(const u8* container, u64 available, zorvik_jpvi_info* jpvi, zorvik_jxpl_info* jxpl, void* bmdm,
                         void* dmon) {
  static_assert(sizeof(zorvik_jpvi_info) == 14 && sizeof(zorvik_jxpl_info) == 4);
  constexpr u64 kJpviBox = 22, kJxplBox = 12, kBmdmBox = 14, kDmonBox = 36;
  box_header header{};
  if (!read_box_header(container, available, &header)) return -1;
  const u64 h = header.header_bytes;
  const u64 length = header.length;
  // A sub-box beyond the given bytes is read as not matching.
  auto read_sub_box = [&](u64 at, void* record, u64 size, const char(&name)[5]) {
    // A null record skips its sub-box. The result of the read is dropped, so a sub-box that does
    // not match leaves its record as it was and does not change the return value.
    if (record == nullptr || at >= available) return;
    box_read_payload(container + at, available - at, record, size, box_type_code(name));
  };
  if (length < h + kJpviBox) return -1;
  read_sub_box(h, jpvi, sizeof *jpvi, "jpvi");
  if (length < h + kJpviBox + kJxplBox) return -1;
  read_sub_box(h + kJpviBox, jxpl, sizeof *jxpl, "jxpl");
  if (length < h + kJpviBox + kJxplBox + kBmdmBox) return 0;
  read_sub_box(h + kJpviBox + kJxplBox, bmdm, 6, "bmdm");
  if (length != h + kJpviBox + kJxplBox + kBmdmBox + kDmonBox) return 0;
  read_sub_box(h + kJpviBox + kJxplBox + kBmdmBox, dmon, 28, "dmon");
  return 0;
}

i32 box_read_srcb(const u8* box, u64 available, zorvik_srcb_info* srcb) {
  constexpr u64 kSrcbBoxBytes = 16;
  constexpr u32 kHighestKind = 2;
  // Twelve bytes suffice although the box's length must be 16: the last four are not read.
  if (available < kBoxHeaderBytes + 4) return -1;
  if (load_be32(box + 4) != box_type_code("srcb")) return -1;
  // The one little-endian field of the boxes.
  const u8* p = box + kBoxHeaderBytes;
  const u32 word = static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
                   static_cast<u32>(p[3]) << 24;
  const u32 kind = word >> 28;
  srcb->kind = static_cast<u8>(kind);
  if (kind > kHighestKind) return -1;
  auto* values = static_cast<u8*>(std::malloc(3));
  if (values == nullptr) return -1;
  // From here the record holds the malloc'd buffer, even when the length check below returns -1.
  srcb->values = values;
  if (load_be32(box) != kSrcbBoxBytes) return -1;
  // Three 6-bit fields lie below the 4-bit kind, and the low 10 bits are ignored. Word 0x10831000
  // gives kind 1 and values 2, 3 and 4.
  values[0] = static_cast<u8>(word >> 22 & 63);
  values[1] = static_cast<u8>(word >> 16 & 63);
  values[2] = static_cast<u8>(word >> 10 & 63);
  return 0;
}

// Must run once per record: on a little-endian host a second pass would swap the fields back.
// Other types are left unchanged.
void box_to_host_order(u8* payload, u32 type) {
  if (type == box_type_code("colr")) {
    for (u32 at : {3, 5, 7}) be16_to_host(payload + at);
  } else if (type == box_type_code("jpvi")) {
    be32_to_host(payload);
    be16_to_host(payload + 6);
  } else if (type == box_type_code("jxpl")) {
    be16_to_host(payload);
    be16_to_host(payload + 2);
  } else if (type == box_type_code("bmdm")) {
    be16_to_host(payload + 2);
    be16_to_host(payload + 4);
  } else if (type == box_type_code("dmon")) {
    for (u32 at : {0, 2, 4, 6, 8, 10, 12, 14, 24, 26}) be16_to_host(payload + at);
    be32_to_host(payload + 16);
    be32_to_host(payload + 20);
  }
}

}  // namespace zorvik
