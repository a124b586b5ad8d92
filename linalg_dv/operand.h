// The operands of the matrix products on quadruples: a block of a quadruple with its sizes and
// leading dimension, what is known of its elements (its exact zeros, and whether the others are
// finite), and for a result the rows and columns its caller reads. A product reads what an operand
// knows to pass over work that adds exact zeros only, and a result it forms learns its own zeros and
// finiteness as it is written, so a caller that multiplies by the same matrices many times holds them
// as Matrix objects and never handles a mask itself.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "quad.h"

namespace dv {

// What a product knows of a matrix operand: zero[r + rows·c] = 1 when element (r, c) of its block is
// exactly 0.0 in all four members, and finite when every element it does not mark is finite in all
// four members (false: not known). A known zero is skipped only where its partner is known finite.
// With `unstored` the marked elements may hold anything (they were never formed or cleared): a
// product reads them as zeros, never from storage. An empty mask knows no zero.
struct ZeroMask {
  std::vector<unsigned char> zero;
  bool finite = false;
  bool unstored = false;
  bool zeros_unwritten = false;  // asked of a product: leave the known zeros of the result unwritten
  bool at(index e) const { return !zero.empty() && zero[e]; }
  bool hides(index e) const { return unstored && at(e); }
  bool any_zero() const { return std::find(zero.begin(), zero.end(), 1) != zero.end(); }
};

// Whether a factor lets its term run: it is not a known zero (element e of its mask own) facing a
// known-finite partner operand. A term adds exact zeros only when one of its two factors does not
// let it, so the question splits into one per factor.
inline bool factor_lets(const ZeroMask& own, index e, const ZeroMask& partner) {
  return !(own.at(e) && partner.finite);
}

// The elements of a result that its caller reads: (i, j) when row i and column j are both wanted
// (an empty list wants them all). A product forms and writes only these; the others keep what they
// held, and a result mask marks them as unstored zeros, so that no later product reads them.
// Leaving an element out changes no later result only where its value would have been finite (a
// known zero facing an infinity or a NaN is a NaN): a caller restricts its reads only where it knows
// that of what it leaves out.
struct Wanted {
  std::vector<unsigned char> rows, cols;
  bool row(int i) const { return rows.empty() || rows[i]; }
  bool col(int j) const { return cols.empty() || cols[j]; }
  bool at(int i, int j) const { return row(i) && col(j); }
  bool all() const { return rows.empty() && cols.empty(); }
};

// The scratch a caller that multiplies many times lends the products (accumulate.h).
struct ProductScratch;

// An operand a product reads: the rows × cols block of x with leading dimension ld, and what is
// known of it (null: nothing; the product finds what it needs).
struct Operand {
  CQuad x;
  int rows, cols, ld;
  const ZeroMask* known = nullptr;
};

// An operand a product forms: the rows × cols block of x with leading dimension ld. With `known`
// the product reports there which elements of the result no term reached (known zeros), and whether
// the others are finite; with `reads`, only the elements the caller reads are formed (null: all).
struct Result {
  Quad x;
  int rows, cols, ld;
  ZeroMask* known = nullptr;
  const Wanted* reads = nullptr;
};

// Marks the rows × cols block (leading dimension ld) of x; false (mask left empty) when the flags
// cannot be stored. Finiteness is left unknown: note_finiteness finds it.
bool mark_zero_elements(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask);

// mark_zero_elements for an operand formed only where `want` says: its other elements are marked as
// unstored zeros without being read. With formed_finite the caller knows that every formed element is
// finite (a product reports it as it writes them); otherwise finiteness is left unknown.
bool mark_zero_elements(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask, const Wanted& want,
                        bool formed_finite = false);

// mask.finite := every element of the block that mask does not mark is finite in all four members.
void note_finiteness(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask);

// Marks element `at` of mask where x is exactly 0.0 in all four members; whether x lets the mask stay
// finite (it is a zero, or finite in all four members), as note_finiteness asks of each element.
inline bool mark_element(ZeroMask& mask, index at, const CElem& x, const Dirs& k) {
  const bool zero = all_zero(x, k);
  mask.zero[at] = zero;
  return zero || all_finite(x, k);
}

// mark_zero_elements then note_finiteness, for a block some of whose zeros the caller knows: mask
// holds rows × cols flags on entry, and the elements it marks are not read; the others are read once
// and marked where they are zero. The mask comes out as from those two calls.
void complete_zero_mask(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask);

// The masks a product with directions reads of its two operands (blocks as stored): what each
// knows, else its zeros found here, into the scratch the caller lent (null: storage of its own);
// an operand without a mask has its finiteness found only where the other has known zeros that it
// would let the product skip.
class OperandMasks {
 public:
  OperandMasks(const Operand& a, const Operand& b, const Dirs& k, ProductScratch* scratch);
  OperandMasks(const OperandMasks&) = delete;
  OperandMasks& operator=(const OperandMasks&) = delete;
  const ZeroMask& a() const { return *a_; }
  const ZeroMask& b() const { return *b_; }

