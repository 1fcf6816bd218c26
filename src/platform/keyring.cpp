/*
 * Stores, looks up and removes Secret Service items through a secret library loaded on demand,
 * each item matched by its service and account attributes. Every call first refuses names that are
 * not UTF-8 or that hold a NUL. It then fetches the library, copies the names into NUL-terminated
 * strings and makes a synchronous call. Any GError becomes a local Error carrying the keyring's
 * message.
 */
#include "platform/keyring.hpp"

#include <memory>

#include "codes.hpp"
#include "platform/secret_library.hpp"
#include "platform/unicode.hpp"

namespace ostrel::keyring {
namespace {

// Items are matched by service and account alone, whoever wrote them, as a
// generic password is.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The keyring's own error text; the error is freed.
Error keyring_failure(const secret_library::Api& lib, GError* error) {
  // The Error is built before the GError is freed, because its text is read from the GError.
  Error failure = Error::local(error && error->message ? error->message : "unknown keyring error");
  if (error) lib.error_free(error);
  return failure;
}

// A secret value that is released when it goes.
auto owned_value(const secret_library::Api& lib, SecretValue* value) {
  // The deleter holds the Api by reference, so the library object must outlive the returned
  // pointer; unique_ptr skips the deleter for a null value.
  const auto unref = [&lib](SecretValue* v) { lib.value_unref(v); };
  return std::unique_ptr<SecretValue, decltype(unref)>(value, unref);
}

Error cannot_address(std::string text) {
  return Error(ErrorKind::Local, codes::kKeyringUnaddressable, std::move(text));
}

// Attribute values travel as C strings: a NUL would cut the name short and
// address another entry, so such names never reach the keyring.
std::optional<Error> unaddressable(std::string_view service, std::string_view account) {
  for (std::string_view name : {service, account}) {
    if (!unicode::is_utf8(name)) {
      return cannot_address("The keyring cannot address an entry whose name is not UTF-8 text.");
    }
    if (name.find('\0') != std::string_view::npos) {
      return cannot_address("The keyring cannot address an entry whose name holds a NUL character.");
    }
  }
  return std::nullopt;
}

}  // namespace

Result<void> store(std::string_view service, std::string_view account, std::string_view secret) {
  if (auto refused = unaddressable(service, account)) return std::unexpected(*refused);
  // The library is fetched only after the names pass, so a bad name is refused even when the
  // library cannot load.
  const secret_library::Api& lib = *OSTREL_TRY(secret_library::get());
  // The item's label joins both names: service "mail" and account "bob" give "mail (bob)".
  const std::string s(service), a(account), label = s + " (" + a + ")";
  // The secret goes with an explicit length, so unlike the names it may hold NUL bytes.
  const auto value = owned_value(lib, lib.value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* error = nullptr;
  // A null pointer ends the attribute pairs, which the variadic call needs to find their end.
  const gboolean ok = lib.store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                            &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (!ok) return std::unexpected(keyring_failure(lib, error));
  return {};
}

Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account) {
  if (auto refused = unaddressable(service, account)) return std::unexpected(*refused);
  const secret_library::Api& lib = *OSTREL_TRY(secret_library::get());
  const std::string s(service), a(account);
  GError* error = nullptr;
  const auto value = owned_value(
      lib, lib.lookup_binary_sync(&kSchema, nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr));
  // Failure is judged by the error alone, since a null value with no error means there is no such
  // item.
  if (error) return std::unexpected(keyring_failure(lib, error));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  // The length comes back separately, so the returned string keeps any NUL bytes of the secret.
  const gchar* bytes = lib.value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

Result<bool> remove(std::string_view service, std::string_view account) {
  if (auto refused = unaddressable(service, account)) return std::unexpected(*refused);
  const secret_library::Api& lib = *OSTREL_TRY(secret_library::get());
  const std::string s(service), a(account);
  GError* error = nullptr;
  const gboolean removed =
      lib.clear_sync(&kSchema, nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  // With no error, FALSE only means nothing matched, and it is returned as false rather than as a
  // failure.
  if (error) return std::unexpected(keyring_failure(lib, error));
  return removed != FALSE;
}

}  // namespace ostrel::keyring
