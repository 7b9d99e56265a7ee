// Stands in for a new version of the program in update tests: a real ELF program
// for this machine that writes its arguments, one a line, to the file named by
// QOV_TEST_RESTARTED.

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* out = std::getenv("QOV_TEST_RESTARTED");
  if (!out) return 2;
  std::FILE* f = std::fopen(out, "w");
  if (!f) return 2;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  return std::fclose(f) == 0 ? 0 : 2;
}
