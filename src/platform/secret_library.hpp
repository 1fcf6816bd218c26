#pragma once

#include <libsecret/secret.h>

#include "error.hpp"

// libsecret, the Secret Service's client, loaded on first use rather than at
// start: the stored sign-in is read by the start-up job, not before the first
// frame, and the library brings GIO and half a dozen more.
namespace ostrel::secret_library {

// The functions this program calls.
struct Api {
  SecretValue* (*value_new)(const gchar* secret, gssize length, const gchar* content_type);
  void (*value_unref)(gpointer value);
  const gchar* (*value_get)(SecretValue* value, gsize* length);
  gboolean (*store_binary_sync)(const SecretSchema* schema, const gchar* collection, const gchar* label,
                                SecretValue* value, GCancellable* cancellable, GError** error, ...);
  SecretValue* (*lookup_binary_sync)(const SecretSchema* schema, GCancellable* cancellable, GError** error, ...);
  gboolean (*clear_sync)(const SecretSchema* schema, GCancellable* cancellable, GError** error, ...);
  void (*error_free)(GError* error);  // GLib's, found through libsecret
};

// The library of the program's build, loaded once; every later call gives
// the same answer. Safe from any thread.
Result<const Api*> get();

// Loads the library from `file` (a name the dynamic loader looks up) and
// finds every function; for tests.
Result<Api> load(const char* file);

}  // namespace ostrel::secret_library
