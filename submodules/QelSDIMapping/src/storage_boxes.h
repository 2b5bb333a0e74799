// Storage boxes in front of the codestream in an SDI payload: a big-endian
// u32 length L (box header included; 1 means a big-endian u64 extended length
// follows the type) and a four-character type. The readers never look beyond
// the `available` bytes they are given, counted from the box (or payload)
// start.
#pragma once
#include "base/base.h"
#include "zorvik.h"

namespace zorvik {

// Bytes of the payload head that the probe makes readable for the box walk;
// the walk never looks further.
inline constexpr u64 kBoxWalkWindow = 128;

// Four characters as the big-endian number a box header carries.
constexpr u32 box_type_code(const char (&name)[5]) {
  return static_cast<u32>(static_cast<u8>(name[0])) << 24 | static_cast<u32>(static_cast<u8>(name[1])) << 16 |
         static_cast<u32>(static_cast<u8>(name[2])) << 8 | static_cast<u32>(static_cast<u8>(name[3]));
}

// Length of the box at `box`: L, or the extended length when L = 1 (0 for
// L = 0, and 0 when the header does not lie within `available` bytes).
u64 box_length(const u8* box, u64 available);

// Offset from the payload start of the first box that the walk does not step
// over, where the codestream is expected. It steps over "ihdr", "jp2h",
// "dmon", "JXS ", "bmdm", "colr", "uinf", "jptp", "jpvi", "jpvs", "jxpl" and
// "srcb"; at "jp2i", "ftyp", "jp2c", "Exif", "cdef", "ulst", "url ", "uuid"
// and "xml " it prints "[!] Unsupported box found!\n" to stdout and stops;
// any other type stops it silently. It looks only at the first
// min(available, 128) bytes; a box whose header or extended length does not
// lie within them, a length shorter than the box's header, or a length whose
// sum with the offset would wrap stops the walk at that box; a sum beyond
// those bytes is returned as the offset.
u64 skip_leading_boxes(const u8* payload, u64 available);

// Copies the `size` payload bytes of the box at `box` into `record` and turns
// its known fields into host order, when the box has the type `type` and the
// length size + 8 (size + 16 with an extended length) and lies within
// `available` bytes: 0. Otherwise -1 and the record is untouched.
i32 box_read_payload(const u8* box, u64 available, void* record, u64 size, u32 type);

// box_read_payload of a "colr" box into its 10-byte record.
i32 box_read_colr(const u8* box, u64 available, zorvik_colr_info* colr);

// Reads the sub-boxes of a video boxes container: "jpvi" and "jxpl" (both
// required: -1 when the container is too short for them), then "bmdm" and
// "dmon" when the container holds them and their records are given (may be
// null). A sub-box that does not match, or lies beyond `available`, leaves
// its record untouched.
i32 box_read_video_boxes(const u8* container, u64 available, zorvik_jpvi_info* jpvi, zorvik_jxpl_info* jxpl, void* bmdm,
                         void* dmon);

// Reads a "srcb" box: its kind (bits 31-28 of the little-endian word of its
// first four payload bytes, at most 2) and three 6-bit values (bits 27-22,
// 21-16, 15-10) into a three-byte array allocated with malloc, which belongs
// to the caller once its pointer is in the record (also when the length check
// that follows the allocation fails). 0, or -1 on a wrong type, kind or
// length, no memory, or a box not within `available` bytes.
i32 box_read_srcb(const u8* box, u64 available, zorvik_srcb_info* srcb);

// Turns the known multi-byte fields of a copied box payload of type `type`
// from big-endian into host order; other types are left unchanged.
void box_to_host_order(u8* payload, u32 type);

}  // namespace zorvik
