// The header line of tessar's table readers, with the messages every reader
// shares. The stream guard and the row loop are in foundation/table_rows.h.
//
// Contract: TessarReadHeaderLine returns 0 with *header at the first field of
// the header line (leading spaces and tabs skipped; the stream is moved past
// that line), or 1 after printing "Error: Failed to read %s.\n" (the line
// reader failed) or "Error: %s is empty.\n" (no first line, or a blank one).
// A reader given a held string (see TessarFailMessage) prints nothing and
// keeps its message there instead. Each call touches only the stream and
// string it is given, so readers may run on several threads. GuessTextBytes
// sizes a reader's reservations from a regular file's size without
// disturbing its stream.
#ifndef VARNEL_TESSAR_COMMON_TABLE_STREAM_H_
#define VARNEL_TESSAR_COMMON_TABLE_STREAM_H_

#include <cstdint>
#include <string>

#include "foundation/table_rows.h"
#include "foundation/text_stream.h"

namespace varnel2 {

int TessarReadHeaderLine(const char* path, TextStreamStruct* txs,
                         const char** header);

// The header line of a stream just opened (open_err: what its open
// returned): 0 with *header set as TessarReadHeaderLine sets it, else 1
// after "Error: Failed to open %s.\n" or TessarReadHeaderLine's messages,
// printed or held as TessarFailMessage does.
int TessarOpenedHeader(const char* path, CrxErr open_err, TextStreamStruct* txs,
                       const char** header, std::string* held);

// Opens path into *guard, then TessarOpenedHeader.
int TessarOpenWithHeader(const char* path, TessarStreamGuard* guard, const char** header,
                         std::string* held);

// The message TessarReadHeaderLine prints for a TableHeaderLine result, as a
// format with one %s for the path; null for success.
const char* TessarHeaderFailFormat(CrxErr err);

// Prints a printf-style error message, or keeps it in *held when held is
// given: a file read ahead of its turn reports its failure only when its
// turn comes, so that the first failure in the run's order is the one
// printed.
__attribute__((format(printf, 2, 3))) void TessarFailMessage(std::string* held,
                                                             const char* format, ...);

// The number of text bytes the file at path is expected to hold: a plain
// file's size, a gzip file's last member's recorded size (its whole text
// when it has one member), else the compressed size times a typical ratio;
// 0 when the file cannot be examined or is not a regular file (bytes read
// from a pipe would be lost to its reader). Only for sizing reservations.
uint64_t GuessTextBytes(const char* path);

// Hands memory freed after a large read back to the system. The allocator
// keeps freed memory for reuse, in one pool per thread that allocated it
// (the line readers' threads among them); what later allocations do not
// reuse would stay resident for the rest of the run, on top of the LD
// Score matrix. Call after a reader has closed its streams and dropped its
// buffers. Thread-safe.
void TessarReleaseFreedMemory();

}  // namespace varnel2

#endif  // VARNEL_TESSAR_COMMON_TABLE_STREAM_H_
