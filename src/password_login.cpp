/*
 * Sends one sign-in request holding the client id, identifier, password, scope and, when given,
 * the one-time code, and turns the answer into issued tokens or a sign-in error. Tokens in the
 * answer win whatever the status is. Otherwise a 404 status means the website has no in-app sign
 * in, and the answer's "error" code picks a message for the user.
 */
#include "password_login.hpp"

#include "codes.hpp"
#include "endpoints.hpp"
#include "http.hpp"
#include "platform/json.hpp"
#include "platform/unicode.hpp"

namespace ostrel::password_login {

using namespace std::chrono_literals;

Result<tokens::Issued> login(std::string_view origin, std::string_view client_id, std::string_view identifier,
                             std::string_view password, std::string_view one_time_code) {
  // A code of only spaces counts as none, so no "code" member is sent.
  const std::string_view code = unicode::trim(one_time_code);
  json::Value body = {
      {"client_id", client_id}, {"identifier", identifier}, {"password", password}, {"scope", endpoints::kScope}};
  if (!code.empty()) body["code"] = code;

  auto reply = OSTREL_TRY(http::post_json_within(origin, endpoints::kPasswordLogin, body, 20s));
  const auto& [status, answer] = reply;
  // Checked before the status: any answer that holds tokens is a success.
  if (auto issued = tokens::Issued::from_response(answer)) return *issued;

  // Tested before the error codes, so a 404 answer is reported this way whatever its "error" says.
  if (status == 404) {
    return fail(ErrorKind::SignIn, "This website does not offer in-app sign in yet. Use the browser sign in.",
                codes::kUnsupported);
  }
  const std::string error = json::text_member(answer, "error").value_or("");
  if (error == codes::kMfaRequired) {
    return fail(ErrorKind::SignIn, "Enter the one-time code from your authenticator app.", error);
  }
  if (error == codes::kRateLimited) {
    return fail(ErrorKind::SignIn, "Too many attempts. Wait a few minutes and try again.", error);
  }
  if (error == codes::kInvalidCredentials) {
    // The wording depends on whether a code was sent, since the code may be the part that was
    // wrong.
    return fail(ErrorKind::SignIn,
                code.empty() ? "The username or password is not right."
                             : "The password or one-time code is not right. Wait for the next code from your "
                               "authenticator app, then try once more.",
                error);
  }
  // Falls back to the website's own description, and to the generic code when the answer names no
  // error.
  return fail(ErrorKind::SignIn, json::text_member(answer, "error_description").value_or("Sign in failed."),
              error.empty() ? std::string(codes::kFailed) : error);
}

}  // namespace ostrel::password_login
