// The main of every test program (see run_test_program).
#include "tests/support/TestFolders.h"

int main(int argc, char** argv) { return VantrelTest::run_test_program(argc, argv); }
