// A plain-C++ stand-in for the 512-bit intrinsics that the library's AVX-512
// sources use, so that those sources can be compiled for a processor without
// AVX-512 (with the AVX2 instruction set, which their 128- and 256-bit
// intrinsics need) and their logic tested against the reference models here.
// What it cannot show is whether the compiler and the processor do as the
// intrinsics promise: that needs a processor with AVX-512.
//
// The file is force-included (-include) before everything else in each
// emulated source. It includes <immintrin.h> first, so that the real
// declarations are in place, then puts macros over the 512-bit names (and
// over the build tag and the kernels' AVX-512 entry names, so that nothing
// here is linked in place of the real AVX-512 build): every 512-bit
// intrinsic the sources call must be defined below, or the emulated source
// does not compile.
//
// Each operation follows the instruction's definition: per 128-bit lane where
// the instruction works per lane, saturating where it saturates, shifts of
// more than the element width giving zeros (or the sign), conversions of
// doubles rounding to nearest even and giving 0x80000000 out of range.
#pragma once
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace avx512_emulation {

union m512i {
  std::uint8_t u8[64];
  std::int8_t i8[64];
  std::uint16_t u16[32];
  std::int16_t i16[32];
  std::uint32_t u32[16];
  std::int32_t i32[16];
  std::uint64_t u64[8];
  std::int64_t i64[8];
};

union m512d {
  double f[8];
  std::uint64_t u64[8];
};

// The operations have internal linkage, so that no copy is shared between
// files of different instruction sets: the emulated AVX-512 sources take the
// AVX2 set, the test files that are compiled over this header too (and call
// none of these) the baseline set, where returning a 256-bit value would
// change the calling convention if the copy were shared.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
namespace {

// ------------------------------------------------------------ moves

inline m512i zero() {
  m512i r;
  std::memset(&r, 0, sizeof r);
  return r;
}
inline m512i loadu(const void* p) {
  m512i r;
  std::memcpy(&r, p, 64);
  return r;
}
inline void storeu(void* p, m512i a) { std::memcpy(p, &a, 64); }
inline void store(void* p, m512i a) { std::memcpy(p, &a, 64); }

inline __m128i lane128(const m512i& a, int k) {
  __m128i r;
  std::memcpy(&r, a.u8 + 16 * (k & 3), 16);
  return r;
}
inline __m256i half256(const m512i& a, int k) {
  __m256i r;
  std::memcpy(&r, a.u8 + 32 * (k & 1), 32);
  return r;
}
inline m512i insert128(m512i a, __m128i b, int k) {
  std::memcpy(a.u8 + 16 * (k & 3), &b, 16);
  return a;
}
inline m512i insert256(m512i a, __m256i b, int k) {
  std::memcpy(a.u8 + 32 * (k & 1), &b, 32);
  return a;
}
inline m512i from128(__m128i b) { return insert128(zero(), b, 0); }
inline m512i from256(__m256i b) { return insert256(zero(), b, 0); }
inline m512i broadcast128(__m128i b) {
  m512i r;
  for (int k = 0; k < 4; ++k) std::memcpy(r.u8 + 16 * k, &b, 16);
  return r;
}

inline m512i set1_8(char v) {
  m512i r;
  std::memset(r.u8, static_cast<unsigned char>(v), 64);
  return r;
}
inline m512i set1_32(int v) {
  m512i r;
  for (auto& x : r.i32) x = v;
  return r;
}
inline m512i set1_64(long long v) {
  m512i r;
  for (auto& x : r.i64) x = v;
  return r;
}
inline m512i setr_32(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int e10, int e11,
                     int e12, int e13, int e14, int e15) {
  const int e[16] = {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15};
  m512i r;
  for (int i = 0; i < 16; ++i) r.i32[i] = e[i];
  return r;
}
inline m512i setr_64(long long e0, long long e1, long long e2, long long e3, long long e4, long long e5, long long e6,
                     long long e7) {
  const long long e[8] = {e0, e1, e2, e3, e4, e5, e6, e7};
  m512i r;
  for (int i = 0; i < 8; ++i) r.i64[i] = e[i];
  return r;
}

// ------------------------------------------------------- arithmetic

#define AVX512_EMULATION_LANEWISE(name, field, count, expr) \
  inline m512i name(m512i a, m512i b) {                     \
    m512i r;                                                \
    for (int i = 0; i < (count); ++i) {                     \
      const auto x = a.field[i];                            \
      const auto y = b.field[i];                            \
      r.field[i] = (expr);                                  \
    }                                                       \
    return r;                                               \
  }

AVX512_EMULATION_LANEWISE(add_32, u32, 16, static_cast<std::uint32_t>(x + y))
AVX512_EMULATION_LANEWISE(sub_32, u32, 16, static_cast<std::uint32_t>(x - y))
AVX512_EMULATION_LANEWISE(add_64, u64, 8, x + y)
AVX512_EMULATION_LANEWISE(and_512, u64, 8, x& y)
AVX512_EMULATION_LANEWISE(or_512, u64, 8, x | y)
AVX512_EMULATION_LANEWISE(xor_512, u64, 8, x ^ y)
AVX512_EMULATION_LANEWISE(max_s32, i32, 16, x > y ? x : y)
AVX512_EMULATION_LANEWISE(min_s32, i32, 16, x < y ? x : y)
AVX512_EMULATION_LANEWISE(subs_u8, u8, 64, static_cast<std::uint8_t>(x > y ? x - y : 0))
AVX512_EMULATION_LANEWISE(mullo_16, u16, 32, static_cast<std::uint16_t>(std::uint32_t{x} * std::uint32_t{y}))
#undef AVX512_EMULATION_LANEWISE

inline m512i madd_16(m512i a, m512i b) {
  m512i r;
  for (int i = 0; i < 16; ++i) {
    const std::int64_t sum =
        std::int64_t{a.i16[2 * i]} * b.i16[2 * i] + std::int64_t{a.i16[2 * i + 1]} * b.i16[2 * i + 1];
    r.u32[i] = static_cast<std::uint32_t>(sum);  // wraps only for two products of -32768 * -32768
  }
  return r;
}

inline m512i sad_u8(m512i a, m512i b) {
  m512i r;
  for (int i = 0; i < 8; ++i) {
    std::uint64_t sum = 0;
    for (int j = 0; j < 8; ++j) {
      const int x = a.u8[8 * i + j], y = b.u8[8 * i + j];
      sum += static_cast<std::uint64_t>(x > y ? x - y : y - x);
    }
    r.u64[i] = sum;
  }
  return r;
}

inline std::uint64_t test_8_mask(m512i a, m512i b) {
  std::uint64_t m = 0;
  for (int i = 0; i < 64; ++i) {
    if ((a.u8[i] & b.u8[i]) != 0) m |= std::uint64_t{1} << i;
  }
  return m;
}

// ----------------------------------------------------------- shifts

inline m512i srli_16(m512i a, unsigned n) {
  for (auto& x : a.u16) x = n > 15 ? 0 : static_cast<std::uint16_t>(x >> n);
  return a;
}
inline m512i slli_32(m512i a, unsigned n) {
  for (auto& x : a.u32) x = n > 31 ? 0 : x << n;
  return a;
}
inline m512i srli_32(m512i a, unsigned n) {
  for (auto& x : a.u32) x = n > 31 ? 0 : x >> n;
  return a;
}
inline m512i srai_32(m512i a, unsigned n) {
  for (auto& x : a.i32) x = x >> (n > 31 ? 31 : n);
  return a;
}
inline m512i slli_64(m512i a, unsigned n) {
  for (auto& x : a.u64) x = n > 63 ? 0 : x << n;
  return a;
}
inline m512i srli_64(m512i a, unsigned n) {
  for (auto& x : a.u64) x = n > 63 ? 0 : x >> n;
  return a;
}
// The count of the shifts by a register: its low 64 bits.
inline std::uint64_t count_of(__m128i c) { return static_cast<std::uint64_t>(_mm_cvtsi128_si64(c)); }
inline m512i sll_32(m512i a, __m128i c) {
  const std::uint64_t n = count_of(c);
  return slli_32(a, n > 31 ? 32u : static_cast<unsigned>(n));
}
inline m512i sra_32(m512i a, __m128i c) {
  const std::uint64_t n = count_of(c);
  return srai_32(a, n > 31 ? 31u : static_cast<unsigned>(n));
}
// Byte shifts within each 128-bit lane.
inline m512i bslli_128(m512i a, unsigned n) {
  m512i r = zero();
  for (int k = 0; k < 4; ++k) {
    for (unsigned j = n; j < 16; ++j) r.u8[16 * k + j] = a.u8[16 * k + j - n];
  }
  return r;
}
inline m512i bsrli_128(m512i a, unsigned n) {
  m512i r = zero();
  for (int k = 0; k < 4; ++k) {
    for (unsigned j = 0; j + n < 16; ++j) r.u8[16 * k + j] = a.u8[16 * k + j + n];
  }
  return r;
}

// ------------------------------------------- shuffles within lanes

inline m512i shuffle_8(m512i a, m512i b) {
  m512i r;
  for (int i = 0; i < 64; ++i) {
    const int lane = i & ~15;
    r.u8[i] = (b.u8[i] & 0x80) != 0 ? 0 : a.u8[lane + (b.u8[i] & 15)];
  }
  return r;
}
inline m512i unpack_8(m512i a, m512i b, int high) {
  m512i r;
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 8; ++j) {
      r.u8[16 * k + 2 * j] = a.u8[16 * k + 8 * high + j];
      r.u8[16 * k + 2 * j + 1] = b.u8[16 * k + 8 * high + j];
    }
  }
  return r;
}
inline m512i unpack_16(m512i a, m512i b, int high) {
  m512i r;
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 4; ++j) {
      r.u16[8 * k + 2 * j] = a.u16[8 * k + 4 * high + j];
      r.u16[8 * k + 2 * j + 1] = b.u16[8 * k + 4 * high + j];
    }
  }
  return r;
}
inline std::int16_t saturate_16(std::int32_t v) {
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline std::int8_t saturate_8(std::int32_t v) { return static_cast<std::int8_t>(v < -128 ? -128 : v > 127 ? 127 : v); }
// Per lane: a's four values, then b's.
inline m512i packs_32(m512i a, m512i b) {
  m512i r;
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 4; ++j) {
      r.i16[8 * k + j] = saturate_16(a.i32[4 * k + j]);
      r.i16[8 * k + 4 + j] = saturate_16(b.i32[4 * k + j]);
    }
  }
  return r;
}
// Per lane: a's eight values, then b's.
inline m512i packs_16(m512i a, m512i b) {
  m512i r;
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 8; ++j) {
      r.i8[16 * k + j] = saturate_8(a.i16[8 * k + j]);
      r.i8[16 * k + 8 + j] = saturate_8(b.i16[8 * k + j]);
    }
  }
  return r;
}

