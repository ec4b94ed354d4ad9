// The process entry: everything happens in the start-up.

#include "lib.h"

int main(int argc, char** argv) { return tamsel_lib::enter(argc, argv, [] { tamsel::main(); }); }
