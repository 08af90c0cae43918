/*
 * Hands the process arguments to mainEntry and returns its exit status.
 */
#include "driver/command_line.hpp"

int main(int argc, char** argv) { return virelda::mainEntry(argc, argv); }
