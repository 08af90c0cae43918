#include "driver/run.hpp"

int main(int argc, char** argv) { return virelda::mainEntry(argc, argv); }