// ---------------------------------------------- across the register

inline m512i permutex2var_32(m512i a, m512i idx, m512i b) {
  m512i r;
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t j = idx.u32[i] & 31;
    r.u32[i] = j < 16 ? a.u32[j] : b.u32[j - 16];
  }
  return r;
}
inline m512i permutex2var_64(m512i a, m512i idx, m512i b) {
  m512i r;
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t j = idx.u64[i] & 15;
    r.u64[i] = j < 8 ? a.u64[j] : b.u64[j - 8];
  }
  return r;
}
inline m512i gather_32(m512i index, const void* base, int scale) {
  m512i r;
  const unsigned char* p = static_cast<const unsigned char*>(base);
  for (int i = 0; i < 16; ++i) std::memcpy(&r.u32[i], p + std::int64_t{index.i32[i]} * scale, 4);
  return r;
}

// ------------------------------------------------------ conversions

inline m512i widen_u8_32(__m128i a) {
  std::uint8_t v[16];
  std::memcpy(v, &a, 16);
  m512i r;
  for (int i = 0; i < 16; ++i) r.u32[i] = v[i];
  return r;
}
inline m512i widen_u16_32(__m256i a) {
  std::uint16_t v[16];
  std::memcpy(v, &a, 32);
  m512i r;
  for (int i = 0; i < 16; ++i) r.u32[i] = v[i];
  return r;
}
inline __m256i narrow_32_16(m512i a) {
  std::uint16_t v[16];
  for (int i = 0; i < 16; ++i) v[i] = static_cast<std::uint16_t>(a.u32[i]);
  __m256i r;
  std::memcpy(&r, v, 32);
  return r;
}
inline __m128i narrow_s32_s8(m512i a) {
  std::int8_t v[16];
  for (int i = 0; i < 16; ++i) v[i] = saturate_8(a.i32[i]);
  __m128i r;
  std::memcpy(&r, v, 16);
  return r;
}

