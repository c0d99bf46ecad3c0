// tessar's command line and run driver.
#ifndef VARNEL_TESSAR_CLI_H_
#define VARNEL_TESSAR_CLI_H_

namespace varnel2 {

// Parses the command line, runs the chosen mode and returns the exit status.
int TessarMain(int argc, char** argv);

}  // namespace varnel2

#endif  // VARNEL_TESSAR_CLI_H_
