// Program entry of velmar.
#include "velmar/cli.h"

int main(int argc, char** argv) { return varnel2::VelmarMain(argc, argv); }
