// Field scanning, column matching and number formatting.
//
// Readers walk the lines the line reader hands them in place: a field is a
// maximal run of bytes above 32, fields are separated by spaces and tabs, and
// any other byte up to 32 ends the line's fields. Nothing here allocates
// except TessarCleanHeader's returned string; every function is thread-safe.
#ifndef VARNEL_FOUNDATION_FIELDS_H_
#define VARNEL_FOUNDATION_FIELDS_H_

#include <cstdint>
#include <string>

namespace varnel2 {

// First byte equal to c at or after p; the byte must be known to be there.
const char* Rawmemchr(const void* p, int c);

// Fast decimal scan. Returns the end of the number, or null when s does not
// begin with one (then *out is untouched). May differ from the correctly
// rounded value in its last bits; never infinite.
const char* ScanadvDouble(const char* s, double* out);

// Correctly rounded scan of the field starting at s (ended by a byte <= 32).
// Returns false for an empty field, hex, inf/nan, overflow, a leading '+'.
bool TessarScanDouble(const char* s, double* out);

// True when the token (len bytes), upper-cased, equals one of names (a list
// of upper-case strings ended by nullptr). Tokens over 31 bytes never match.
bool TessarMatchCol(const char* token, uint32_t len, const char* const* names);
bool VelmarMatchCol(const char* token, uint32_t len, const char* const* names);

char TessarUpcase(char c);

// The token upper-cased with '-' and '.' turned into '_'.
std::string TessarCleanHeader(const char* token, uint32_t len);

// 8-significant-digit writers; no terminating zero, return the end written
// (at most 15 bytes).
char* dtoa_g_p8(double x, char* start);
char* dtoa_so8(double x, char* start);

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_FIELDS_H_