// ------------------------------------------------- double precision

inline m512d set1_pd(double v) {
  m512d r;
  for (auto& x : r.f) x = v;
  return r;
}
inline m512d add_pd(m512d a, m512d b) {
  for (int i = 0; i < 8; ++i) a.f[i] += b.f[i];
  return a;
}
inline m512d mul_pd(m512d a, m512d b) {
  for (int i = 0; i < 8; ++i) a.f[i] *= b.f[i];
  return a;
}
inline m512d fmadd_pd(m512d a, m512d b, m512d c) {
  for (int i = 0; i < 8; ++i) a.f[i] = std::fma(a.f[i], b.f[i], c.f[i]);
  return a;
}
inline m512d fmsub_pd(m512d a, m512d b, m512d c) {
  for (int i = 0; i < 8; ++i) a.f[i] = std::fma(a.f[i], b.f[i], -c.f[i]);
  return a;
}
inline m512d cvt_32_pd(__m256i a) {
  std::int32_t v[8];
  std::memcpy(v, &a, 32);
  m512d r;
  for (int i = 0; i < 8; ++i) r.f[i] = v[i];
  return r;
}
// Rounds to nearest even (the default rounding mode); NaN and values out of
// range give the integer indefinite value 0x80000000.
inline __m256i cvt_pd_32(m512d a) {
  std::int32_t v[8];
  for (int i = 0; i < 8; ++i) {
    const double x = std::nearbyint(a.f[i]);
    v[i] = (x >= -2147483648.0 && x <= 2147483647.0) ? static_cast<std::int32_t>(x) : INT32_MIN;
  }
  __m256i r;
  std::memcpy(&r, v, 32);
  return r;
}

}  // namespace
#pragma GCC diagnostic pop

}  // namespace avx512_emulation

