/*
 * Hands the command line to the launcher and returns its result as the exit code.
 */
#include "launch.h"

int main(int argc, char** argv) { return corvane_desktop::main::run(argc, argv); }
