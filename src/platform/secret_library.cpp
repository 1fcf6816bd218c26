/*
 * Resolves the libsecret functions the program calls into an Api of function pointers, through a
 * Loader that fails when any name is absent. get keeps the first result, success or failure, for
 * the whole process through shared_library::once.
 */
#include "platform/secret_library.hpp"

#include "platform/shared_library.hpp"

namespace ostrel::secret_library {
namespace {

// The file of the stable interface the headers describe.
constexpr const char* kFile = "libsecret-1.so.0";

}  // namespace

Result<Api> load(const char* file) {
  auto library = OSTREL_TRY(shared_library::Loader::open(file, "the keyring library"));
  Api api{};
  // Each find fills its slot or records the first missing name; only done reports it, so every
  // lookup is attempted before the load fails.
  library.find(api.value_new, "secret_value_new");
  library.find(api.value_unref, "secret_value_unref");
  library.find(api.value_get, "secret_value_get");
  library.find(api.store_binary_sync, "secret_password_store_binary_sync");
  library.find(api.lookup_binary_sync, "secret_password_lookup_binary_sync");
  library.find(api.clear_sync, "secret_password_clear_sync");
  library.find(api.error_free, "g_error_free");
  OSTREL_TRY(library.done());
  return api;
}

Result<const Api*> get() {
  return shared_library::once<Api>([] { return load(kFile); });
}

}  // namespace ostrel::secret_library