// The instruction sets the emulated sources test for.
#ifndef __AVX512F__
#  define __AVX512F__ 1
#endif
#ifndef __AVX512BW__
#  define __AVX512BW__ 1
#endif
#ifndef __AVX512DQ__
#  define __AVX512DQ__ 1
#endif
#ifndef __AVX512VL__
#  define __AVX512VL__ 1
#endif

#define __m512i ::avx512_emulation::m512i
#define __m512d ::avx512_emulation::m512d

// The intrinsics, by name. GCC defines some of them as macros in unoptimised
// builds; each is undefined first.
#undef _mm512_setzero_si512
#define _mm512_setzero_si512() ::avx512_emulation::zero()
#undef _mm512_loadu_si512
#define _mm512_loadu_si512(p) ::avx512_emulation::loadu(p)
#undef _mm512_storeu_si512
#define _mm512_storeu_si512(p, a) ::avx512_emulation::storeu((p), (a))
#undef _mm512_store_si512
#define _mm512_store_si512(p, a) ::avx512_emulation::store((p), (a))
#undef _mm512_set1_epi8
#define _mm512_set1_epi8(v) ::avx512_emulation::set1_8(v)
#undef _mm512_set1_epi32
#define _mm512_set1_epi32(v) ::avx512_emulation::set1_32(v)
#undef _mm512_set1_epi64
#define _mm512_set1_epi64(v) ::avx512_emulation::set1_64(v)
#undef _mm512_setr_epi32
#define _mm512_setr_epi32(...) ::avx512_emulation::setr_32(__VA_ARGS__)
#undef _mm512_setr_epi64
#define _mm512_setr_epi64(...) ::avx512_emulation::setr_64(__VA_ARGS__)
#undef _mm512_set1_pd
#define _mm512_set1_pd(v) ::avx512_emulation::set1_pd(v)

