#pragma once

#include <string>

#include "platform/fd.hpp"

// The two halves of the loopback listener's HTTP: reading one request head
// within a time and size budget, and writing one fixed answer.
namespace ostrel::loopback_http {

enum class AnswerKind { SignedIn, NotCompleted, NotFound };

// The request head (and whatever followed it in the same reads), at most
// 8192 bytes, read as UTF-8 with invalid bytes replaced; empty when 2 s pass first.
std::string read_request(int connection);

// Writes the answer and closes the connection; failures are silent.
void answer(fd::UniqueFd connection, AnswerKind kind);

}  // namespace ostrel::loopback_http
