/*
 * Downloads one release file and leaves it, verified, in a cache folder named by content digest.
 * download_verified checks the origin and the size ceiling before connecting and creates the
 * staging folders. It then fetches with the bearer token and streams the body into a locked
 * partial file, which write_body hashes along the way. After size and digest are compared, the
 * copy is kept as "{digest}.bin" unless a valid file is already there. A cache name held open by
 * another process is left alone, and a pid-suffixed name is used instead. Linking the partial into
 * place and pruning old cache files come last.
 */
#include "downloads.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "codes.hpp"
#include "data_dir.hpp"
#include "downloads/cache.hpp"
#include "downloads/partial.hpp"
#include "downloads/stream.hpp"
#include "in_use.hpp"
#include "messages.hpp"
#include "platform/ascii.hpp"
#include "platform/fd.hpp"
#include "platform/fsops.hpp"

namespace ostrel::downloads {

namespace {

std::unexpected<Error> download_error(std::string message, std::string code = {}) {
  return fail(ErrorKind::Download, std::move(message), std::move(code));
}

}  // namespace

Result<std::filesystem::path> download_verified(std::string_view url, std::string_view bearer_token,
                                                std::string_view expected_sha256,
                                                std::optional<std::uint64_t> expected_size,
                                                const std::filesystem::path& staging, std::string_view website_origin,
                                                const downloads::stream::DownloadProgress& progress) {
  // kTimeOut serves both fields of the timing.
  return download_verified(url, bearer_token, expected_sha256, expected_size, staging, website_origin, progress,
                           http::Timing{kTimeOut, kTimeOut});
}

Result<std::filesystem::path> download_verified(std::string_view url, std::string_view bearer_token,
                                                std::string_view expected_sha256,
                                                std::optional<std::uint64_t> expected_size,
                                                const std::filesystem::path& staging, std::string_view website_origin,
                                                const downloads::stream::DownloadProgress& progress,
                                                http::Timing timing) {
  // Checked before any request, so the bearer token is never sent to another origin.
  if (!http::same_origin(url, website_origin)) {
    return download_error("Release URL is outside the configured website; the token was not sent.");
  }
  // A declared size above the stream ceiling is refused before any connection is made.
  if (expected_size && *expected_size > stream::kSizeLimit)
    return download_error(stream::limit_message(stream::kSizeLimit));

  if (auto made = fsops::make_dirs(staging, data_dir::kFolderMode, data_dir::private_levels(staging)); !made) {
    // The error names the first path component that is not a folder, such as a file standing where
    // a staging parent should be.
    return std::unexpected(stream::failed(naming(made.error(), fsops::first_non_folder(staging))));
  }

  auto reply = http::get(url, bearer_token, timing);
  if (!reply) return std::unexpected(reply.error().relabel(ErrorKind::Download));
  if (reply->status() == 401) return download_error(std::string(messages::kSignInExpired), codes::kUnauthorized);
  if (reply->status() != 200) return download_error("Download refused (HTTP " + std::to_string(reply->status()) + ").");

  auto partial = OSTREL_TRY(partial::create(staging));
  auto written = OSTREL_TRY(stream::write_body(partial.fd(), partial.path(), *reply, expected_size, progress));
  reply = std::unexpected(Error());  // the connection is done with; close it now

  // write_body already fails once the body passes the expected size, so what is left to catch here
  // is a body that came up short.
  if (expected_size && written.count != *expected_size) {
    return download_error("Size mismatch: got " + std::to_string(written.count) + ", expected " +
                          std::to_string(*expected_size) + ".");
  }
  if (ascii::lower(expected_sha256) != written.digest) {
    return download_error("SHA-256 mismatch. File discarded, nothing installed.");
  }

  const std::string& digest = written.digest;
  // Naming by digest lets an identical earlier download be found and reused.
  std::filesystem::path chosen = staging / (digest + ".bin");
  // is_valid re-reads and hashes whatever is already there; a missing file gives false.
  auto valid = OSTREL_TRY(cache::is_valid(chosen, digest, expected_size));
  if (valid) return chosen;  // already cached; the new copy is discarded with `partial`

  struct stat st {};
  // Only an existing file that some process holds open is sidestepped. Otherwise the old file is
  // removed, and a missing one is fine.
  if (::stat(chosen.c_str(), &st) == 0 && in_use::in_use_reason(chosen)) {
    // Never change a file some process is reading: store beside it instead.
    chosen = staging / (digest + "-" + std::to_string(::getpid()) + ".bin");
    // A valid copy already at the pid name is returned. Anything else there is unlinked without
    // checking the result.
    auto alternative = OSTREL_TRY(cache::is_valid(chosen, digest, expected_size));
    if (alternative) return chosen;
    ::unlink(chosen.c_str());
  } else if (auto removed = fsops::unlink(chosen); !removed && removed.error().os_error != ENOENT) {
    const Error cause = naming(removed.error(), chosen);
    return std::unexpected(
        cause.relabel(ErrorKind::Download).with_message("Could not replace invalid download cache: " + cause.message));
  }

  // retain hard-links, so a file appearing at `chosen` since the unlink makes it fail rather than
  // be replaced.
  OSTREL_TRY(partial::retain(std::move(partial), chosen));
  // Pruning comes after linking, so `chosen` exists and is spared as `keep`.
  cache::prune(staging, chosen);
  return chosen;
}

}  // namespace ostrel::downloads