#undef _mm512_castsi128_si512
#define _mm512_castsi128_si512(a) ::avx512_emulation::from128(a)
#undef _mm512_castsi256_si512
#define _mm512_castsi256_si512(a) ::avx512_emulation::from256(a)
#undef _mm512_castsi512_si128
#define _mm512_castsi512_si128(a) ::avx512_emulation::lane128((a), 0)
#undef _mm512_castsi512_si256
#define _mm512_castsi512_si256(a) ::avx512_emulation::half256((a), 0)
#undef _mm512_extracti32x4_epi32
#define _mm512_extracti32x4_epi32(a, k) ::avx512_emulation::lane128((a), (k))
#undef _mm512_extracti64x4_epi64
#define _mm512_extracti64x4_epi64(a, k) ::avx512_emulation::half256((a), (k))
#undef _mm512_inserti32x4
#define _mm512_inserti32x4(a, b, k) ::avx512_emulation::insert128((a), (b), (k))
#undef _mm512_inserti64x4
#define _mm512_inserti64x4(a, b, k) ::avx512_emulation::insert256((a), (b), (k))
#undef _mm512_broadcast_i32x4
#define _mm512_broadcast_i32x4(a) ::avx512_emulation::broadcast128(a)

#undef _mm512_add_epi32
#define _mm512_add_epi32(a, b) ::avx512_emulation::add_32((a), (b))
#undef _mm512_sub_epi32
#define _mm512_sub_epi32(a, b) ::avx512_emulation::sub_32((a), (b))
#undef _mm512_add_epi64
#define _mm512_add_epi64(a, b) ::avx512_emulation::add_64((a), (b))
#undef _mm512_and_si512
#define _mm512_and_si512(a, b) ::avx512_emulation::and_512((a), (b))
#undef _mm512_or_si512
#define _mm512_or_si512(a, b) ::avx512_emulation::or_512((a), (b))
#undef _mm512_xor_si512
#define _mm512_xor_si512(a, b) ::avx512_emulation::xor_512((a), (b))
#undef _mm512_max_epi32
#define _mm512_max_epi32(a, b) ::avx512_emulation::max_s32((a), (b))
#undef _mm512_min_epi32
#define _mm512_min_epi32(a, b) ::avx512_emulation::min_s32((a), (b))
#undef _mm512_subs_epu8
#define _mm512_subs_epu8(a, b) ::avx512_emulation::subs_u8((a), (b))
#undef _mm512_mullo_epi16
#define _mm512_mullo_epi16(a, b) ::avx512_emulation::mullo_16((a), (b))
#undef _mm512_madd_epi16
#define _mm512_madd_epi16(a, b) ::avx512_emulation::madd_16((a), (b))
#undef _mm512_sad_epu8
#define _mm512_sad_epu8(a, b) ::avx512_emulation::sad_u8((a), (b))
#undef _mm512_test_epi8_mask
#define _mm512_test_epi8_mask(a, b) ::avx512_emulation::test_8_mask((a), (b))

