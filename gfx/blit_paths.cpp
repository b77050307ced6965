// SPDX-License-Identifier: MIT
#include "gfx/blit_paths.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_level.h"
#include "gfx/blit.h"

namespace gfx {

namespace {

constexpr size_t Stride = ScreenWidth;

// The plain loops: what the operations do, byte by byte in ascending addresses.

void ScalarRows(const uint8_t* source, size_t source_stride, uint8_t* destination, size_t width, size_t height) {
  for (size_t r = 0; r < height; ++r, source += source_stride, destination += Stride)
    for (size_t i = 0; i < width; ++i)
      if (source[i] != 0) destination[i] = source[i];
}

// Columns first to first + count - 1 only.
void ScalarColumnRange(const uint8_t* source, uint8_t* destination, const uint16_t* y, uint16_t height, size_t first,
                       size_t count) {
  for (size_t x = first; x < first + count; ++x)
    ScalarRows(source + x, Stride, destination + Stride * y[x] + x, 1, height);
}

void ScalarColumns(const uint8_t* source, uint8_t* destination, const uint16_t* y, uint16_t height) {
  ScalarColumnRange(source, destination, y, height, 0, ScreenWidth);
}

bool Everywhere() { return true; }

#if defined(__x86_64__)

// The vector versions are written once over the compiler's vector types and stamped out inside
// functions compiled for each instruction set, into which they are inlined.
typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint8_t Bytes32 __attribute__((vector_size(32)));
typedef uint8_t Bytes64 __attribute__((vector_size(64)));

#define ALWAYS_INLINE [[gnu::always_inline]] inline

// One vector of the row: the source where it is not 0, else the destination. (Vectors are
// passed through memory only: these helpers are compiled for the baseline processor and inlined
// into the wider versions.)
template <typename V>
ALWAYS_INLINE void Over(const uint8_t* source, const uint8_t* destination, V& result) {
  V s, d;
  std::memcpy(&s, source, sizeof s);
  std::memcpy(&d, destination, sizeof d);
  result = s == 0 ? d : s;
}

template <typename V>
ALWAYS_INLINE void OverAt(const uint8_t* source, uint8_t* destination) {
  V d;
  Over<V>(source, destination, d);
  std::memcpy(destination, &d, sizeof d);
}

template <typename V>
struct Narrower;
template <>
struct Narrower<Bytes32> {
  using Type = Bytes16;
};
template <>
struct Narrower<Bytes16> {
  using Type = Bytes8;
};

// One row with vector stores that rewrite transparent pixels with their own values: whole
// vectors, then one more ending at the row's last byte, narrower vectors for a narrower row,
// single bytes below eight. The last vector overlaps bytes the others do; it is formed from the
// destination as it was before them (so that its load never waits on their stores) and gives
// those bytes the same values they do.
template <typename V>
ALWAYS_INLINE void OverRow(const uint8_t* source, uint8_t* destination, size_t width) {
  constexpr size_t N = sizeof(V);
  if (width < N) {
    if constexpr (N > 8) {
      OverRow<typename Narrower<V>::Type>(source, destination, width);
    } else {
      for (size_t i = 0; i < width; ++i) destination[i] = source[i] != 0 ? source[i] : destination[i];
    }
    return;
  }
  V last;
  Over<V>(source + width - N, destination + width - N, last);
  for (size_t i = 0; i + N < width; i += N) OverAt<V>(source + i, destination + i);
  std::memcpy(destination + width - N, &last, sizeof last);
}

template <typename V>
ALWAYS_INLINE bool AnyOpaque(const V& v) {
  uint64_t words[sizeof(V) / 8];
  std::memcpy(words, &v, sizeof v);
  uint64_t any = 0;
  for (uint64_t w : words) any |= w;
  return any != 0;
}

// No byte of the row is opaque: whole vectors, then single bytes.
template <typename V>
ALWAYS_INLINE bool RowTransparent(const uint8_t* source, size_t width) {
  if constexpr (sizeof(V) > 8) {
    if (width < sizeof(V)) return RowTransparent<typename Narrower<V>::Type>(source, width);
  }
  V any{};
  size_t i = 0;
  for (; i + sizeof(V) <= width; i += sizeof(V)) {
    V v;
    std::memcpy(&v, source + i, sizeof v);
    any |= v;
  }
  uint8_t rest = 0;
  for (; i < width; ++i) rest |= source[i];
  return rest == 0 && !AnyOpaque(any);
}

// Mended: transparent blits stop at the last opaque byte.
// Rows for processors without byte-masked stores. Every destination byte from the rectangle's
// first byte up to the last byte the plain loops write lies inside the destination (which is
// used from its first byte), so inside that span a transparent pixel may be stored with its own
// value; the trailing transparent rows and the last row's trailing transparent bytes are
// neither read nor written.
template <typename V>
ALWAYS_INLINE void OverRows(const uint8_t* source, size_t source_stride, uint8_t* destination, size_t width,
                            size_t height) {
  size_t rows = height;
  while (rows > 0 && RowTransparent<V>(source + (rows - 1) * source_stride, width)) --rows;
  if (rows == 0) return;
  const uint8_t* last_row = source + (rows - 1) * source_stride;
  size_t last_width = width;
  while (last_row[last_width - 1] == 0) --last_width;
  for (size_t r = 0; r + 1 < rows; ++r, source += source_stride, destination += Stride)
    OverRow<V>(source, destination, width);
  OverRow<V>(source, destination, last_width);
}

// The columns in tiles of as many columns as a vector holds. A tile's columns become a stack
// of vectors, one per row, and each column is moved down by its own distance from the tile's
// highest column in one masked move per bit of that distance: the last, by the highest bit
// (`LastMove`), as the caller takes the rows from the stack for the frame (TileRow); those below
// it, up to the move by 4, as the source rows are read; any between over the stack.
// A tile whose columns lie too far apart, or a strip too high for the stack, is left to the
// plain loop (returns 0). Returns the stack's rows, its top row in `top`.
constexpr uint16_t TileMaxHeight = 64, TileMaxSpread = 63;
constexpr int TileRows = TileMaxHeight + TileMaxSpread;

typedef uint16_t Words16 __attribute__((vector_size(32)));

template <typename V>
ALWAYS_INLINE bool AnyOpaqueAt(const uint8_t* source) {
  V v;
  std::memcpy(&v, source, sizeof v);
  return AnyOpaque(v);
}

// Lane-wise minimum and maximum with another pair.
ALWAYS_INLINE void Fold(Words16& lo, Words16& hi, const Words16& other_lo, const Words16& other_hi) {
  lo = other_lo < lo ? other_lo : lo;
  hi = other_hi > hi ? other_hi : hi;
}

// `moved` where `lanes` is set, else `kept`.
template <typename V>
ALWAYS_INLINE void Select(const V& lanes, const V& moved, const V& kept, V& result) {
  result = lanes ? moved : kept;  // per byte; a blend where the processor has one
}

// The move still to make: rows move down by Distance where Lanes is set (Distance 0: none).
// The stack holds Filled rows before it; the Distance rows below them take only what moves in.
template <typename V>
struct LastMove {
  int Distance = 0, Filled = 0;
  V Lanes{};
};

// Row t of the stack after its last move.
template <typename V>
ALWAYS_INLINE void TileRow(const V* tile, int t, const LastMove<V>& last, V& row) {
  if (last.Distance == 0) row = tile[t];
  else if (t >= last.Filled) row = tile[t - last.Distance] & last.Lanes;
  else if (t >= last.Distance) Select(last.Lanes, tile[t - last.Distance], tile[t], row);
  else row = tile[t] & ~last.Lanes;
}

template <typename V>
ALWAYS_INLINE void MovesOf(const V& down, int b, V& moves) {
  moves = reinterpret_cast<V>((down & static_cast<uint8_t>(b)) != 0);
}

// The source rows into the stack with the moves by 1 to 2^(Bits - 1) made on the way, each on
// the rows the one before it gives, the rows those moves reach back to held in registers.
// Returns the stack's rows: height + 2^Bits - 1.
template <int Bits, typename V>
ALWAYS_INLINE int ReadMoving(V* tile, const uint8_t* source, int height, const V& down) {
  static_assert(Bits >= 1 && Bits <= 3);
  V by1, by2{}, by4{};
  MovesOf(down, 1, by1);
  if constexpr (Bits >= 2) MovesOf(down, 2, by2);
  if constexpr (Bits >= 3) MovesOf(down, 4, by4);
  V s1{}, a1{}, a2{}, b1{}, b2{}, b3{}, b4{};  // the rows 1, 2, ... before, after 0, 1, 2 moves
  constexpr int Grown = (1 << Bits) - 1;
  for (int t = 0; t < height + Grown; ++t) {
    V s{};  // below the source: transparent
    if (t < height) std::memcpy(&s, source + Stride * t, sizeof s);
    V a, b;
    Select(by1, s1, s, a);
    s1 = s;
    if constexpr (Bits == 1) {
      tile[t] = a;
      continue;
    }
    Select(by2, a2, a, b);
    a2 = a1, a1 = a;
    if constexpr (Bits == 2) {
      tile[t] = b;
      continue;
    }
    Select(by4, b4, b, tile[t]);
    b4 = b3, b3 = b2, b2 = b1, b1 = b;
  }
  return height + Grown;
}

template <typename V>
ALWAYS_INLINE int BuildTile(V* tile, const uint8_t* source, const uint16_t* y, uint16_t height, uint16_t& top,
                            LastMove<V>& last_move) {
  constexpr int N = sizeof(V), Chunk = sizeof(Words16) / sizeof(uint16_t);
  static_assert(N % Chunk == 0);
  Words16 lo_lanes, hi_lanes;
  std::memcpy(&lo_lanes, y, sizeof lo_lanes);
  hi_lanes = lo_lanes;
  for (int i = Chunk; i < N; i += Chunk) {
    Words16 w;
    std::memcpy(&w, y + i, sizeof w);
    lo_lanes = w < lo_lanes ? w : lo_lanes;
    hi_lanes = w > hi_lanes ? w : hi_lanes;
  }
  // Across the lanes in halving steps (not lane after lane: a chain of dependent compares).
  static_assert(Chunk == 16);
  Fold(lo_lanes, hi_lanes,
       __builtin_shufflevector(lo_lanes, lo_lanes, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7),
       __builtin_shufflevector(hi_lanes, hi_lanes, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7));
  Fold(lo_lanes, hi_lanes, __builtin_shufflevector(lo_lanes, lo_lanes, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3),
       __builtin_shufflevector(hi_lanes, hi_lanes, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3));
  Fold(lo_lanes, hi_lanes, __builtin_shufflevector(lo_lanes, lo_lanes, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1),
       __builtin_shufflevector(hi_lanes, hi_lanes, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1));
  Fold(lo_lanes, hi_lanes, __builtin_shufflevector(lo_lanes, lo_lanes, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0),
       __builtin_shufflevector(hi_lanes, hi_lanes, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0));
  const uint16_t lo = lo_lanes[0], hi = hi_lanes[0];
  int spread = hi - lo;
  if (height > TileMaxHeight || spread > TileMaxSpread) return 0;
  // Each column's distance below the highest one, one byte per column.
  V down;
  for (int i = 0; i < N; i += Chunk) {
    Words16 w;
    std::memcpy(&w, y + i, sizeof w);
    auto bytes = __builtin_convertvector(w - lo, Bytes16);
    std::memcpy(reinterpret_cast<uint8_t*>(&down) + i, &bytes, sizeof bytes);
  }
  // Rows of the tile's columns without an opaque pixel at the top and the bottom add nothing:
  // the stack starts at the first row with one and ends at the last.
  int first = 0, last = height;
  while (first < last && !AnyOpaqueAt<V>(source + Stride * first)) ++first;
  while (last > first && !AnyOpaqueAt<V>(source + Stride * (last - 1))) --last;
  top = static_cast<uint16_t>(lo + first);
  last_move = LastMove<V>{};
  if (first == last) {
    tile[0] = V{};
    return 1;
  }
  source += Stride * first;
  height = static_cast<uint16_t>(last - first);
  if (spread == 0) {
    for (int r = 0; r < height; ++r) std::memcpy(&tile[r], source + Stride * r, sizeof(V));
    return height;
  }
  // The highest bit of the spread is the last move (none when it is 1); the moves below it are
  // made as the rows are read, up to the move by 4.
  int last_bit = 1, read_bits = 0;
  while (last_bit * 2 <= spread) last_bit *= 2, ++read_bits;
  int rows = read_bits <= 1   ? ReadMoving<1>(tile, source, height, down)
             : read_bits == 2 ? ReadMoving<2>(tile, source, height, down)
                              : ReadMoving<3>(tile, source, height, down);
  // The moves between, bottom up, so that row t - b is still the one before this move. Before
  // the move by b the stack holds height + b - 1 rows, so every row t - b below is one of them;
  // the b new rows at the bottom take only what moves into them.
  V moves;
  for (int b = 8; b < last_bit; b <<= 1) {
    MovesOf(down, b, moves);
    for (int t = rows + b - 1; t >= rows; --t) tile[t] = tile[t - b] & moves;
#pragma GCC unroll 4
    for (int t = rows - 1; t >= b; --t) Select(moves, tile[t - b], tile[t], tile[t]);
    for (int t = b - 1; t >= 0; --t) tile[t] &= ~moves;
    rows += b;
  }
  if (last_bit > 1) {
    last_move.Distance = last_bit;
    last_move.Filled = rows;
    MovesOf(down, last_bit, last_move.Lanes);
    rows += last_bit;
  }
  return rows;
}

// The columns for processors without byte-masked stores: the stack's rows down to its last one
// with an opaque pixel are stored over the frame rows with their transparent pixels rewritten
// with their own values (every such row lies before a byte the plain loops write); the rows
// below it (those below the frame are all such rows) are not.
template <typename V>
ALWAYS_INLINE void OverColumns(const uint8_t* source, uint8_t* destination, const uint16_t* y, uint16_t height) {
  constexpr size_t N = sizeof(V);
  static_assert(ScreenWidth % N == 0);
  V tile[TileRows];
  for (size_t x = 0; x < ScreenWidth; x += N) {
    uint16_t top = 0;
    LastMove<V> last;
    int rows = BuildTile(tile, source + x, y + x, height, top, last);
    if (rows == 0) {
      ScalarColumnRange(source, destination, y, height, x, N);
      continue;
    }
    uint8_t* d = destination + Stride * top + x;
    int end = rows;
    for (V row; end > 0; --end) {
      TileRow(tile, end - 1, last, row);
      if (AnyOpaque(row)) break;
    }
    // The rows above the last move's first, those that take from both, those only moved into.
    auto put = [d](int t, const V& row) { OverAt<V>(reinterpret_cast<const uint8_t*>(&row), d + Stride * t); };
    if (last.Distance == 0) {
      for (int t = 0; t < end; ++t) put(t, tile[t]);
      continue;
    }
    int t = 0;
    for (; t < std::min(last.Distance, end); ++t) put(t, tile[t] & ~last.Lanes);
    for (V row; t < std::min(last.Filled, end); ++t) {
      Select(last.Lanes, tile[t - last.Distance], tile[t], row);
      put(t, row);
    }
    for (; t < end; ++t) put(t, tile[t - last.Distance] & last.Lanes);
  }
}

// The AVX-512BW version: masked loads and byte-masked stores, so transparent pixels are never
// touched and a row needs no scan first.
#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,bmi2")))

bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
}

AVX512 void Avx512Rows(const uint8_t* source, size_t source_stride, uint8_t* destination, size_t width, size_t height) {
  if (width <= 16) {  // a glyph: one 16-byte masked move per row
    __mmask16 inside = static_cast<__mmask16>(_bzhi_u32(~0u, static_cast<unsigned>(width)));
    for (size_t r = 0; r < height; ++r, source += source_stride, destination += Stride) {
      __m128i s = _mm_maskz_loadu_epi8(inside, source);
      _mm_mask_storeu_epi8(destination, _mm_test_epi8_mask(s, s), s);
    }
    return;
  }
  for (size_t r = 0; r < height; ++r, source += source_stride, destination += Stride) {
    for (size_t i = 0; i < width; i += 64) {
      __mmask64 inside = width - i >= 64 ? ~__mmask64{0} : _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(width - i));
      __m512i s = _mm512_maskz_loadu_epi8(inside, source + i);
      _mm512_mask_storeu_epi8(destination + i, _mm512_test_epi8_mask(s, s), s);
    }
  }
}

