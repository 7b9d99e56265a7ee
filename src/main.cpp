#include "lib/run.h"
#include "lib/update_install_mode.h"

int main(int argc, char** argv) {
  if (qov::shell::is_install_mode(argc, argv)) return qov::shell::install_mode_main(argc, argv);
  qov::shell::program_main();
}
