#include "lib/run.h"

int main() { qov::shell::program_main(); }
