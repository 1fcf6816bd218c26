// Feeds arbitrary bytes to the extractor with small limits and aborts when
// anything lands outside the destination or is not a plain file or folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& root() {
  // Never destroyed, so the exit handler below can still use it.
  static const fs::path* const path = [] {
    // tmpfs when there is one: every member is flushed, and a disk makes that slow.
    std::string pattern =
        (fs::exists("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) + "/ostrel-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) ::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root(), ec);
    });
    return new fs::path(pattern);
  }();
  return *path;
}

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "archive_fuzz: %s\n", what);
    ::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path input = root() / "in";
  const fs::path out = root() / "out";
  {
    std::ofstream file(input, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const ostrel::archive::ArchiveLimits limits{32, 64 * 1024, 256 * 1024, 200, 8};
  auto result = ostrel::archive::extract_archive(input, out, limits);

  std::error_code ec;
  std::size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(root(), ec)) {
    if (entry.path() != input && entry.path() != out) ++beside;
  }
  require(!ec && beside == 0, "something was written beside the destination");
  std::uintmax_t total = 0;
  for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    require(::lstat(it->path().c_str(), &st) == 0, "cannot inspect an extracted entry");
    require(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode), "a link or special file was created");
    require((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0, "a set-user-ID, set-group-ID or sticky bit was set");
    if (S_ISREG(st.st_mode)) total += static_cast<std::uintmax_t>(st.st_size);
  }
  require(total <= limits.max_total_bytes, "more bytes were written than the limits allow");
  if (result) require(!result->empty() || fs::is_empty(out), "an extraction reported no names but wrote some");
  fs::remove_all(out, ec);
  return 0;
}
