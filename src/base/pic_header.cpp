// Allocation, copying, resizing and release of picture header records.
#include "base/pic_header.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/ret_codes.h"

namespace zorvik {

namespace {

// Mode 0 never reallocates, mode 2 reallocates to the exact size, every other
// value grows only when needed.
bool must_replace(u32 memory_mode, u32 capacity, u32 need) {
  // With a capacity of 100 and a need of 80, mode 2 replaces the record while the other modes keep
  // it. A need of 120 gives true in every mode, and pic_header_assign turns that into an error for
  // mode 0.
  if (memory_mode == 2) return capacity != need;
  return capacity < need;
}

}  // namespace

pic_header* pic_header_alloc(u32 memory_mode, u32 capacity) {
  auto* record = static_cast<pic_header*>(std::calloc(1, sizeof(pic_header)));
  if (record == nullptr) return nullptr;
  // At least one byte, so that a zero capacity still owns a table and a
  // null pointer always means "out of memory".
  auto* table = static_cast<u8*>(std::calloc(std::max<size_t>(capacity, 1), 1));
  if (table == nullptr) {
    std::free(record);
    return nullptr;
  }
  record->memory_mode = memory_mode;
  record->aux_capacity = capacity;
  record->sig_group_size = table;
  return record;
}

ret_code pic_header_copy(pic_header* dst, const pic_header* src) {
  if (dst == src) return 0;
  if (src->aux_capacity > dst->aux_capacity) return RC_HEADER_MEMORY_MANAGEMENT_FAILED;
  // The memcpy overwrites the whole record, so dst's capacity and table pointer are put aside
  // first and restored after it; otherwise both records would own src's table and free it twice.
  // memory_mode does come over from src.
  const u32 own_capacity = dst->aux_capacity;
  u8* own_table = dst->sig_group_size;
  std::memcpy(dst, src, sizeof(pic_header));
  dst->aux_capacity = own_capacity;
  dst->sig_group_size = own_table;
  if (src->aux_capacity != 0) std::memcpy(own_table, src->sig_group_size, src->aux_capacity);
  return 0;
}

ret_code pic_header_assign(pic_header** dst, const pic_header* src) {
  pic_header* current = *dst;
  // line_width can exceed the size of src's table, so the larger of the two counts. As need is
  // never below src's capacity, copying into a kept record cannot fail with -74.
  const u32 need = std::max(src->aux_capacity, src->line_width);
  if (!must_replace(current->memory_mode, current->aux_capacity, need)) {
    return pic_header_copy(current, src);
  }
  if (current->memory_mode == 0) return RC_HEADER_REALLOC_NOT_ALLOWED;
  pic_header* replacement = pic_header_alloc(current->memory_mode, need);
  if (replacement == nullptr) return RC_HEADER_REALLOC_FAILED;
  const ret_code rc = pic_header_copy(replacement, src);
  if (rc != 0) {
    pic_header_free(replacement);
    return rc;
  }
  // The old record is freed only after the copy has succeeded, so on every error *dst still points
  // to its unchanged record.
  pic_header_free(current);
  *dst = replacement;
  return 0;
}

void pic_header_free(pic_header* record) {
  if (record == nullptr) return;
  std::free(record->sig_group_size);
  std::free(record);
}

void pic_header_clear_extension_fields(pic_header* record) {
  // The mask is 0xF001: flags of 0x1011 become 0x0010, so bits such as PIC_FLAG_QPIH survive.
  constexpr u32 kExtensionFlagBits = PIC_FLAG_CHROMA_422 | (0xFu << 12);
  record->flags &= ~kExtensionFlagBits;
  for (u32& flag : record->no_decomposition) flag = 0;
  record->nlt_present = 0;
  record->nlt_type = 0;
  record->nlt_param_bits = 0;
  record->nlt_bw = 0;
  record->nlt_gamma = 0.0;
  for (u32& param : record->nlt_param) param = 0;
  record->cfa_flag1 = 0;
  record->cfa_flag2 = 0;
  record->cfa_flag3 = 0;
  record->cfa = 0;
}

void pic_header_set_decode_options(pic_header* record, const pic_decode_options& options) {
  record->proxy_w = options.proxy_w;
  record->proxy_h = options.proxy_h;
  record->cfa_half_res = options.cfa_half_res;
  record->bayer_matrix_type = options.bayer_matrix_type;
  record->cut_h = options.cut_h;
  record->cut_v = options.cut_v;
}

}  // namespace zorvik
