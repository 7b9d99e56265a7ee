// A shared library for this machine: an ELF file of the right machine that is not
// a program.

extern "C" int qov_update_test_library_value() { return 7; }
