// The columns of the --per-trait files that the inputs carry beyond what
// the analysis uses: each trait's chromosome (CHR), position (BP) and A1
// frequency (FRQ). They are kept only when --per-trait asks for them, and
// for each trait only the columns its file has, so that a run without the
// files, or with inputs without the columns, holds nothing more.
//
// Each kept column is one array per trait: while the inputs are read it has
// a row per ID-table entry (trait 1's accepted rows), after the merge a row
// per merged variant, in the merged order. CHR is a 16-bit code into one
// pool of the names met (0: none in the row); BP is a whole number below
// 2^32 - 1 (kVelmarNoBp: none, or not such a number); FRQ is the double
// read from the text (NaN: none or unreadable), printed back in its
// shortest form, so a frequency reads as it was written.
//
// Contract:
// - The record owns its arrays and the pool; VelmarTraitExtrasCleanup is
//   safe after VelmarTraitExtrasPreinit and twice.
// - Functions returning int give 0, or 1 when out of memory
//   (VelmarChromCode: 2 when the pool already holds 65535 names). Nothing
//   here prints.
// - Not thread-safe while written; the writers of the per-trait files read
//   it from several threads.
#ifndef VARNEL_VELMAR_TRAIT_EXTRAS_H_
#define VARNEL_VELMAR_TRAIT_EXTRAS_H_

#include <cstdint>

namespace varnel2 {

constexpr uint32_t kVelmarNoBp = ~0U;
constexpr uint32_t kVelmarMaxExtrasTraits = 64;

// Bits of VelmarTraitExtrasStruct::has.
enum : uint8_t { kVelmarHasChr = 1, kVelmarHasBp = 2, kVelmarHasFrq = 4 };

// Chromosome names, each kept once: names[code - 1]. An open-addressing
// hash (slot_ct a power of two, 0 an empty slot) finds a name's code; the
// code of the last name looked up is tried first, as rows come sorted by
// chromosome.
struct VelmarChromPoolStruct {
  char** names;
  uint32_t* slots;
  uint32_t ct;
  uint32_t slot_ct;
  uint32_t last;
  uint32_t last_len;
  uint32_t longest;  // bytes of the longest name
};

struct VelmarTraitExtrasStruct {
  VelmarChromPoolStruct pool;
  uint16_t* chr[kVelmarMaxExtrasTraits];
  uint32_t* bp[kVelmarMaxExtrasTraits];
  double* frq[kVelmarMaxExtrasTraits];
  uint8_t has[kVelmarMaxExtrasTraits];  // the columns trait t's file has
};

void VelmarTraitExtrasPreinit(VelmarTraitExtrasStruct* x);
void VelmarTraitExtrasCleanup(VelmarTraitExtrasStruct* x);

// Gives trait t's columns (those has[t] names) room for rows rows.
int VelmarTraitExtrasResize(VelmarTraitExtrasStruct* x, uint32_t t, uint64_t rows);

// Moves row from to row to (to <= from) in every trait's columns.
void VelmarTraitExtrasMoveRow(VelmarTraitExtrasStruct* x, uint64_t to, uint64_t from);

// Gives back the room beyond rows rows; where realloc cannot shrink, an
// array stays as it is.
void VelmarTraitExtrasShrink(VelmarTraitExtrasStruct* x, uint64_t rows);

// The code of the chromosome name token[0, len), added to the pool when new.
int VelmarChromCode(VelmarChromPoolStruct* pool, const char* token, uint32_t len,
                    uint16_t* code);

// A field as a position: its digits when it is all digits and below
// kVelmarNoBp, else kVelmarNoBp.
uint32_t VelmarParseBp(const char* field);

// 1 - x, rounded to the decimal places x has in its shortest form (so 1 -
// 0.9999 is 0.0001, not 1.00000000000000009e-4); NaN stays NaN.
double VelmarComplementFrq(double x);

// The CHR (BP) column trait t's file shows: its own, else the first
// trait's that has one; null when no input had the column.
const uint16_t* VelmarTraitChr(const VelmarTraitExtrasStruct* x, uint32_t trait_ct,
                               uint32_t t);
const uint32_t* VelmarTraitBp(const VelmarTraitExtrasStruct* x, uint32_t trait_ct,
                              uint32_t t);

// Writers of one value (no tab), returning the end; "NA" for none. A FRQ
// takes at most 24 bytes, a BP 10.
char* VelmarWriteChr(const VelmarChromPoolStruct* pool, uint16_t code, char* p);
char* VelmarWriteBp(uint32_t bp, char* p);
char* VelmarWriteFrq(double frq, char* p);

}  // namespace varnel2

#endif  // VARNEL_VELMAR_TRAIT_EXTRAS_H_