AVX512 void Avx512Columns(const uint8_t* source, uint8_t* destination, const uint16_t* y, uint16_t height) {
  static_assert(ScreenWidth % 64 == 0);
  Bytes64 tile[TileRows];
  for (size_t x = 0; x < ScreenWidth; x += 64) {
    uint16_t top = 0;
    LastMove<Bytes64> last;
    int rows = BuildTile(tile, source + x, y + x, height, top, last);
    if (rows == 0) {
      ScalarColumnRange(source, destination, y, height, x, 64);
      continue;
    }
    uint8_t* d = destination + Stride * top + x;
    for (int t = 0; t < rows; ++t, d += Stride) {
      Bytes64 row;
      TileRow(tile, t, last, row);
      __m512i v = reinterpret_cast<__m512i>(row);
      _mm512_mask_storeu_epi8(d, _mm512_test_epi8_mask(v, v), v);  // an empty mask stores nothing
    }
  }
}

// The AVX2 version: 32 bytes at a time, transparent pixels stored with their own values where
// the plain loops write a later byte.
#define AVX2 __attribute__((target("avx2")))

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

AVX2 void Avx2Rows(const uint8_t* source, size_t source_stride, uint8_t* destination, size_t width, size_t height) {
  OverRows<Bytes32>(source, source_stride, destination, width, height);
}

