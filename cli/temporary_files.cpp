#include "temporary_files.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tolvex {
namespace {

// Blocks of slots that are only ever added to, so that the handler can walk them
// without a lock; a slot holds a path from malloc, or null.
constexpr int SLOTS = 64;

struct Block {
  std::atomic<char*> slot[SLOTS];
  std::atomic<Block*> next{nullptr};
  Block() {
    for (std::atomic<char*>& s : slot) s.store(nullptr);
  }
};

Block first;
std::mutex growing;

void removeAll() {
  for (Block* b = &first; b != nullptr; b = b->next.load()) {
    for (std::atomic<char*>& s : b->slot) {
      char* path = s.exchange(nullptr);
      if (path != nullptr) ::unlink(path);  // async-signal-safe; the memory is left
    }
  }
}

extern "C" void onSignal(int signalNumber) {
  removeAll();
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

}  // namespace

void registerTemporary(const std::string& path) {
  char* copy = ::strdup(path.c_str());
  if (copy == nullptr) return;
  for (Block* b = &first;; b = b->next.load()) {
    for (std::atomic<char*>& s : b->slot) {
      char* expected = nullptr;
      if (s.compare_exchange_strong(expected, copy)) return;
    }
    if (b->next.load() == nullptr) {
      const std::lock_guard<std::mutex> lock(growing);
      if (b->next.load() == nullptr) b->next.store(new Block);
    }
  }
}

void forgetTemporary(const std::string& path) {
  for (Block* b = &first; b != nullptr; b = b->next.load()) {
    for (std::atomic<char*>& s : b->slot) {
      char* held = s.load();
      if (held != nullptr && path == held && s.compare_exchange_strong(held, nullptr)) {
        std::free(held);
        return;
      }
    }
  }
}

void removeTemporariesOnSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

}  // namespace tolvex
