/* A start-up probe loaded with LD_PRELOAD into the program under measurement.
 *
 * It wraps every URI scheme callback the program registers with the web engine
 * and notes CLOCK_MONOTONIC times along the way: when it was loaded, gtk_init,
 * the first scheme registration, the first web-view load and the first request
 * of each scheme. When the first POST arrives on the scheme named by
 * QOV_BENCH_PROBE_CALL, it writes those times to the file named by
 * QOV_BENCH_PROBE_FILE (whole, through a rename) and lets the request go on. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <webkit2/webkit2.h>

#include "preload_next.h"

enum { kMaxEvents = 32 };

struct Event {
  char name[64];
  struct timespec at;
};

static struct Event events[kMaxEvents];
static int event_count;
static int written;

static void note(const char* name) {
  if (event_count == kMaxEvents) return;
  struct Event* e = &events[event_count++];
  clock_gettime(CLOCK_MONOTONIC, &e->at);
  snprintf(e->name, sizeof e->name, "%s", name);
}

static int noted(const char* name) {
  for (int i = 0; i < event_count; ++i) {
    if (strcmp(events[i].name, name) == 0) return 1;
  }
  return 0;
}

static void write_events(void) {
  const char* path = getenv("QOV_BENCH_PROBE_FILE");
  if (!path) return;
  char partial[4096];
  snprintf(partial, sizeof partial, "%s.partial", path);
  FILE* out = fopen(partial, "w");
  if (!out) return;
  for (int i = 0; i < event_count; ++i) {
    fprintf(out, "%s %lld.%09ld\n", events[i].name, (long long)events[i].at.tv_sec, events[i].at.tv_nsec);
  }
  if (fclose(out) == 0) rename(partial, path);
}

__attribute__((constructor)) static void on_load(void) {
  note("loaded");
  /* The web engine's helper processes inherit the environment and have nothing
   * to probe; keep them as they would run without it. */
  unsetenv("LD_PRELOAD");
}

void gtk_init(int* argc, char*** argv) {
  typedef void (*Fn)(int*, char***);
  static Fn next;
  if (!next) load_next(&next, "gtk_init");
  note("gtk_init_start");
  next(argc, argv);
  note("gtk_init_end");
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  typedef void (*Fn)(WebKitWebView*, const gchar*);
  static Fn next;
  if (!next) load_next(&next, "webkit_web_view_load_uri");
  if (!noted("load_uri")) note("load_uri");
  next(view, uri);
}

struct Wrapped {
  WebKitURISchemeRequestCallback callback;
  gpointer data;
  GDestroyNotify destroy;
  char scheme[48];
  int seen;
};

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  struct Wrapped* w = data;
  if (!w->seen) {
    char name[64];
    snprintf(name, sizeof name, "first:%s", w->scheme);
    note(name);
    w->seen = 1;
  }
  const char* call_scheme = getenv("QOV_BENCH_PROBE_CALL");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!written && call_scheme && strcmp(call_scheme, w->scheme) == 0 && method && strcmp(method, "POST") == 0) {
    note("call");
    write_events();
    written = 1;
  }
  w->callback(request, w->data);
}

static void on_destroy(gpointer data) {
  struct Wrapped* w = data;
  if (w->destroy) w->destroy(w->data);
  free(w);
}

void webkit_web_context_register_uri_scheme(WebKitWebContext* context, const gchar* scheme,
                                            WebKitURISchemeRequestCallback callback, gpointer user_data,
                                            GDestroyNotify user_data_destroy_func) {
  typedef void (*Fn)(WebKitWebContext*, const gchar*, WebKitURISchemeRequestCallback, gpointer, GDestroyNotify);
  static Fn next;
  if (!next) load_next(&next, "webkit_web_context_register_uri_scheme");
  if (!noted("register_scheme")) note("register_scheme");
  struct Wrapped* w = calloc(1, sizeof *w);
  if (!w) abort();
  w->callback = callback;
  w->data = user_data;
  w->destroy = user_data_destroy_func;
  snprintf(w->scheme, sizeof w->scheme, "%s", scheme);
  next(context, scheme, on_request, w, on_destroy);
}