AVX2 void Avx2Columns(const uint8_t* source, uint8_t* destination, const uint16_t* y, uint16_t height) {
  OverColumns<Bytes32>(source, destination, y, height);
}

// The SSE2 version (every x86-64 processor): as the AVX2 one, 16 bytes at a time.
void Sse2Rows(const uint8_t* source, size_t source_stride, uint8_t* destination, size_t width, size_t height) {
  OverRows<Bytes16>(source, source_stride, destination, width, height);
}

void Sse2Columns(const uint8_t* source, uint8_t* destination, const uint16_t* y, uint16_t height) {
  OverColumns<Bytes16>(source, destination, y, height);
}

constexpr BlitPath Paths[] = {
    {"avx512bw", cpu::Level::Avx512, HasAvx512, Avx512Rows, Avx512Columns},
    {"avx2", cpu::Level::Avx2, HasAvx2, Avx2Rows, Avx2Columns},
    {"sse2", cpu::Level::Sse2, Everywhere, Sse2Rows, Sse2Columns},
    {"scalar", cpu::Level::Scalar, Everywhere, ScalarRows, ScalarColumns},
};

#else

constexpr BlitPath Paths[] = {
    {"scalar", cpu::Level::Scalar, Everywhere, ScalarRows, ScalarColumns},
};

#endif

const BlitPath& Fastest(cpu::Level level) {
  for (const BlitPath& path : Paths)
    if (path.Level <= level && path.Supported()) return path;
  return Paths[std::size(Paths) - 1];
}

std::atomic<const BlitPath*>& Active() {
  static std::atomic<const BlitPath*> active{&Fastest(cpu::Chosen())};
  return active;
}

}  // namespace

std::span<const BlitPath> BlitPaths() { return Paths; }

const BlitPath& ScalarBlitPath() { return Paths[std::size(Paths) - 1]; }

const BlitPath& FastestBlitPath(cpu::Level level) { return Fastest(level); }

const BlitPath& ActiveBlitPath() { return *Active().load(std::memory_order_relaxed); }

void UseBlitPath(const BlitPath& path) { Active().store(&path, std::memory_order_relaxed); }

}  // namespace gfx