#undef _mm512_srli_epi16
#define _mm512_srli_epi16(a, n) ::avx512_emulation::srli_16((a), (n))
#undef _mm512_slli_epi32
#define _mm512_slli_epi32(a, n) ::avx512_emulation::slli_32((a), (n))
#undef _mm512_srli_epi32
#define _mm512_srli_epi32(a, n) ::avx512_emulation::srli_32((a), (n))
#undef _mm512_srai_epi32
#define _mm512_srai_epi32(a, n) ::avx512_emulation::srai_32((a), (n))
#undef _mm512_slli_epi64
#define _mm512_slli_epi64(a, n) ::avx512_emulation::slli_64((a), (n))
#undef _mm512_srli_epi64
#define _mm512_srli_epi64(a, n) ::avx512_emulation::srli_64((a), (n))
#undef _mm512_sll_epi32
#define _mm512_sll_epi32(a, c) ::avx512_emulation::sll_32((a), (c))
#undef _mm512_sra_epi32
#define _mm512_sra_epi32(a, c) ::avx512_emulation::sra_32((a), (c))
#undef _mm512_bslli_epi128
#define _mm512_bslli_epi128(a, n) ::avx512_emulation::bslli_128((a), (n))
#undef _mm512_bsrli_epi128
#define _mm512_bsrli_epi128(a, n) ::avx512_emulation::bsrli_128((a), (n))

#undef _mm512_shuffle_epi8
#define _mm512_shuffle_epi8(a, b) ::avx512_emulation::shuffle_8((a), (b))
#undef _mm512_unpacklo_epi8
#define _mm512_unpacklo_epi8(a, b) ::avx512_emulation::unpack_8((a), (b), 0)
#undef _mm512_unpackhi_epi8
#define _mm512_unpackhi_epi8(a, b) ::avx512_emulation::unpack_8((a), (b), 1)
#undef _mm512_unpacklo_epi16
#define _mm512_unpacklo_epi16(a, b) ::avx512_emulation::unpack_16((a), (b), 0)
#undef _mm512_unpackhi_epi16
#define _mm512_unpackhi_epi16(a, b) ::avx512_emulation::unpack_16((a), (b), 1)
#undef _mm512_packs_epi32
#define _mm512_packs_epi32(a, b) ::avx512_emulation::packs_32((a), (b))
#undef _mm512_packs_epi16
#define _mm512_packs_epi16(a, b) ::avx512_emulation::packs_16((a), (b))
#undef _mm512_permutex2var_epi32
#define _mm512_permutex2var_epi32(a, i, b) ::avx512_emulation::permutex2var_32((a), (i), (b))
#undef _mm512_permutex2var_epi64
#define _mm512_permutex2var_epi64(a, i, b) ::avx512_emulation::permutex2var_64((a), (i), (b))
#undef _mm512_i32gather_epi32
#define _mm512_i32gather_epi32(i, p, s) ::avx512_emulation::gather_32((i), (p), (s))

#undef _mm512_cvtepu8_epi32
#define _mm512_cvtepu8_epi32(a) ::avx512_emulation::widen_u8_32(a)
#undef _mm512_cvtepu16_epi32
#define _mm512_cvtepu16_epi32(a) ::avx512_emulation::widen_u16_32(a)
#undef _mm512_cvtepi32_epi16
#define _mm512_cvtepi32_epi16(a) ::avx512_emulation::narrow_32_16(a)
#undef _mm512_cvtsepi32_epi8
#define _mm512_cvtsepi32_epi8(a) ::avx512_emulation::narrow_s32_s8(a)

#undef _mm512_add_pd
#define _mm512_add_pd(a, b) ::avx512_emulation::add_pd((a), (b))
#undef _mm512_mul_pd
#define _mm512_mul_pd(a, b) ::avx512_emulation::mul_pd((a), (b))
#undef _mm512_fmadd_pd
#define _mm512_fmadd_pd(a, b, c) ::avx512_emulation::fmadd_pd((a), (b), (c))
#undef _mm512_fmsub_pd
#define _mm512_fmsub_pd(a, b, c) ::avx512_emulation::fmsub_pd((a), (b), (c))
#undef _mm512_cvtepi32_pd
#define _mm512_cvtepi32_pd(a) ::avx512_emulation::cvt_32_pd(a)
#undef _mm512_cvtpd_epi32
#define _mm512_cvtpd_epi32(a) ::avx512_emulation::cvt_pd_32(a)

