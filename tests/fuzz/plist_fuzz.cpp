// Feeds arbitrary bytes to the property-list reader on a thread with a small
// stack: a list that passes the bounds check yet makes the reader build a
// deep tree overflows it when the tree is freed, so the fuzzer sees a crash.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/plist.hpp"

namespace {

struct Input {
  std::string_view bytes;
};

void* read_input(void* raw) {
  const auto* input = static_cast<const Input*>(raw);
  if (auto dictionary = ostrel::plist::read_dictionary(input->bytes)) {
    (void)dictionary->string("CFBundleShortVersionString");
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input{std::string_view(reinterpret_cast<const char*>(data), size)};
  pthread_attr_t attr;
  pthread_t thread;
  if (::pthread_attr_init(&attr) != 0) ::abort();
  // Room for the bounded depth many times over, not for a few hundred levels more.
  if (::pthread_attr_setstacksize(&attr, 128 * 1024) != 0) ::abort();
  if (::pthread_create(&thread, &attr, read_input, &input) != 0) ::abort();
  ::pthread_join(thread, nullptr);
  ::pthread_attr_destroy(&attr);
  return 0;
}
