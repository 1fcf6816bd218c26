// Stands in for a folder-picker program. Writes its arguments, one a line,
// to OSTREL_PICKER_ARGS when set; waits OSTREL_PICKER_SLEEP seconds when
// set; prints OSTREL_PICKER_ANSWER and a line feed when set; ends with
// OSTREL_PICKER_EXIT (0 when unset).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (const char* file = std::getenv("OSTREL_PICKER_ARGS")) {
    std::ofstream out(file);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  if (const char* sleep = std::getenv("OSTREL_PICKER_SLEEP")) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(sleep)));
  }
  if (const char* answer = std::getenv("OSTREL_PICKER_ANSWER")) std::cout << answer << '\n' << std::flush;
  const char* code = std::getenv("OSTREL_PICKER_EXIT");
  return code ? std::atoi(code) : 0;
}
