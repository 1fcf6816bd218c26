// Opens every path given, says "ready" on standard output, then holds them
// open until killed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (::open(argv[i], O_RDONLY) < 0) {
      std::perror(argv[i]);
      return 1;
    }
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (;;) ::pause();
}
