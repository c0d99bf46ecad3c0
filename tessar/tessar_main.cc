// Program entry of tessar.
#include "tessar/cli/cli.h"

int main(int argc, char** argv) { return varnel2::TessarMain(argc, argv); }
