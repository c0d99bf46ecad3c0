// velmar's log, <prefix>.log: every line the run writes to standard output
// (progress, merge counts, Sigma, Omega, the estimates' summary, maxFDR)
// and its warnings, so that a batch keeps a record of each run. As in
// tessar's log, "Error: ..." messages stay on standard error only.
//
// The lines are gathered in memory while the run goes and written when it
// ends: velmar opens no output file before its results are known, so a bad
// --out folder is still reported where the results are written.
// VelmarLogBegin puts a stream in the place of stdout that passes every
// byte on to the real standard output unchanged and keeps a copy; any
// printf of the run is therefore logged, whichever unit prints it.
//
// Contract:
// - One log at a time, on the driver thread: Begin, then End on every path
//   (VelmarLogScope does both). Nothing may print to stdout from another
//   thread between them.
// - VelmarLogBegin returns 0, or 1 after printing "Error: out of memory.\n".
// - VelmarLogWarning prints one warning to standard error and logs it.
// - VelmarLogEnd restores stdout and writes the log. With report set, a log
//   that cannot be written prints "Error: Failed to open %s for writing.\n"
//   or "Error: Failed to write %s.\n" and returns 1 (no partial log is
//   left); without it (a run that has already failed) it stays quiet.
#ifndef VARNEL_VELMAR_RUN_LOG_H_
#define VARNEL_VELMAR_RUN_LOG_H_

namespace varnel2 {

int VelmarLogBegin();

void VelmarLogWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

int VelmarLogEnd(const char* out_prefix, bool report);

// Ends the log on every path out of a run: End(prefix, false) unless
// Finish was called.
struct VelmarLogScope {
  const char* out_prefix;
  bool active = false;
  explicit VelmarLogScope(const char* prefix) : out_prefix(prefix) {}
  ~VelmarLogScope() {
    if (active) VelmarLogEnd(out_prefix, false);
  }
  int Begin() {
    active = VelmarLogBegin() == 0;
    return active ? 0 : 1;
  }
  int Finish() {
    active = false;
    return VelmarLogEnd(out_prefix, true);
  }
  VelmarLogScope(const VelmarLogScope&) = delete;
  VelmarLogScope& operator=(const VelmarLogScope&) = delete;
};

}  // namespace varnel2

#endif  // VARNEL_VELMAR_RUN_LOG_H_
