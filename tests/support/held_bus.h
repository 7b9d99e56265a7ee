/* For the modules preloaded into a tray test's child process (LD_PRELOAD): hands one
 * library's own session-bus connection (`g_bus_get`) to it only once the module says
 * that its moment has come, so that a test can make certain an order of events that a
 * loaded machine produces now and then. Each module includes this once. */
#pragma once

#include <dlfcn.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "preload_next.h"

/* Whether the function at `slot` (a function pointer) lives in a library whose file
 * name holds `library`. */
static gboolean from_library(const void* slot, const char* library) {
  void* address = NULL;
  memcpy(&address, slot, sizeof address);
  Dl_info info;
  return address != NULL && dladdr(address, &info) != 0 && info.dli_fname != NULL &&
         strstr(info.dli_fname, library) != NULL;
}

static struct {
  GAsyncReadyCallback ready; /* the library's, not called yet */
  gpointer ready_data;
  GAsyncResult* result; /* owned once the connection has come */
  gboolean due;         /* the module's moment has come */
} held_bus;

static void held_bus_release_if_due(void) {
  if (held_bus.ready == NULL || held_bus.result == NULL || !held_bus.due) return;
  GAsyncReadyCallback ready = held_bus.ready;
  GAsyncResult* result = held_bus.result;
  held_bus.ready = NULL;
  held_bus.result = NULL;
  ready(NULL, result, held_bus.ready_data);
  g_object_unref(result);
}

static void held_bus_on_result(GObject* source, GAsyncResult* result, gpointer unused) {
  (void)source;
  (void)unused;
  held_bus.result = g_object_ref(result);
  held_bus_release_if_due();
}

/* The moment has come: a connection that has arrived goes to the library now, a later
 * one as soon as it arrives. */
static void held_bus_due(void) {
  held_bus.due = TRUE;
  held_bus_release_if_due();
}

/* `g_bus_get` as the module defines it: the first request made from `library` before
 * the moment is held; every other passes straight through. */
static void held_bus_get(const char* library, GBusType bus_type, GCancellable* cancellable,
                         GAsyncReadyCallback callback, gpointer user_data) {
  typedef void (*Fn)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static Fn real;
  if (!real) load_next(&real, "g_bus_get");
  if (!from_library(&callback, library) || held_bus.ready != NULL || held_bus.due) {
    real(bus_type, cancellable, callback, user_data);
    return;
  }
  held_bus.ready = callback;
  held_bus.ready_data = user_data;
  real(bus_type, cancellable, held_bus_on_result, NULL);
}
