/* For modules preloaded into a process (LD_PRELOAD) that wrap a library's
 * functions: finding the definition that the wrapper stands in front of. */
#pragma once

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Stores the next definition of `symbol` into the function pointer at `slot`
 * (copied, since ISO C has no cast between object and function pointers). A
 * missing one ends the process: the module cannot stand in for it. */
static void load_next(void* slot, const char* symbol) {
  void* fn = dlsym(RTLD_NEXT, symbol);
  if (!fn) {
    fprintf(stderr, "preloaded module: %s not found\n", symbol);
    abort();
  }
  memcpy(slot, &fn, sizeof fn);
}