 private:
  ZeroMask local_a_, local_b_;
  const ZeroMask *a_, *b_;
};

// The wanted rows of an n-row result in ascending order; false when the list cannot be stored.
bool wanted_rows(const Wanted& w, int n, std::vector<int>& rows);

// Adds to t the elements of a result column c that a product formed: the first n, or those in rows.
inline void tally_formed(FiniteTally& t, const double* c, int n, bool every_row, const std::vector<int>& rows) {
  if (every_row) {
    t.add(c, n);
    return;
  }
  for (int i : rows) t.add(c[i]);
}

// A matrix kept with what is known of it, for a computation that multiplies by it many times: its
// quadruple (owned, or held elsewhere and only read), its mask, and the rows and columns its readers
// need. As an Operand it passes what it knows; as a Result it receives what the product that forms
// it reports. Its leading dimension is its row count.
class Matrix {
 public:
  // What the matrix keeps of its zeros: nothing, its known zeros (stored as zeros), or its known
  // zeros left unwritten by the products that form it (it is then read through products only).
  enum class Zeros { untracked, tracked, unstored };

  Matrix() = default;
  Matrix(const Matrix&) = delete;  // what it holds would still be the original's
  Matrix& operator=(const Matrix&) = delete;
  Matrix(Matrix&&) = default;
  Matrix& operator=(Matrix&&) = default;

  // Storage of a rows × cols quadruple handed over zeroed, and the flags of its mask unless untracked;
  // false when either cannot be had.
  [[nodiscard]] bool acquire(int rows, int cols, const Dirs& k, Zeros zeros = Zeros::untracked);
  // The flags of the mask of a rows × cols quadruple held elsewhere (see hold).
  [[nodiscard]] bool acquire_held(int rows, int cols);
  // x, held elsewhere and only read, with its zeros and finiteness found.
  void hold(const CQuad& x, const Dirs& k);
  // The same, its zeros and finiteness those of `known` (as mark_zero_elements and note_finiteness
  // would find them), so that x is not read here.
  void hold(const CQuad& x, const ZeroMask& known);
  // Its zeros and finiteness found from what the caller wrote into it.
  void find_known(const Dirs& k);
  // x copied in where its readers read it (nothing else of it is read), its zeros marked there;
  // finite: the caller knows x finite.
  void assign(const CQuad& x, const Dirs& k, bool finite);
  // Its readers read only the rows and columns that `reads` says.
  void read_only(Wanted reads) { reads_ = std::move(reads); }
  const Wanted& reads() const { return reads_; }

  Quad quad() const { return x_; }
  CQuad cquad() const { return held_; }
  const ZeroMask& known() const { return known_; }
  operator Operand() const { return {held_, rows_, cols_, rows_, zeros_ == Zeros::untracked ? nullptr : &known_}; }
  operator Result() { return {x_, rows_, cols_, rows_, zeros_ == Zeros::untracked ? nullptr : &known_, &reads_}; }

 private:
  ZeroedQuad storage_;
  Quad x_{};      // the owned storage (null when held elsewhere)
  CQuad held_{};  // what is read
  int rows_ = 0, cols_ = 0;
  Zeros zeros_ = Zeros::untracked;
  ZeroMask known_;
  Wanted reads_;
};

}  // namespace dv
