// The plain-C interface between the program and its desktop-window module,
// kiru-window.so: the only place GTK and WebKitGTK are linked, so that every other
// front door starts without mapping them. The program fills a KiruWindowConfig and
// calls the module's table; nothing of the program's C++ types crosses it.
//
// Threads: the config's callbacks run on the window's thread (the one that called
// `run`). The table's host functions (emit, request_exit, evaluate, navigate,
// reply, retain, release, present) may be called from any thread.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bumped whenever any struct or signature below changes.
#define KIRU_WINDOW_ABI_VERSION 3u
// The one symbol the module exports, of type KiruWindowEntry.
#define KIRU_WINDOW_ENTRY "kiru_window_entry"

typedef struct KiruWindowHost KiruWindowHost;    // a running window; counted references
typedef struct KiruWindowReply KiruWindowReply;  // one page call waiting for its answer

// Bytes handed from the program to the module; `release` frees them (any thread).
typedef struct KiruWindowBuffer {
  const char* data;
  size_t size;
  void* owner;
  void (*release)(void* owner);
} KiruWindowBuffer;

typedef struct KiruWindowConfig {
  const char* label;  // the window's name and X11 role
  const char* title;
  const char* start_uri;  // e.g. "kiru-app://localhost/index.html"
  const char* scheme;     // the app's own URI scheme, "kiru-app"
  const char* origin;     // its origin, "kiru-app://localhost"
  double width;  // logical pixels
  double height;
  int maximized;    // the flags are 0 or 1
  int resizable;
  int decorations;
  int visible;
  int focus;      // focused when shown
  int file_drop;  // the view takes files dropped on it

  void* context;  // handed back to every callback
  // The page file for a request path of the app's scheme: 1 with the file in
  // *body and its Content-Type (a static text) in *content_type; 0 with the reason
  // in *body.
  int (*load_asset)(void* context, const char* path, KiruWindowBuffer* body,
                    const char** content_type);
  // A call from the page at `page_uri` (any origin): the message as JSON text
  // ({name, args}); the program decides whether that page may make it. Answer it
  // exactly once, now or later, through KiruWindowModule.reply.
  void (*invoke)(void* context, const char* page_uri, const char* message_json, size_t size,
                 KiruWindowReply* reply);
  // An address the page tried to leave for.
  void (*open_external)(void* context, const char* uri);
  // The window exists and its page is about to load. `host` stays valid until the
  // program releases it; take a reference (retain) to keep it beyond this call.
  void (*started)(void* context, KiruWindowHost* host);
} KiruWindowConfig;

// Receives the outcome of `evaluate`: ok with the result as JSON text ("null" for
// undefined), or not ok with the script's error text.
typedef void (*KiruWindowEvalDone)(void* context, int ok, const char* text, size_t size);

typedef struct KiruWindowModule {
  uint32_t abi_version;
  // Shows the window and runs its loop on the calling thread until the window is
  // closed (0), SIGINT or SIGTERM arrives (0) or request_exit(code) (code). -1 when
  // it cannot run, with the reason written NUL-terminated into error[error_size].
  int (*run)(const KiruWindowConfig* config, char* error, size_t error_size);
  void (*emit)(KiruWindowHost* host, const char* event, size_t event_size,
               const char* payload_json, size_t payload_size);
  void (*request_exit)(KiruWindowHost* host, int code);
  // Runs `body` as the body of an async function in the current page.
  void (*evaluate)(KiruWindowHost* host, const char* body, size_t size, KiruWindowEvalDone done,
                   void* done_context);
  // Loads `uri` as the host's own navigation, whatever its origin.
  void (*navigate)(KiruWindowHost* host, const char* uri, size_t size);
  // Answers a page call: ok with the resolved value as JSON text, or the rejection text.
  void (*reply)(KiruWindowReply* reply, int ok, const char* text, size_t size);
  void (*retain)(KiruWindowHost* host);
  void (*release)(KiruWindowHost* host);
  // Brings the window to the front with the input focus (soon, on its thread;
  // nothing when it is closed by then).
  void (*present)(KiruWindowHost* host);
} KiruWindowModule;

// The module's table when it speaks `abi_version`; null otherwise.
typedef const KiruWindowModule* (*KiruWindowEntry)(uint32_t abi_version);

#ifdef __cplusplus
}
#endif