// The build tag and the AVX-512 entries the emulated sources define, under
// names of their own: the real AVX-512 build is linked into the same
// program, and none of its symbols may be taken for an emulated one or the
// other way round.
#define build_avx512 build_avx512_emulated
#define write_argb_avx512 write_argb_avx512_emulated
#define write_plane_u8_avx512 write_plane_u8_avx512_emulated
#define write_plane_u16_avx512 write_plane_u16_avx512_emulated
#define write_plane_u16_generic_avx512 write_plane_u16_generic_avx512_emulated
#define write_plane_u16_nooffset_avx512 write_plane_u16_nooffset_avx512_emulated
#define write_cfa_u16_avx512 write_cfa_u16_avx512_emulated
#define write_v210_avx512 write_v210_avx512_emulated
#define write_uyvy10_avx512 write_uyvy10_avx512_emulated
#define write_s210_avx512 write_s210_avx512_emulated
#define write_yuv10_444_avx512 write_yuv10_444_avx512_emulated
#define write_s410_avx512 write_s410_avx512_emulated
#define write_uyvy8_avx512 write_uyvy8_avx512_emulated
#define write_uyvy8_region_avx512 write_uyvy8_region_avx512_emulated
#define write_uyvy8_from_s8_avx512 write_uyvy8_from_s8_avx512_emulated
#define read_plane_u8_avx512 read_plane_u8_avx512_emulated
#define read_plane_u16_avx512 read_plane_u16_avx512_emulated
#define read_plane_u16_generic_avx512 read_plane_u16_generic_avx512_emulated
#define read_plane_u16_nooffset_avx512 read_plane_u16_nooffset_avx512_emulated
#define read_uyvy8_avx512 read_uyvy8_avx512_emulated
#define read_v210_avx512 read_v210_avx512_emulated
#define read_uyvy10_avx512 read_uyvy10_avx512_emulated
#define read_s210_avx512 read_s210_avx512_emulated
#define read_yuv10_444_avx512 read_yuv10_444_avx512_emulated
#define read_s410_avx512 read_s410_avx512_emulated
#define read_argb_avx512 read_argb_avx512_emulated
#define pack_data_avx512 pack_data_avx512_emulated
#define pack_signs_avx512 pack_signs_avx512_emulated
#define slice_decoder_nly2_proxy_avx512 slice_decoder_nly2_proxy_avx512_emulated
#define slice_decoder_nly2_full_avx512 slice_decoder_nly2_full_avx512_emulated
#define slice_decoder_nly1_proxy_avx512 slice_decoder_nly1_proxy_avx512_emulated
#define slice_decoder_nly1_full_avx512 slice_decoder_nly1_full_avx512_emulated
#define slice_decoder_rdd35_proxy_avx512 slice_decoder_rdd35_proxy_avx512_emulated
#define slice_decoder_rdd35_full_avx512 slice_decoder_rdd35_full_avx512_emulated
#define coded_bits_avx512 coded_bits_avx512_emulated
#define packet_groups_run_avx512 packet_groups_run_avx512_emulated
// The emulated build runs wherever the AVX2 build does: the slice decoders'
// build test and the RDD35 decoders' list of builds, compiled again over this
// file, run their AVX-512 rows there.
#define cpu_supports_avx512_build cpu_supports_avx2_build
// The kernel rows that the emulated test compiles again, pointing at the
// emulated entries.
#define plane_and_packed_writer_rows emulated_plane_and_packed_writer_rows
#define colour_writer_rows emulated_colour_writer_rows
#define input_reader_rows emulated_input_reader_rows
#define encoder_packing_rows emulated_encoder_packing_rows
