#include "platform/keyring.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "codes.hpp"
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
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

Error keyring_failure(GError* raw) {
  ErrorPtr error(raw);
  return Error::local(error && error->message ? error->message : "unknown keyring error");
}

Error cannot_address(std::string text) { return Error(ErrorKind::Local, codes::kKeyringUnaddressable, std::move(text)); }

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
  const std::string s(service), a(account), label = s + " (" + a + ")";
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* error = nullptr;
  const gboolean ok = secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                                        nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                                        nullptr);
  if (!ok) return std::unexpected(keyring_failure(error));
  return {};
}

Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account) {
  if (auto refused = unaddressable(service, account)) return std::unexpected(*refused);
  const std::string s(service), a(account);
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
      &kSchema, nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr));
  if (error) return std::unexpected(keyring_failure(error));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

Result<bool> remove(std::string_view service, std::string_view account) {
  if (auto refused = unaddressable(service, account)) return std::unexpected(*refused);
  const std::string s(service), a(account);
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(&kSchema, nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error) return std::unexpected(keyring_failure(error));
  return removed != FALSE;
}

}  // namespace ostrel::keyring
